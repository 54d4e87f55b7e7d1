/* Timer 0 interrupts once per display line while the main loop checks that
 * every register and flag survives each interruption (register_guard.S,
 * or with GUARD_THUMB its Thumb twin register_guard_thumb.S). Built for
 * both CPUs; both run it at the same time, each with its own timer 0.
 *
 * Timer 0 runs at the bus clock (F/1) on either CPU with a period of 2130
 * ticks, that is 4260 ARM9 cycles: exactly one line. It is started in the hblank of line
 * 192 (the first vblank line), about 3072 cycles into the line, so every
 * overflow falls in an hblank, far from the line start where the vblank
 * interrupt comes. The j-th vblank after the start therefore sees exactly
 * 263 * j - 1 overflows: the first comes one line after the start, and the
 * one of the j-th frame's line 192 is still ahead.
 *
 * values[0] register faults, [1] flag faults, [2] guard loop passes,
 * [3] places in the loop where interrupts came (distinct instructions),
 * [4] interrupts that came outside the loop, [5] VCOUNT when the timer
 * started, [6] frames sampled, [7] interrupts taken right after the guard
 * loop's store that switches IME on, [8] right after its MSR that clears
 * the CPSR I bit (none in Thumb), [9..] overflows counted at each
 * vblank. */
#include "kelvash_guest.h"

#define FRAMES 12
#define LINES_PER_FRAME 263
#define TIMER_PERIOD 2130
#define PLACE_WORDS 8
/* The guard loop in Thumb state (register_guard_thumb.S) or in ARM state. */
#ifdef GUARD_THUMB
#define GUARD_STEP 2
#else
#define GUARD_STEP 4
#endif
/* The IRQ dispatcher saves r0-r3, r12 and lr on the IRQ stack (top
 * 0x027E3F80 on the ARM9, 0x0380FF80 on the ARM7): the interrupted pc + 4
 * is the last of the six words. */
#ifdef KELVASH_ARM9
#define IRQ_SAVED_LR REG32(0x027E3F7C)
#else
#define IRQ_SAVED_LR REG32(0x0380FF7C)
#endif

extern void register_guard_run(void);
extern u32 register_guard_loop[], register_guard_end[];
extern u32 register_guard_after_ime[], register_guard_after_unmask[];
extern volatile u32 register_guard_passes, register_guard_register_faults;
extern volatile u32 register_guard_flag_faults, register_guard_stop;

static volatile u32 overflows;
static volatile u32 timer_running;
static volatile u32 vblanks_since_start;
static volatile u32 samples[FRAMES];
static volatile u32 interrupted_places[PLACE_WORDS];
static volatile u32 interrupted_outside;
static volatile u32 interrupted_after_ime;
static volatile u32 interrupted_after_unmask;

/* Thumb symbols may carry the state bit; instruction addresses do not. */
static u32 code_address(const void *symbol) { return (u32)symbol & ~1u; }

static void note_interrupted_place(void) {
  u32 pc = IRQ_SAVED_LR - 4;
  u32 start = code_address(register_guard_loop), end = code_address(register_guard_end);
  if (pc >= start && pc < end && (pc - start) / GUARD_STEP < 32 * PLACE_WORDS) {
    u32 index = (pc - start) / GUARD_STEP;
    interrupted_places[index / 32] |= 1u << (index % 32);
    if (pc == code_address(register_guard_after_ime))
      interrupted_after_ime++;
    if (pc == code_address(register_guard_after_unmask))
      interrupted_after_unmask++;
  } else {
    interrupted_outside++;
  }
}

/* Called by the BIOS in IRQ mode, ARM state. */
static void irq_handler(void) {
  u32 flags = REG_IF & REG_IE;
  REG_IF = flags;
  KELVASH_IRQ_FLAGS |= flags;
  if (timer_running)
    note_interrupted_place();
  if (flags & IRQ_TIMER0)
    overflows++;
  if ((flags & IRQ_VBLANK) && timer_running) {
    u32 frame = vblanks_since_start++;
    if (frame < FRAMES)
      samples[frame] = overflows;
    if (frame + 1 == FRAMES)
      register_guard_stop = 1;
  }
}

static u32 count_bits(u32 value) {
  u32 count = 0;
  for (; value; value &= value - 1)
    count++;
  return count;
}

int main(void) {
  result_begin(KELVASH_PROGRAM_TIMER_IRQ);
  REG_TM0CNT_H = 0;
  REG_TM0CNT_L = 0x10000 - TIMER_PERIOD;
  irq_start(irq_handler, IRQ_VBLANK | IRQ_TIMER0);

  /* Line 192 begins; start the timer in its hblank. */
  bios_vblank_intr_wait();
  while (!(REG_DISPSTAT & DISPSTAT_IN_HBLANK))
    ;
  REG_TM0CNT_H = TIMER_ENABLE | TIMER_IRQ | TIMER_PRESCALER_1;
  u32 start_line = REG_VCOUNT;
  timer_running = 1;

  register_guard_run();

  u32 places = 0;
  for (u32 i = 0; i < PLACE_WORDS; i++)
    places += count_bits(interrupted_places[i]);
  result_value(register_guard_register_faults);
  result_value(register_guard_flag_faults);
  result_value(register_guard_passes);
  result_value(places);
  result_value(interrupted_outside);
  result_value(start_line);
  result_value(FRAMES);
  result_value(interrupted_after_ime);
  result_value(interrupted_after_unmask);
  for (u32 j = 0; j < FRAMES; j++)
    result_value(samples[j]);

  result_check(register_guard_register_faults == 0);
  result_check(register_guard_flag_faults == 0);
  result_check(start_line == 192);
  for (u32 j = 0; j < FRAMES; j++)
    result_check(samples[j] == LINES_PER_FRAME * (j + 1) - 1);
  /* Interrupts came at many places of the loop, and the loop ran between
   * them. */
  result_check(places >= 8);
  result_check(interrupted_after_ime > 0);
#ifndef GUARD_THUMB
  result_check(interrupted_after_unmask > 0);
#endif
  result_check(register_guard_passes > FRAMES * LINES_PER_FRAME);
  result_progress(FRAMES);
  result_end();
  for (;;)
    bios_halt();
}
