/* Halting until an interrupt: on the ARM9 the CP15 wait-for-interrupt
 * operations (MCR p15, 0, rd, c7, c0, 4 and c7, c8, 2, taking turns), on
 * the ARM7 the BIOS Halt (HALTCNT).
 *
 * 1. Interrupts on: each wait ends with the VBlank interrupt; its handler
 *    has run exactly once when the instruction after the wait runs, and
 *    that happens in line 192, where the vblank begins.
 * 2. Interrupts masked in the CPSR: the wait still ends at the request, but
 *    no handler runs until the CPSR write that unmasks it, which takes the
 *    interrupt before the next instruction.
 * 3. ARM9 only: a timer interrupt every 6000 ARM9 cycles instead, many
 *    waits in a row; each wait ends with exactly one interrupt.
 *
 * The handler also records where each interrupt came: the instruction
 * after the wait (ARM9), the BIOS's halt resume point (ARM7), or the
 * instruction after the unmasking CPSR write.
 *
 * values[0] waits with interrupts on, [1] waits with interrupts masked,
 * [2] timer waits, [3] interrupts the handler counted, [4] failed waits,
 * [5] where the interrupt came during the first wait with interrupts on. */
#include "kelvash_guest.h"

#define VBLANK_WAITS 10
#define MASKED_WAITS 4
#define TIMER_WAITS 200
#define TIMER_PERIOD 3000

/* The IRQ dispatcher saves r0-r3, r12 and lr on the IRQ stack: the
 * interrupted pc + 4 is the last of the six words below its top. */
#ifdef KELVASH_ARM9
#define IRQ_SAVED_LR REG32(0x027E3F7C)
#else
#define IRQ_SAVED_LR REG32(0x0380FF7C)
#endif

/* Labels inside the wait functions: after the halting instruction and
 * after the unmasking CPSR write. */
extern u32 wait_after_halt[], wait_after_unmask[];
#ifdef KELVASH_ARM9
extern u32 wait_after_halt_c8[], wait_after_unmask_c8[];
#endif

static volatile u32 interrupts;
static volatile u32 interrupted_pc;
static volatile u32 vblank_interrupts;
static volatile u32 timer_interrupts;

/* Called by the BIOS in IRQ mode, ARM state. */
static void irq_handler(void) {
  u32 flags = REG_IF & REG_IE;
  REG_IF = flags;
  KELVASH_IRQ_FLAGS |= flags;
  interrupted_pc = IRQ_SAVED_LR - 4;
  interrupts++;
  if (flags & IRQ_VBLANK)
    vblank_interrupts++;
  if (flags & IRQ_TIMER0)
    timer_interrupts++;
}

typedef struct wait_record_struct {
  u32 before;     /* handler count just before the wait */
  u32 after;      /* ... read by the first instruction after it */
  u32 requests;   /* IF after the wait */
  u32 unmasked;   /* handler count after the CPSR write that unmasks */
} wait_record_struct;

/* The wait and the reads around it in one piece of assembly, so that
 * "after" comes from the very next instruction; r4 = &interrupts, r5 = the
 * record, r6 = unmask. */
#define WAIT_BODY(wait, suffix)            \
  "ldr r0, [r4]\n\t"                       \
  "str r0, [r5, #0]\n\t"                   \
  wait "\n"                                \
  "wait_after_halt" suffix ":\n\t"         \
  "ldr r0, [r4]\n\t"                       \
  "str r0, [r5, #4]\n\t"                   \
  "ldr r1, =0x04000214\n\t"                \
  "ldr r0, [r1]\n\t"                       \
  "str r0, [r5, #8]\n\t"                   \
  "cmp r6, #0\n\t"                         \
  "mrsne r0, cpsr\n\t"                     \
  "bicne r0, r0, #0x80\n\t"                \
  "msrne cpsr_c, r0\n"                     \
  "wait_after_unmask" suffix ":\n\t"       \
  "ldr r0, [r4]\n\t"                       \
  "str r0, [r5, #12]\n\t"

/* The SWI's function may use r0-r3 and r12 (and lr as it calls). */
#define WAIT_FUNCTION(name, wait, suffix)                                        \
  static __attribute__((noinline)) void name(wait_record_struct *record, u32 unmask) { \
    register volatile u32 *count __asm__("r4") = &interrupts;                    \
    register wait_record_struct *out __asm__("r5") = record;                     \
    register u32 unmask_reg __asm__("r6") = unmask;                              \
    __asm__ volatile(WAIT_BODY(wait, suffix)                                     \
                     :                                                           \
                     : "r"(count), "r"(out), "r"(unmask_reg)                     \
                     : "r0", "r1", "r2", "r3", "r12", "lr", "cc", "memory");     \
  }

#ifdef KELVASH_ARM9
/* The two CP15 wait-for-interrupt operations: c7, c0, 4 and c7, c8, 2. */
WAIT_FUNCTION(wait_once, "mov r0, #0\n\tmcr p15, 0, r0, c7, c0, 4", "")
WAIT_FUNCTION(wait_once_c8, "mov r0, #0\n\tmcr p15, 0, r0, c7, c8, 2", "_c8")
#else
/* SWI 6, Halt: the BIOS writes HALTCNT with the caller's interrupt mask. */
WAIT_FUNCTION(wait_once, "swi #0x60000", "")
#endif

static u32 failed_waits;

static void check_wait(int ok) {
  if (!result_check(ok))
    failed_waits++;
}

int main(void) {
  result_begin(KELVASH_PROGRAM_WAIT_FOR_INTERRUPT);
  irq_start(irq_handler, IRQ_VBLANK);
  /* Start right after a vblank: the next one is a whole frame away. */
  bios_vblank_intr_wait();

  wait_record_struct record;
  u32 vblank_waits = 0, masked_waits = 0, timer_waits = 0;
  u32 first_halt_interrupted_pc = 0;
  for (u32 i = 0; i < VBLANK_WAITS; i++) {
#ifdef KELVASH_ARM9
    /* Every other wait uses the second encoding. */
    u32 second = i & 1;
    if (second)
      wait_once_c8(&record, 0);
    else
      wait_once(&record, 0);
#else
    wait_once(&record, 0);
#endif
    u32 line = REG_VCOUNT;
    check_wait(record.after == record.before + 1);
    check_wait(line == 192);
    /* The ARM7's halt is inside the BIOS: the host checks the address. */
    if (i == 0)
      first_halt_interrupted_pc = interrupted_pc;
#ifdef KELVASH_ARM9
    check_wait(interrupted_pc == (u32)(second ? wait_after_halt_c8 : wait_after_halt));
#else
    check_wait(interrupted_pc == first_halt_interrupted_pc);
#endif
    vblank_waits++;
    result_progress(vblank_waits);
  }

  for (u32 i = 0; i < MASKED_WAITS; i++) {
    irq_disable_cpsr();
    wait_once(&record, 1);
    u32 line = REG_VCOUNT;
    check_wait(record.after == record.before);
    check_wait((record.requests & IRQ_VBLANK) != 0);
    check_wait(record.unmasked == record.before + 1);
    check_wait(interrupted_pc == (u32)wait_after_unmask);
    check_wait(line == 192);
    masked_waits++;
  }

#ifdef KELVASH_ARM9
  /* Only the timer now: the waits end far more often than once a frame. */
  REG_IE = IRQ_TIMER0;
  REG_TM0CNT_L = 0x10000 - TIMER_PERIOD;
  REG_TM0CNT_H = TIMER_ENABLE | TIMER_IRQ | TIMER_PRESCALER_1;
  u32 timer_before = timer_interrupts;
  for (u32 i = 0; i < TIMER_WAITS; i++) {
    wait_once(&record, 0);
    check_wait(record.after == record.before + 1);
    check_wait(interrupted_pc == (u32)wait_after_halt);
    timer_waits++;
  }
  check_wait(timer_interrupts - timer_before == TIMER_WAITS);
  REG_TM0CNT_H = 0;
#endif

  result_value(vblank_waits);
  result_value(masked_waits);
  result_value(timer_waits);
  result_value(interrupts);
  result_value(failed_waits);
  result_value(first_halt_interrupted_pc);
  result_end();
  for (;;)
    bios_halt();
}
