/* Arithmetic, memory copy and miscellaneous BIOS functions. Every function
 * follows the ARM procedure call standard (arguments in r0-r3, r4-r11 kept)
 * and uses only pc-relative references to the BIOS itself, so a host test
 * can call it natively from a copy of the image at any address. */
#include "bios_defs.h"

	.text

/* r0: loop count. The loop runs in the BIOS so its speed does not depend on
 * where the caller's code lives. */
bios_function bios_wait_by_loop
1:	subs	r0, r0, #1
	bgt	1b
	bx	lr

/* Signed r0 / r1: r0 quotient, r1 remainder (sign of the numerator), r3 the
 * quotient's magnitude. A zero denominator gives the hardware divider's
 * answer (remainder = numerator, quotient -1 or +1 opposite in sign to the
 * numerator) instead of hanging the game. */
bios_function bios_div
	cmp	r1, #0
	beq	9f
	stmfd	sp!, {r4, r5}
	mov	r4, r0			@ numerator: sign of the remainder
	eor	r5, r0, r1		@ sign of the quotient
	movs	r2, r0
	rsbmi	r2, r2, #0
	movs	r3, r1
	rsbmi	r3, r3, #0
	mov	r0, #0
	mov	r12, #1
1:	cmp	r3, #0x80000000		@ line the divisor up with the dividend
	cmpcc	r3, r2
	movcc	r3, r3, lsl #1
	movcc	r12, r12, lsl #1
	bcc	1b
2:	cmp	r2, r3
	subhs	r2, r2, r3
	orrhs	r0, r0, r12
	movs	r12, r12, lsr #1
	movne	r3, r3, lsr #1
	bne	2b
	mov	r3, r0
	tst	r5, #0x80000000
	rsbne	r0, r0, #0
	mov	r1, r2
	tst	r4, #0x80000000
	rsbne	r1, r1, #0
	ldmfd	sp!, {r4, r5}
	bx	lr
9:	mov	r1, r0
	cmp	r0, #0
	mvnge	r0, #0
	movlt	r0, #1
	mov	r3, #1
	bx	lr

/* r0: unsigned 32-bit number; returns its integer square root in r0. */
bios_function bios_sqrt
	mov	r1, #0			@ root so far
	mov	r2, #0x40000000		@ highest power of four to try
1:	cmp	r2, r0
	movhi	r2, r2, lsr #2
	bhi	1b
2:	cmp	r2, #0
	beq	3f
	add	r3, r1, r2
	cmp	r0, r3
	subhs	r0, r0, r3
	mov	r1, r1, lsr #1
	addhs	r1, r1, r2
	mov	r2, r2, lsr #2
	b	2b
3:	mov	r0, r1
	bx	lr

/* r0 initial CRC, r1 address, r2 length in bytes (even): CRC-16 with the
 * reflected polynomial 0xA001 in r0; r3 = the last halfword read. Both
 * bytes of a halfword are folded in at once, which gives the same result as
 * feeding them one after the other. */
bios_function bios_get_crc16
	stmfd	sp!, {r4, lr}
	mov	r0, r0, lsl #16
	mov	r0, r0, lsr #16
	mov	r12, #0xA000
	orr	r12, r12, #0x0001
1:	subs	r2, r2, #2
	blt	3f
	ldrh	r3, [r1], #2
	eor	r0, r0, r3
	mov	r4, #16
2:	movs	r0, r0, lsr #1
	eorcs	r0, r0, r12
	subs	r4, r4, #1
	bne	2b
	b	1b
3:	ldmfd	sp!, {r4, lr}
	bx	lr

/* r0 source, r1 destination, r2 bits 0-20 count, bit 24 fill (repeat the
 * first unit), bit 26 32-bit units (else 16-bit). */
bios_function bios_cpu_set
	mov	r12, r2, lsl #11
	mov	r12, r12, lsr #11
	tst	r2, #0x04000000
	bne	5f
	bic	r0, r0, #1
	bic	r1, r1, #1
	tst	r2, #0x01000000
	bne	3f
2:	subs	r12, r12, #1
	ldrhhs	r3, [r0], #2
	strhhs	r3, [r1], #2
	bhs	2b
	bx	lr
3:	ldrh	r3, [r0]
4:	subs	r12, r12, #1
	strhhs	r3, [r1], #2
	bhs	4b
	bx	lr
5:	bic	r0, r0, #3
	bic	r1, r1, #3
	tst	r2, #0x01000000
	bne	7f
6:	subs	r12, r12, #1
	ldrhs	r3, [r0], #4
	strhs	r3, [r1], #4
	bhs	6b
	bx	lr
7:	ldr	r3, [r0]
8:	subs	r12, r12, #1
	strhs	r3, [r1], #4
	bhs	8b
	bx	lr

/* r0 source, r1 destination, r2 bits 0-20 word count, bit 24 fill. Eight
 * words at a time, then single words for the rest (any count works). */
bios_function bios_cpu_fast_set
	stmfd	sp!, {r4-r11}
	bic	r0, r0, #3
	bic	r1, r1, #3
	mov	r12, r2, lsl #11
	mov	r12, r12, lsr #11
	tst	r2, #0x01000000
	bne	4f
1:	subs	r12, r12, #8
	ldmiahs	r0!, {r2-r9}
	stmiahs	r1!, {r2-r9}
	bhs	1b
	add	r12, r12, #8
2:	subs	r12, r12, #1
	ldrhs	r3, [r0], #4
	strhs	r3, [r1], #4
	bhs	2b
	b	9f
4:	ldr	r2, [r0]
	mov	r3, r2
	mov	r4, r2
	mov	r5, r2
	mov	r6, r2
	mov	r7, r2
	mov	r8, r2
	mov	r9, r2
5:	subs	r12, r12, #8
	stmiahs	r1!, {r2-r9}
	bhs	5b
	add	r12, r12, #8
6:	subs	r12, r12, #1
	strhs	r2, [r1], #4
	bhs	6b
9:	ldmfd	sp!, {r4-r11}
	bx	lr

/* Returns 1 when main RAM is 8 MB (a debugging console), 0 when the upper
 * 4 MB mirror the lower. The scratch halfwords are put back afterwards. */
bios_function bios_is_debugger
	mov	r12, #0x02800000
#ifdef BIOS_ARM9
	sub	r12, r12, #8		@ 0x027FFFF8
#else
	sub	r12, r12, #6		@ 0x027FFFFA
#endif
	sub	r2, r12, #0x00400000	@ the same cell 4 MB lower
	ldrh	r3, [r12]
	ldrh	r1, [r2]
	mov	r0, #0
	strh	r0, [r12]
	mvn	r0, #0
	strh	r0, [r2]
	ldrh	r0, [r12]
	strh	r1, [r2]
	strh	r3, [r12]
	cmp	r0, #0
	movne	r0, #0
	moveq	r0, #1
	bx	lr

/* r0 source, r1 destination (word aligned), r2 unpack information: u16
 * source length in bytes, u8 source unit width, u8 destination unit width,
 * u32 offset (bits 0-30) added to non-zero units, and to zero units too
 * when bit 31 is set. Output is written in words. */
bios_function bios_bit_unpack
	stmfd	sp!, {r4-r11}
	ldrh	r4, [r2]
	ldrb	r5, [r2, #2]
	ldrb	r6, [r2, #3]
	ldr	r7, [r2, #4]
	bic	r2, r7, #0x80000000	@ offset
	mov	r8, #0			@ output word being built
	mov	r9, #0			@ its filled bits
	mov	r10, #1
	mov	r10, r10, lsl r5
	sub	r10, r10, #1		@ source unit mask
	bic	r1, r1, #3
1:	subs	r4, r4, #1
	blt	9f
	ldrb	r11, [r0], #1
	mov	r12, #0			@ bit position in the source byte
2:	and	r3, r10, r11, lsr r12
	cmp	r3, #0
	bne	3f
	tst	r7, #0x80000000
	beq	4f
3:	add	r3, r3, r2
4:	orr	r8, r8, r3, lsl r9
	add	r9, r9, r6
	cmp	r9, #32
	strhs	r8, [r1], #4
	movhs	r8, #0
	movhs	r9, #0
	add	r12, r12, r5
	cmp	r12, #8
	blo	2b
	b	1b
9:	ldmfd	sp!, {r4-r11}
	bx	lr

#ifdef BIOS_ARM9
/* r0 source (header word: bits 8-31 size in bytes), r1 destination: each
 * unit is the sum of all units so far. 8-bit units. */
bios_function bios_diff8_unfilter
	ldr	r2, [r0], #4
	mov	r2, r2, lsr #8
	mov	r3, #0
1:	subs	r2, r2, #1
	bxlt	lr
	ldrb	r12, [r0], #1
	add	r3, r3, r12
	strb	r3, [r1], #1
	b	1b

/* As above with 16-bit units (the size still counts bytes). */
bios_function bios_diff16_unfilter
	ldr	r2, [r0], #4
	mov	r2, r2, lsr #8
	mov	r3, #0
1:	subs	r2, r2, #2
	bxlt	lr
	ldrh	r12, [r0], #2
	add	r3, r3, r12
	strh	r3, [r1], #2
	b	1b

/* r0: the value for POSTFLG. */
bios_function bios_custom_post
	mov	r12, #IO_BASE
	str	r0, [r12, #IO_POSTFLG]
	bx	lr
#endif

#ifdef BIOS_ARM7
/* r0: 0 for bias level 0, else 0x200; r1: delay per step. Moves SOUNDBIAS
 * one step at a time so the speaker does not click. */
bios_function bios_sound_bias
	cmp	r0, #0
	movne	r0, #0x200
	mov	r12, #IO_BASE
	add	r12, r12, #(IO_SOUNDBIAS & ~0xFF)
1:	ldrh	r2, [r12, #(IO_SOUNDBIAS & 0xFF)]
	mov	r3, r2, lsl #22
	mov	r3, r3, lsr #22
	cmp	r3, r0
	bxeq	lr
	addlo	r2, r2, #1
	subhi	r2, r2, #1
	strh	r2, [r12, #(IO_SOUNDBIAS & 0xFF)]
	mov	r3, r1
2:	subs	r3, r3, #1
	bgt	2b
	b	1b

/* r0: index; r0 = table entry (indexes outside the table read whatever
 * follows it). */
bios_function bios_get_sine_table
	adr	r1, bios_sine_table
	mov	r0, r0, lsl #1
	ldrh	r0, [r1, r0]
	bx	lr

bios_function bios_get_pitch_table
	adr	r1, bios_pitch_table
	mov	r0, r0, lsl #1
	ldrh	r0, [r1, r0]
	bx	lr

bios_function bios_get_volume_table
	adrl	r1, bios_volume_table
	ldrb	r0, [r1, r0]
	bx	lr

/* GetBootProcs: r0 = the procedure that starts the card's ARM7 binary from
 * the header copy (SoftReset), r1 = the interrupt dispatcher. */
bios_function bios_get_boot_procs
	ldr	r0, =bios_soft_reset
	ldr	r1, =bios_irq_dispatch
	bx	lr
	.ltorg

	.global	bios_sine_table, bios_pitch_table, bios_volume_table
#include "bios_sound_tables.inc"
#endif
