/* One ARM routine per BIOS function: the SWI with its number in bits 16-23,
 * as ARM state wants it. Callable from ARM and Thumb code. The BIOS keeps
 * r2, so results beyond r0 are stored through a pointer passed in r2. */
	.syntax unified
	.arm
	.text

.macro swi_call name, number
	.global	\name
	.type	\name, %function
	.balign	4
\name:
	swi	(\number << 16)
	bx	lr
.endm

	swi_call bios_soft_reset, 0x00
	swi_call bios_wait_by_loop, 0x03
	swi_call bios_intr_wait, 0x04
	swi_call bios_vblank_intr_wait, 0x05
	swi_call bios_halt, 0x06
	swi_call bios_cpu_set, 0x0B
	swi_call bios_cpu_fast_set, 0x0C
	swi_call bios_sqrt, 0x0D
	swi_call bios_is_debugger, 0x0F
	swi_call bios_bit_unpack, 0x10
	swi_call bios_lz77_wram, 0x11
	swi_call bios_lz77_callback_vram, 0x12
	swi_call bios_huffman_callback, 0x13
	swi_call bios_rle_wram, 0x14
	swi_call bios_rle_callback_vram, 0x15
#ifdef KELVASH_ARM9
	swi_call bios_diff8_unfilter, 0x16
	swi_call bios_diff16_unfilter, 0x18
	swi_call bios_custom_post, 0x1F
#else
	swi_call bios_sleep, 0x07
	swi_call bios_get_sine_table, 0x1A
	swi_call bios_get_pitch_table, 0x1B
	swi_call bios_get_volume_table, 0x1C

	.global	bios_sound_bias
	.type	bios_sound_bias, %function
bios_sound_bias:
	swi	(0x08 << 16)
	bx	lr

/* r0: the HALTCNT byte, which the BIOS takes in r2. */
	.global	bios_custom_halt
	.type	bios_custom_halt, %function
bios_custom_halt:
	push	{r4, lr}
	mov	r4, r2
	mov	r2, r0
	swi	(0x1F << 16)
	mov	r2, r4
	pop	{r4, lr}
	bx	lr
#endif

/* r0 numerator, r1 denominator, r2 result: quotient, remainder, magnitude. */
	.global	bios_div
	.type	bios_div, %function
bios_div:
	swi	(0x09 << 16)
	str	r0, [r2]
	str	r1, [r2, #4]
	str	r3, [r2, #8]
	bx	lr

/* r0 crc, r1 data, r2 length, r3 where r3's result goes. */
	.global	bios_get_crc16
	.type	bios_get_crc16, %function
bios_get_crc16:
	push	{r4, lr}
	mov	r4, r3
	swi	(0x0E << 16)
	cmp	r4, #0
	strne	r3, [r4]
	pop	{r4, lr}
	bx	lr
