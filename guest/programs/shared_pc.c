/* Both CPUs run code at the same addresses, in turns set through a mailbox
 * word in main RAM:
 * - at 0x03004000 with WRAMCNT 1 each CPU sees other memory (the ARM9 the
 *   second half of the shared WRAM, the ARM7 the first), so each runs a
 *   function of its own there (returning 0x99 on the ARM9, 0x77 on the
 *   ARM7);
 * - in main RAM both run one function whose result tells the CPU that ran
 *   it (an STM storing its base second: the ARM9 stores the old base, the
 *   ARM7 the new one), once with the ARM9 first and once with the ARM7
 *   first;
 * - the ARM7 rewrites, through a main-RAM mirror, a function the ARM9 has
 *   run, and the ARM9 then runs the new one.
 * The main-RAM mailbox starts at 0 (reset clears main RAM).
 * values: a failure adds the step, the value returned and the one
 * expected; the last value is the mailbox's final step (5). */
#include "kelvash_guest.h"

#define MAILBOX REG32(0x027FF280u)
#define SHARED_WRAM_CODE 0x03004000u
#define MAIN_CODE_ARM9_FIRST 0x02200000u
#define MAIN_CODE_ARM7_FIRST 0x02200100u
#define MAIN_CODE_REWRITTEN 0x02200200u
#define MAIN_CODE_REWRITTEN_MIRROR 0x02600200u

#ifdef KELVASH_ARM9
#define STORED_BASE_DISTANCE 8
#define OWN_VALUE 0x99
#else
#define STORED_BASE_DISTANCE 0
#define OWN_VALUE 0x77
#endif

/* mov r0, #value; bx lr */
static void put_function(u32 address, u32 value) {
  REG32(address) = 0xE3A00000u | (value & 0xFF);
  REG32(address + 4) = 0xE12FFF1Eu;
}

/* r0 = two words: stmia r1!, {r0, r1} with r1 = r0 and r0 = 0, then the
 * new base minus the base stored: 8 on the ARM9, 0 on the ARM7. */
static void put_cpu_probe(u32 address) {
  static const u32 words[6] = {0xE1A01000u, 0xE3A00000u, 0xE8A10003u,
                               0xE5110004u, 0xE0410000u, 0xE12FFF1Eu};
  for (u32 i = 0; i < 6; i++)
    REG32(address + 4 * i) = words[i];
}

static u32 call_at(u32 address, u32 argument) {
  return ((u32(*)(u32))address)(argument);
}

static u32 scratch[2];

static void expect_call(u32 step, u32 address, u32 argument, u32 expected) {
  u32 value = call_at(address, argument);
  if (!result_check(value == expected)) {
    result_value(step);
    result_value(value);
    result_value(expected);
  }
}

static void wait_for(u32 step) {
  while (MAILBOX != step)
    ;
}

static void post(u32 step) {
  MAILBOX = step;
  result_progress(step);
}

int main(void) {
  result_begin(KELVASH_PROGRAM_SHARED_PC);
#ifdef KELVASH_ARM9
  REG8(0x04000247) = 1;  /* WRAMCNT: ARM9 the second half, ARM7 the first */
  put_function(SHARED_WRAM_CODE, OWN_VALUE);
  expect_call(1, SHARED_WRAM_CODE, 0, OWN_VALUE);
  put_cpu_probe(MAIN_CODE_ARM9_FIRST);
  expect_call(1, MAIN_CODE_ARM9_FIRST, (u32)scratch, STORED_BASE_DISTANCE);
  wait_for(0x10);
  put_function(MAIN_CODE_REWRITTEN, 1);
  expect_call(1, MAIN_CODE_REWRITTEN, 0, 1);
  post(1);
  wait_for(2);
  expect_call(3, SHARED_WRAM_CODE, 0, OWN_VALUE);
  expect_call(3, MAIN_CODE_ARM7_FIRST, (u32)scratch, STORED_BASE_DISTANCE);
  expect_call(3, MAIN_CODE_ARM9_FIRST, (u32)scratch, STORED_BASE_DISTANCE);
  post(3);
  wait_for(4);
  expect_call(5, MAIN_CODE_REWRITTEN, 0, 2);
  post(5);
#else
  /* The mirror page is in use before the ARM9 runs the code behind it. */
  result_check(REG32(MAIN_CODE_REWRITTEN_MIRROR) != 0xE3A00001u);
  post(0x10);
  wait_for(1);
  put_function(SHARED_WRAM_CODE, OWN_VALUE);
  expect_call(2, SHARED_WRAM_CODE, 0, OWN_VALUE);
  expect_call(2, MAIN_CODE_ARM9_FIRST, (u32)scratch, STORED_BASE_DISTANCE);
  put_cpu_probe(MAIN_CODE_ARM7_FIRST);
  expect_call(2, MAIN_CODE_ARM7_FIRST, (u32)scratch, STORED_BASE_DISTANCE);
  post(2);
  wait_for(3);
  /* Rewritten through a mirror while the ARM9's translation exists. */
  put_function(MAIN_CODE_REWRITTEN_MIRROR, 2);
  expect_call(4, SHARED_WRAM_CODE, 0, OWN_VALUE);
  expect_call(4, MAIN_CODE_ARM9_FIRST, (u32)scratch, STORED_BASE_DISTANCE);
  post(4);
  wait_for(5);
#endif
  result_value(MAILBOX);
  result_end();
  for (;;)
    bios_halt();
}
