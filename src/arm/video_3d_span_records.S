@ Span set-up of one polygon in one bin (the plain twin is
@ render_polygon_setup_spans_generic, video_3d_edge_place.cpp), in three passes:
@ 1. the ends of eight walked lines a step: flag bits dropped, the
@    edge-marking widening by one pixel, crossing (the swap masks, kept on
@    the stack), the limit to the width; left end and pixel count go back
@    into the table;
@ 2. with edge marking, the counts of eight drawn lines a step: the part
@    of the line the lines above and below do not cover, at least one
@    pixel, as max(max(above, below) -sat x0, 1) and
@    max(x1 -sat min(above, below), 1); the line above the first from the
@    table when the bin cut the polygon, else the first line stands for it
@    (with the second's count); the last line of an uncut polygon marked
@    whole. Without edge marking the counts of the drawn lines are 0,
@    stored once, so that the records' step need not clear them;
@ 3. the line records four lines a step: the left side's values (the
@    right side's where the ends crossed), the differences right minus left
@    as (b - a) XOR swap minus swap, the 16-bit fields zipped into words,
@    each group of four words stored into the four records by single-lane
@    VST4. Every plane is reached from one pointer for the 16-bit planes
@    and one for the 32-bit planes, moved by fixed strides. The colours'
@    and marks' fields are paired so that two 128-bit zips make the last
@    group's four words: {r, mark_left} with {g, mark_right}, {b, g delta}
@    with {r delta, b delta}; r and b's left values are a + ((b - a) AND
@    swap), beside their differences from the same subtraction. The
@    pixel counts are summed on the way (an empty line as 0xFFFF), and the
@    last step's lanes past the last line taken off again after the loop.
@ The passes keep to d0-d7 and d16-d31; only the sum (d8, d9) is saved.
@ Writes up to 3 records past the last and 7 table slots past the walked
@ ones (the table and the records have 48 slots; at most 34 are walked).
@
@ u32 render_polygon_setup_spans(span_line_struct *lines,
@     span_table_struct *table, u32 walk_lines, u32 first_slot, u32 height,
@     u32 mode)
@ mode: SPAN_SETUP_CLIP_ABOVE 1, _CLIP_BELOW 2, _EDGE_MARKING 4, _HIRES 8.
@ Returns the drawn lines' pixels, SPAN_SETUP_EMPTY_LINE (0xFFFF) for
@ each line without any.
@
@ Table layout (bytes): side A w 0, z 192, u 384, v 480, r 576, g 672,
@ b 768, x 864; side B the same 960 on; mark_left 1920, mark_right 2016.
@ Record words: x, count, w, w delta | z, z delta, u v, u v deltas |
@ r g, b r delta, g delta b delta, marks.

        .syntax unified
        .arm
        .fpu neon
        .text
        .align 4

@ Per mode (bits 2-3: edge marking, high resolution), 48 bytes each in
@ 64: the width, the flags that keep an end, all ones with edge marking.
.macro end_constants width, flags, marking
        .rept 8
        .short \width
        .endr
        .rept 8
        .short \flags
        .endr
        .rept 8
        .short \marking
        .endr
        .rept 8
        .short 0
        .endr
.endm
        .align 4
.Lend_constants:
        end_constants 256, 0x8100, 0
        end_constants 256, 0x8100, 0xFFFF
        end_constants 512, 0x8200, 0
        end_constants 512, 0x8200, 0xFFFF
@ The records' strides: A's v to the next step's r (r1); one record each
@ way (r3, r4); 16-bit planes (r8); A's x to B's u (r9); mark_right to A's
@ u (r10); A's to B's 32-bit planes (r11); B's w to A's z (r12); B's z to
@ the next w (lr). The 16-bit planes are read from A's r on, A's u and v
@ last, once the first group's registers are free for them.
.Lrecord_strides:
        .word 104, 48, -48, 96, 480, -1632, 960, -768, -1136

@ The edge-marking step's strides, all from one pointer: A's x to B's x
@ (r8), B's x to A's x of the line below (r9), B's x of the line below to
@ mark_left (r10), mark_left to mark_right (r11), mark_right to the next
@ step's A x (r12).
.Lmark_strides:
        .word 960, -958, 94, 96, -1136

@ The lanes of the records' last step past the last line, by how many.
        .align 3
.Lpast_last_line:
        .short 0, 0, 0, 0
        .short 0, 0, 0, 0xFFFF
        .short 0, 0, 0xFFFF, 0xFFFF
        .short 0, 0xFFFF, 0xFFFF, 0xFFFF

        .global _Z26render_polygon_setup_spansP16span_line_structP17span_table_structjjjj
        .type _Z26render_polygon_setup_spansP16span_line_structP17span_table_structjjjj, %function
_Z26render_polygon_setup_spansP16span_line_structP17span_table_structjjjj:
        push {r4-r11, lr}
        vpush {d8-d9}
        sub sp, sp, #96                 @ the swap masks, one per slot
        ldr r4, [sp, #148]              @ height
        ldr r5, [sp, #152]              @ mode

        @ 1. Ends. The mode's constants: the width (also the edge flag's
        @ bit), the flags that keep an end as it is, all ones with edge
        @ marking.
        adr r6, .Lend_constants
        and r7, r5, #12
        add r6, r6, r7, lsl #4
        vld1.16 {d24-d27}, [r6:128]!    @ q12 width, q13 flags
        vld1.16 {d28-d29}, [r6:128]     @ q14 edge marking
        add r7, r1, #864                @ A x
        add r8, r1, #1824               @ B x
        mov r9, sp
1:      vld1.16 {d0-d1}, [r7]
        vld1.16 {d2-d3}, [r8]
        vtst.16 q2, q0, q13
        vtst.16 q3, q1, q13
        vbic.i16 q0, #0x8000
        vbic.i16 q1, #0x8000
        vcgt.u16 q8, q0, q1
        vbic q2, q8, q2                 @ all ones where the left end grows
        vand q2, q2, q14
        vorr q3, q3, q8
        vbic q3, q14, q3                @ all ones where the right end grows
        vsub.i16 q0, q0, q2
        vsub.i16 q1, q1, q3
        vcge.u16 q8, q0, q1
        vst1.16 {d16-d17}, [r9]!
        vmin.u16 q2, q0, q1
        vmax.u16 q3, q0, q1
        vmin.u16 q2, q2, q12
        vmin.u16 q3, q3, q12
        vsub.i16 q3, q3, q2
        vst1.16 {d4-d5}, [r7]!
        vst1.16 {d6-d7}, [r8]!
        subs r2, r2, #8
        bgt 1b

        @ 2. Edge-marking counts, or none.
        tst r5, #4
        bne 5f
        add r7, r1, #1920
        add r7, r7, r3, lsl #1          @ mark_left of the first drawn line
        add r8, r7, #96                 @ mark_right
        vmov.i16 q8, #0
        mov lr, r4
6:      vst1.16 {d16-d17}, [r7]!
        vst1.16 {d16-d17}, [r8]!
        subs lr, lr, #8
        bgt 6b
        b 3f
5:      add r7, r1, #864
        add r7, r7, r3, lsl #1          @ A x of the first drawn line
        add r8, r7, #960                @ B x
        tst r5, #1
        ldrhne r2, [r7, #-2]
        ldrhne r6, [r8, #-2]            @ the line above, walked
        ldrheq r2, [r7]
        ldrheq r6, [r8, #2]             @ the first line, the second's count
        add r6, r6, r2
        vdup.16 q10, r2                 @ x0 of the line above (lane 7)
        vdup.16 q11, r6                 @ x1 of the line above (lane 7)
        vmov.i16 q15, #1
        adr r8, .Lmark_strides
        ldm r8, {r8-r12}
        mov lr, r4
2:      vld1.16 {d0-d1}, [r7], r8       @ x0
        vld1.16 {d2-d3}, [r7], r9       @ count
        vld1.16 {d4-d5}, [r7], r8       @ x0 below
        vld1.16 {d24-d25}, [r7], r10    @ count below
        vadd.i16 q3, q0, q1             @ x1
        vadd.i16 q12, q2, q12           @ x1 below
        vext.16 q8, q10, q0, #7         @ x0 above
        vext.16 q9, q11, q3, #7         @ x1 above
        vmov q10, q0
        vmov q11, q3
        vmax.u16 q8, q8, q2
        vqsub.u16 q8, q8, q0
        vmax.u16 q8, q8, q15            @ left count
        vmin.u16 q9, q9, q12
        vqsub.u16 q9, q3, q9
        vmax.u16 q9, q9, q15            @ right count
        vceq.i16 q12, q1, #0            @ empty lines get none
        vbic q8, q8, q12
        vbic q9, q9, q12
        vst1.16 {d16-d17}, [r7], r11    @ mark_left
        vst1.16 {d18-d19}, [r7], r12    @ mark_right
        subs lr, lr, #8
        bgt 2b
        tst r5, #2
        bne 3f
        add r6, r3, r4
        add r7, r1, r6, lsl #1
        add r7, r7, #1824               @ B x of the line below the last
        ldrh r2, [r7, #-2]              @ the last drawn line's count
        cmp r2, #0
        addne r2, r2, #1
        movne r6, #0
        strhne r2, [r7, #94]            @ mark_left: the whole line
        strhne r6, [r7, #190]           @ mark_right: none

        @ 3. Records.
3:      add r2, sp, r3, lsl #1          @ swap masks of the drawn lines
        add r6, r1, #576
        add r6, r6, r3, lsl #1          @ 16-bit planes: side A's r
        add r7, r1, r3, lsl #2          @ 32-bit planes: side A's w
        mov r5, r4                      @ lines left
        adr r3, .Lrecord_strides
        ldm r3, {r1, r3, r4, r8-r12, lr}
        vmov.i32 d8, #0                 @ the pixels

        @ The records' groups are stored first forwards (lines 0-3), then
        @ backwards (3-0), then forwards, moving 16 bytes on between them:
        @ one record stride each way reaches every group.
4:      vld1.16 {d0}, [r2]!
        vmovl.s16 q1, d0                @ swap masks, 32-bit lanes
        vmov d1, d0                     @ swap masks, two sets of 16-bit lanes
        vld1.16 {d6}, [r6], r8          @ A r
        vld1.16 {d30}, [r6], r8         @ A g
        vld1.16 {d7}, [r6], r8          @ A b
        vld1.16 {d20}, [r6], r9         @ A x
        vld1.16 {d4}, [r6], r8          @ B u
        vld1.16 {d5}, [r6], r8          @ B v
        vld1.16 {d26}, [r6], r8         @ B r
        vld1.16 {d24}, [r6], r8         @ B g
        vld1.16 {d27}, [r6], r8         @ B b
        vld1.16 {d22}, [r6], r8         @ B x
        vld1.16 {d25}, [r6], r8         @ mark_left
        vld1.16 {d31}, [r6], r10        @ mark_right

        @ x, count, w, w delta
        vmovl.u16 q8, d20
        vmovl.u16 q9, d22
        vceq.i16 d23, d22, #0
        vorr d9, d22, d23               @ the counts, 0xFFFF where empty
        vpadal.u16 d8, d9
        vld1.32 {d20-d21}, [r7], r11    @ A w
        vld1.32 {d28-d29}, [r7], r12    @ B w
        vsub.i32 q11, q14, q10
        veor q11, q11, q1
        vsub.i32 q11, q11, q1
        vbit q10, q14, q1
        vst4.32 {d16[0], d18[0], d20[0], d22[0]}, [r0], r3
        vst4.32 {d16[1], d18[1], d20[1], d22[1]}, [r0], r3
        vst4.32 {d17[0], d19[0], d21[0], d23[0]}, [r0], r3
        vst4.32 {d17[1], d19[1], d21[1], d23[1]}, [r0]!

        @ z, z delta, u v, u v deltas (lines 3 to 0)
        vld1.16 {d20}, [r6], r8         @ A u
        vld1.16 {d21}, [r6], r1         @ A v
        vld1.32 {d16-d17}, [r7], r11    @ A z
        vld1.32 {d28-d29}, [r7], lr     @ B z
        vsub.i32 q9, q14, q8
        veor q9, q9, q1
        vsub.i32 q9, q9, q1
        vbit q8, q14, q1
        vsub.i16 q11, q2, q10
        veor q11, q11, q0
        vsub.i16 q11, q11, q0
        vbit q10, q2, q0
        vzip.16 d20, d21
        vzip.16 d22, d23
        vst4.32 {d17[1], d19[1], d21[1], d23[1]}, [r0], r4
        vst4.32 {d17[0], d19[0], d21[0], d23[0]}, [r0], r4
        vst4.32 {d16[1], d18[1], d20[1], d22[1]}, [r0], r4
        vst4.32 {d16[0], d18[0], d20[0], d22[0]}, [r0]!

        @ r g | b, r delta | g delta, b delta | marks
        vsub.i16 q14, q13, q3           @ B - A: r, b
        vsub.i16 d27, d24, d30          @ g
        vbit d30, d24, d0               @ left g
        vand q1, q14, q0
        vadd.i16 d24, d6, d2            @ left r
        vadd.i16 d26, d7, d3            @ left b
        veor q14, q14, q0
        vsub.i16 q14, q14, q0           @ r and b deltas
        veor d27, d27, d0
        vsub.i16 d27, d27, d0           @ g delta
        vzip.16 q12, q15                @ {r g}, {marks}
        vzip.16 q13, q14                @ {b, r delta}, {g delta, b delta}
        vst4.32 {d24[0], d26[0], d28[0], d30[0]}, [r0], r3
        vst4.32 {d24[1], d26[1], d28[1], d30[1]}, [r0], r3
        vst4.32 {d25[0], d27[0], d29[0], d31[0]}, [r0], r3
        vst4.32 {d25[1], d27[1], d29[1], d31[1]}, [r0]!

        subs r5, r5, #4
        bgt 4b

        adr r1, .Lpast_last_line
        sub r1, r1, r5, lsl #3
        vld1.16 {d22}, [r1:64]
        vand d9, d9, d22
        vpaddl.u16 d9, d9
        vsub.i32 d8, d8, d9
        vpadd.i32 d8, d8, d8
        vmov.32 r0, d8[0]
        add sp, sp, #96
        vpop {d8-d9}
        pop {r4-r11, pc}
        .size _Z26render_polygon_setup_spansP16span_line_structP17span_table_structjjjj, .-_Z26render_polygon_setup_spansP16span_line_structP17span_table_structjjjj

        .section .note.GNU-stack,"",%progbits
