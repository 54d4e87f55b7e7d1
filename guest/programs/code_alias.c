/* Code rewritten through another address at which the same memory appears
 * must run rewritten: on the ARM9 through the main-RAM mirrors, the shared
 * WRAM window's mirror (WRAMCNT 0), a VRAM bank mapped twice (F as engine
 * A's BG, at 0x06000000 and 0x0600C000); on the ARM7
 * through the main-RAM mirrors and ARM7 WRAM's mirror. Each case writes a
 * function (mov r0, #n; bx lr) through one address, runs it at the other,
 * then rewrites it through the first and runs it again; the address written
 * through is used before the code is first run, so that its page is mapped
 * as an ordinary one by then.
 * values[0] = cases; a failure adds the case, the address run, the value
 * returned and the one expected. */
#include "kelvash_guest.h"

typedef struct alias_case_struct {
  u32 run_at;
  u32 write_at;
} alias_case_struct;

#ifdef KELVASH_ARM9
#define REG_WRAMCNT REG8(0x04000247)
#define REG_VRAMCNT_F REG8(0x04000245)

static const alias_case_struct alias_cases[] = {
    {0x02300000, 0x02700000},
    {0x02B00040, 0x02300040},
    {0x02300080, 0x02F00080},
    {0x03000100, 0x03008100},
    {0x03FF8140, 0x03000140},
    {0x06000100, 0x0600C100},
    {0x0600C140, 0x06000140},
};
#else
/* The program lies in ARM7 WRAM below 0x0380F000. */
static const alias_case_struct alias_cases[] = {
    {0x02380000, 0x02780000},
    {0x02B80040, 0x02380040},
    {0x0380F000, 0x0381F000},
    {0x03FFF040, 0x0380F040},
};
#endif

#define CASE_COUNT (sizeof(alias_cases) / sizeof(alias_cases[0]))

/* mov r0, #value; bx lr */
static void put_function(u32 address, u32 value) {
  REG32(address) = 0xE3A00000u | (value & 0xFF);
  REG32(address + 4) = 0xE12FFF1Eu;
}

static u32 call_at(u32 address) { return ((u32(*)(void))address)(); }

static void expect_call(u32 number, u32 address, u32 expected) {
  u32 value = call_at(address);
  if (!result_check(value == expected)) {
    result_value(number);
    result_value(address);
    result_value(value);
    result_value(expected);
  }
}

static void run_case(u32 number) {
  const alias_case_struct *c = &alias_cases[number];
  u32 first = 0x10 + number;
  /* Written (and read) through the other address first. */
  put_function(c->write_at, first);
  result_check(REG32(c->run_at) == REG32(c->write_at));
  expect_call(number, c->run_at, first);
  expect_call(number, c->run_at, first);
  put_function(c->write_at, first + 0x40);
  expect_call(number, c->run_at, first + 0x40);
  /* And back through the address it runs at. */
  put_function(c->run_at, first + 0x80);
  expect_call(number, c->run_at, first + 0x80);
  put_function(c->write_at, first + 0xC0);
  expect_call(number, c->run_at, first + 0xC0);
}

int main(void) {
  result_begin(KELVASH_PROGRAM_CODE_ALIAS);
  result_value(CASE_COUNT);
#ifdef KELVASH_ARM9
  REG_WRAMCNT = 0;
  REG_VRAMCNT_F = 0x81;
#endif
  for (u32 i = 0; i < CASE_COUNT; i++) {
    run_case(i);
    result_progress(i + 1);
  }
  result_end();
  for (;;)
    bios_halt();
}
