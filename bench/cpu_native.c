/* The native side of a CPU-bound benchmark workload: the same work as the DS
 * program built from guest/programs/bench_work.c, as a plain armhf Linux
 * program. "bench_KERNEL_MODE_native LOOPS" does LOOPS frames of work (one
 * per loop, as the DS program does one per VBlank wait) and prints the
 * checksum. bench/run.sh runs it with LOOPS and with 0 under the
 * instruction-counting plugin and divides the difference by LOOPS. */
#include <stdio.h>
#include <stdlib.h>

#include "bench_work.h"

#ifndef BENCH_KERNEL
#error "BENCH_KERNEL selects the kernel this program runs"
#endif

int main(int argc, char *argv[]) {
  char *end = NULL;
  unsigned long loops = (argc == 2) ? strtoul(argv[1], &end, 10) : 0;
  if ((argc != 2) || (end == argv[1]) || (*end != '\0')) {
    printf("Usage: %s LOOPS\n", argv[0]);
    return 2;
  }

  bench_work_init();
  uint32_t check = BENCH_WORK_SEED;
  for (unsigned long i = 0; i < loops; i++)
    check = bench_work_frame(BENCH_KERNEL, check);
  printf("kernel %d loops %lu checksum %08lx\n", BENCH_KERNEL, loops, (unsigned long)check);
  return 0;
}
