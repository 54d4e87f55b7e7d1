/* The privileged-mode walk of cpu_modes.c (ARM9, ARMv5TE): every
 * exception mode's banked sp and lr, its SPSR, FIQ's banked r8-r12, an
 * SPSR flags-only write, MOVS pc, lr back to system mode, and an
 * LDMFD sp!, {r0, pc}^ into Thumb code in system mode whose conditional
 * branches test the restored flags, and user-bank LDM and STM with
 * write-back in IRQ mode.
 *
 * void cpu_modes_run(u32 *records, u32 *saved);
 * records: the observed values in the order cpu_modes.c expects them.
 * saved: scratch for every bank's own values, put back before returning.
 * Runs with IRQ and FIQ masked; returns in the caller's mode with its CPSR. */
	.syntax unified
	.arch	armv5te
	.text
	.global	cpu_modes_run
	.arm
	.type	cpu_modes_run, %function
cpu_modes_run:
	push	{r4-r11, lr}
	mov	r4, r0			@ records (r4-r7 are never banked)
	mov	r7, r1			@ saved
	ldr	r0, =cpu_modes_saved_base
	str	r1, [r0]
	mrs	r0, cpsr
	str	r0, [r7], #4		@ the caller's CPSR
	msr	cpsr_c, #0xDF		@ system mode, IRQ and FIQ masked
	str	sp, [r7], #4
	str	lr, [r7], #4
	ldr	r8, =0x00000808
	ldr	r9, =0x00000909
	ldr	r10, =0x00000A0A
	ldr	r11, =0x00000B0B
	ldr	r12, =0x00000C0C
	ldr	sp, =0x00001F12
	ldr	lr, =0x00001F14

	@ Each exception mode: keep its own values, then give it new ones.
	.macro	enter_and_load mode, sp_value, lr_value, spsr_value
	msr	cpsr_c, #\mode
	mrs	r0, spsr
	str	r0, [r7], #4
	str	sp, [r7], #4
	str	lr, [r7], #4
	ldr	sp, =\sp_value
	ldr	lr, =\lr_value
	ldr	r0, =\spsr_value
	msr	spsr_fsxc, r0
	.endm
	enter_and_load 0xD2, 0x1112, 0x1114, 0xF00000D2
	enter_and_load 0xD3, 0x2212, 0x2214, 0x800000D3
	enter_and_load 0xD7, 0x3312, 0x3314, 0x400000D7
	enter_and_load 0xDB, 0x4412, 0x4414, 0x200000DB
	msr	cpsr_c, #0xD1		@ FIQ: r8-r12 are its own too
	mrs	r0, spsr
	str	r0, [r7], #4
	stmia	r7!, {r8-r12, sp, lr}
	ldr	r8, =0x00005508
	ldr	r9, =0x00005509
	ldr	r10, =0x0000550A
	ldr	r11, =0x0000550B
	ldr	r12, =0x0000550C
	ldr	sp, =0x00005512
	ldr	lr, =0x00005514
	ldr	r0, =0x100000D1
	msr	spsr_fsxc, r0

	@ Records 0-6: system mode's r8-r12, sp and lr are its own.
	msr	cpsr_c, #0xDF
	stmia	r4!, {r8-r12}
	str	sp, [r4], #4
	str	lr, [r4], #4

	@ Records 7-21: each mode's sp, lr and SPSR read back.
	.macro	read_back mode
	msr	cpsr_c, #\mode
	str	sp, [r4], #4
	str	lr, [r4], #4
	mrs	r0, spsr
	str	r0, [r4], #4
	.endm
	read_back 0xD2
	read_back 0xD3
	read_back 0xD7
	read_back 0xDB
	read_back 0xD1
	@ Records 22-26: FIQ's r8-r12.
	stmia	r4!, {r8-r12}

	@ Record 27: in SVC, MSR SPSR_f changes bits 24-31 only.
	msr	cpsr_c, #0xD3
	mov	r0, #0xA0000000
	orr	r0, r0, #0x5F		@ the low byte must not reach the SPSR
	msr	spsr_f, r0
	mrs	r0, spsr
	str	r0, [r4], #4

	@ Records 28-32: MOVS pc, lr in SVC with SPSR 0x600000DF continues in
	@ system mode with Z and C set: the CPSR, the flags as conditions
	@ see them, and system mode's sp and lr.
	ldr	r0, =0x600000DF
	msr	spsr_fsxc, r0
	adr	lr, 1f
	movs	pc, lr
1:	mrs	r0, cpsr
	str	r0, [r4], #4
	mov	r0, #0
	orrmi	r0, r0, #8
	orreq	r0, r0, #4
	orrcs	r0, r0, #2
	orrvs	r0, r0, #1
	str	r0, [r4], #4
	str	sp, [r4], #4
	str	lr, [r4], #4
	mrs	r0, cpsr
	and	r0, r0, #0x1F
	str	r0, [r4], #4

	@ Every bank gets its own values back.
	ldr	r7, =cpu_modes_saved_base
	ldr	r7, [r7]
	add	r7, r7, #12		@ past the caller's CPSR, sp and lr
	.macro	restore mode
	msr	cpsr_c, #\mode
	ldr	r0, [r7], #4
	msr	spsr_fsxc, r0
	ldr	sp, [r7], #4
	ldr	lr, [r7], #4
	.endm
	restore	0xD2
	restore	0xD3
	restore	0xD7
	restore	0xDB
	msr	cpsr_c, #0xD1
	ldr	r0, [r7], #4
	msr	spsr_fsxc, r0
	ldmia	r7!, {r8-r12, sp, lr}
	msr	cpsr_c, #0xDF
	ldr	r7, =cpu_modes_saved_base
	ldr	r7, [r7]
	ldr	sp, [r7, #4]
	ldr	lr, [r7, #8]

	@ Records 33-38: from IRQ mode with SPSR 0x900000FF (N, V, I, F, T,
	@ system), LDMFD sp!, {r0, pc}^ continues in Thumb state in system
	@ mode. The Thumb code adds up which conditions hold without
	@ touching the flags (high-register ADDs).
	mov	r8, #1
	mov	r9, #2
	mov	r10, #4
	mov	r11, #8
	mov	r12, #16
	mov	r5, #0
	msr	cpsr_c, #0xD2
	str	sp, [r4], #4		@ IRQ's own sp
	ldr	r0, =0x900000FF
	msr	spsr_fsxc, r0
	ldr	r0, =0x12345678
	adr	r1, thumb_part
	orr	r1, r1, #1
	push	{r0, r1}
	mov	r0, #0
	ldmfd	sp!, {r0, pc}^

	.thumb
	.thumb_func
thumb_part:
	bpl	1f
	add	r5, r8			@ N set
1:	bvc	2f
	add	r5, r9			@ V set
2:	beq	3f
	add	r5, r10			@ Z clear
3:	bcs	4f
	add	r5, r11			@ C clear
4:	bge	5f			@ N == V: taken
	add	r5, r12
5:	blt	6f			@ not taken
	ldr	r6, =arm_part
	bx	r6
6:	add	r5, r12
	ldr	r6, =arm_part
	bx	r6
	.ltorg

	.arm
arm_part:
	mrs	r1, cpsr
	str	r1, [r4], #4
	str	r0, [r4], #4
	str	r5, [r4], #4
	str	sp, [r4], #4		@ system mode's sp
	msr	cpsr_c, #0xD2
	str	sp, [r4], #4		@ IRQ's sp after the pop

	@ Records 39-44: user-bank transfers with write-back in IRQ mode.
	@ LDMIA sp!, {lr}^ loads system mode's lr and STMDB sp!, {lr}^
	@ stores it; the base written back is IRQ's own sp both times, and
	@ system mode's sp stays as it was.
	mov	r5, sp			@ IRQ's sp and lr, put back below
	mov	r6, lr
	ldr	r0, =cpu_modes_user_bank
	ldr	r1, =0xC0DE0001
	str	r1, [r0, #4]
	add	sp, r0, #4
	ldr	lr, =0x00001114
	ldmia	sp!, {lr}^
	nop				@ no banked register read right after
	sub	r1, sp, r0
	str	r1, [r4], #4		@ IRQ's sp moved past the word
	str	lr, [r4], #4		@ IRQ's lr unchanged
	mov	r1, #0
	str	r1, [r0, #4]
	stmdb	sp!, {lr}^
	sub	r1, sp, r0
	str	r1, [r4], #4		@ IRQ's sp back on the word
	ldr	r1, [r0, #4]
	str	r1, [r4], #4		@ the word stored: system mode's lr
	mov	sp, r5
	mov	lr, r6
	msr	cpsr_c, #0xDF
	str	lr, [r4], #4		@ system mode's lr as loaded
	str	sp, [r4], #4		@ system mode's sp
	ldr	sp, [r7, #4]		@ (a wrong write-back would have moved it)
	ldr	r0, [r7]		@ the caller's CPSR back, mode first
	msr	cpsr_c, r0
	msr	cpsr_f, r0
	pop	{r4-r11, pc}
	.ltorg

	.data
	.global	cpu_modes_saved_base
	.align	2
cpu_modes_saved_base:
	.word	0
cpu_modes_user_bank:
	.word	0, 0, 0
