/* The instructions of debug_handler.c, each in a function of its own that
 * returns r0: r0 starts as SENTINEL (0x5A), r1 = 1, r2 = 2, r3 = 3 (in
 * Thumb state a branch target), r4 = a branch target, r12 = the scratch
 * words; the instruction under test is at
 * the label <name>_at. An instruction that reaches the debug handler leaves
 * r0 as it was (the handler skips it); one that runs gives its own result.
 * Every word is spelt out, so both CPUs' builds hold the same encodings.
 *
 * debug_handler is what the BIOS calls: it logs the resume word and SPSR
 * from the debug stack, its own CPSR and sp, counts the call, then moves
 * the resume word on by the instruction's size (4, or 2 in Thumb state)
 * and returns with BX LR. */
	.syntax unified

#ifdef KELVASH_ARM9
#define DEBUG_VECTOR 0x027FFD9C
#else
#define DEBUG_VECTOR 0x0380FFDC
#endif

	.text
	.arm
	.global	debug_handler
	.type	debug_handler, %function
	.balign	4
debug_handler:
	ldr	r0, =DEBUG_VECTOR
	ldr	r1, [r0, #-4]
	ldr	r2, [r0, #-8]
	ldr	r3, =debug_log
	str	r1, [r3, #0]
	str	r2, [r3, #4]
	mrs	r12, cpsr
	str	r12, [r3, #8]
	str	sp, [r3, #12]
	ldr	r12, [r3, #16]
	add	r12, r12, #1
	str	r12, [r3, #16]
	tst	r2, #0x20
	addeq	r1, r1, #4
	addne	r1, r1, #2
	str	r1, [r0, #-4]
	bx	lr
	.ltorg

/* ARM state: r0-r3 and r12 set, the instruction, then return. */
.macro	arm_case name, word
	.global	\name, \name\()_at
	.type	\name, %function
	.balign	4
\name:
	stmfd	sp!, {r4, lr}
	mov	r0, #0x5A
	mov	r1, #1
	mov	r2, #2
	mov	r3, #3
	adr	r4, arm_target
	ldr	r12, =case_scratch
\name\()_at:
	.inst	\word
	ldmfd	sp!, {r4, lr}
	bx	lr
.endm

/* The ARM function BLX Rm (ARM) and BLX label (Thumb) reach on the ARM9. */
arm_target:
	mov	r0, #0x66
	bx	lr

	arm_case case_clz, 0xE16F0F11		@ clz r0, r1
	arm_case case_qadd, 0xE1020051		@ qadd r0, r1, r2
	arm_case case_qsub, 0xE1220051		@ qsub r0, r1, r2
	arm_case case_qdadd, 0xE1420051		@ qdadd r0, r1, r2
	arm_case case_qdsub, 0xE1620051		@ qdsub r0, r1, r2
	arm_case case_smlabb, 0xE1003281	@ smlabb r0, r1, r2, r3
	arm_case case_smlawb, 0xE1203281	@ smlawb r0, r1, r2, r3
	arm_case case_smulwb, 0xE12002A1	@ smulwb r0, r1, r2
	arm_case case_smlalbb, 0xE1430281	@ smlalbb r0, r3, r1, r2
	arm_case case_smulbb, 0xE1600281	@ smulbb r0, r1, r2
	arm_case case_ldrd, 0xE1CC00D0		@ ldrd r0, r1, [r12]
	arm_case case_strd, 0xE1CC20F0		@ strd r2, r3, [r12]
	arm_case case_blx_register, 0xE12FFF34	@ blx r4
	arm_case case_bkpt, 0xE1200070		@ bkpt 0
	arm_case case_mcr_p15, 0xEE070F15	@ mcr p15, 0, r0, c7, c5, 0
	arm_case case_mrc_p15, 0xEE110F10	@ mrc p15, 0, r0, c1, c0, 0
	arm_case case_mcrr_p15, 0xEC410F00	@ mcrr p15, 0, r0, r1, c0
	arm_case case_pld, 0xF5DCF000		@ pld [r12]
	arm_case case_undefined, 0xE7F000F0	@ undefined on every ARM

/* BLX label into the Thumb code just after: on the ARM9 it runs there and
 * comes back to the B; the ARM7 never executes a condition-15 word. */
	.global	case_blx_label, case_blx_label_at
	.type	case_blx_label, %function
	.balign	4
case_blx_label:
	stmfd	sp!, {r4, lr}
	mov	r0, #0x5A
case_blx_label_at:
	.inst	0xFA000000			@ blx case_blx_label_at + 8
	b	1f
	.thumb
	movs	r0, #0x77
	bx	lr
	.arm
	.balign	4
1:	ldmfd	sp!, {r4, lr}
	bx	lr

/* SWI numbers: 01h has no function on either CPU, 1Dh is the ARM7's
 * GetBootProcs. The handler skips the word after the SWI, so a SWI that
 * reaches it leaves r0 as it was; GetBootProcs returns r1 in r0. */
	.global	case_swi_unused, case_swi_unused_at
	.type	case_swi_unused, %function
	.balign	4
case_swi_unused:
	stmfd	sp!, {r4, lr}
	mov	r0, #0x5A
case_swi_unused_at:
	swi	0x010000
	mov	r0, #0x11
	ldmfd	sp!, {r4, lr}
	bx	lr

	.global	case_swi_boot_procs, case_swi_boot_procs_at
	.type	case_swi_boot_procs, %function
	.balign	4
case_swi_boot_procs:
	stmfd	sp!, {r4, lr}
	mov	r0, #0x5A
	mov	r1, #0x5A
case_swi_boot_procs_at:
	swi	0x1D0000
	mov	r0, r1
	ldmfd	sp!, {r4, lr}
	bx	lr

/* Thumb state: an ARM entry switches to the Thumb body and back; the body
 * keeps its return address in r4, as it may change lr. */
.macro	thumb_case name, half, after, setup
	.global	\name, \name\()_at
	.type	\name, %function
	.arm
	.balign	4
\name:
	stmfd	sp!, {r4, lr}
	adr	r4, 1f + 1
	mov	lr, pc
	bx	r4
	ldmfd	sp!, {r4, lr}
	bx	lr
	.thumb
	.balign	2
1:	mov	r4, lr
	movs	r0, #0x5A
	movs	r1, #1
	movs	r2, #2
	\setup
\name\()_at:
	.short	\half
	.short	\after
	bx	r4
	.balign	4
	.ltorg
	.arm
.endm

	.thumb
	.balign	2
thumb_target:
	movs	r0, #0x77
	bx	lr
	.arm

/* The word after the instruction: a no-op (mov r8, r8), or after the SWI
 * movs r0, #0x11, which the handler skips. */
	thumb_case case_thumb_bkpt, 0xBE01, 0x46C0, "nop"
	thumb_case case_thumb_blx_register, 0x4798, 0x46C0, "ldr r3, =thumb_target + 1"
	thumb_case case_thumb_blx_suffix, 0xE800, 0x46C0, "ldr r3, =arm_target; mov lr, r3"
	thumb_case case_thumb_swi_unused, 0xDF0A, 0x2011, "nop"

	.data
	.global	case_scratch, debug_log
	.balign	8
case_scratch:
	.word	0x600DF00D, 0x0BADCAFE
/* resume word, SPSR, handler CPSR, handler sp, calls */
debug_log:
	.word	0, 0, 0, 0, 0
