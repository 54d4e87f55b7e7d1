/* Decompression functions: LZ77 and run-length with direct reads and byte
 * writes (for WRAM), LZ77 and run-length through read callbacks with
 * halfword writes (for VRAM, which drops byte writes), Huffman through read
 * callbacks. Same calling rules as bios_functions.S.
 *
 * Callback structure (r3 of the callback variants): open(source, dest,
 * parameter) -> header word or negative error; close(source) -> negative
 * error or not (0 = none); get8(source); get16(source); get32(source). The
 * functions return the decompressed size or the negative error. */
#include "bios_defs.h"

#define CALLBACK_OPEN   0
#define CALLBACK_CLOSE  4
#define CALLBACK_GET8   8
#define CALLBACK_GET32  16

	.text

/* r0 source, r1 destination. */
bios_function bios_lz77_wram
	stmfd	sp!, {r4-r6, lr}
	ldr	r2, [r0], #4
	mov	r2, r2, lsr #8		@ bytes still to write
1:	cmp	r2, #0
	ble	9f
	ldrb	r3, [r0], #1		@ eight block flags, first in bit 7
	mov	r4, #8
2:	subs	r4, r4, #1
	blt	1b
	cmp	r2, #0
	ble	9f
	tst	r3, #0x80
	mov	r3, r3, lsl #1
	bne	3f
	ldrb	r12, [r0], #1
	strb	r12, [r1], #1
	sub	r2, r2, #1
	b	2b
3:	ldrb	r12, [r0], #1
	ldrb	r5, [r0], #1
	orr	r5, r5, r12, lsl #8
	bic	r5, r5, #0xF000
	add	r5, r5, #1		@ distance back
	mov	r12, r12, lsr #4
	add	r12, r12, #3		@ length
4:	ldrb	r6, [r1, -r5]
	strb	r6, [r1], #1
	subs	r2, r2, #1
	ble	9f
	subs	r12, r12, #1
	bne	4b
	b	2b
9:	ldmfd	sp!, {r4-r6, lr}
	bx	lr

/* r0 source, r1 destination. */
bios_function bios_rle_wram
	ldr	r2, [r0], #4
	mov	r2, r2, lsr #8
1:	cmp	r2, #0
	bxle	lr
	ldrb	r3, [r0], #1
	tst	r3, #0x80
	and	r3, r3, #0x7F
	bne	3f
	add	r3, r3, #1		@ literal bytes
2:	ldrb	r12, [r0], #1
	strb	r12, [r1], #1
	subs	r2, r2, #1
	bxle	lr
	subs	r3, r3, #1
	bne	2b
	b	1b
3:	add	r3, r3, #3		@ one byte repeated
	ldrb	r12, [r0], #1
4:	strb	r12, [r1], #1
	subs	r2, r2, #1
	bxle	lr
	subs	r3, r3, #1
	bne	4b
	b	1b

/* Register use of the callback variants:
 * r4 source, r5 destination base, r6 bytes still to write, r7 callbacks,
 * r8 written so far, r9 pending even byte (halfword writes; the callback
 * parameter right after opening), r10 and r11 working values. The stack keeps the total size to return. */

/* Reads one byte through get8 into r0 and advances the source. */
.macro read8
	mov	r0, r4
	ldr	r12, [r7, #CALLBACK_GET8]
	bios_call r12
	add	r4, r4, #1
	and	r0, r0, #0xFF
.endm

/* Opens the stream: r0 source, r1 destination, r2 parameter, r3 callbacks.
 * Leaves the header in r0 and sets the registers above; a negative header
 * ends the function at once with that value. */
.macro open_stream
	stmfd	sp!, {r4-r11, lr}
	sub	sp, sp, #4
	mov	r4, r0
	mov	r5, r1
	mov	r7, r3
	mov	r9, r2			@ kept for Huffman's tree buffer
	ldr	r12, [r7, #CALLBACK_OPEN]
	bios_call r12
	cmp	r0, #0
	blt	bios_stream_fail
	add	r4, r4, #4
	mov	r6, r0, lsr #8
	str	r6, [sp]
	mov	r8, #0
.endm

/* Writes the byte in r0 at destination + r8 in halfwords: an even byte
 * waits in r9 for its odd neighbour. */
bios_function bios_emit_halfword_byte
	tst	r8, #1
	andeq	r9, r0, #0xFF
	orrne	r9, r9, r0, lsl #8
	addne	r12, r5, r8
	strhne	r9, [r12, #-1]
	add	r8, r8, #1
	bx	lr

/* Ends a halfword stream: writes a last odd byte over the low half of its
 * halfword, calls close, returns the size or close's error. */
bios_function bios_stream_finish
	tst	r8, #1
	beq	1f
	add	r12, r5, r8
	ldrh	r0, [r12, #-1]
	and	r0, r0, #0xFF00
	and	r9, r9, #0xFF
	orr	r0, r0, r9
	strh	r0, [r12, #-1]
1:	ldr	r12, [r7, #CALLBACK_CLOSE]
	cmp	r12, #0
	beq	2f
	mov	r0, r4
	bios_call r12
	cmp	r0, #0
	blt	bios_stream_fail
2:	ldr	r0, [sp]
bios_stream_fail:
	add	sp, sp, #4
	ldmfd	sp!, {r4-r11, lr}
	bx	lr

/* r0 source, r1 destination (halfword aligned), r2 callback parameter,
 * r3 callbacks. */
bios_function bios_lz77_callback_vram
	open_stream
1:	cmp	r6, #0
	ble	bios_stream_finish
	read8
	mov	r10, r0			@ block flags
	mov	r11, #8
2:	subs	r11, r11, #1
	blt	1b
	cmp	r6, #0
	ble	bios_stream_finish
	tst	r10, #0x80
	mov	r10, r10, lsl #1
	bne	3f
	read8
	bl	bios_emit_halfword_byte
	sub	r6, r6, #1
	b	2b
3:	stmfd	sp!, {r10, r11}
	read8
	mov	r10, r0
	read8
	orr	r11, r0, r10, lsl #8
	bic	r11, r11, #0xF000
	add	r11, r11, #1		@ distance back
	mov	r10, r10, lsr #4
	add	r10, r10, #3		@ length
4:	sub	r12, r8, r11
	and	r0, r8, #1
	cmp	r11, #1			@ the byte just before an odd position
	cmpeq	r0, #1			@ still waits in r9
	andeq	r0, r9, #0xFF
	ldrbne	r0, [r5, r12]
	bl	bios_emit_halfword_byte
	subs	r6, r6, #1
	ble	5f
	subs	r10, r10, #1
	bne	4b
5:	ldmfd	sp!, {r10, r11}
	b	2b

/* r0 source, r1 destination (halfword aligned), r2 callback parameter,
 * r3 callbacks. */
bios_function bios_rle_callback_vram
	open_stream
1:	cmp	r6, #0
	ble	bios_stream_finish
	read8
	tst	r0, #0x80
	and	r10, r0, #0x7F
	bne	3f
	add	r10, r10, #1		@ literal bytes
2:	read8
	bl	bios_emit_halfword_byte
	subs	r6, r6, #1
	ble	bios_stream_finish
	subs	r10, r10, #1
	bne	2b
	b	1b
3:	add	r10, r10, #3		@ one byte repeated
	read8
	mov	r11, r0
4:	mov	r0, r11
	bl	bios_emit_halfword_byte
	subs	r6, r6, #1
	ble	bios_stream_finish
	subs	r10, r10, #1
	bne	4b
	b	1b

/* r0 source, r1 destination (word aligned), r2 a 0x200-byte buffer for the
 * tree (also handed to open), r3 callbacks. The tree is copied into the
 * buffer at the same alignment as in the stream (size byte at an even
 * address), because child addresses are computed from node addresses.
 * Output is written in whole words. Frame: [sp] output word being built,
 * [sp+4] unit width in bits, [sp+8] tree buffer, [sp+12] total size. */
bios_function bios_huffman_callback
	open_stream
	and	r0, r0, #0xF
	mov	r10, r9			@ the tree buffer
	mov	r12, #0
	stmfd	sp!, {r0, r10}
	stmfd	sp!, {r12}
	read8				@ tree size byte
	strb	r0, [r10], #1
	add	r11, r0, #1
	mov	r11, r11, lsl #1
	sub	r11, r11, #1		@ tree bytes after the size byte
1:	read8
	strb	r0, [r10], #1
	subs	r11, r11, #1
	bne	1b
	ldr	r11, [sp, #8]
	add	r11, r11, #1		@ current node: the root
	mov	r10, #0			@ bits left in the stream word r9
	mov	r8, #0			@ bits filled in the output word
2:	cmp	r6, #0
	ble	7f
	subs	r10, r10, #1
	bge	3f
	mov	r0, r4
	ldr	r12, [r7, #CALLBACK_GET32]
	bios_call r12
	add	r4, r4, #4
	mov	r9, r0
	mov	r10, #31
3:	ldrb	r12, [r11]		@ node: child offset and two end flags
	bic	r0, r11, #1
	and	r1, r12, #0x3F
	add	r0, r0, r1, lsl #1
	add	r0, r0, #2		@ child 0
	movs	r9, r9, lsl #1		@ next bit, first bit in bit 31
	addcs	r0, r0, #1		@ child 1
	movcs	r12, r12, lsl #1	@ whose end flag is bit 6
	mov	r11, r0
	tst	r12, #0x80
	beq	2b
	ldrb	r0, [r11]		@ a data node
	ldr	r1, [sp]
	orr	r1, r1, r0, lsl r8
	ldr	r12, [sp, #4]
	add	r8, r8, r12
	ldr	r11, [sp, #8]
	add	r11, r11, #1		@ back to the root
	cmp	r8, #32
	strlo	r1, [sp]
	blo	2b
	str	r1, [r5], #4
	mov	r1, #0
	str	r1, [sp]
	mov	r8, #0
	sub	r6, r6, #4
	b	2b
7:	add	sp, sp, #12
	b	bios_stream_finish
