/* The ARM9's DTCM in load mode (dtcm_load_mode.c). The stacks live in the
 * DTCM, and in load mode a load there reads the memory beneath: interrupts
 * are masked and nothing is pushed or popped while the mode is on.
 *
 * void dtcm_load_mode_probe(u32 region, u32 *out);
 * With CP15 c9,c1,0 = region (its base is the window W):
 * 1. normal mode: the DTCM gets 0xD7D70000 | offset at offsets 0-0x203C;
 * 2. load mode (control bit 17): loads of every width and form, stores of
 *    every width and form, a copy of 256 words onto themselves, a Thumb
 *    routine's loads and stores; the values read go to out;
 * 3. normal mode again: the words stored in load mode read back.
 * Puts the DTCM region register, the control register and the CPSR back.
 * out receives DTCM_PROBE_WORDS words (see dtcm_load_mode.c for their
 * order). */
	.syntax unified
	.arch	armv5te
	.arm
	.text

#define CONTROL_LOAD_MODE 0x20000

	.global	dtcm_load_mode_probe
	.type	dtcm_load_mode_probe, %function
dtcm_load_mode_probe:
	push	{r4-r11, lr}
	mrs	r11, cpsr
	orr	r4, r11, #0xC0
	msr	cpsr_c, r4
	mrc	p15, 0, r10, c9, c1, 0
	mcr	p15, 0, r0, c9, c1, 0
	mov	r12, r1			@ out
	ldr	r3, =0xFFFFF000
	and	r1, r0, r3		@ the window's base
	@ 1. The DTCM's words, stored in normal mode.
	ldr	r3, =0xD7D70000
	mov	r4, #0
1:	orr	r5, r3, r4
	str	r5, [r1, r4]
	add	r4, r4, #4
	cmp	r4, #0x2040
	blo	1b
	@ 2. Load mode.
	mrc	p15, 0, r9, c1, c0, 0
	orr	r4, r9, #CONTROL_LOAD_MODE
	mcr	p15, 0, r4, c1, c0, 0
	mrc	p15, 0, r4, c1, c0, 0	@ the control register reads the bit
	str	r4, [r12], #4
	ldr	r4, [r1, #0x10]
	str	r4, [r12], #4
	ldrh	r4, [r1, #0x16]
	str	r4, [r12], #4
	ldrb	r4, [r1, #0x1B]
	str	r4, [r12], #4
	ldrsh	r4, [r1, #0x1E]
	str	r4, [r12], #4
	ldrsb	r4, [r1, #0x23]
	str	r4, [r12], #4
	ldr	r4, [r1, #0x25]		@ unaligned: the word at 0x24, rotated
	str	r4, [r12], #4
	add	r0, r1, #0x30
	ldmia	r0, {r4-r7}
	stmia	r12!, {r4-r7}
	ldrd	r4, r5, [r1, #0x60]
	stmia	r12!, {r4, r5}
	ldr	r4, =0x5A5A0040
	str	r4, [r1, #0x40]
	ldr	r4, =0x1234
	strh	r4, [r1, #0x46]
	mov	r4, #0x99
	strb	r4, [r1, #0x4B]
	ldr	r4, =0xC0DE0050
	add	r5, r4, #4
	add	r6, r4, #8
	add	r7, r4, #12
	add	r0, r1, #0x50
	stmia	r0, {r4-r7}
	ldr	r4, =0xFACE0068
	ldr	r5, =0xFACE006C
	strd	r4, r5, [r1, #0x68]
	@ What the stores left beneath, read in load mode.
	ldr	r4, [r1, #0x40]
	ldr	r5, [r1, #0x44]
	ldr	r6, [r1, #0x48]
	ldr	r7, [r1, #0x50]
	stmia	r12!, {r4-r7}
	ldr	r4, [r1, #0x6C]
	str	r4, [r12], #4
	@ The use the mode is made for: a copy onto the same addresses.
	add	r4, r1, #0x1000
	mov	r5, #256
2:	ldr	r6, [r4]
	str	r6, [r4], #4
	subs	r5, r5, #1
	bne	2b
	@ Thumb loads and stores.
	mov	r8, r1
	add	r0, r1, #0x2000
	blx	dtcm_load_mode_thumb
	stmia	r12!, {r0-r3}
	mov	r1, r8
	@ 3. Normal mode again.
	mcr	p15, 0, r9, c1, c0, 0
	mrc	p15, 0, r4, c1, c0, 0
	str	r4, [r12], #4
	ldr	r4, [r1, #0x10]
	ldr	r5, [r1, #0x40]
	ldr	r6, [r1, #0x44]
	ldr	r7, [r1, #0x48]
	stmia	r12!, {r4-r7}
	add	r0, r1, #0x50
	ldmia	r0, {r4-r7}
	stmia	r12!, {r4-r7}
	ldrd	r4, r5, [r1, #0x68]
	stmia	r12!, {r4, r5}
	add	r0, r1, #0x2000
	ldr	r4, [r0, #0x10]
	ldr	r5, [r0, #0x14]
	ldr	r6, [r0, #0x18]
	ldr	r7, [r0, #0x20]
	stmia	r12!, {r4-r7}
	ldr	r4, [r0, #0x24]
	add	r0, r1, #0x1000
	ldr	r5, [r0]
	ldr	r6, [r0, #0x3FC]
	stmia	r12!, {r4-r6}
	mcr	p15, 0, r10, c9, c1, 0
	msr	cpsr_c, r11
	pop	{r4-r11, pc}
	.ltorg

/* r0 = W + 0x2000, in load mode, no stack. Stores 0x77 at 0x2010, 0x7788
 * at 0x2014 (halfword), 0x66 at 0x201B, and 0x11, 0x22 at 0x2020, 0x2024
 * (STMIA). Returns in r0-r3: the word at 0x2010 read after the stores, the
 * word at 0x2004, the halfword at 0x200A and the word at 0x2020 read by
 * LDMIA. Changes nothing else (r12 holds the caller's output pointer). */
	.thumb
	.thumb_func
	.type	dtcm_load_mode_thumb, %function
dtcm_load_mode_thumb:
	ldr	r1, [r0, #4]
	ldrh	r2, [r0, #0xA]
	movs	r3, #0x77
	str	r3, [r0, #0x10]
	ldr	r3, =0x7788
	strh	r3, [r0, #0x14]
	movs	r3, #0x66
	strb	r3, [r0, #0x1B]
	adds	r0, #0x20
	movs	r3, #0x11
	stmia	r0!, {r3}
	movs	r3, #0x22
	stmia	r0!, {r3}
	subs	r0, #8
	ldmia	r0!, {r3}
	subs	r0, #0x14
	ldr	r0, [r0]
	bx	lr
	.ltorg
