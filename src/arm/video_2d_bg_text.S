@ The text renderer's 4 bpp lines, written out by hand: GCC keeps the
@ palette tables and the colour pairs in memory around VTBL and VST2 and
@ adds register copies, which cost more than the work itself.
@
@ void render_scanline_tiled_lines_4bpp(const text_lines_4bpp_struct *lines)
@ Draws line `line` of every layer n whose bit is set in `mask`: the layer
@ record at layers + n (its registers and bases are read at the offsets
@ video_2d_bg_neon.cpp pins), colours to the line buffer at buffers + n *
@ BG_LINE_BUFFER_SIZE (264 halfwords from pixel -fine) and the line's 256
@ visibility bits (bit i set when pixel i's value is not 0) to visibility
@ + n * 8. The same as the plain renderer (render_scanline_tiled_generic)
@ for each layer. One call a line for all the text layers of an engine:
@ the saved registers and the constants are set up once.
@
@ text_lines_4bpp_struct (video_2d_bg.h): layers 0, buffers 4, visibility
@ 8, line 12, mask 16.
@
@ Each layer stages its line's map row (the 32 entries of the screen block
@ shown first, then the 32 of the other) on the stack and draws the 33
@ tiles from entry `column` on, eight tiles a step. The rows' addresses
@ (tile * 32 + row * 4, the row counted from the bottom for a vertical
@ flip) are made in vectors, moved to core registers two at a time and
@ their words loaded into vector lanes; a horizontal flip reverses the
@ packed word's bytes and swaps each byte's nibbles; the words are split
@ into their low nibbles (the even pixels) and high nibbles (the odd
@ ones). When the eight tiles share a palette bank (the usual case) their
@ colours come from one pair of lookup tables (the bank's low and high
@ bytes), sixteen values at a time, and VST4 puts the even and odd pixels'
@ bytes in order; otherwise tile by tile, the tables loaded again where
@ the bank changes.
@
@ Registers in the tile steps: r0 entries, r3 palette, r9 the bank in the
@ tables and r2 the same in each byte, r1 tiles, r10 dest, r11 the next
@ tile bits byte, r4-r8 and r12 scratch. q7 and q15 the bit weights of low
@ and high nibbles (tile_bits), q8 the low bytes' table (d16-d17), q9 the
@ high bytes' (d18-d19), q10 0x0F bytes, q11 the tiles' address, q12 row *
@ 4 ^ 28 and q13 row * 4, q14 0x800 and q6 0x400 (halfwords); q6, q7, q10,
@ q14 and q15 hold for the whole call.

        .syntax unified
        .arm
        .fpu neon
        .text

#include "video_2d_visibility.inc"

@ The tables of bank \bank (a core register, kept): palette + bank * 32.
.macro load_tables bank
        add r12, r3, \bank, lsl #5
        vld2.8 {d16-d19}, [r12]
.endm

@ Colours of the sixteen pixels of two tiles, the even ones' values in
@ \even, the odd ones' in \odd (a row's low and high nibbles): their low
@ and high bytes looked up and stored interleaved, pixel by pixel.
.macro colors_16 even, odd
        vtbl.8 d0, {d16, d17}, \even
        vtbl.8 d1, {d18, d19}, \even
        vtbl.8 d2, {d16, d17}, \odd
        vtbl.8 d3, {d18, d19}, \odd
        vst4.8 {d0-d3}, [r10]!
.endm

@ r2: the bank of the tables (r9) in each of its bytes.
.macro bank_bytes
        orr r2, r9, r9, lsl #8
        orr r2, r2, r2, lsl #16
.endm

@ Colours of one tile (values in \values) whose entry lies \offset bytes
@ from r0, its bank's tables loaded when they are not in place.
.macro colors_tile values, offset
        ldrh r12, [r0, #\offset]
        lsr r12, r12, #12
        cmp r12, r9
        beq 5f
        mov r9, r12
        bank_bytes
        load_tables r9
5:
        vtbl.8 d0, {d16, d17}, \values
        vtbl.8 d1, {d18, d19}, \values
        vst2.8 {d0, d1}, [r10]!
.endm

@ The visibility bits of packed rows (\rows, two pixels a byte) in bytes
@ (\out; \scratch is lost): byte k's low nibble gives bit 2k of its word
@ (weights \low), its high nibble bit 2k + 1 (weights \high; \nibble
@ holds 0x0F bytes), so that each word's four bytes add up to its tile's
@ byte.
.macro tile_bits out, scratch, rows, nibble, low, high
        vtst.8 \out, \rows, \nibble
        vcgt.u8 \scratch, \rows, \nibble
        vand \out, \out, \low
        vbit \out, \scratch, \high
.endm

@ A step of eight tiles, the rows' addresses being tiles + (tile * 32 |
@ (row * 4 ^ 28 if flipped)), from the entries at r0 (which moves on).
@ When some tile's bank is not the tables', the step goes on out of line
@ (in .text 1, after the routine): the tables of the first tile's when all
@ eight share it, otherwise tile by tile; then back to the next step. The
@ four steps of a line are written out, without a loop.
.macro text_step
        vld1.16 {d0-d1}, [r0]!
        vshl.i16 q1, q0, #6
        vtst.16 q2, q0, q14
        vbsl q2, q12, q13
        @ The row (bits 0-4) plus tile * 32 (bits 5-14): tile << 6 >> 1.
        vsra.u16 q2, q1, #1
        vaddw.u16 q3, q11, d5
        vaddw.u16 q2, q11, d4
        @ The rows' words, each loaded into the lane that held its address;
        @ between them, each entry's bank against the tables'.
        vmov r4, r5, d4
        vmov r6, r7, d5
        vshrn.u16 d2, q0, #8
        vld1.32 {d4[0]}, [r4]
        vld1.32 {d4[1]}, [r5]
        vld1.32 {d5[0]}, [r6]
        vld1.32 {d5[1]}, [r7]
        vshr.u8 d2, d2, #4
        vmov r4, r5, d6
        vmov r6, r7, d7
        vld1.32 {d6[0]}, [r4]
        vld1.32 {d6[1]}, [r5]
        vld1.32 {d7[0]}, [r6]
        vld1.32 {d7[1]}, [r7]
        vmov r4, r5, d2
        @ Z clear when some tile needs other tables (nothing below sets the
        @ flags before the test).
        cmp r4, r2
        cmpeq r5, r2
        @ Horizontal flips: a mask per word from bit 10 of its entry.
        vtst.16 q1, q0, q6
        vmovl.s16 q4, d2
        vmovl.s16 q5, d3
        vrev32.8 q0, q2
        vshr.u8 q1, q0, #4
        vsli.8 q1, q0, #4
        vbsl q4, q1, q2
        vrev32.8 q0, q3
        vshr.u8 q1, q0, #4
        vsli.8 q1, q0, #4
        vbsl q5, q1, q3
        @ Byte k of a row holds pixels 2k (low nibble) and 2k + 1 (q4
        @ tiles 0-3, q5 tiles 4-7): one visibility byte per tile.
        tile_bits q0, q1, q4, q10, q7, q15
        tile_bits q2, q3, q5, q10, q7, q15
        vpadd.i8 d0, d0, d1
        vpadd.i8 d1, d4, d5
        vpadd.i8 d0, d0, d1
        vst1.8 {d0}, [r11]!
        @ The values: q2 the low nibbles (even pixels) of tiles 0-3, q3 their
        @ high nibbles (odd pixels), q4 and q5 the same of tiles 4-7.
        vand q2, q4, q10
        vshr.u8 q3, q4, #4
        vand q4, q5, q10
        vshr.u8 q5, q5, #4
        @ Colours.
        bne .Lother_bank\@
.Lcolors\@:
        colors_16 d4, d6
        colors_16 d5, d7
        colors_16 d8, d10
        colors_16 d9, d11
        .text 1
.Lother_bank\@:
        sub r12, r0, #16
        vld1.16 {d0-d1}, [r12]
        vdup.16 q1, d0[0]
        veor q1, q1, q0
        vshr.u16 q1, q1, #12
        vorr d2, d2, d3
        vmov r4, r5, d2
        orrs r4, r4, r5
        bne .Ltiles\@
        vmov.u16 r9, d0[0]
        lsr r9, r9, #12
        bank_bytes
        load_tables r9
        b .Lcolors\@
.Ltiles\@:
        @ Each tile's values in pixel order: d4-d11 tiles 0-7.
        vzip.8 q2, q3
        vzip.8 q4, q5
        colors_tile d4, -16
        colors_tile d5, -14
        colors_tile d6, -12
        colors_tile d7, -10
        colors_tile d8, -8
        colors_tile d9, -6
        colors_tile d10, -4
        colors_tile d11, -2
        b .Lnext\@
        .text 0
.Lnext\@:
.endm

@ Stack: 40 bytes of visibility, one byte per tile (tile t's pixel k is
@ bit k of byte t; bytes 33-39 are 0), then the staged map row (64
@ entries), then the layer's visibility pointer and fine scroll, the
@ pointer to the call's record, the dispatcher's record and its engine (0
@ when called for the text layers alone: no observer then), under the 16
@ + 9 saved words (the frame keeps sp 8-aligned for the dispatcher's
@ calls). lr holds the layers still to draw (nothing in the steps uses it).
.equ TILE_BITS_SIZE, 40
.equ ROW, TILE_BITS_SIZE
.equ SAVED, ROW + 128
.equ SAVED_LINES, SAVED + 8
.equ RECORD, SAVED + 12
.equ ENGINE, RECORD + 20
.equ FRAME, ENGINE + 12

@ video_2d_bg_layer_struct (video_2d.h), pinned in video_2d_bg_neon.cpp.
.equ LAYER_VRAM_MAP, 4
.equ LAYER_PALETTE, 8
.equ LAYER_MAP_BASE, 28
.equ LAYER_TILE_BASE, 32
.equ LAYER_CONTROL, 120
.equ LAYER_HORIZONTAL_OFFSET, 122
.equ LAYER_VERTICAL_OFFSET, 124
.equ LAYER_SIZE, 176
@ BG_LINE_BUFFER_SIZE halfwords.
.equ LINE_BUFFER_BYTES, 544
@ video_2d_struct (video_2d.h), pinned there too.
.equ ENGINE_BG_TEXT_LAYERS, 164
.equ ENGINE_BG_OTHER_LAYERS, 165
.equ ENGINE_BG_LAYERS, 176

        .align 4
tiled_bit_weights:
        .byte 1, 4, 16, 64, 1, 4, 16, 64, 1, 4, 16, 64, 1, 4, 16, 64
        .byte 2, 8, 32, 128, 2, 8, 32, 128, 2, 8, 32, 128, 2, 8, 32, 128

        .global render_scanline_tiled_lines_4bpp
        .type render_scanline_tiled_lines_4bpp, %function
        .align 4
@ The GOT entry of the line observer, from the instruction that loads it
@ (PC reads 8 ahead).
.Lobserver_address:
        .word video_2d_bg_line_observer(GOT_PREL) + (. - (.Lobserver_pc + 8))

render_scanline_tiled_lines_4bpp:
        push {r4-r11, lr}
        vpush {d8-d15}
        sub sp, sp, #FRAME
        ldr lr, [r0, #16]
        str r0, [sp, #SAVED_LINES]
        mov r1, #0
        str r1, [sp, #ENGINE]
        b .Ltext_layers

@ void render_scanline_bg(video_2d_struct *video_2d, u16 *bg_buffers,
@                         u32 *bg_visibility, u32 line)
@ The dispatcher (render_scanline_bg_generic in video_2d_bg.cpp is its
@ plain form): takes the active layers as sorted by video_2d_sort_bg_layers
@ into the 4 bpp text layers without mosaic and the others, draws the
@ others through render_scanline_bg_layer_fast, then the text layers here,
@ then calls the line observer when there is one.
        .global render_scanline_bg
        .type render_scanline_bg, %function
render_scanline_bg:
        push {r4-r11, lr}
        vpush {d8-d15}
        sub sp, sp, #FRAME
        str r0, [sp, #ENGINE]
        add r0, r0, #ENGINE_BG_LAYERS
        add r12, sp, #RECORD
        stm r12, {r0-r3}
        str r12, [sp, #SAVED_LINES]
        @ r8 the text layers, r9 the others.
        ldrb r8, [r0, #ENGINE_BG_TEXT_LAYERS - ENGINE_BG_LAYERS]
        ldrb r9, [r0, #ENGINE_BG_OTHER_LAYERS - ENGINE_BG_LAYERS]
        cmp r9, #0
        beq 5f
4:      @ The others, lowest first.
        rbit r1, r9
        clz r1, r1
        sub r2, r9, #1
        and r9, r9, r2
        ldr r0, [sp, #ENGINE]
        add r2, sp, #RECORD
        bl render_scanline_bg_layer_fast
        cmp r9, #0
        bne 4b
5:
        @ The text layers drawn from their decoded rows; those left come
        @ here.
        cmp r8, #0
        beq 6f
        ldr r0, [sp, #ENGINE]
        add r1, sp, #RECORD
        mov r2, r8
        bl render_scanline_text_rows_fast
        mov r8, r0
6:
        mov lr, r8

.Ltext_layers:
        cmp lr, #0
        beq 9f
        vmov.i8 d0, #0
        add r12, sp, #32
        vst1.8 {d0}, [r12]
        vmov.i16 q14, #0x800
        vmov.i16 q6, #0x400
        vmov.i8 q10, #15
        adr r12, tiled_bit_weights
        vld1.8 {d14-d15}, [r12]!
        vld1.8 {d30-d31}, [r12]

0:      @ The next layer, n: the mask's lowest bit (lr the layers left).
        rbit r5, lr
        clz r5, r5
        sub r6, lr, #1
        and lr, lr, r6
        ldr r0, [sp, #SAVED_LINES]
        ldm r0, {r6, r7, r8, r9}
        mov r4, #LAYER_SIZE
        mla r6, r5, r4, r6
        mov r4, #LINE_BUFFER_BYTES
        mla r10, r5, r4, r7
        add r8, r8, r5, lsl #5
        @ r6 the layer, r10 its buffer, r8 its visibility, r9 the line.
        ldrh r7, [r6, #LAYER_VERTICAL_OFFSET]
        ldrh r11, [r6, #LAYER_CONTROL]
        add r7, r7, r9
        ldrh r12, [r6, #LAYER_HORIZONTAL_OFFSET]
        and r9, r12, #7
        sub r10, r10, r9, lsl #1
        strd r8, r9, [sp, #SAVED]
        @ The map row (y = r7, bits 0-8): row (y >> 3) & 31 of the block,
        @ in the lower half of a tall map 2 KB in, 4 KB when also wide.
        ldr r4, [r6, #LAYER_MAP_BASE]
        ubfx r5, r7, #3, #5
        add r4, r4, r5, lsl #6
        tst r7, #0x100
        tstne r11, #0x8000
        beq .Lrow_offset
        tst r11, #0x4000
        addeq r4, r4, #0x800
        addne r4, r4, #0x1000
.Lrow_offset:
        ldr r1, [r6, #LAYER_VRAM_MAP]
        add r4, r1, r4
        @ The blocks shown first (r4) and second (r5): in a wide map the
        @ right one first when bit 8 of the scroll is set.
        mov r5, r4
        tst r11, #0x4000
        addne r5, r4, #0x800
        tstne r12, #0x100
        movne r5, r4
        addne r4, r4, #0x800
        @ The column: bits 3-7 of the scroll.
        ubfx r9, r12, #3, #5
        ldr r12, [r6, #LAYER_TILE_BASE]
        ldr r3, [r6, #LAYER_PALETTE]
        add r1, r1, r12
        add r12, sp, #ROW
        vld1.8 {d0-d3}, [r4]!
        vld1.8 {d4-d7}, [r4]
        vld1.8 {d8-d11}, [r5]!
        vld1.8 {d16-d19}, [r5]
        vst1.8 {d0-d3}, [r12]!
        vst1.8 {d4-d7}, [r12]!
        vst1.8 {d8-d11}, [r12]!
        vst1.8 {d16-d19}, [r12]
        @ The tile row.
        and r2, r7, #7
        add r0, sp, #ROW
        add r0, r0, r9, lsl #1
        mov r11, sp
        vdup.32 q11, r1
        lsl r2, r2, #2
        vdup.16 q13, r2
        eor r2, r2, #28
        vdup.16 q12, r2
        ldrh r9, [r0]
        lsr r9, r9, #12
        bank_bytes
        load_tables r9

        text_step
        text_step
        text_step
        text_step

8:      @ Tile 32, the one the fine scroll shows part of: its row's word
        @ through a core register.
        ldrh r12, [r0]
        ubfx r4, r12, #0, #10
        vmov.u16 r5, d26[0]
        tst r12, #0x800
        eorne r5, r5, #28
        add r4, r5, r4, lsl #5
        ldr r4, [r1, r4]
        vdup.32 d0, r4
        tst r12, #0x400
        beq 6f
        vrev32.8 d1, d0
        vshr.u8 d0, d1, #4
        vsli.8 d0, d1, #4
6:
        tile_bits d2, d3, d0, d20, d14, d30
        vpadd.i8 d2, d2, d2
        vpadd.i8 d2, d2, d2
        vst1.8 {d2[0]}, [r11]
        vshr.u8 d1, d0, #4
        vand d0, d0, d20
        vzip.8 d0, d1
        lsr r12, r12, #12
        cmp r12, r9
        beq 7f
        load_tables r12
7:
        vtbl.8 d2, {d16, d17}, d0
        vtbl.8 d3, {d18, d19}, d0
        vst2.8 {d2, d3}, [r10]
        @ The line's bits: the tile bits from bit `fine` on, as four 64-bit
        @ lanes: (bits >> fine) | (next 64 bits << (64 - fine)); a shift by
        @ 64 (fine 0) gives 0. VSHL reads each lane's low byte as the shift.
        ldrd r4, r5, [sp, #SAVED]
        rsb r6, r5, #0
        rsb r7, r5, #64
        vdup.32 q4, r6
        vdup.32 q5, r7
        vld1.8 {d0-d3}, [sp]
        add r12, sp, #8
        vld1.8 {d4-d7}, [r12]
        vshl.u64 q0, q0, q4
        vshl.u64 q1, q1, q4
        vshl.u64 q2, q2, q5
        vshl.u64 q3, q3, q5
        vorr q0, q0, q2
        vorr q1, q1, q3
        vst1.32 {d0-d3}, [r4]
        cmp lr, #0
        bne 0b
9:      @ The observer, for the dispatcher.
        ldr r0, [sp, #ENGINE]
        cmp r0, #0
        ldrne r12, .Lobserver_address
.Lobserver_pc:
        ldrne r12, [pc, r12]
        ldrne r12, [r12]
        cmpne r12, #0
        beq 10f
        add r1, sp, #RECORD + 4
        ldm r1, {r1, r2, r3}
        blx r12
10:
        add sp, sp, #FRAME
        vpop {d8-d15}
        pop {r4-r11, pc}

        .size render_scanline_tiled_lines_4bpp, .-render_scanline_tiled_lines_4bpp
        .size render_scanline_bg, .-render_scanline_bg

@ void render_scanline_text_row_line(const u16 *colors, const u32 *bits, u32 shift,
@                                    u16 *line, u32 *visibility)
@ A line from a decoded text row (video_2d_text_rows.cpp): 272 colours
@ copied 64 bytes at a time, then the visibility words as
@ render_scanline_text_row_visibility makes them. Plain twin:
@ render_scanline_text_row_line_generic.
        .global _Z29render_scanline_text_row_linePKtPKjjPtPj
        .type _Z29render_scanline_text_row_linePKtPKjjPtPj, %function
_Z29render_scanline_text_row_linePKtPKjjPtPj:
        .rept 8
        vld1.16 {d16-d19}, [r0]!
        vld1.16 {d20-d23}, [r0]!
        vst1.16 {d16-d19}, [r3]!
        vst1.16 {d20-d23}, [r3]!
        .endr
        vld1.16 {d16-d19}, [r0]
        vst1.16 {d16-d19}, [r3]
        mov r0, r1
        mov r1, r2
        ldr r2, [sp]
        b render_scanline_text_row_visibility
        .size _Z29render_scanline_text_row_linePKtPKjjPtPj, .-_Z29render_scanline_text_row_linePKtPKjjPtPj

@ void render_scanline_text_row_visibility(const u32 *bits, u32 shift,
@                                          u32 *visibility)
@ The eight visibility words of a line from a decoded text row, word k
@ being (bits[k] | bits[k + 1] << 32) >> shift: the even words from the
@ pairs at bits, the odd ones from the pairs a word on, in 64-bit lanes
@ shifted right by VSHL with -shift, narrowed and interleaved. Plain twin:
@ render_scanline_text_row_visibility_generic.
        .global render_scanline_text_row_visibility
        .type render_scanline_text_row_visibility, %function
render_scanline_text_row_visibility:
        rsb r1, r1, #0
        text_row_visibility r0, r1, r2
        bx lr
        .size render_scanline_text_row_visibility, .-render_scanline_text_row_visibility

        .section .note.GNU-stack,"",%progbits
