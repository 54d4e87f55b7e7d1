/* The CPU-bound benchmark work: a CRC-32 over a buffer, a sieve and a small
 * bytecode interpreter. The same file is compiled for the DS (ARM9, ARM and
 * Thumb) and for the host as a plain armhf Linux program, so that the
 * benchmark can compare host instructions for the same work done through
 * the recompiler and done natively. Plain C, no library calls: newlib and
 * glibc would otherwise bring different code into the comparison.
 *
 * One "frame" of work is bench_work_frame: the kernel's iterations per
 * frame, chained through a checksum so nothing can be skipped. The DS
 * program does one frame of work per VBlank wait; the native program does
 * one per loop. */
#ifndef BENCH_WORK_H
#define BENCH_WORK_H

#include <stdint.h>

/* No work: the baseline program, which only waits for VBlank. */
#define BENCH_KERNEL_NONE 0
#define BENCH_KERNEL_CRC32 1
#define BENCH_KERNEL_SIEVE 2
#define BENCH_KERNEL_BYTECODE 3

/* Iterations per frame, sized to about 200,000 native ARM instructions a
 * frame: well inside one DS frame (1,120,380 ARM9 cycles) even at several
 * cycles per instruction, so that every frame does exactly this work. */
#define BENCH_CRC32_ITERATIONS 24
#define BENCH_SIEVE_ITERATIONS 3
#define BENCH_BYTECODE_ITERATIONS 3

#define BENCH_CRC32_BUFFER_SIZE 1024
#define BENCH_SIEVE_LIMIT 4096

/* The checksum a frame of work starts from on the first frame. */
#define BENCH_WORK_SEED 0x12345678u

/* The checksum after the first frame of each kernel (checked by the DS
 * program and by the host test that runs the native programs). */
#define BENCH_CRC32_FIRST_FRAME 0x6A521664u
#define BENCH_SIEVE_FIRST_FRAME 0xC53102DCu
#define BENCH_BYTECODE_FIRST_FRAME 0x0888102Cu

/* Fills the tables and the buffer; once, before the first frame. */
void bench_work_init(void);
/* One frame of `kernel`'s work from `check`; returns the new checksum, or
 * `check` unchanged for BENCH_KERNEL_NONE and unknown kernels. */
uint32_t bench_work_frame(uint32_t kernel, uint32_t check);
uint32_t bench_work_iterations(uint32_t kernel);
uint32_t bench_work_first_frame(uint32_t kernel);

#endif
