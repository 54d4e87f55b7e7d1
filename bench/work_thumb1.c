/* The kernels of the Thumb native programs as Thumb-1 code for ARMv5TE:
 * the instruction set the DS program runs, so that the Thumb rows compare
 * like with like (an ARMv7-A Thumb build would use Thumb-2, which does the
 * same work in fewer instructions). Thumb-1 has no hard-float calling
 * convention, so this file is built for the soft-float one; the kernels
 * take and return only integers, so both conventions pass their arguments
 * alike, and the object says it uses VFP registers for arguments so that
 * the linker accepts it beside the rest of the armhf program. */
__asm__(".eabi_attribute 28, 1"); /* Tag_ABI_VFP_args: VFP registers */
#include "bench_work.c"
