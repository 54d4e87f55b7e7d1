/* Display timing as GBATEK gives it (DS Video Stuff, DISPSTAT/VCOUNT): a
 * line is 355 dots of 6 bus cycles (2130 timer ticks at F/1); the ARM9's
 * hblank begins 1606 bus cycles into the line, the ARM7's 1613. VCOUNT
 * takes a write when the old and the new line both lie in 202-212.
 * - Both CPUs: timer 0 runs at F/1; the VCOUNT-match interrupt of line 100
 *   and the hblank interrupts of lines 100 and 101 read it: 1606 or 1613
 *   ticks, then 2130, within the few ticks by which interrupts are taken
 *   late or early; the hblank flag is clear at the line start and set in
 *   the hblank.
 * - VCOUNT writes: in line 205 a write of 210 (ARM9; the ARM7 in line 206
 *   writes 203) reads back and the next line follows it; a write in line
 *   100 changes nothing.
 * values: the two interrupt differences. */
#include "kelvash_guest.h"

#define REG_DISPSTAT_IRQS REG16(0x04000004)
#define DISPSTAT_HBLANK_IRQ (1u << 4)
#define DISPSTAT_VCOUNT_IRQ (1u << 5)
#define IRQ_HBLANK (1u << 1)
#define IRQ_VCOUNT (1u << 2)
#define MATCH_LINE 100
#define LINE_TICKS 2130
#ifdef KELVASH_ARM9
#define HBLANK_TICKS 1606
#else
#define HBLANK_TICKS 1613
#endif

static volatile u32 stamps[3];
static volatile u32 stamp_count;
static volatile u32 flag_faults;

static void __attribute__((target("arm"))) timing_irq(void) {
  u32 now = REG_TM0CNT_L;
  u32 flags = REG_IF & REG_IE;
  u32 dispstat = REG_DISPSTAT;
  REG_IF = flags;
  if ((flags & IRQ_VCOUNT) && stamp_count == 0) {
    stamps[stamp_count++] = now;
    if (dispstat & DISPSTAT_IN_HBLANK) flag_faults++;
  } else if ((flags & IRQ_HBLANK) && stamp_count > 0 && stamp_count < 3) {
    stamps[stamp_count++] = now;
    if (!(dispstat & DISPSTAT_IN_HBLANK)) flag_faults++;
  }
}

static void wait_line(u32 line) {
  while (REG_VCOUNT != line) {
  }
}

/* The interrupts are taken where the CPUs' time slices end, which moves
 * them by some ticks either way; the hblank start moved by 70. */
#define TICK_SLACK 24
static int near(u32 ticks, u32 expected) {
  return ticks + TICK_SLACK >= expected && ticks <= expected + TICK_SLACK;
}

static void check_interrupt_timing(void) {
  REG_TM0CNT_L = 0;
  REG_TM0CNT_H = TIMER_ENABLE | TIMER_PRESCALER_1;
  wait_line(MATCH_LINE + 20);
  REG_DISPSTAT_IRQS = (u16)((MATCH_LINE << 8) | DISPSTAT_HBLANK_IRQ | DISPSTAT_VCOUNT_IRQ);
  irq_start(timing_irq, IRQ_HBLANK | IRQ_VCOUNT);
  u32 waited = 0;
  while (stamp_count < 3 && waited < 2000000) waited++;
  REG_IME = 0;
  REG_DISPSTAT_IRQS = 0;
  u32 hblank = (stamps[1] - stamps[0]) & 0xFFFF;
  u32 line = (stamps[2] - stamps[1]) & 0xFFFF;
  result_check(stamp_count == 3);
  result_check(near(hblank, HBLANK_TICKS));
  result_check(near(line, LINE_TICKS));
  result_check(flag_faults == 0);
  result_value(hblank);
  result_value(line);
}

static void check_vcount_write(u32 at, u32 written) {
  wait_line(MATCH_LINE);
  REG_VCOUNT = (u16)(MATCH_LINE + 105);
  result_check(REG_VCOUNT == MATCH_LINE);
  wait_line(at);
  REG_VCOUNT = (u16)written;
  result_check(REG_VCOUNT == written);
  while (REG_VCOUNT == written) {
  }
  result_check(REG_VCOUNT == written + 1);
}

/* The CPUs take turns at VCOUNT: the ARM7 writes after the ARM9 is done. */
#define MAILBOX REG32(0x027FF200)

int main(void) {
#ifdef KELVASH_ARM9
  MAILBOX = 0;
#endif
  result_begin(KELVASH_PROGRAM_DISPLAY_TIMING);
  check_interrupt_timing();
#ifdef KELVASH_ARM9
  check_vcount_write(205, 210);
  MAILBOX = 1;
#else
  while (MAILBOX != 1) {
  }
  check_vcount_write(206, 203);
#endif
  result_progress(1);
  result_end();
  for (;;) bios_halt();
}
