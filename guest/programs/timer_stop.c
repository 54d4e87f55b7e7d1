/* Stopped timers keep their counts, on either CPU. The counter takes the
 * reload value only when the timer starts (its enable bit going from 0 to
 * 1) or overflows; a stop leaves the count it reached, and a reload value
 * written while the timer is stopped waits for the next start.
 *
 * The VBlank handler writes the four TMxCNT_H of one row of `rows` at
 * each VBlank, the same stores on the same path every time, so a timer
 * started at one VBlank and stopped five VBlanks later ran exactly five
 * frames: 263 lines of 2130 cycles, 2,800,950 ticks of the 33.51 MHz
 * timer clock.
 * - Rows 0-5: timers 0-3 run five frames at F/1, F/64, F/256 and F/1024
 *   from 0: the counts are the tick count divided by 1, 64, 256 and 1024,
 *   modulo 0x10000 (the F/1 count wrapped 42 times).
 * - Then, stopped: new reload values leave the counts alone; a start loads
 *   them.
 * - Rows 7-12: timer 0 at F/64 from 0xFF00 (an overflow every 256 ticks)
 *   counted by timer 1 (count-up from 0xFFC0), counted in turn by timer 2
 *   (count-up from 0): 43764 ticks, 170 overflows of timer 0, two of
 *   timer 1. A stopped count-up timer keeps its count through a new
 *   reload value too.
 * - Last, eight frames later (the host may save and load a state
 *   meanwhile), every count is still where it stopped.
 *
 * values[0-3] the counts at the stop, [4-7] after new reload values,
 * [8-11] right after the restart at F/1024, [12-14] timers 0-2 after the
 * count-up run, [15] timer 1 after a new reload value, [16] right after
 * its restart, [17-20] timers 0-3 at the end. progress: 1 after the
 * first run, 2 after the count-up run (the counts to keep are all
 * there), 3 at the end. */
#include "kelvash_guest.h"

#define TMCNT_L(n) REG16(0x04000100 + 4 * (n))
#define TMCNT_H(n) REG16(0x04000102 + 4 * (n))
#define TIMER_COUNT_UP (1 << 2)
#define RUN(prescaler) (TIMER_ENABLE | (prescaler))
#define CASCADE (TIMER_ENABLE | TIMER_COUNT_UP)

#define ROWS 13
#define LAST_ROW_FRAMES 8

static const u16 rows[ROWS][4] = {
    {RUN(0), RUN(1), RUN(2), RUN(3)}, {RUN(0), RUN(1), RUN(2), RUN(3)},
    {RUN(0), RUN(1), RUN(2), RUN(3)}, {RUN(0), RUN(1), RUN(2), RUN(3)},
    {RUN(0), RUN(1), RUN(2), RUN(3)}, {0, 0, 0, 0},
    {0, 0, 0, 0},
    {RUN(1), CASCADE, CASCADE, 0},    {RUN(1), CASCADE, CASCADE, 0},
    {RUN(1), CASCADE, CASCADE, 0},    {RUN(1), CASCADE, CASCADE, 0},
    {RUN(1), CASCADE, CASCADE, 0},    {0, 0, 0, 0},
};

/* The values each read must give. */
static const u16 expected[21] = {
    0xBD36, 0xAAF4, 0x2ABD, 0x0AAF,  /* 2800950 ticks / 1, 64, 256, 1024 */
    0xBD36, 0xAAF4, 0x2ABD, 0x0AAF,  /* the same after new reload values */
    0x1234, 0x1235, 0x1236, 0x1237,  /* the reload values, at the start */
    0xFFF4, 0xFFEA, 0x0002,          /* 0xFF00 + 43764 % 256, 0xFFC0 + 170 % 64, 170 / 64 */
    0xFFEA, 0x4321,
    0xFFF4, 0x4321, 0x0002, 0x1237,
};

static volatile u32 vblanks;

static void __attribute__((target("arm"))) timer_stop_handler(void) {
  u32 flags = REG_IF & REG_IE;
  REG_IF = flags;
  KELVASH_IRQ_FLAGS |= flags;
  u32 row = vblanks;
  if (row < ROWS) {
    TMCNT_H(0) = rows[row][0];
    TMCNT_H(1) = rows[row][1];
    TMCNT_H(2) = rows[row][2];
    TMCNT_H(3) = rows[row][3];
  }
  vblanks = row + 1;
}

static void wait_for_vblanks(u32 count) {
  while (vblanks < count)
    bios_vblank_intr_wait();
}

static u32 read_count;
static u16 counts[21];

static void read_timer(u32 n) { counts[read_count++] = TMCNT_L(n); }

static void read_timers(u32 first, u32 last) {
  for (u32 n = first; n <= last; n++)
    read_timer(n);
}

int main(void) {
  result_begin(KELVASH_PROGRAM_TIMER_STOP);
  for (u32 n = 0; n < 4; n++) {
    TMCNT_H(n) = 0;
    TMCNT_L(n) = 0;
  }
  irq_start(timer_stop_handler, IRQ_VBLANK);

  wait_for_vblanks(6);
  read_timers(0, 3);
  for (u32 n = 0; n < 4; n++)
    TMCNT_L(n) = 0x1234 + n;
  read_timers(0, 3);
  for (u32 n = 0; n < 4; n++)
    TMCNT_H(n) = RUN(3);
  read_timers(0, 3);
  for (u32 n = 0; n < 4; n++)
    TMCNT_H(n) = 0;
  TMCNT_L(0) = 0xFF00;
  TMCNT_L(1) = 0xFFC0;
  TMCNT_L(2) = 0;
  result_progress(1);

  wait_for_vblanks(ROWS);
  read_timers(0, 2);
  TMCNT_L(1) = 0x4321;
  read_timer(1);
  TMCNT_H(1) = CASCADE;
  read_timer(1);
  TMCNT_H(1) = 0;
  result_progress(2);

  wait_for_vblanks(ROWS + LAST_ROW_FRAMES);
  read_timers(0, 3);
  for (u32 i = 0; i < read_count; i++) {
    result_value(counts[i]);
    result_check(counts[i] == expected[i]);
  }
  result_progress(3);
  result_end();
  for (;;)
    bios_vblank_intr_wait();
}
