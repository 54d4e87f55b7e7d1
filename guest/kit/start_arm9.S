/* ARM9 start-up: DTCM at 0x027E0000 (16 KB), stacks for IRQ, supervisor
 * and system mode in DTCM (below the BIOS words at its top), .bss cleared,
 * constructors run, then main. When main returns the CPU halts for good. */
	.syntax unified
	.arm
	.arch	armv5te
	.section .text.start, "ax"
	.global	_start
_start:
	msr	cpsr_c, #0xDF		@ system mode, IRQ and FIQ masked
	ldr	r0, =0x027E000A		@ DTCM base 0x027E0000, 16 KB
	mcr	p15, 0, r0, c9, c1, 0
	mrc	p15, 0, r0, c1, c0, 0
	orr	r0, r0, #0x10000	@ DTCM on
	mcr	p15, 0, r0, c1, c0, 0
	msr	cpsr_c, #0xD2
	ldr	sp, =0x027E3F80
	msr	cpsr_c, #0xD3
	ldr	sp, =0x027E3FC0
	msr	cpsr_c, #0xDF
	ldr	sp, =0x027E3D00
	ldr	r0, =__bss_start
	ldr	r1, =__bss_end
	mov	r2, #0
1:	cmp	r0, r1
	strlo	r2, [r0], #4
	blo	1b
	ldr	r3, =__libc_init_array
	blx	r3
	ldr	r3, =main
	blx	r3
2:	mov	r0, #0
	mcr	p15, 0, r0, c7, c0, 4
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
