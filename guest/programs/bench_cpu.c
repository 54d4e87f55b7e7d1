/* CPU-bound benchmark workload (ARM9; built as ARM and as Thumb code): one
 * frame of bench_work per VBlank wait, for ever. The same work runs natively
 * in bench/cpu_native.c. progress = frames of work done; values[0] = the
 * checksum after the first frame, values[1] = the latest checksum. PASS once
 * the first frame's checksum matches the native build's. */
#include "kelvash_guest.h"
#include "bench_work.h"

#ifndef BENCH_KERNEL
#error "BENCH_KERNEL selects the kernel this program runs"
#endif

/* Called by the BIOS in IRQ mode, ARM state. */
static void __attribute__((target("arm"))) irq_handler(void) {
  u32 flags = REG_IF & REG_IE;
  REG_IF = flags;
  KELVASH_IRQ_FLAGS |= flags;
}

int main(void) {
  result_begin(KELVASH_PROGRAM_BENCH_CPU);
  irq_start(irq_handler, IRQ_VBLANK);

  bench_work_init();
  u32 check = BENCH_WORK_SEED;
  for (u32 frames = 1;; frames++) {
    check = bench_work_frame(BENCH_KERNEL, check);
    if (frames == 1) {
      result_value(check);
      result_value(check);
      result_check(check == bench_work_first_frame(BENCH_KERNEL));
      result_end();
    }
    KELVASH_RESULT->values[1] = check;
    result_progress(frames);
    bios_vblank_intr_wait();
  }
}
