/* The ARM9's DTCM window moved for a moment (memory_windows.c). The
 * stacks live in the DTCM, so interrupts are masked and nothing is pushed
 * while the window is elsewhere.
 *
 * void memory_windows_load(u32 region, const u32 *addresses, u32 *loaded,
 *                          u32 count);
 * With CP15 c9,c1,0 = region, loads every address twice: by LDR and by
 * LDM, which the recompiler translates by different paths (the load in
 * place and the routine), into loaded[2 i] and loaded[2 i + 1].
 *
 * void memory_windows_store(u32 region, u32 address, u32 value);
 * With CP15 c9,c1,0 = region, stores value at address.
 *
 * Both put the DTCM region register and the CPSR back. */
	.syntax unified
	.arch	armv5te
	.arm
	.text

	.global	memory_windows_load
	.type	memory_windows_load, %function
memory_windows_load:
	push	{r4-r6, lr}
	mrs	r4, cpsr
	orr	r5, r4, #0xC0
	msr	cpsr_c, r5
	mrc	p15, 0, r5, c9, c1, 0
	mcr	p15, 0, r0, c9, c1, 0
1:	ldr	r0, [r1], #4
	ldr	r6, [r0]
	str	r6, [r2], #4
	ldmia	r0, {r6, r12}
	str	r6, [r2], #4
	subs	r3, r3, #1
	bne	1b
	mcr	p15, 0, r5, c9, c1, 0
	msr	cpsr_c, r4
	pop	{r4-r6, pc}

	.global	memory_windows_store
	.type	memory_windows_store, %function
memory_windows_store:
	mrs	r12, cpsr
	orr	r3, r12, #0xC0
	msr	cpsr_c, r3
	mrc	p15, 0, r3, c9, c1, 0
	mcr	p15, 0, r0, c9, c1, 0
	str	r2, [r1]
	mcr	p15, 0, r3, c9, c1, 0
	msr	cpsr_c, r12
	bx	lr
