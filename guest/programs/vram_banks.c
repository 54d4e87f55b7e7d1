/* VRAM bank mapping as a game sees it. The ARM9 half, for a table of (bank,
 * VRAMCNT value) cases: maps the bank to LCDC, fills it with a pattern
 * (32-bit stores, then the first 256 bytes again with 16-bit stores), checks
 * that 8-bit stores change nothing, maps the bank to an engine's BG or OBJ
 * area and reads the pattern back at every address the bank shows up at
 * (32-, 16- and 8-bit loads, signed and unsigned), writes through the new
 * address and finds the writes in LCDC again, and checks that the old
 * addresses and, once the enable bit is cleared, the new ones read 0.
 * Then: two banks at one address (the one mapped last is seen, the other
 * comes back when it leaves), VRAMCNT written 32 and 16 bits at a time,
 * block loads and stores that run from one bank into another, code run
 * from a bank and from the bank mapped over it, and banks C and D handed to
 * the ARM7. The ARM7 half reads C and D in its two
 * windows, reads VRAMSTAT, writes them with 8-, 16- and 32-bit stores
 * (8-bit stores do work there), and sees them gone once the ARM9 takes
 * them back.
 * ARM9 values: [0] cases in the table; ARM7 values: [0] VRAMSTAT with C
 * and D mapped to the ARM7, [1] VRAMSTAT after. The first failed check on
 * either CPU adds three values: its address, the word read and the word
 * expected. At the end bank A is left in engine A's
 * BG area and H in engine B's, both holding their pattern, for the host
 * test to find in the 2D engines' view. */
#include "kelvash_guest.h"
#include "kelvash_guest_vram.h"

#define MAILBOX REG32(KELVASH_VRAM_MAILBOX_ADDRESS)

enum { BANK_A, BANK_B, BANK_C, BANK_D, BANK_E, BANK_F, BANK_G, BANK_H, BANK_I };

static const u32 bank_size[9] = {0x20000, 0x20000, 0x20000, 0x20000, 0x10000,
                                 0x4000,  0x4000,  0x8000,  0x4000};

static u32 first_bad_address;

/* Counts one check; the first failure keeps its address and the two words. */
static int check_word(u32 address, u32 value, u32 expected) {
  int ok = value == expected;
  if (!ok && !first_bad_address) {
    first_bad_address = address ? address : 1;
    result_value(address);
    result_value(value);
    result_value(expected);
  }
  return result_check(ok);
}

/* Every word of a bank seen at base against its pattern (one check). */
static int check_bank(u32 base, u32 bank) {
  volatile u32 *words = (volatile u32 *)base;
  for (u32 offset = 0; offset < bank_size[bank]; offset += 4) {
    u32 value = words[offset / 4];
    u32 expected = kelvash_vram_pattern(bank, offset);
    if (value != expected) return check_word(base + offset, value, expected);
  }
  return result_check(1);
}

/* The first and the last word of the bank's range at base read 0. */
static void check_empty(u32 base, u32 bank) {
  u32 last = base + bank_size[bank] - 4;
  check_word(base, REG32(base), 0);
  check_word(last, REG32(last), 0);
}

#ifdef KELVASH_ARM9

#define VRAMCNT(bank) REG8(0x04000240 + (bank) + ((bank) >= BANK_H))

static const u32 bank_lcdc[9] = {0x06800000, 0x06820000, 0x06840000, 0x06860000, 0x06880000,
                                 0x06890000, 0x06894000, 0x06898000, 0x068A0000};

typedef struct vram_case_struct {
  u8 bank;
  u8 setting;     /* enabled, with MST and OFS */
  u32 targets[4]; /* every ARM9 address the whole bank shows at; 0 ends */
} vram_case_struct;

static const vram_case_struct vram_cases[] = {
    {BANK_A, 0x91, {0x06040000}},             /* engine A BG, OFS 2 */
    {BANK_A, 0x8A, {0x06420000}},             /* engine A OBJ, OFS 1 */
    {BANK_B, 0x99, {0x06060000}},             /* engine A BG, OFS 3 */
    {BANK_B, 0x82, {0x06400000}},             /* engine A OBJ */
    {BANK_C, 0x89, {0x06020000}},             /* engine A BG, OFS 1 */
    {BANK_C, 0x84, {0x06200000, 0x06220000}}, /* engine B BG, twice */
    {BANK_D, 0x81, {0x06000000}},             /* engine A BG */
    {BANK_D, 0x84, {0x06600000}},             /* engine B OBJ */
    {BANK_E, 0x99, {0x06000000}},             /* engine A BG, OFS unused */
    {BANK_E, 0x82, {0x06400000}},             /* engine A OBJ */
    {BANK_F, 0x91, {0x06010000, 0x0601C000}}, /* engine A BG, OFS 2, and 48 KB on */
    {BANK_F, 0x8A, {0x06404000, 0x06410000}}, /* engine A OBJ, OFS 1 */
    {BANK_G, 0x99, {0x06014000, 0x06020000}}, /* engine A BG, OFS 3 */
    {BANK_G, 0x82, {0x06400000, 0x0640C000}}, /* engine A OBJ */
    {BANK_H, 0x81, {0x06200000, 0x06210000}}, /* engine B BG */
    {BANK_I, 0x81, {0x06208000, 0x0620C000, 0x06218000, 0x0621C000}}, /* engine B BG */
    {BANK_I, 0x82, {0x06600000}},             /* engine B OBJ */
};

#define CASE_COUNT (sizeof(vram_cases) / sizeof(vram_cases[0]))

/* The pattern through base: all words, then the first 256 bytes zeroed and
 * written again in halfwords. */
static void fill_bank(u32 base, u32 bank) {
  volatile u32 *words = (volatile u32 *)base;
  volatile u16 *halves = (volatile u16 *)base;
  for (u32 offset = 0; offset < bank_size[bank]; offset += 4)
    words[offset / 4] = kelvash_vram_pattern(bank, offset);
  for (u32 offset = 0; offset < 0x100; offset += 4)
    words[offset / 4] = 0;
  for (u32 offset = 0; offset < 0x100; offset += 2)
    halves[offset / 2] = (u16)(kelvash_vram_pattern(bank, offset & ~3u) >> (8 * (offset & 2)));
}

/* Byte stores into ARM9 VRAM are dropped by the console. */
static void check_byte_stores_ignored(u32 address, u32 bank, u32 offset) {
  volatile u8 *bytes = (volatile u8 *)address;
  for (u32 i = 0; i < 4; i++)
    bytes[i] = (u8)(0xE1 + i);
  check_word(address, REG32(address), kelvash_vram_pattern(bank, offset));
}

/* Narrow loads of the bank at base, unsigned and signed. */
static void check_narrow_loads(u32 base, u32 bank) {
  u32 word = kelvash_vram_pattern(bank, 0x1234);
  u32 half = kelvash_vram_pattern(bank, 0x2000) >> 16;
  check_word(base + 0x1235, *(volatile u8 *)(base + 0x1235), (word >> 8) & 0xFF);
  check_word(base + 0x1237, (u32)(s32) * (volatile int8_t *)(base + 0x1237),
             (u32)(s32)(int8_t)(word >> 24));
  check_word(base + 0x2002, *(volatile u16 *)(base + 0x2002), half);
  check_word(base + 0x2002, (u32)(s32) * (volatile int16_t *)(base + 0x2002),
             (u32)(s32)(int16_t)half);
}

static void run_case(const vram_case_struct *vram_case) {
  u32 bank = vram_case->bank;
  u32 lcdc = bank_lcdc[bank];
  VRAMCNT(bank) = 0x80;
  fill_bank(lcdc, bank);
  check_byte_stores_ignored(lcdc + 0x300, bank, 0x300);
  check_bank(lcdc, bank);

  VRAMCNT(bank) = vram_case->setting;
  check_empty(lcdc, bank);
  for (u32 t = 0; t < 4 && vram_case->targets[t]; t++) {
    check_bank(vram_case->targets[t], bank);
    check_narrow_loads(vram_case->targets[t], bank);
  }
  /* Writes through the new address: halfwords over a zeroed word, and
   * bytes that must not land. */
  u32 target = vram_case->targets[0];
  u32 expected = kelvash_vram_pattern(bank, 0x400);
  REG32(target + 0x400) = 0;
  REG16(target + 0x400) = (u16)expected;
  REG16(target + 0x402) = (u16)(expected >> 16);
  check_byte_stores_ignored(target + 0x404, bank, 0x404);

  VRAMCNT(bank) = 0x80;
  check_word(lcdc + 0x400, REG32(lcdc + 0x400), expected);
  check_word(lcdc + 0x404, REG32(lcdc + 0x404), kelvash_vram_pattern(bank, 0x404));
  for (u32 t = 0; t < 4 && vram_case->targets[t]; t++)
    check_empty(vram_case->targets[t], bank);

  /* Enable bit clear, MST and OFS kept: mapped nowhere. */
  VRAMCNT(bank) = vram_case->setting;
  VRAMCNT(bank) = vram_case->setting & 0x7F;
  check_empty(lcdc, bank);
  for (u32 t = 0; t < 4 && vram_case->targets[t]; t++)
    check_empty(vram_case->targets[t], bank);
}

/* A and B both at 0x06000000: the bank mapped last is seen and written;
 * when it leaves, the other one is seen again. */
static void run_overlap(void) {
  VRAMCNT(BANK_A) = 0x80;
  VRAMCNT(BANK_B) = 0x80;
  fill_bank(bank_lcdc[BANK_A], BANK_A);
  fill_bank(bank_lcdc[BANK_B], BANK_B);
  VRAMCNT(BANK_A) = 0x81;
  VRAMCNT(BANK_B) = 0x81;
  check_bank(0x06000000, BANK_B);
  REG32(0x06000800) = ~kelvash_vram_pattern(BANK_B, 0x800);
  VRAMCNT(BANK_B) = 0x00;
  check_bank(0x06000000, BANK_A);
  VRAMCNT(BANK_B) = 0x80;
  u32 written = bank_lcdc[BANK_B] + 0x800;
  check_word(written, REG32(written), ~kelvash_vram_pattern(BANK_B, 0x800));
  REG32(written) = kelvash_vram_pattern(BANK_B, 0x800);
  VRAMCNT(BANK_A) = 0x00;
  check_empty(0x06000000, BANK_A);
}

/* A 32-bit store sets VRAMCNT_A-D at once, a 16-bit one A and B. */
static void run_wide_control_writes(void) {
  REG32(0x04000240) = 0x80808080u;
  for (u32 bank = BANK_A; bank <= BANK_D; bank++)
    check_bank(bank_lcdc[bank], bank);
  REG16(0x04000240) = 0x0000;
  check_empty(bank_lcdc[BANK_A], BANK_A);
  check_empty(bank_lcdc[BANK_B], BANK_B);
  check_bank(bank_lcdc[BANK_C], BANK_C);
}

/* LDM and STM of four words across the end of bank A at 0x06000000 into
 * bank C at 0x06020000: each word goes to the bank its address shows, and
 * bank B (in LCDC) is not touched. */
static void run_block_transfers(void) {
  u32 a = bank_lcdc[BANK_A], b = bank_lcdc[BANK_B], c = bank_lcdc[BANK_C];
  VRAMCNT(BANK_A) = 0x80;
  VRAMCNT(BANK_B) = 0x80;
  VRAMCNT(BANK_C) = 0x80;
  fill_bank(a, BANK_A);
  fill_bank(b, BANK_B);
  fill_bank(c, BANK_C);
  VRAMCNT(BANK_A) = 0x81;
  VRAMCNT(BANK_C) = 0x89;
  /* A store makes the last page of A a resolved, directly written page. */
  REG32(0x0601FFF0) = kelvash_vram_pattern(BANK_A, 0x1FFF0);

  /* With write-back, the one form Thumb code has as well. */
  register u32 r4 asm("r4");
  register u32 r5 asm("r5");
  register u32 r6 asm("r6");
  register u32 r7 asm("r7");
  u32 base = 0x0601FFF8u;
  asm volatile("ldmia %4!, {r4-r7}"
               : "=r"(r4), "=r"(r5), "=r"(r6), "=r"(r7), "+l"(base)
               :
               : "memory");
  check_word(0x0601FFF8, r4, kelvash_vram_pattern(BANK_A, 0x1FFF8));
  check_word(0x0601FFFC, r5, kelvash_vram_pattern(BANK_A, 0x1FFFC));
  check_word(0x06020000, r6, kelvash_vram_pattern(BANK_C, 0));
  check_word(0x06020004, r7, kelvash_vram_pattern(BANK_C, 4));

  r4 = 0x0B10C400u;
  r5 = 0x0B10C501u;
  r6 = 0x0B10C602u;
  r7 = 0x0B10C703u;
  base = 0x0601FFF8u;
  asm volatile("stmia %0!, {r4-r7}"
               : "+l"(base)
               : "r"(r4), "r"(r5), "r"(r6), "r"(r7)
               : "memory");
  VRAMCNT(BANK_A) = 0x80;
  VRAMCNT(BANK_C) = 0x80;
  check_word(a + 0x1FFF8, REG32(a + 0x1FFF8), 0x0B10C400u);
  check_word(a + 0x1FFFC, REG32(a + 0x1FFFC), 0x0B10C501u);
  check_word(c, REG32(c), 0x0B10C602u);
  check_word(c + 4, REG32(c + 4), 0x0B10C703u);
  check_word(b, REG32(b), kelvash_vram_pattern(BANK_B, 0));
  check_word(b + 4, REG32(b + 4), kelvash_vram_pattern(BANK_B, 4));
}

/* Code run from VRAM: "mov r0, #value; bx lr" written into a bank. */
static void put_function(u32 address, u32 value) {
  REG32(address) = 0xE3A00000u | value;
  REG32(address + 4) = 0xE12FFF1Eu;
}

static u32 call_at(u32 address) { return ((u32(*)(void))address)(); }

/* A function at 0x06000000 runs from whichever bank is mapped there: A's,
 * then B's once B is mapped over it, then A's again once B leaves. */
static void run_code_in_vram(void) {
  VRAMCNT(BANK_A) = 0x80;
  VRAMCNT(BANK_B) = 0x80;
  put_function(bank_lcdc[BANK_A], 0xA1);
  put_function(bank_lcdc[BANK_B], 0xB2);
  VRAMCNT(BANK_A) = 0x81;
  check_word(0x06000000, call_at(0x06000000), 0xA1);
  VRAMCNT(BANK_B) = 0x81;
  check_word(0x06000000, call_at(0x06000000), 0xB2);
  VRAMCNT(BANK_B) = 0x00;
  check_word(0x06000000, call_at(0x06000000), 0xA1);
  /* Rewritten in place through the mapped address. */
  put_function(0x06000000, 0xC3);
  check_word(0x06000000, call_at(0x06000000), 0xC3);
  VRAMCNT(BANK_A) = 0x00;
}

/* C as the ARM7's window 0, D as window 1. */
static void run_arm7_windows(void) {
  VRAMCNT(BANK_C) = 0x80;
  VRAMCNT(BANK_D) = 0x80;
  fill_bank(bank_lcdc[BANK_C], BANK_C);
  fill_bank(bank_lcdc[BANK_D], BANK_D);
  VRAMCNT(BANK_C) = 0x82;
  VRAMCNT(BANK_D) = 0x8A;
  check_empty(bank_lcdc[BANK_C], BANK_C);
  check_empty(bank_lcdc[BANK_D], BANK_D);
  MAILBOX = KELVASH_VRAM_STEP_ARM7_WINDOWS;
  while (MAILBOX != KELVASH_VRAM_STEP_ARM7_DONE)
    ;
  VRAMCNT(BANK_C) = 0x80;
  VRAMCNT(BANK_D) = 0x80;
  u32 c = bank_lcdc[BANK_C], d = bank_lcdc[BANK_D];
  check_word(c + 0x100, REG32(c + 0x100), 0x44332211u);
  check_word(d + 0x200, REG32(d + 0x200), 0xCAFEBEEFu);
  check_word(d + 0x300, REG32(d + 0x300), 0x12345678u);
  MAILBOX = KELVASH_VRAM_STEP_ARM7_GONE;
}

int main(void) {
  result_begin(KELVASH_PROGRAM_VRAM_BANKS);
  result_value(CASE_COUNT);
  for (u32 i = 0; i < CASE_COUNT; i++) {
    run_case(&vram_cases[i]);
    result_progress(i + 1);
  }
  run_overlap();
  run_wide_control_writes();
  run_block_transfers();
  run_code_in_vram();
  run_arm7_windows();

  VRAMCNT(BANK_A) = 0x80;
  fill_bank(bank_lcdc[BANK_A], BANK_A);
  VRAMCNT(BANK_A) = KELVASH_VRAM_FINAL_BANK_A_SETTING;
  check_bank(KELVASH_VRAM_FINAL_BANK_A_ADDRESS, BANK_A);
  VRAMCNT(BANK_H) = 0x80;
  fill_bank(bank_lcdc[BANK_H], BANK_H);
  VRAMCNT(BANK_H) = KELVASH_VRAM_FINAL_BANK_H_SETTING;
  check_bank(KELVASH_VRAM_FINAL_BANK_H_ADDRESS, BANK_H);
  result_end();
  for (;;)
    bios_halt();
}

#else

#define REG_VRAMSTAT REG8(0x04000240)

int main(void) {
  result_begin(KELVASH_PROGRAM_VRAM_BANKS);
  while (MAILBOX != KELVASH_VRAM_STEP_ARM7_WINDOWS)
    ;
  u32 status = REG_VRAMSTAT;
  result_value(status);
  check_word(0x04000240, status, 3);
  check_bank(0x06000000, BANK_C);
  check_bank(0x06020000, BANK_D);
  volatile u8 *bytes = (volatile u8 *)0x06000100;
  for (u32 i = 0; i < 4; i++)
    bytes[i] = (u8)(0x11 * (i + 1));
  check_word(0x06000100, REG32(0x06000100), 0x44332211u);
  REG16(0x06020200) = 0xBEEF;
  REG16(0x06020202) = 0xCAFE;
  REG32(0x06020300) = 0x12345678u;
  MAILBOX = KELVASH_VRAM_STEP_ARM7_DONE;

  while (MAILBOX != KELVASH_VRAM_STEP_ARM7_GONE)
    ;
  status = REG_VRAMSTAT;
  result_value(status);
  check_word(0x04000240, status, 0);
  check_empty(0x06000000, BANK_C);
  check_empty(0x06020000, BANK_D);
  MAILBOX = KELVASH_VRAM_STEP_FINISHED;
  result_end();
  for (;;)
    bios_halt();
}

#endif
