/* Exception vectors, the IRQ and SWI dispatchers and the places where a CPU
 * halts. These sit at fixed offsets (see the linker scripts): a save state
 * records program counters and return addresses that point into them, so
 * they must not move between releases. Offsets 0x20-0xBD are left free
 * because the boot copies the game's logo there on the ARM9. */
#include "bios_defs.h"

	.section .bios.vectors, "ax"
	.global	bios_vectors
bios_vectors:
	b	bios_reset		@ 0x00 reset
	b	bios_undefined_entry	@ 0x04 undefined instruction
	b	bios_swi_dispatch	@ 0x08 software interrupt
	b	bios_prefetch_abort_entry	@ 0x0C prefetch abort
	b	bios_data_abort_entry	@ 0x10 data abort
	b	bios_exception_stop	@ 0x14 reserved
	b	bios_irq_dispatch	@ 0x18 IRQ
	b	bios_fiq_entry		@ 0x1C FIQ

/* IRQ: save what the game's handler may clobber, call the handler stored
 * just below the top of DTCM (ARM9) or ARM7 WRAM (ARM7), return to the
 * interrupted code. The handler returns with BX LR to bios_irq_return. */
	.section .bios.irq, "ax"
	.global	bios_irq_dispatch, bios_irq_return
bios_irq_dispatch:
	stmfd	sp!, {r0-r3, r12, lr}
	bios_irq_block_top r0
	mov	lr, pc
	ldr	pc, [r0, #-4]
bios_irq_return:
	ldmfd	sp!, {r0-r3, r12, lr}
	subs	pc, lr, #4

/* SWI: four words (r11, r12, lr, SPSR) go on the supervisor stack, the
 * function runs in system mode on the caller's stack with the caller's
 * interrupt mask. Functions follow the ARM procedure call standard (r0-r3
 * and r12 scratch); r2 is restored here because games expect it kept. */
	.section .bios.swi, "ax"
	.global	bios_swi_dispatch, bios_swi_return
bios_swi_dispatch:
	stmfd	sp!, {r11, r12, lr}
	mrs	r11, spsr
	stmfd	sp!, {r11}
	tst	r11, #PSR_THUMB
	ldrhne	r12, [lr, #-2]		@ Thumb: number in bits 0-7
	movne	r12, r12, lsl #24
	ldreq	r12, [lr, #-4]		@ ARM: number in bits 16-23
	moveq	r12, r12, lsl #8
	mov	r12, r12, lsr #24
	cmp	r12, #BIOS_SWI_COUNT
	bhs	bios_swi_exit
	ldr	lr, bios_swi_table_address
	ldr	r12, [lr, r12, lsl #2]
	cmp	r12, #0
	beq	bios_swi_unused
	and	r11, r11, #PSR_IRQ_FIQ_MASK
	orr	r11, r11, #PSR_MODE_SYS
	msr	cpsr_c, r11
	stmfd	sp!, {r2, lr}
	bios_call r12
bios_swi_return:
	ldmfd	sp!, {r2, lr}
	msr	cpsr_c, #(PSR_IRQ_FIQ_MASK | PSR_MODE_SVC)
bios_swi_exit:
	ldmfd	sp!, {r11}
	msr	spsr_cxsf, r11
	ldmfd	sp!, {r11, r12, pc}^
bios_swi_table_address:
	.word	bios_swi_table

/* Halt sites. A halted CPU's pc is the instruction after the halting store,
 * so the *_resume labels are the addresses a save state may hold. */
	.section .bios.halt, "ax"
	.global	bios_halt, bios_halt_resume
	.global	bios_intr_wait, bios_intr_wait_resume, bios_vblank_intr_wait
bios_halt:
#ifdef BIOS_ARM9
	mov	r0, #0
	mcr	p15, 0, r0, c7, c0, 4
#else
	mov	r12, #IO_BASE
	mov	r2, #HALTCNT_HALT
	strb	r2, [r12, #IO_HALTCNT]
#endif
bios_halt_resume:
	bx	lr

bios_vblank_intr_wait:
	mov	r0, #1
	mov	r1, #1
/* r0: 0 = return at once when a wanted flag is already set (on the ARM9
 * only after one more interrupt of any kind, as the console's ARM9 BIOS
 * does), 1 = discard old flags first; r1: the IE/IF bits to wait for. The
 * flags word is checked and the CPU halted with IRQs masked, so an
 * interrupt between the check and the halt cannot be lost; the IRQ is then
 * taken when the mask is lifted. Each CPU's code up to the resume label
 * keeps its length: save states hold that address. */
bios_intr_wait:
	stmfd	sp!, {r4, lr}
	bios_irq_block_top r3
	sub	r3, r3, #8		@ the IntrWait flags word
	mov	r12, #IO_BASE
	mov	r2, #1
	str	r2, [r12, #IO_IME]
	mrs	r4, cpsr
	orr	r2, r4, #PSR_IRQ_DISABLE
	msr	cpsr_c, r2
	cmp	r0, #0
	ldrne	r2, [r3]
	bicne	r2, r2, r1
	strne	r2, [r3]
#ifdef BIOS_ARM9
	beq	3f			@ no check before the first interrupt
	mov	r0, r0			@ (keeps bios_intr_wait_resume in place)
1:	ldr	r2, [r3]
	ands	r0, r2, r1
	bicne	r2, r2, r1
	strne	r2, [r3]
	bne	2f
3:	mov	r0, #0
	mcr	p15, 0, r0, c7, c0, 4
bios_intr_wait_resume:
	bic	r2, r4, #PSR_IRQ_DISABLE
	msr	cpsr_c, r2		@ the pending IRQ is taken here
	orr	r2, r4, #PSR_IRQ_DISABLE
	msr	cpsr_c, r2
	b	1b
#else
1:	orr	r2, r4, #PSR_IRQ_DISABLE
	msr	cpsr_c, r2
	ldr	r2, [r3]
	ands	r0, r2, r1
	bicne	r2, r2, r1
	strne	r2, [r3]
	bne	2f
	mov	r0, #HALTCNT_HALT
	strb	r0, [r12, #IO_HALTCNT]
bios_intr_wait_resume:
	bic	r2, r4, #PSR_IRQ_DISABLE
	msr	cpsr_c, r2		@ the pending IRQ is taken here
	b	1b
#endif
2:	msr	cpsr_c, r4
	ldmfd	sp!, {r4, lr}
	bx	lr

#ifdef BIOS_ARM7
	.global	bios_sleep, bios_custom_halt, bios_custom_halt_resume
bios_sleep:
	mov	r2, #HALTCNT_SLEEP
/* r2: the byte for HALTCNT (0x80 halt, 0xC0 sleep). */
bios_custom_halt:
	mov	r12, #IO_BASE
	strb	r2, [r12, #IO_HALTCNT]
bios_custom_halt_resume:
	bx	lr
#endif

	.text
/* Reset and SoftReset: clear the 0x200 bytes below the IRQ block top (stacks,
 * handler pointer, flags), set the stacks of supervisor, IRQ and system
 * mode, zero the registers and jump to the entry address of the header copy
 * in main RAM. Only the calling CPU is reset. */
bios_function bios_soft_reset
bios_reset:
	msr	cpsr_c, #(PSR_IRQ_FIQ_MASK | PSR_MODE_SVC)
#ifdef BIOS_ARM9
	mov	r0, #0
	mcr	p15, 0, r0, c7, c5, 0	@ drop the instruction cache
	mcr	p15, 0, r0, c7, c6, 0	@ drop the data cache
	mcr	p15, 0, r0, c7, c10, 4	@ drain the write buffer
	ldr	r0, =0x00012078
	mcr	p15, 0, r0, c1, c0, 0
#endif
	bios_irq_block_top r1
	sub	r2, r1, #0x200
	mov	r0, #0
1:	str	r0, [r2], #4
	cmp	r2, r1
	bne	1b
#ifdef BIOS_ARM9
	sub	sp, r1, #0x40		@ supervisor: top - 0x40
	mov	lr, #0
	msr	spsr_cxsf, r0
	msr	cpsr_c, #(PSR_IRQ_FIQ_MASK | PSR_MODE_IRQ)
	sub	sp, r1, #0x60		@ IRQ: top - 0x60
	mov	lr, #0
	msr	spsr_cxsf, r0
	msr	cpsr_c, #PSR_MODE_SYS
	sub	sp, r1, #0x140		@ system: top - 0x140
	ldr	lr, =0x027FFE24
#else
	sub	sp, r1, #0x24		@ supervisor: top - 0x24
	mov	lr, #0
	msr	spsr_cxsf, r0
	msr	cpsr_c, #(PSR_IRQ_FIQ_MASK | PSR_MODE_IRQ)
	sub	sp, r1, #0x50		@ IRQ: top - 0x50
	mov	lr, #0
	msr	spsr_cxsf, r0
	msr	cpsr_c, #PSR_MODE_SYS
	sub	sp, r1, #0x100		@ system: top - 0x100
	ldr	lr, =0x027FFE34
#endif
	ldr	lr, [lr]
	mov	r0, #0
	mov	r1, #0
	mov	r2, #0
	mov	r3, #0
	mov	r4, #0
	mov	r5, #0
	mov	r6, #0
	mov	r7, #0
	mov	r8, #0
	mov	r9, #0
	mov	r10, #0
	mov	r11, #0
	mov	r12, #0
	bx	lr

/* Undefined instruction, aborts, FIQ: the debug handler the game set at
 * BIOS_DEBUG_VECTOR runs on the debug stack below that word, in the
 * exception's mode with IRQs off, and returns with BX LR. The frame:
 *   vector - 4   the address where the interrupted code resumes: the
 *                instruction that raised the exception (or, for FIQ, the
 *                one interrupted), so a handler that returns without
 *                changing it runs that instruction again
 *   vector - 8   SPSR (the interrupted code's CPSR)
 *   vector - 12  r12
 *   vector - 28  r0-r3
 * Both words may be changed by the handler; on return the registers and
 * CPSR are restored from the frame and execution goes on at the resume
 * word. The exception modes own no other stack: their sp stays at the
 * vector word. With no handler set, the CPU stops here. */
bios_undefined_entry:
	mrs	sp, spsr
	tst	sp, #PSR_THUMB
	subeq	lr, lr, #4
	subne	lr, lr, #2
	b	bios_debug_exception
bios_prefetch_abort_entry:
	sub	lr, lr, #4
	b	bios_debug_exception
bios_data_abort_entry:
	sub	lr, lr, #8
	b	bios_debug_exception
bios_fiq_entry:
	sub	lr, lr, #4
bios_debug_exception:
	ldr	sp, =BIOS_DEBUG_VECTOR
	stmfd	sp!, {lr}
	mrs	lr, spsr
	stmfd	sp!, {lr}
	stmfd	sp!, {r0-r3, r12}
	ldr	r12, [sp, #28]
	cmp	r12, #0
	beq	bios_exception_stop
	bios_call r12
	ldmfd	sp!, {r0-r3, r12}
	ldmfd	sp!, {lr}
	msr	spsr_cxsf, lr
	ldmfd	sp!, {lr}
	movs	pc, lr
bios_exception_stop:
	b	bios_exception_stop

/* SWI numbers below 0x20 without a function reach the debug handler the
 * same way, the resume word holding the address after the SWI (so a
 * handler that changes nothing just returns). The frame is as above, but
 * the r12 slot holds the supervisor stack, which keeps the SWI's own four
 * words (r11 and r12 come back from there). With no handler set the SWI
 * returns at once. Entered from the dispatcher: r11 = SPSR. */
bios_swi_unused:
	ldr	r12, =BIOS_DEBUG_VECTOR
	ldr	lr, [sp, #12]
	stmdb	r12, {r11, lr}
	str	sp, [r12, #-12]
	sub	sp, r12, #12
	stmfd	sp!, {r0-r3}
	ldr	r11, [sp, #12]
	ldr	r11, [r11, #4]		@ the caller's r11
	ldr	r12, [r12]
	cmp	r12, #0
	beq	1f
	bios_call r12
1:	ldmfd	sp!, {r0-r3}
	ldr	lr, [sp, #4]
	msr	spsr_cxsf, lr
	ldr	lr, [sp, #8]
	ldr	sp, [sp]
	add	sp, sp, #4		@ the frame's SPSR replaces the SWI's copy
	ldmfd	sp!, {r11, r12}
	add	sp, sp, #4		@ and its resume word the return address
	movs	pc, lr

	.ltorg

/* SWI number to function; 0 means "no such function", which goes to the
 * debug handler (bios_swi_unused). Thumb functions carry bit 0 in their
 * address. */
	.section .rodata
	.balign	4
bios_swi_table:
	.word	bios_soft_reset		@ 0x00
	.word	0			@ 0x01
	.word	0			@ 0x02
	.word	bios_wait_by_loop	@ 0x03
	.word	bios_intr_wait		@ 0x04
	.word	bios_vblank_intr_wait	@ 0x05
	.word	bios_halt		@ 0x06
#ifdef BIOS_ARM7
	.word	bios_sleep		@ 0x07
	.word	bios_sound_bias		@ 0x08
#else
	.word	0			@ 0x07
	.word	0			@ 0x08
#endif
	.word	bios_div		@ 0x09
	.word	0			@ 0x0A
	.word	bios_cpu_set		@ 0x0B
	.word	bios_cpu_fast_set	@ 0x0C
	.word	bios_sqrt		@ 0x0D
	.word	bios_get_crc16		@ 0x0E
	.word	bios_is_debugger	@ 0x0F
	.word	bios_bit_unpack		@ 0x10
	.word	bios_lz77_wram		@ 0x11
	.word	bios_lz77_callback_vram	@ 0x12
	.word	bios_huffman_callback	@ 0x13
	.word	bios_rle_wram		@ 0x14
	.word	bios_rle_callback_vram	@ 0x15
#ifdef BIOS_ARM9
	.word	bios_diff8_unfilter	@ 0x16
	.word	0			@ 0x17
	.word	bios_diff16_unfilter	@ 0x18
	.word	0, 0, 0, 0, 0, 0	@ 0x19-0x1E
	.word	bios_custom_post	@ 0x1F
#else
	.word	0, 0, 0, 0		@ 0x16-0x19
	.word	bios_get_sine_table	@ 0x1A
	.word	bios_get_pitch_table	@ 0x1B
	.word	bios_get_volume_table	@ 0x1C
	.word	bios_get_boot_procs	@ 0x1D
	.word	0			@ 0x1E
	.word	bios_custom_halt	@ 0x1F
#endif
