/* The Thumb twin of register_guard.S: the same contract and symbols, the
 * loop in Thumb state, so that interrupts return into Thumb code. Known
 * values sit in r0-r12 and lr; Thumb has no MSR, so each flag pattern
 * comes from a comparison of a scratch register parked on the stack (POP
 * leaves the flags alone). Unconditional branches split the loop into
 * small blocks; conditional branches reach the fault paths through a
 * nearby stub. Once a pass IME is switched off in one block and on in the
 * next, so that a waiting interrupt is taken inside a block, right after
 * the store.
 *
 * void register_guard_run(void); (callable from ARM code) */
	.syntax unified
	.text
	.global	register_guard_run, register_guard_loop, register_guard_end
	.global	register_guard_after_ime, register_guard_after_unmask
	.global	register_guard_passes, register_guard_register_faults
	.global	register_guard_flag_faults, register_guard_stop
	.arm
	.type	register_guard_run, %function
register_guard_run:
	push	{r4-r11, lr}
	ldr	r0, =register_guard_saved_sp
	str	sp, [r0]
	ldr	r0, =reload
	bx	r0
	.ltorg

	.thumb
	.thumb_func
reload:
	movs	r0, #0x99
	mov	r8, r0
	movs	r0, #0xAA
	mov	r9, r0
	movs	r0, #0xBB
	mov	r10, r0
	movs	r0, #0xCC
	mov	r11, r0
	movs	r0, #0xDD
	mov	r12, r0
	movs	r0, #0xEE
	mov	lr, r0
	movs	r0, #0x11
	movs	r1, #0x22
	movs	r2, #0x33
	movs	r3, #0x44
	movs	r4, #0x55
	movs	r5, #0x66
	movs	r6, #0x77
	movs	r7, #0x88
register_guard_loop:
	@ C and V: 0x80000000 - 1.
	push	{r0}
	movs	r0, #1
	lsls	r0, r0, #31
	cmp	r0, #1
	pop	{r0}
	b	1f
1:	bmi	1f
	beq	1f
	bcc	1f
	bvc	1f
	b	2f
1:	b	flags_bad
2:	bmi	1f
	beq	1f
	bcc	1f
	bvc	1f
	b	3f
1:	b	flags_bad
	@ N alone: 0 - 1.
3:	push	{r0}
	movs	r0, #0
	cmp	r0, #1
	pop	{r0}
	b	4f
4:	bpl	1f
	beq	1f
	bcs	1f
	bvs	1f
	b	5f
1:	b	flags_bad
	@ Z and C: 5 - 5.
5:	push	{r0}
	movs	r0, #5
	cmp	r0, #5
	pop	{r0}
	b	6f
6:	bmi	1f
	bne	1f
	bcc	1f
	bvs	1f
	b	7f
1:	b	flags_bad
	@ N and V: 0x7FFFFFFF - 0xFFFFFFFF.
7:	push	{r0, r1}
	movs	r0, #1
	lsls	r0, r0, #31
	subs	r0, r0, #1
	movs	r1, #0
	mvns	r1, r1
	cmp	r0, r1
	pop	{r0, r1}
	b	8f
8:	bpl	1f
	beq	1f
	bcs	1f
	bvc	1f
	b	9f
1:	b	flags_bad
9:	cmp	r0, #0x11
	bne	1f
	cmp	r1, #0x22
	bne	1f
	cmp	r2, #0x33
	bne	1f
	cmp	r3, #0x44
	bne	1f
	cmp	r4, #0x55
	bne	1f
	cmp	r5, #0x66
	bne	1f
	cmp	r6, #0x77
	bne	1f
	cmp	r7, #0x88
	bne	1f
	b	10f
1:	b	registers_bad
	@ The high registers through r0, parked on the stack.
10:	push	{r0}
	mov	r0, r8
	cmp	r0, #0x99
	bne	2f
	mov	r0, r9
	cmp	r0, #0xAA
	bne	2f
	mov	r0, r10
	cmp	r0, #0xBB
	bne	2f
	mov	r0, r11
	cmp	r0, #0xCC
	bne	2f
	mov	r0, r12
	cmp	r0, #0xDD
	bne	2f
	mov	r0, lr
	cmp	r0, #0xEE
	bne	2f
	@ sp: four below the saved one while r0 is parked.
	ldr	r0, =register_guard_saved_sp
	ldr	r0, [r0]
	subs	r0, r0, #4
	cmp	r0, sp
	bne	2f
	pop	{r0}
	b	11f
2:	pop	{r0}
	b	registers_bad
	@ IME off, then on in the next block with the flags of 0 - 1 (N).
11:	push	{r0, r1, r2}
	ldr	r0, =0x04000208
	movs	r1, #0
	str	r1, [r0]
	movs	r1, #1
	b	12f
12:	movs	r2, #0
	cmp	r2, #1
	str	r1, [r0]
register_guard_after_ime:
	pop	{r0, r1, r2}
	bpl	1f
	beq	1f
	bcs	1f
	bvs	1f
	b	13f
1:	b	flags_bad
	@ Count the pass and look at the stop word.
13:	push	{r0, r1}
	ldr	r0, =register_guard_passes
	ldr	r1, [r0]
	adds	r1, r1, #1
	str	r1, [r0]
	ldr	r0, =register_guard_stop
	ldr	r0, [r0]
	cmp	r0, #0
	pop	{r0, r1}
	bne	register_guard_end
	b	register_guard_loop
register_guard_end:
	ldr	r0, =register_guard_exit
	bx	r0

flags_bad:
	push	{r0, r1}
	ldr	r0, =register_guard_flag_faults
	b	count_fault
registers_bad:
	push	{r0, r1}
	ldr	r0, =register_guard_register_faults
count_fault:
	ldr	r1, [r0]
	adds	r1, r1, #1
	str	r1, [r0]
	pop	{r0, r1}
	b	reload
	.ltorg
	@ No MSR in Thumb: this loop has no place after an unmasking MSR.
	.set	register_guard_after_unmask, 0

	.arm
register_guard_exit:
	pop	{r4-r11, pc}
	.ltorg

	.bss
	.align	2
register_guard_saved_sp:	.space	4
register_guard_passes:		.space	4
register_guard_register_faults:	.space	4
register_guard_flag_faults:	.space	4
register_guard_stop:		.space	4
