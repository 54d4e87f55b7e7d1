/* Block transfers where ARMv5 (ARM9) and ARMv4 (ARM7) differ, as GBATEK's
 * "Strange Effects on Invalid Rlist's" gives them, in ARM and Thumb state
 * (block_transfer_cases.S): an ARM LDM with write-back whose list holds the
 * base (ARM9: written back when the base is the only register or not the
 * last one; ARM7: never), a Thumb LDMIA with the base in the list (no
 * write-back on either), an STM storing the base (ARM9: the old base; ARM7:
 * the new one unless it is first), and the empty list (the base moves by
 * 0x40; the ARM7 transfers r15 alone: a load jumps, a store writes the
 * instruction's address + 12, or + 6 in Thumb state).
 * values[0] = cases; a failing case adds its number and what it found: the
 * four registers, where execution went on (1 after, 2 at the loaded
 * address) and the words at base - 0x40, base - 0x3C, base and base + 4. */
#include "kelvash_guest.h"

typedef void (*case_function)(u32 *base, u32 *out);

void arm_ldmia_base_only(u32 *base, u32 *out);
void arm_ldmia_base_first(u32 *base, u32 *out);
void arm_ldmia_base_last(u32 *base, u32 *out);
void arm_ldmdb_base_middle(u32 *base, u32 *out);
void arm_ldmib_base_only(u32 *base, u32 *out);
void arm_stmia_base_second(u32 *base, u32 *out);
void arm_ldmia_empty(u32 *base, u32 *out);
void arm_ldmdb_empty(u32 *base, u32 *out);
void arm_ldmia_empty_no_writeback(u32 *base, u32 *out);
void arm_stmia_empty(u32 *base, u32 *out);
void arm_stmda_empty(u32 *base, u32 *out);
void thumb_ldmia_base_first(u32 *base, u32 *out);
void thumb_ldmia_base_only(u32 *base, u32 *out);
void thumb_ldmia_base_last(u32 *base, u32 *out);
void thumb_stmia_base_second(u32 *base, u32 *out);
void thumb_ldmia_empty(u32 *base, u32 *out);
void thumb_stmia_empty(u32 *base, u32 *out);
extern const u32 arm_stmia_empty_instruction[];
extern const u32 arm_stmda_empty_instruction[];
extern const u32 thumb_stmia_empty_instruction[];

static u32 instruction_address(const u32 *label) { return (u32)label & ~1u; }

#ifdef KELVASH_ARM9
#define ARMV5 1
#else
#define ARMV5 0
#endif

/* 32 words; the base is word 16, so decrementing forms stay inside. */
static u32 area[32];

static u32 pattern(s32 word) { return 0x5A000000u | (u32)(16 + word); }

/* Word at base + 4 * word. */
static u32 *at(s32 word) { return &area[16 + word]; }
static u32 address_of(s32 word) { return (u32)at(word); }

/* What a case must leave: registers (ANY where it does not matter), where
 * execution went on, and up to two words of the area that changed (word
 * index and value, ANY for a word the case itself wrote; NONE for an unused
 * entry); all other words keep their pattern. */
#define ANY 0xFFFFFFFFu
#define NONE 0x7FFF

typedef struct expected_struct {
  u32 reg[4];
  u32 landed;
  s32 word[2];
  u32 word_value[2];
} expected_struct;

static u32 out[6];
static u32 case_number;

static void report(void) {
  result_value(case_number);
  for (u32 i = 0; i < 5; i++)
    result_value(out[i]);
  result_value(*at(-16));
  result_value(*at(-15));
  result_value(*at(0));
  result_value(*at(1));
}

static int area_ok(const expected_struct *expected) {
  for (s32 i = -16; i < 16; i++) {
    u32 want = pattern(i);
    for (u32 k = 0; k < 2; k++)
      if (expected->word[k] == i)
        want = expected->word_value[k];
    if (want != ANY && *at(i) != want)
      return 0;
  }
  return 1;
}

static void run(case_function function, const expected_struct *expected) {
  for (s32 i = -16; i < 16; i++)
    *at(i) = pattern(i);
  for (u32 i = 0; i < 6; i++)
    out[i] = 0;
  function(at(0), out);
  int ok = out[4] == expected->landed && area_ok(expected);
  for (u32 i = 0; i < 4; i++)
    if (expected->reg[i] != ANY && out[i] != expected->reg[i])
      ok = 0;
  if (!result_check(ok))
    report();
  case_number++;
  result_progress(case_number);
}

/* A load with the base in the list: r0-r3 start as the base. */
static void run_loads(void) {
  u32 base = address_of(0);
  /* ldmia r0!, {r0}: the only register. */
  expected_struct only = {{ARMV5 ? base + 4 : pattern(0), base, base, base}, 1, {NONE, NONE}, {0, 0}};
  run(arm_ldmia_base_only, &only);
  /* ldmib r0!, {r0} */
  expected_struct only_ib = {{ARMV5 ? base + 4 : pattern(1), base, base, base}, 1, {NONE, NONE}, {0, 0}};
  run(arm_ldmib_base_only, &only_ib);
  /* ldmia r0!, {r0, r1}: first, not last. */
  expected_struct first = {{ARMV5 ? base + 8 : pattern(0), pattern(1), base, base}, 1, {NONE, NONE}, {0, 0}};
  run(arm_ldmia_base_first, &first);
  /* ldmia r1!, {r0, r1}: last. */
  expected_struct last = {{pattern(0), pattern(1), base, base}, 1, {NONE, NONE}, {0, 0}};
  run(arm_ldmia_base_last, &last);
  /* ldmdb r2!, {r1, r2, r3}: in the middle. */
  expected_struct middle = {{base, pattern(-3), ARMV5 ? base - 12 : pattern(-2), pattern(-1)}, 1,
                            {NONE, NONE}, {0, 0}};
  run(arm_ldmdb_base_middle, &middle);
  /* stmia r1!, {r0, r1}: the base second. */
  expected_struct store = {{base, base + 8, base, base}, 1, {0, 1}, {base, ARMV5 ? base : base + 8}};
  run(arm_stmia_base_second, &store);

  /* Thumb LDMIA with the base in the list never writes back. */
  expected_struct thumb_first = {{pattern(0), pattern(1), base, base}, 1, {NONE, NONE}, {0, 0}};
  run(thumb_ldmia_base_first, &thumb_first);
  expected_struct thumb_only = {{pattern(0), base, base, base}, 1, {NONE, NONE}, {0, 0}};
  run(thumb_ldmia_base_only, &thumb_only);
  expected_struct thumb_last = {{pattern(0), pattern(1), base, base}, 1, {NONE, NONE}, {0, 0}};
  run(thumb_ldmia_base_last, &thumb_last);
  expected_struct thumb_store = {{base, base + 8, base, base}, 1, {0, 1}, {base, ARMV5 ? base : base + 8}};
  run(thumb_stmia_base_second, &thumb_store);
}

/* The empty list: r0 is the base, r1-r3 are 0. */
static void run_empty_lists(void) {
  u32 base = address_of(0);
  u32 landed = ARMV5 ? 1 : 2;
  expected_struct load_ia = {{base + 0x40, 0, 0, 0}, landed, {0, NONE}, {ANY, 0}};
  run(arm_ldmia_empty, &load_ia);
  expected_struct load_db = {{base - 0x40, 0, 0, 0}, landed, {-16, NONE}, {ANY, 0}};
  run(arm_ldmdb_empty, &load_db);
  expected_struct load_plain = {{base, 0, 0, 0}, landed, {0, NONE}, {ANY, 0}};
  run(arm_ldmia_empty_no_writeback, &load_plain);
  expected_struct thumb_load = {{base + 0x40, 0, 0, 0}, landed, {0, NONE}, {ANY, 0}};
  run(thumb_ldmia_empty, &thumb_load);

  /* Stores: the ARM7 writes the instruction's address + 12 (+ 6 in Thumb
   * state) at the first address of the sixteen. */
  expected_struct store_ia = {{base + 0x40, 0, 0, 0}, 1, {NONE, NONE}, {0, 0}};
  if (!ARMV5) {
    store_ia.word[0] = 0;
    store_ia.word_value[0] = instruction_address(arm_stmia_empty_instruction) + 12;
  }
  run(arm_stmia_empty, &store_ia);
  expected_struct store_da = {{base - 0x40, 0, 0, 0}, 1, {NONE, NONE}, {0, 0}};
  if (!ARMV5) {
    store_da.word[0] = -15;
    store_da.word_value[0] = instruction_address(arm_stmda_empty_instruction) + 12;
  }
  run(arm_stmda_empty, &store_da);
  expected_struct thumb_store = {{base + 0x40, 0, 0, 0}, 1, {NONE, NONE}, {0, 0}};
  if (!ARMV5) {
    thumb_store.word[0] = 0;
    thumb_store.word_value[0] = instruction_address(thumb_stmia_empty_instruction) + 6;
  }
  run(thumb_stmia_empty, &thumb_store);
}

int main(void) {
  result_begin(KELVASH_PROGRAM_BLOCK_TRANSFER);
  run_loads();
  run_empty_lists();
  result_end();
  for (;;)
    bios_halt();
}
