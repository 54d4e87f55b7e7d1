/* CP15's trace process ID (C13,C0,1 and its mirror C13,C1,1) as GBATEK gives
 * it: a read/write word on the ARM9, read back whole through either
 * encoding, while the FCSE process ID (C13,C0,0) reads zero whatever is
 * written. Runtimes keep values there across calls: the VBlank handler
 * parks the bit it acknowledged in the register, calls a function that
 * uses the scratch registers, and reads the bit back, as the current
 * homebrew runtime's interrupt dispatcher does; main then finds the
 * handler's value (one register, not banked per mode).
 * values: the words read by the seven plain checks, then the handler's
 * readings of its three frames and main's reading after them. */
#include "kelvash_guest.h"

#define FRAMES 3

static inline void write_trace(u32 value) { __asm__ volatile("mcr p15, 0, %0, c13, c0, 1" ::"r"(value)); }
static inline void write_trace_mirror(u32 value) { __asm__ volatile("mcr p15, 0, %0, c13, c1, 1" ::"r"(value)); }
static inline void write_fcse(u32 value) { __asm__ volatile("mcr p15, 0, %0, c13, c0, 0" ::"r"(value)); }

static inline u32 read_trace(void) {
  u32 value;
  __asm__ volatile("mrc p15, 0, %0, c13, c0, 1" : "=r"(value));
  return value;
}

static inline u32 read_trace_mirror(void) {
  u32 value;
  __asm__ volatile("mrc p15, 0, %0, c13, c1, 1" : "=r"(value));
  return value;
}

static inline u32 read_fcse(void) {
  u32 value;
  __asm__ volatile("mrc p15, 0, %0, c13, c0, 0" : "=r"(value));
  return value;
}

static volatile u32 handler_readings[FRAMES];
static volatile u32 handler_calls;
static volatile u32 scratch_sink;

/* Uses r0-r3 and r12 as any called function may. */
static void __attribute__((noinline)) clobber_scratch(u32 seed) {
  __asm__ volatile("mov r0, %0\n\tmov r1, %0\n\tmov r2, %0\n\tmov r3, %0\n\tmov r12, %0"
                   :
                   : "r"(seed ^ 0xA5A5A5A5u)
                   : "r0", "r1", "r2", "r3", "r12");
  scratch_sink = seed;
}

static void __attribute__((target("arm"))) irq_handler(void) {
  u32 flags = REG_IF & REG_IE;
  REG_IF = flags;
  KELVASH_IRQ_FLAGS |= flags;
  write_trace(flags);
  clobber_scratch(flags);
  u32 kept = read_trace();
  if (handler_calls < FRAMES) handler_readings[handler_calls] = kept;
  handler_calls++;
}

static void check_equal(u32 read, u32 expected) {
  result_value(read);
  result_check(read == expected);
}

int main(void) {
  result_begin(KELVASH_PROGRAM_CP15_TRACE);
  write_trace(0x12345678u);
  check_equal(read_trace(), 0x12345678u);
  check_equal(read_trace_mirror(), 0x12345678u);
  write_trace_mirror(0x89ABCDEFu);
  check_equal(read_trace(), 0x89ABCDEFu);
  check_equal(read_trace_mirror(), 0x89ABCDEFu);
  write_fcse(0x02000000u);
  check_equal(read_fcse(), 0);
  check_equal(read_trace(), 0x89ABCDEFu);
  write_trace(0);
  check_equal(read_trace_mirror(), 0);
  result_progress(1);

  write_trace(0x55AA55AAu);
  irq_start(irq_handler, IRQ_VBLANK);
  while (handler_calls < FRAMES)
    bios_vblank_intr_wait();
  irq_disable_cpsr();
  for (u32 i = 0; i < FRAMES; i++) check_equal(handler_readings[i], IRQ_VBLANK);
  check_equal(read_trace(), IRQ_VBLANK);
  result_progress(2);
  result_end();
  for (;;)
    bios_halt();
}
