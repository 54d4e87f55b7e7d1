/* Corners of the memory system, the IPC FIFO and the status register, in
 * turns set through a mailbox word in main RAM:
 * - WRAMCNT 1 and 2 (GBATEK "WRAMCNT"): each CPU's 16 KB share of the
 *   shared WRAM is mirrored through its whole WRAM area (the ARM9 reads
 *   0x03000000, 0x03004000 and 0x03FFC004; the ARM7 0x03000000, 0x03004000
 *   and 0x037FC004), and a store through any mirror lands in that share,
 *   where the other CPU finds it after the next swap;
 * - a disabled FIFO (GBATEK "IPCFIFO Notes"): a read of IPCFIFORECV gives
 *   the oldest word and keeps it; once enabled, the words come out in order;
 * - the Q flag: MSR CPSR_f with bit 27 set sets Q on the ARM9 (ARMv5TE) and
 *   leaves bit 27 clear on the ARM7 (ARMv4, which has no Q).
 * The mailbox starts at 0 (reset clears main RAM).
 * values: a failure adds the check's number, the value read and the value
 * expected; the last value is the mailbox's final step. */
#include "kelvash_guest.h"

#define MAILBOX REG32(0x027FF2C0u)
#define REG_WRAMCNT REG8(0x04000247)

#define FIRST_HALF_WORD 0x11110000u
#define SECOND_HALF_WORD 0x22220000u
#define ARM9_STORED 0x33330008u
#define ARM7_STORED 0x4444000Cu
#define FIFO_FIRST 0xA1A1A1A1u
#define FIFO_SECOND 0xB2B2B2B2u

static u32 check_number;

static void expect(u32 value, u32 expected) {
  check_number++;
  if (!result_check(value == expected)) {
    result_value(check_number);
    result_value(value);
    result_value(expected);
  }
}

static void wait_for(u32 step) {
  while (MAILBOX != step)
    ;
}

static void post(u32 step) { MAILBOX = step; }

/* The status register's flag byte after MSR CPSR_f with N, Z, C, V and Q
 * set, then after one with only Q set. */
static u32 __attribute__((target("arm"), noinline)) flags_after_all_set(void) {
  u32 value;
  __asm__ volatile("msr cpsr_f, #0xF8000000\n\tmrs %0, cpsr" : "=r"(value)::"cc");
  return value & 0xF8000000u;
}

static u32 __attribute__((target("arm"), noinline)) flags_after_q_set(void) {
  u32 value;
  __asm__ volatile("msr cpsr_f, #0x08000000\n\tmrs %0, cpsr" : "=r"(value)::"cc");
  return value & 0xF8000000u;
}

#ifdef KELVASH_ARM9

static void check_shares(void) {
  REG_WRAMCNT = 0;
  REG32(0x03000000) = FIRST_HALF_WORD;
  REG32(0x03000004) = FIRST_HALF_WORD | 4;
  REG32(0x03004000) = SECOND_HALF_WORD;
  REG32(0x03004004) = SECOND_HALF_WORD | 4;

  REG_WRAMCNT = 1;
  expect(REG32(0x03000000), SECOND_HALF_WORD);
  expect(REG32(0x03004000), SECOND_HALF_WORD);
  expect(REG32(0x03FFC004), SECOND_HALF_WORD | 4);
  expect(REG8(0x0300C002), 0x22);
  REG32(0x03000008) = ARM9_STORED;
  post(1);
  wait_for(2);

  REG_WRAMCNT = 2;
  expect(REG32(0x03004000), FIRST_HALF_WORD);
  expect(REG32(0x0300000C), ARM7_STORED);
  post(3);
  wait_for(4);

  REG_WRAMCNT = 0;
  expect(REG32(0x03004008), ARM9_STORED);
  expect(REG32(0x0300000C), ARM7_STORED);
  expect(REG32(0x03000004), FIRST_HALF_WORD | 4);
}

static void check_disabled_fifo(void) {
  REG_IPCFIFOCNT = IPCFIFOCNT_ERROR;
  post(5);
  wait_for(6);
  expect(REG_IPCFIFORECV, FIFO_FIRST);
  expect(REG_IPCFIFORECV, FIFO_FIRST);
  expect(REG_IPCFIFOCNT & IPCFIFOCNT_RECV_EMPTY, 0);
  REG_IPCFIFOCNT = IPCFIFOCNT_ENABLE | IPCFIFOCNT_ERROR;
  expect(REG_IPCFIFORECV, FIFO_FIRST);
  expect(REG_IPCFIFORECV, FIFO_SECOND);
  expect(REG_IPCFIFOCNT & (IPCFIFOCNT_RECV_EMPTY | IPCFIFOCNT_ERROR), IPCFIFOCNT_RECV_EMPTY);
}

int main(void) {
  result_begin(KELVASH_PROGRAM_HARDWARE_CORNERS);
  check_shares();
  result_progress(1);
  check_disabled_fifo();
  result_progress(2);
  expect(flags_after_all_set(), 0xF8000000u);
  expect(flags_after_q_set(), 0x08000000u);
  result_progress(3);
  post(7);
  wait_for(8);
  result_value(MAILBOX);
  result_end();
  for (;;)
    bios_halt();
}

#else

int main(void) {
  result_begin(KELVASH_PROGRAM_HARDWARE_CORNERS);
  wait_for(1);
  expect(REG32(0x03000000), FIRST_HALF_WORD);
  expect(REG32(0x03004000), FIRST_HALF_WORD);
  expect(REG32(0x037FC004), FIRST_HALF_WORD | 4);
  REG32(0x0300400C) = ARM7_STORED;
  post(2);
  wait_for(3);
  expect(REG32(0x03000000), SECOND_HALF_WORD);
  expect(REG32(0x03004008), ARM9_STORED);
  post(4);
  result_progress(1);

  wait_for(5);
  REG_IPCFIFOCNT = IPCFIFOCNT_ENABLE | IPCFIFOCNT_SEND_CLEAR | IPCFIFOCNT_ERROR;
  REG_IPCFIFOSEND = FIFO_FIRST;
  REG_IPCFIFOSEND = FIFO_SECOND;
  post(6);
  result_progress(2);

  wait_for(7);
  expect(flags_after_all_set(), 0xF0000000u);
  expect(flags_after_q_set(), 0);
  result_progress(3);
  post(8);
  result_value(MAILBOX);
  result_end();
  for (;;)
    bios_halt();
}

#endif
