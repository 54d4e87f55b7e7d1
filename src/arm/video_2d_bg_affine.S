@ The affine background's pixel loop for 8-bit map entries and the 256-colour
@ palette, written out by hand: GCC moves each lane's texel offset out of
@ NEON on its own and loads each colour into a lane, where two lanes fit
@ one core move and two colours one packing instruction.
@
@ void render_scanline_affine_fetch_8bpp(const affine_fetch_struct *fetch)
@ For each block of eight pixels (count rounded up to 8): the texel offset
@ keys[i] ^ (((y >> 8) & 7) * 8 + ((x >> 8) & 7)) with x and y the pixel's
@ texture position (16 bits are enough: only bits 8-10 count), its value
@ from tiles to values[i] and its colour palette[value] to colors[i].
@ Each colour is read as a 32-bit word, so the halfword after the
@ palette's entry 255 must be readable (the palette RAM's next entry).
@
@ affine_fetch_struct (video_2d_bg_neon.cpp): keys 0, colors 4, values 8,
@ tiles 12, palette 16, count 20, x 24, dx 26, y 28, dy 30.
@
@ Registers: r0 keys, r1 colors, r2 values, r3 tiles, r12 palette, lr the
@ keys' end, r4-r11 the eight pixels. q8 x, q9 y (one lane per pixel),
@ q10 and q11 their steps per block, q12 0x38, q13 7.

        .syntax unified
        .arm
        .fpu neon
        .text

        .global render_scanline_affine_fetch_8bpp
        .type render_scanline_affine_fetch_8bpp, %function
        .align 4
render_scanline_affine_fetch_8bpp:
        push {r4-r11, lr}
        ldr r1, [r0, #4]
        ldr r2, [r0, #8]
        ldr r3, [r0, #12]
        ldr r12, [r0, #16]
        ldr lr, [r0, #20]
        ldrh r4, [r0, #24]
        ldrh r5, [r0, #26]
        ldrh r6, [r0, #28]
        ldrh r7, [r0, #30]
        ldr r0, [r0]
        adr r8, affine_fetch_lanes
        vld1.16 {d0-d1}, [r8]
        vdup.16 q8, r4
        vdup.16 q1, r5
        vmla.i16 q8, q0, q1
        vdup.16 q9, r6
        vdup.16 q2, r7
        vmla.i16 q9, q0, q2
        vshl.i16 q10, q1, #3
        vshl.i16 q11, q2, #3
        vmov.i16 q12, #0x38
        vmov.i16 q13, #7
        add lr, r0, lr, lsl #1
        cmp r0, lr
        bhs 2f

1:      @ Eight texel offsets, as 32-bit lanes two to a core move.
        vshr.u16 q2, q9, #5
        vshr.u16 q3, q8, #8
        vld1.16 {d0-d1}, [r0]!
        vand q2, q2, q12
        vand q3, q3, q13
        vadd.i16 q8, q8, q10
        vadd.i16 q9, q9, q11
        vorr q2, q2, q3
        veor q0, q0, q2
        vmovl.u16 q1, d1
        vmovl.u16 q0, d0
        vmov r4, r5, d0
        vmov r6, r7, d1
        vmov r8, r9, d2
        vmov r10, r11, d3
        ldrb r4, [r3, r4]
        ldrb r5, [r3, r5]
        ldrb r6, [r3, r6]
        ldrb r7, [r3, r7]
        ldrb r8, [r3, r8]
        ldrb r9, [r3, r9]
        ldrb r10, [r3, r10]
        ldrb r11, [r3, r11]
        strb r4, [r2]
        strb r5, [r2, #1]
        strb r6, [r2, #2]
        strb r7, [r2, #3]
        strb r8, [r2, #4]
        strb r9, [r2, #5]
        strb r10, [r2, #6]
        strb r11, [r2, #7]
        add r2, r2, #8
        @ Colours: the low halfword of each word, two packed into one.
        ldr r4, [r12, r4, lsl #1]
        ldr r5, [r12, r5, lsl #1]
        ldr r6, [r12, r6, lsl #1]
        ldr r7, [r12, r7, lsl #1]
        ldr r8, [r12, r8, lsl #1]
        ldr r9, [r12, r9, lsl #1]
        ldr r10, [r12, r10, lsl #1]
        ldr r11, [r12, r11, lsl #1]
        pkhbt r4, r4, r5, lsl #16
        pkhbt r6, r6, r7, lsl #16
        pkhbt r8, r8, r9, lsl #16
        pkhbt r10, r10, r11, lsl #16
        vmov d0, r4, r6
        vmov d1, r8, r10
        vst1.16 {d0-d1}, [r1]!
        cmp r0, lr
        blo 1b
2:
        pop {r4-r11, pc}

        .align 4
affine_fetch_lanes:
        .short 0, 1, 2, 3, 4, 5, 6, 7
        .size render_scanline_affine_fetch_8bpp, .-render_scanline_affine_fetch_8bpp

        .section .note.GNU-stack,"",%progbits
