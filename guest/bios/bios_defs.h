/* Shared definitions of the Kelvash replacement BIOS; included by every BIOS
 * source, which is assembled once with BIOS_ARM9 and once with BIOS_ARM7. */
#ifndef KELVASH_BIOS_DEFS_H
#define KELVASH_BIOS_DEFS_H

#if defined(BIOS_ARM9) == defined(BIOS_ARM7)
#error "assemble with exactly one of BIOS_ARM9 and BIOS_ARM7"
#endif

#define IO_BASE              0x04000000
#define IO_IME               0x208
#define IO_POSTFLG           0x300
#define IO_HALTCNT           0x301
#define IO_SOUNDBIAS         0x504

#define PSR_THUMB            0x20
#define PSR_IRQ_FIQ_MASK     0xC0
#define PSR_IRQ_DISABLE      0x80
#define PSR_MODE_IRQ         0x12
#define PSR_MODE_SVC         0x13
#define PSR_MODE_SYS         0x1F

#define HALTCNT_HALT         0x80
#define HALTCNT_SLEEP        0xC0

/* The debug handler's word, set by the game (0 = none). The memory below
 * it is the debug stack: the word just below holds the address where the
 * interrupted code resumes. */
#ifdef BIOS_ARM9
#define BIOS_DEBUG_VECTOR    0x027FFD9C
#else
#define BIOS_DEBUG_VECTOR    0x0380FFDC
#endif

/* Number of SWI table entries; any other number returns at once. */
#define BIOS_SWI_COUNT       0x20

	.syntax unified
	.arm
#ifdef BIOS_ARM9
	.arch armv5te
#else
	.arch armv4t
#endif

/* reg = top of the 16 KB block that holds the IRQ handler pointer (at top-4)
 * and the IntrWait flags (at top-8): DTCM end on the ARM9, the end of ARM7
 * WRAM on the ARM7. */
.macro bios_irq_block_top reg
#ifdef BIOS_ARM9
	mrc	p15, 0, \reg, c9, c1, 0
	mov	\reg, \reg, lsr #12
	mov	\reg, \reg, lsl #12
	add	\reg, \reg, #0x4000
#else
	mov	\reg, #0x03800000
	add	\reg, \reg, #0x10000
#endif
.endm

/* Calls the function whose address (bit 0 selecting Thumb) is in reg; works
 * on ARMv4T, where BLX does not exist. */
.macro bios_call reg
	mov	lr, pc
	bx	\reg
.endm

.macro bios_function name
	.global	\name
	.type	\name, %function
	.balign	4
\name:
.endm

#endif
