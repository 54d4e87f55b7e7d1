@ The text renderer's 4 bpp tile loop, written out by hand: GCC keeps the
@ palette tables and the colour pairs in memory around VTBL and VST2 and
@ adds register copies, which cost more than the work itself.
@
@ void render_scanline_tiled_4bpp_32_tiles(const u16 *entries, const u8 *tiles,
@                                          u32 row, const u16 *palette,
@                                          u16 *dest, u8 *tile_bits)
@ Draws the 32 tiles of entries[0..31] (map entries: tile number, flips,
@ palette bank) on tile row `row` (0-7) of the tiles at `tiles`: colours to
@ dest (256 halfwords), and one byte per tile to tile_bits, bit k set when
@ the tile's pixel k is not 0. The same as the plain renderer's tiles 0-31
@ (render_scanline_tiled_generic).
@
@ Eight tiles a step. The rows' addresses (tile * 32 + row * 4, the row
@ counted from the bottom for a vertical flip) are made in vectors and
@ fetched a word each through core registers; a horizontal flip reverses
@ the packed word's bytes and swaps each byte's nibbles; the words are
@ split into one value per byte. When the eight tiles share a palette bank
@ (the usual case) their colours come from one pair of lookup tables (the
@ bank's low and high bytes), sixteen values at a time; otherwise tile by
@ tile, the tables loaded again where the bank changes.
@
@ Registers: r0 entries, r3 palette, r8 end of the entries, r9 the bank in
@ the tables, r10 dest, r11 tile_bits, r4-r7 and r12 scratch, lr not 0
@ when a step's banks differ. q7 the bit weights 1..128, q8 the low bytes'
@ table (d16-d17), q9 the high bytes' (d18-d19), q10 0x0F bytes, q11 the
@ tiles' address, q12 28, q13 row * 4, q14 0x800, q15 0x3FF (halfwords).

        .syntax unified
        .arm
        .fpu neon
        .text

@ The tables of bank \bank (a core register, kept): palette + bank * 32.
.macro load_tables bank
        add r12, r3, \bank, lsl #5
        vld2.8 {d16-d19}, [r12]
.endm

@ Colours of the sixteen values in \low, \high (tiles' pixels in order):
@ their low and high bytes looked up and stored interleaved.
.macro colors_16 low, high
        vtbl.8 d0, {d16, d17}, \low
        vtbl.8 d1, {d16, d17}, \high
        vtbl.8 d2, {d18, d19}, \low
        vtbl.8 d3, {d18, d19}, \high
        vst2.8 {d0-d3}, [r10]!
.endm

@ Colours of one tile (values in \values) whose entry lies \offset bytes
@ from r0, its bank's tables loaded when they are not in place.
.macro colors_tile values, offset
        ldrh r12, [r0, #\offset]
        lsr r12, r12, #12
        cmp r12, r9
        beq 5f
        mov r9, r12
        load_tables r9
5:
        vtbl.8 d0, {d16, d17}, \values
        vtbl.8 d1, {d18, d19}, \values
        vst2.8 {d0, d1}, [r10]!
.endm

        .global render_scanline_tiled_4bpp_32_tiles
        .type render_scanline_tiled_4bpp_32_tiles, %function
        .align 4
render_scanline_tiled_4bpp_32_tiles:
        push {r4-r11, lr}
        vpush {d8-d15}
        @ The two stack arguments above the 9 + 16 saved words.
        ldr r10, [sp, #100]
        ldr r11, [sp, #104]
        vdup.32 q11, r1
        lsl r2, r2, #2
        vdup.16 q13, r2
        vmov.i16 q12, #28
        vmov.i16 q14, #0x800
        movw r12, #0x3FF
        vdup.16 q15, r12
        vmov.i8 q10, #15
        movw r12, #0x0201
        movt r12, #0x0804
        movw r4, #0x2010
        movt r4, #0x8040
        vmov d14, r12, r4
        vmov d15, r12, r4
        add r8, r0, #64
        ldrh r9, [r0]
        lsr r9, r9, #12
        load_tables r9

1:      @ The rows' addresses: tiles + (tile * 32 | (row * 4 ^ 28 if flipped)).
        ldrh r12, [r0]
        vld1.16 {d0-d1}, [r0]!
        vand q1, q0, q15
        vtst.16 q2, q0, q14
        vshl.i16 q1, q1, #5
        vand q2, q2, q12
        veor q2, q2, q13
        vorr q1, q1, q2
        vaddw.u16 q2, q11, d2
        vaddw.u16 q3, q11, d3
        @ The rows' words, four at a time; between them, each entry's bank
        @ against the first's.
        vmov r4, r5, d4
        vmov r6, r7, d5
        vdup.16 q1, d0[0]
        ldr r4, [r4]
        ldr r5, [r5]
        ldr r6, [r6]
        ldr r7, [r7]
        veor q1, q1, q0
        vmov d4, r4, r5
        vmov d5, r6, r7
        vmov r4, r5, d6
        vmov r6, r7, d7
        vshr.u16 q1, q1, #12
        ldr r4, [r4]
        ldr r5, [r5]
        ldr r6, [r6]
        ldr r7, [r7]
        vorr d2, d2, d3
        vmov d6, r4, r5
        vmov d7, r6, r7
        vmov r4, r5, d2
        orr lr, r4, r5
        @ Horizontal flips: a mask per word from bit 10 of its entry.
        vshl.i16 q1, q0, #5
        vshr.s16 q1, q1, #15
        vmovl.s16 q4, d2
        vmovl.s16 q5, d3
        vrev32.8 q6, q2
        vshr.u8 q1, q6, #4
        vsli.8 q1, q6, #4
        vbsl q4, q1, q2
        vrev32.8 q6, q3
        vshr.u8 q1, q6, #4
        vsli.8 q1, q6, #4
        vbsl q5, q1, q3
        @ Byte k of a row holds pixels 2k (low nibble) and 2k + 1: q2 tiles
        @ 0-1, q3 tiles 2-3, q4 tiles 4-5, q5 tiles 6-7.
        vand q2, q4, q10
        vshr.u8 q3, q4, #4
        vzip.8 q2, q3
        vand q4, q5, q10
        vshr.u8 q5, q5, #4
        vzip.8 q4, q5
        @ One visibility byte per tile.
        vtst.8 q0, q2, q2
        vtst.8 q1, q3, q3
        vand q0, q0, q7
        vand q1, q1, q7
        vpadd.i8 d0, d0, d1
        vpadd.i8 d1, d2, d3
        vtst.8 q1, q4, q4
        vtst.8 q6, q5, q5
        vand q1, q1, q7
        vand q6, q6, q7
        vpadd.i8 d2, d2, d3
        vpadd.i8 d3, d12, d13
        vpadd.i8 d0, d0, d1
        vpadd.i8 d1, d2, d3
        vpadd.i8 d0, d0, d1
        vst1.8 {d0}, [r11]!
        @ Colours.
        cmp lr, #0
        bne 3f
        lsr r12, r12, #12
        cmp r12, r9
        beq 2f
        mov r9, r12
        load_tables r9
2:
        colors_16 d4, d5
        colors_16 d6, d7
        colors_16 d8, d9
        colors_16 d10, d11
        cmp r0, r8
        bne 1b
        vpop {d8-d15}
        pop {r4-r11, pc}

3:      @ Banks that differ within the step: tile by tile.
        colors_tile d4, -16
        colors_tile d5, -14
        colors_tile d6, -12
        colors_tile d7, -10
        colors_tile d8, -8
        colors_tile d9, -6
        colors_tile d10, -4
        colors_tile d11, -2
        cmp r0, r8
        bne 1b
        vpop {d8-d15}
        pop {r4-r11, pc}
        .size render_scanline_tiled_4bpp_32_tiles, .-render_scanline_tiled_4bpp_32_tiles

        .section .note.GNU-stack,"",%progbits
