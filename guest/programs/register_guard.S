/* A loop that holds known values in every register it can (r0-r12, sp and
 * lr) and runs through a fixed series of condition-flag patterns, checking
 * all of them again and again until *register_guard_stop becomes nonzero.
 * Interrupts taken anywhere in it must hand back every register and all
 * four flags unchanged. Unconditional forward branches split it into many
 * small blocks, so that the interrupts land at many places; the flag
 * checks use conditional branches only, which read the flags without
 * changing them. Once a pass it also switches IME off in one block and on
 * in the next: an overflow that came in between is taken right after the
 * store that switches IME on, in the middle of a block, with the flags
 * set just before the store still to be checked. The same once more with
 * the CPSR I bit: set in one block, cleared in the next by an MSR, which
 * takes a waiting interrupt before the instruction after it.
 *
 * void register_guard_run(void);
 * Counts in register_guard_passes, register_guard_register_faults and
 * register_guard_flag_faults; register_guard_loop and register_guard_end
 * bound the loop for the interrupt handler's statistics. */
	.syntax unified
	.arm
	.text
	.global	register_guard_run, register_guard_loop, register_guard_end
	.global	register_guard_after_ime, register_guard_after_unmask
	.global	register_guard_passes, register_guard_register_faults
	.global	register_guard_flag_faults, register_guard_stop
	.type	register_guard_run, %function
register_guard_run:
	push	{r4-r11, lr}
	ldr	r0, =register_guard_saved_sp
	str	sp, [r0]
reload:
	mov	r0, #0x11
	mov	r1, #0x2200
	mov	r2, #0x330000
	mov	r3, #0x44000000
	mov	r4, #0x55
	mov	r5, #0x6600
	mov	r6, #0x770000
	mov	r7, #0x88000000
	mov	r8, #0x99
	mov	r9, #0xAA00
	mov	r10, #0xBB0000
	mov	r11, #0xCC000000
	mov	r12, #0xDD
	mov	lr, #0xEE00
register_guard_loop:
	msr	cpsr_f, #0x90000000	@ N and V
	b	1f
1:	bpl	flags_bad
	beq	flags_bad
	bcs	flags_bad
	bvc	flags_bad
	b	2f
2:	bpl	flags_bad
	beq	flags_bad
	bcs	flags_bad
	bvc	flags_bad
	b	3f
3:	msr	cpsr_f, #0x60000000	@ Z and C
	b	4f
4:	bmi	flags_bad
	bne	flags_bad
	bcc	flags_bad
	bvs	flags_bad
	b	5f
5:	bmi	flags_bad
	bne	flags_bad
	bcc	flags_bad
	bvs	flags_bad
	b	6f
6:	msr	cpsr_f, #0xF0000000	@ all four
	b	7f
7:	bpl	flags_bad
	bne	flags_bad
	bcc	flags_bad
	bvc	flags_bad
	b	8f
8:	msr	cpsr_f, #0		@ none
	b	9f
9:	bmi	flags_bad
	beq	flags_bad
	bcs	flags_bad
	bvs	flags_bad
	b	10f
10:	cmp	r0, #0x11
	bne	registers_bad
	cmp	r1, #0x2200
	bne	registers_bad
	cmp	r2, #0x330000
	bne	registers_bad
	cmp	r3, #0x44000000
	bne	registers_bad
	cmp	r4, #0x55
	bne	registers_bad
	cmp	r5, #0x6600
	bne	registers_bad
	cmp	r6, #0x770000
	bne	registers_bad
	b	11f
11:	cmp	r7, #0x88000000
	bne	registers_bad
	cmp	r8, #0x99
	bne	registers_bad
	cmp	r9, #0xAA00
	bne	registers_bad
	cmp	r10, #0xBB0000
	bne	registers_bad
	cmp	r11, #0xCC000000
	bne	registers_bad
	cmp	r12, #0xDD
	bne	registers_bad
	cmp	lr, #0xEE00
	bne	registers_bad
	b	12f
	@ sp: r0 is parked below the stack (interrupts use their own stack).
12:	str	r0, [sp, #-4]
	ldr	r0, =register_guard_saved_sp
	ldr	r0, [r0]
	cmp	r0, sp
	ldr	r0, [sp, #-4]
	bne	registers_bad
	b	13f
	@ IME off, then on in the next block, r0 and r1 parked.
13:	str	r0, [sp, #-4]
	str	r1, [sp, #-8]
	mov	r0, #0x04000000
	mov	r1, #0
	str	r1, [r0, #0x208]
	b	14f
	@ The flags come from a comparison this time: C and V.
14:	mov	r1, #0x80000000
	cmp	r1, #1
	mov	r1, #1
	str	r1, [r0, #0x208]
register_guard_after_ime:
	ldr	r0, [sp, #-4]
	ldr	r1, [sp, #-8]
	bmi	flags_bad
	beq	flags_bad
	bcc	flags_bad
	bvc	flags_bad
	b	15f
	@ CPSR I set, then clear in the next block, r0 and r1 parked.
15:	str	r0, [sp, #-4]
	str	r1, [sp, #-8]
	mrs	r0, cpsr
	orr	r0, r0, #0x80
	msr	cpsr_c, r0
	b	16f
	@ The flags from a comparison: Z and C.
16:	bic	r0, r0, #0x80
	mov	r1, #0x40000000
	cmp	r1, #0x40000000
	msr	cpsr_c, r0
register_guard_after_unmask:
	ldr	r0, [sp, #-4]
	ldr	r1, [sp, #-8]
	bmi	flags_bad
	bne	flags_bad
	bcc	flags_bad
	bvs	flags_bad
	b	17f
	@ Count the pass and look at the stop word, r0 and r1 parked again.
17:	str	r0, [sp, #-4]
	str	r1, [sp, #-8]
	ldr	r0, =register_guard_passes
	ldr	r1, [r0]
	add	r1, r1, #1
	str	r1, [r0]
	ldr	r0, =register_guard_stop
	ldr	r0, [r0]
	cmp	r0, #0
	ldr	r0, [sp, #-4]
	ldr	r1, [sp, #-8]
	beq	register_guard_loop
register_guard_end:
	pop	{r4-r11, pc}

flags_bad:
	push	{r0, r1}
	ldr	r0, =register_guard_flag_faults
	b	count_fault
registers_bad:
	push	{r0, r1}
	ldr	r0, =register_guard_register_faults
count_fault:
	ldr	r1, [r0]
	add	r1, r1, #1
	str	r1, [r0]
	pop	{r0, r1}
	b	reload
	.ltorg

	.bss
	.align	2
register_guard_saved_sp:	.space	4
register_guard_passes:		.space	4
register_guard_register_faults:	.space	4
register_guard_flag_faults:	.space	4
register_guard_stop:		.space	4
