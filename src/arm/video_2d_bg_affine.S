@ The affine background's line for 8-bit map entries and the 256-colour
@ palette, written out by hand: every pixel reads its own map entry, so a
@ line needs no tile crossings, spans or keys.
@
@ void render_scanline_affine_direct_8bpp_line(const affine_direct_run_struct *run,
@                                              u16 *colors, u8 *values)
@ For each block of eight pixels (width + 1 rounded up to 8), pixel i at the
@ texture position x = source_x + i * dx, y = source_y + i * dy:
@   index = ((x >> 11) & wrap) + (((y >> 11) & wrap) << pitch)
@   value = tiles[map[index] * 64 + ((y >> 8) & 7) * 8 + ((x >> 8) & 7)]
@ to values[i], palette[value] to colors[i]. Each colour is read as a
@ 32-bit word, so the halfword after the palette's entry 255 must be
@ readable (the palette RAM's next entry). x and y narrow to 16-bit lanes
@ as x >> 8 and y >> 5, which hold every bit the index and the texel
@ need for wrap masks up to 127 and pitches of 4 to 7: the map row is then
@ (y >> 5) shifted by pitch - 6 and masked with wrap << pitch.
@
@ affine_direct_run_struct (video_2d_bg.h): map 0, tiles 4, palette 8,
@ source_x 12, source_y 16, dx 20, dy 24, wrap_mask 28, map_pitch_shift
@ 32, width 36.
@
@ Registers: r0 pixels left, r1 colors, r2 values, r3 map, lr palette,
@ r4-r11 four pixels at a time. q8/q9 x and q10/q11 y (32-bit lanes,
@ pixels 0-3 and 4-7), q12/q13 their steps per block, q14 7, q15 0x38,
@ q7 wrap, q6 wrap << pitch, q5 pitch - 6, q3 tiles (32-bit lanes). Maps
@ of up to 32 tiles a side step q8 x and q9 y in 16-bit lanes instead, q12
@ and q13 their steps.

        .syntax unified
        .arm
        .fpu neon
        .text

@ Four pixels: map indexes in index_low/index_high, texel offsets plus the
@ tiles' address in texel_low/texel_high (32-bit lanes); map entries,
@ values to r2, the four colours packed into colors.
.macro direct_four_pixels index_low, index_high, texel_low, texel_high, colors
        vmov r4, r5, \index_low
        vmov r6, r7, \index_high
        vmov r8, r9, \texel_low
        vmov r10, r11, \texel_high
        ldrb r4, [r3, r4]
        ldrb r5, [r3, r5]
        ldrb r6, [r3, r6]
        ldrb r7, [r3, r7]
        ldrb r4, [r8, r4, lsl #6]
        ldrb r5, [r9, r5, lsl #6]
        ldrb r6, [r10, r6, lsl #6]
        ldrb r7, [r11, r7, lsl #6]
        strb r4, [r2], #1
        strb r5, [r2], #1
        strb r6, [r2], #1
        strb r7, [r2], #1
        ldr r8, [lr, r4, lsl #1]
        ldr r9, [lr, r5, lsl #1]
        ldr r10, [lr, r6, lsl #1]
        ldr r11, [lr, r7, lsl #1]
        pkhbt r8, r8, r9, lsl #16
        pkhbt r10, r10, r11, lsl #16
        vmov \colors, r8, r10
.endm

@ The rest of a block of eight pixels, from q0 = x >> 8 and q1 = y >> 5
@ (16-bit lanes): map indexes, texel offsets, the eight map entries,
@ values and colours.
.macro direct_pixels
        vand q2, q0, q14
        vbit q2, q1, q15
        vshr.u16 q0, q0, #3
        vand q0, q0, q7
        vshl.u16 q1, q1, q5
        vand q1, q1, q6
        vadd.i16 q0, q0, q1
        @ Indexes to 32-bit lanes (q1 pixels 0-3, q4 pixels 4-7), texel
        @ offsets plus the tiles' address (q0, q2; VADDW reads d5 before
        @ it writes q2).
        vmovl.u16 q1, d0
        vmovl.u16 q4, d1
        vaddw.u16 q0, q3, d4
        vaddw.u16 q2, q3, d5

        @ Pixels 0-3: map entry, texel, value, colour.
        direct_four_pixels d2, d3, d0, d1, d2

        @ Pixels 4-7.
        direct_four_pixels d8, d9, d4, d5, d3
        vst1.16 {d2-d3}, [r1]!

.endm

        .global render_scanline_affine_direct_8bpp_line
        .type render_scanline_affine_direct_8bpp_line, %function
        .align 4
render_scanline_affine_direct_8bpp_line:
        push {r4-r11, lr}
        vpush {d8-d15}
        ldr r3, [r0]
        ldr r12, [r0, #4]
        ldr lr, [r0, #8]
        ldr r4, [r0, #12]
        ldr r5, [r0, #16]
        ldr r6, [r0, #20]
        ldr r7, [r0, #24]
        ldr r8, [r0, #28]
        ldr r9, [r0, #32]
        ldr r10, [r0, #36]
        vdup.32 q3, r12
        adr r11, affine_direct_lanes
        vld1.32 {d0-d1}, [r11]
        vdup.32 q1, r6
        vdup.32 q8, r4
        vmla.i32 q8, q0, q1
        vshl.i32 q2, q1, #2
        vadd.i32 q9, q8, q2
        vshl.i32 q12, q1, #3
        vdup.32 q1, r7
        vdup.32 q10, r5
        vmla.i32 q10, q0, q1
        vshl.i32 q2, q1, #2
        vadd.i32 q11, q10, q2
        vshl.i32 q13, q1, #3
        vmov.i16 q14, #7
        vmov.i16 q15, #0x38
        vdup.16 q7, r8
        lsl r11, r8, r9
        vdup.16 q6, r11
        sub r11, r9, #6
        vdup.16 q5, r11
        add r0, r10, #1

        cmp r8, #31
        bls 3f

1:      @ Large maps: x and y in 32-bit lanes, narrowed.
        vshrn.i32 d0, q8, #8
        vshrn.i32 d1, q9, #8
        vshrn.i32 d2, q10, #5
        vshrn.i32 d3, q11, #5
        vadd.i32 q8, q8, q12
        vadd.i32 q9, q9, q12
        vadd.i32 q10, q10, q13
        vadd.i32 q11, q11, q13
        direct_pixels
        subs r0, r0, #8
        bgt 1b
        b 4f

3:      @ Maps of up to 32 tiles a side: bits 8 to 15 of x and 5 to 15 of
        @ y are all the block needs, so x and y step in 16-bit lanes.
        vmovn.i32 d16, q8
        vmovn.i32 d17, q9
        vmovn.i32 d18, q10
        vmovn.i32 d19, q11
        vmovn.i32 d24, q12
        vmov d25, d24
        vmovn.i32 d26, q13
        vmov d27, d26
5:
        vshr.u16 q0, q8, #8
        vshr.u16 q1, q9, #5
        vadd.i16 q8, q8, q12
        vadd.i16 q9, q9, q13
        direct_pixels
        subs r0, r0, #8
        bgt 5b
4:
        vpop {d8-d15}
        pop {r4-r11, pc}

        .align 4
affine_direct_lanes:
        .word 0, 1, 2, 3
        .size render_scanline_affine_direct_8bpp_line, .-render_scanline_affine_direct_8bpp_line

        .section .note.GNU-stack,"",%progbits
