/* Runs one generated Thumb sequence of thumb_random.c from ARM code.
 *
 * void thumb_random_run(u32 *state, u32 return_address);
 * state[0..12]: r0-r12 on entry and on return; state[13]: the flags (N, Z,
 * C, V, Q in bits 31-27) on entry, the whole CPSR on return; state[12] on
 * entry: the sequence's address with bit 0 set, which BX r12 enters in
 * Thumb state (an ARMv4 LDR to pc would stay in ARM state). The sequence
 * returns with BX lr to return_address, which leads to thumb_random_back
 * (a fixed address, so that the sequences see the same lr whatever this
 * program's layout).
 * System mode's sp holds the state pointer while the sequence runs: the
 * sequences never touch sp, and interrupts run on their own stack. */
	.syntax unified
	.arch	armv5te
	.arm
	.text
	.global	thumb_random_run
	.type	thumb_random_run, %function
thumb_random_run:
	push	{r4-r11, lr}
	ldr	r2, =saved_sp
	str	sp, [r2]
	mov	sp, r0
	ldr	r0, [sp, #52]
	msr	cpsr_f, r0
	mov	lr, r1
	ldmia	sp, {r0-r12}
	bx	r12
	.global	thumb_random_back
thumb_random_back:
	stmia	sp, {r0-r12}
	mrs	r0, cpsr
	str	r0, [sp, #52]
	ldr	r0, =saved_sp
	ldr	sp, [r0]
	pop	{r4-r11, lr}
	bx	lr			@ returns to Thumb callers on ARMv4 too
	.ltorg

	.bss
	.align	2
saved_sp:
	.space	4
