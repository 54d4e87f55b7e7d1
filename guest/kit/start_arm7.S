/* ARM7 start-up: stacks for IRQ, supervisor and system mode at the top of
 * ARM7 WRAM (below the BIOS words there), .bss cleared, constructors run,
 * then main. When main returns the CPU halts for good. */
	.syntax unified
	.arm
	.arch	armv4t
	.section .text.start, "ax"
	.global	_start
_start:
	msr	cpsr_c, #0xD2
	ldr	sp, =0x0380FF80
	msr	cpsr_c, #0xD3
	ldr	sp, =0x0380FFC0
	msr	cpsr_c, #0xDF
	ldr	sp, =0x0380FD80
	ldr	r0, =__bss_start
	ldr	r1, =__bss_end
	mov	r2, #0
1:	cmp	r0, r1
	strlo	r2, [r0], #4
	blo	1b
	ldr	r3, =__libc_init_array
	mov	lr, pc
	bx	r3
	ldr	r3, =main
	mov	lr, pc
	bx	r3
	mov	r0, #0x04000000
	mov	r1, #0x80
2:	strb	r1, [r0, #0x301]	@ HALTCNT: halt
	b	2b
	.ltorg

	.text
	.global	irq_enable_cpsr, irq_disable_cpsr
	.type	irq_enable_cpsr, %function
irq_enable_cpsr:
	mrs	r0, cpsr
	bic	r0, r0, #0x80
	msr	cpsr_c, r0
	bx	lr
	.type	irq_disable_cpsr, %function
irq_disable_cpsr:
	mrs	r0, cpsr
	orr	r0, r0, #0x80
	msr	cpsr_c, r0
	bx	lr

/* Without the toolchain's crti/crtn the init/fini hooks of the C library
 * have nothing to do; constructors run through .init_array. */
	.global	_init, _fini
	.type	_init, %function
_init:
	bx	lr
	.type	_fini, %function
_fini:
	bx	lr
