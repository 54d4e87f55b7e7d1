@ Span set-up's line records, four lines a step: for each drawn line the
@ left side's values (the right side's where the ends crossed), the
@ differences right minus left as (b - a) XOR swap minus swap, the 16-bit
@ fields zipped into words, and each group of four words stored into the
@ four lines' records by single-lane VST4. Every plane is reached from one
@ pointer for the 16-bit planes and one for the 32-bit planes, moved by
@ fixed strides. Writes up to 3 records past the last. The plain twin is
@ render_polygon_setup_spans_generic (video_3d_edge.cpp).
@
@ void video_3d_span_records_neon(span_line_struct *lines,
@     const span_table_struct *table, const u16 *swaps, u32 mode)
@ swaps: the crossing masks from the first drawn slot on; mode: the first
@ drawn slot in bits 0-7, the lines drawn in bits 8-15, bit 16 set with
@ edge marking (the counts are then taken from the table, else 0).
@
@ Table layout (bytes): side A w 0, z 192, u 384, v 480, r 576, g 672,
@ b 768, x 864 (after the ends: the left end); side B the same 960 on
@ (x: the pixel count); mark_left 1920, mark_right 2016.
@ Record words: x, count, w, w delta | z, z delta, u v, u v deltas |
@ r g, b r delta, g delta b delta, marks.

        .syntax unified
        .arm
        .fpu neon
        .text
        .align 4

        .global video_3d_span_records_neon
        .type video_3d_span_records_neon, %function
video_3d_span_records_neon:
        push {r4-r11, lr}
        vpush {d8-d15}
        and r4, r3, #255                @ first drawn slot
        ubfx r5, r3, #8, #8             @ lines left
        ubfx r6, r3, #16, #1
        rsb r6, r6, #0
        vdup.32 q15, r6                 @ all ones with edge marking
        add r6, r1, #384
        add r6, r6, r4, lsl #1          @ 16-bit planes: side A's u
        add r7, r1, r4, lsl #2          @ 32-bit planes: side A's w
        add r0, r0, #32                 @ the records' third group first
        mov r8, #96
        mov r9, #480
        movw r10, #0xF9A8
        movt r10, #0xFFFF               @ -1624: mark_right to the next u
        mov r11, #960
        sub r12, r8, #864               @ -768: B's w to A's z
        movw lr, #0xFB90
        movt lr, #0xFFFF                @ -1136: B's z to the next w
        mov r3, #48                     @ one record
        mvn r4, #127                    @ -128: fourth record to the next group
        mvn r1, #175                    @ -176: third group to the first

1:      vld1.16 {d0}, [r2]!
        vmovl.s16 q1, d0                @ swap masks, 32-bit lanes
        vmov d1, d0                     @ swap masks, two sets of 16-bit lanes
        vld1.16 {d4}, [r6], r8          @ A u
        vld1.16 {d5}, [r6], r8          @ A v
        vld1.16 {d16}, [r6], r8         @ A r
        vld1.16 {d17}, [r6], r8         @ A g
        vld1.16 {d18}, [r6], r8         @ A b
        vld1.16 {d9}, [r6], r9          @ A x
        vld1.16 {d10}, [r6], r8         @ B u
        vld1.16 {d11}, [r6], r8         @ B v
        vld1.16 {d12}, [r6], r8         @ B r
        vld1.16 {d13}, [r6], r8         @ B g
        vld1.16 {d14}, [r6], r8         @ B b
        vld1.16 {d15}, [r6], r8         @ B x
        vld1.16 {d22}, [r6], r8         @ mark_left
        vld1.16 {d23}, [r6], r10        @ mark_right

        @ r g | b, r delta | g delta, b delta | marks
        vsub.i16 d19, d12, d16
        veor d19, d19, d0
        vsub.i16 d19, d19, d0
        vsub.i16 d20, d13, d17
        veor d20, d20, d0
        vsub.i16 d20, d20, d0
        vsub.i16 d21, d14, d18
        veor d21, d21, d0
        vsub.i16 d21, d21, d0
        vbit q8, q6, q0
        vbit d18, d14, d0
        vzip.16 d16, d17
        vzip.16 d18, d19
        vzip.16 d20, d21
        vzip.16 d22, d23
        vand q11, q11, q15
        vst4.32 {d16[0], d18[0], d20[0], d22[0]}, [r0], r3
        vst4.32 {d16[1], d18[1], d20[1], d22[1]}, [r0], r3
        vst4.32 {d17[0], d19[0], d21[0], d23[0]}, [r0], r3
        vst4.32 {d17[1], d19[1], d21[1], d23[1]}, [r0], r1

        @ x, count, w, w delta
        vld1.32 {d20-d21}, [r7], r11    @ A w
        vld1.32 {d24-d25}, [r7], r12    @ B w
        vmovl.u16 q8, d9
        vmovl.u16 q9, d15
        vsub.i32 q11, q12, q10
        veor q11, q11, q1
        vsub.i32 q11, q11, q1
        vbit q10, q12, q1
        vst4.32 {d16[0], d18[0], d20[0], d22[0]}, [r0], r3
        vst4.32 {d16[1], d18[1], d20[1], d22[1]}, [r0], r3
        vst4.32 {d17[0], d19[0], d21[0], d23[0]}, [r0], r3
        vst4.32 {d17[1], d19[1], d21[1], d23[1]}, [r0], r4

        @ z, z delta, u v, u v deltas
        vld1.32 {d16-d17}, [r7], r11    @ A z
        vld1.32 {d24-d25}, [r7], lr     @ B z
        vsub.i32 q9, q12, q8
        veor q9, q9, q1
        vsub.i32 q9, q9, q1
        vbit q8, q12, q1
        vsub.i16 q11, q5, q2
        veor q11, q11, q0
        vsub.i16 q11, q11, q0
        vbit q2, q5, q0
        vzip.16 d4, d5
        vzip.16 d22, d23
        vmov q10, q2
        vst4.32 {d16[0], d18[0], d20[0], d22[0]}, [r0], r3
        vst4.32 {d16[1], d18[1], d20[1], d22[1]}, [r0], r3
        vst4.32 {d17[0], d19[0], d21[0], d23[0]}, [r0], r3
        vst4.32 {d17[1], d19[1], d21[1], d23[1]}, [r0], r3
        add r0, r0, #16                 @ the next four records' third group

        subs r5, r5, #4
        bgt 1b

        vpop {d8-d15}
        pop {r4-r11, pc}
        .size video_3d_span_records_neon, .-video_3d_span_records_neon

        .section .note.GNU-stack,"",%progbits
