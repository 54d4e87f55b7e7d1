/* void thumb_calls_run(uint32_t *state): runs one body of
 * thumb_calls_generate.c as its ARM caller would: r4-r11 and lr saved,
 * the flags set with MSR, r0-r12 loaded with LDMIA, BLX into the Thumb
 * body, which comes back here in ARM state through its POP {pc}. Then
 * r0-r12 and the CPSR go back into state. Assembled for the guest and for
 * the host test alike (sp is the caller's stack in both). */
	.syntax unified
	.arm
	.text
	.global	thumb_calls_run
	.type	thumb_calls_run, %function
thumb_calls_run:
	push	{r4-r11, lr}
	push	{r0}
	ldr	r1, [r0, #52]
	msr	cpsr_f, r1
	ldr	lr, [r0, #56]
	ldmia	r0, {r0-r12}
	blx	lr
	push	{r0}
	ldr	r0, [sp, #4]
	add	r0, r0, #4
	stmia	r0, {r1-r12}
	mrs	r1, cpsr
	str	r1, [r0, #48]
	pop	{r1}
	str	r1, [r0, #-4]
	add	sp, sp, #4
	pop	{r4-r11, pc}
	.size	thumb_calls_run, . - thumb_calls_run

	.section .note.GNU-stack, "", %progbits
