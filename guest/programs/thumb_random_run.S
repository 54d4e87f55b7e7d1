/* Runs one generated Thumb sequence of thumb_random.c from ARM code.
 *
 * void thumb_random_run(u32 *state);
 * state[0..12]: r0-r12 on entry and on return; state[13]: the flags (N, Z,
 * C, V in bits 31-28) on entry, the whole CPSR on return; state[14]: the
 * sequence's address with bit 0 set. The sequence returns with BX lr.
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
	ldr	r1, =saved_sp
	str	sp, [r1]
	mov	sp, r0
	ldr	r0, [sp, #52]
	msr	cpsr_f, r0
	adr	lr, back
	ldmia	sp, {r0-r12}
	ldr	pc, [sp, #56]		@ bit 0 set: Thumb state
back:
	stmia	sp, {r0-r12}
	mrs	r0, cpsr
	str	r0, [sp, #52]
	ldr	r0, =saved_sp
	ldr	sp, [r0]
	pop	{r4-r11, pc}
	.ltorg

	.bss
	.align	2
saved_sp:
	.space	4
