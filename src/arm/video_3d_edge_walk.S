@ The edge walker's chain and segment kernels. A segment: lines t0 to
@ t0 + count - 1 of one edge segment into one side of the span table, four
@ lines a step, with every value the step needs held in NEON registers for
@ the whole segment (the compiler's form kept most of them on the stack
@ between steps). The plain twin in video_3d_edge.cpp is its oracle; the
@ arithmetic is the twin's:
@   f  = t wa / fma(wb, dy, t (wa - wb)), one VFP division per lane,
@        2^15 f truncated and held to 0-32767 (NaN gives 0)
@   w  = wa + ((wb - wa) f >> 15), as the doubling high half of
@        (f << 16) (wb - wa), never saturated (f << 16 < 2^31)
@   u, v  = ((a << 15) + bias + d f) >> 15, the sum within 32 bits
@   r, g, b = 8 c6a + 7 + doubling high half of 8 (c6b - c6a) f
@   x  = (x << 18) + t x_step >> 18 held to 0-0x7FFF, flag 0x8000 when
@        the segment is vertical, formed as x + t xh + (t xl >> 18) from
@        the step's high 14 and low 18 bits: 32-bit lanes, exact
@   z  = (z << 39) + t z_step >> 30 (low 32 bits), formed the same way
@        as (z << 9) + t zh + (t zl >> 30) from the step's bits above and
@        below bit 30
@   The parts t xl >> 18 and t zl >> 30 are doubling high halves of 2t
@   and xl << 12 or zl; x + t xh and (z << 9) + t zh are advanced by
@   four steps at a time.
@ Writes up to 3 slots past the segment's last.
@
@ void video_3d_edge_walk_segment_neon(span_table_side_struct *side,
@     const geometry_vertex_struct *a, const geometry_vertex_struct *b,
@     const edge_walk_segment_args_struct *args)
@ args: slot0, interpolate_z, reciprocal_table, t0, dy, count.
@
@ Registers through the steps:
@   q4 wb, q5 dy, q6 t (float), d4 {wa, wa - wb},
@   d5 {u difference, v difference | wb - wa}, d6 colour differences x 8,
@   d7 the step's f, d14 {zl, zh}, d15 {xl << 12, xh}, q8 x + t xh,
@   q9 four xh, q10 (z << 9) + t zh, q11 four zh, q12 w of a,
@   d26 {u base, v base}, d27 the step's x, q14 r and g bases, d30 b base,
@   d31 the vertical flag; r10 w, r11 z, r12 the 16-bit planes (u, v, r,
@   g, b, x, 96 bytes apart), lr lines left.

        .syntax unified
        .arm
        .fpu neon-vfpv4
        .text
        .align 4

@ Lane offsets of the four lines of a step, and the shifts that bring the
@ three 5-bit colour components of a vertex (two vertexes) to bit 0.
.Llane_offsets:
        .word 0, 1, 2, 3
.Lcomponent_shifts:
        .short 0, -5, -10, 0, 0, -5, -10, 0

@ One segment: r0 side, r1 a, r3 b, r2 slot0, r6 interpolate z, r7 the
@ reciprocal table, r10 t0, r11 dy, lr count. Changes r1-r5, r8-r12, lr
@ and q0-q15.
.macro walk_segment_body
        ldr r9, [r7, r11, lsl #2]       @ reciprocal of dy

        @ The weight's terms.
        ldr r4, [r1]                    @ w of a
        ldr r5, [r3]                    @ w of b
        vmov d4, r4, r5
        vcvt.f32.u32 d4, d4             @ {wa, wb}
        vdup.32 q4, d4[1]
        vsub.f32 s9, s8, s9             @ d4 = {wa, wa - wb}
        vdup.32 q12, r4
        sub r5, r5, r4                  @ wb - wa
        vdup.32 q5, r11
        vcvt.f32.u32 q5, q5
        adrl r4, .Llane_offsets
        vld1.32 {d0-d3}, [r4]
        vdup.32 q6, r10
        vadd.i32 q6, q6, q0             @ t of the four lanes (integer)

        @ Colours: 5-bit components widened to 6 bits (c << 1, plus one
        @ unless 0), bases 8 c6a + 7, differences 8 (c6b - c6a).
        ldrh r4, [r1, #10]
        ldrh r8, [r3, #10]
        vdup.16 d0, r4
        vdup.16 d1, r8
        vshl.u16 q0, q0, q1
        vmov.i16 q1, #31
        vand q0, q0, q1
        vtst.16 q1, q0, q0
        vshl.i16 q0, q0, #1
        vsub.i16 q0, q0, q1
        vshl.i16 q0, q0, #3
        vsub.i16 d6, d1, d0
        vorr.i16 d0, #7
        vdup.16 d28, d0[0]
        vdup.16 d29, d0[1]
        vdup.16 d30, d0[2]

        @ u and v: differences as 16 bits, bases with the rounding bias of
        @ a rising coordinate.
        ldr r4, [r1, #12]
        ldr r8, [r3, #12]
        vmov d0, r4, r8                 @ {ua, va, ub, vb}
        vrev64.32 d1, d0
        vsub.i16 d1, d1, d0             @ {ub - ua, vb - va, ...}
        vmov d5, d1
        vmov.32 d5[1], r5               @ wb - wa beside them
        vcgt.s16 d2, d1, #0
        vmov.i16 d3, #0x800
        vand d2, d2, d3
        vshll.s16 q0, d0, #15
        vaddw.s16 q0, q0, d2
        vmov d26, d0

        @ z: the step in 2^-30 units of the 24-bit depth; 0 throughout
        @ without z interpolation.
        cmp r6, #0
        beq 1f
        ldrh r4, [r1, #8]
        ldrh r5, [r3, #8]
        sub r5, r5, r4
        lsl r5, r5, #9                  @ dz
        smull r8, r12, r9, r5
        asr r5, r5, #31
        and r5, r5, #0x40000000
        adds r8, r8, r5
        adc r12, r12, #0                @ z step
        lsl r12, r12, #2
        orr r12, r12, r8, lsr #30       @ zh
        bic r8, r8, #0xC0000000         @ zl
        vmov d14, r8, r12
        lsl r4, r4, #9
        vdup.32 q10, r4
        vmla.i32 q10, q6, d14[1]
        lsl r12, r12, #2
        vdup.32 q11, r12
        b 2f
1:      vmov.i32 q10, #0
        vmov.i32 q11, #0
        vmov.i32 d14, #0
2:
        @ x: the step in 14.18 (about dx / dy, truncated towards zero).
        ldrh r4, [r1, #4]
        ldrh r5, [r3, #4]
        subs r5, r5, r4                 @ dx
        moveq r8, #0x8000
        movne r8, #0
        vdup.16 d31, r8
        smull r8, r12, r9, r5
        movw r1, #4095
        and r1, r1, r5, asr #31
        adds r8, r8, r1
        adc r12, r12, #0
        lsr r8, r8, #12
        orr r8, r8, r12, lsl #20        @ x step
        asr r12, r8, #18                @ xh
        lsl r8, r8, #14
        lsr r8, r8, #2                  @ xl << 12
        vmov d15, r8, r12
        vdup.32 q8, r4
        vmla.i32 q8, q6, d15[1]
        lsl r12, r12, #2
        vdup.32 q9, r12

        vcvt.f32.u32 q6, q6
        add r10, r0, r2, lsl #2         @ w of the first slot
        add r11, r10, #192              @ z of the first slot
        add r12, r0, #384
        add r12, r12, r2, lsl #1        @ u of the first slot
        mov r3, #96
        sub r4, r3, #568                @ from x back to the next step's u

.Lstep\@:
        vmul.f32 q0, q6, d4[0]          @ t wa
        vmul.f32 q1, q6, d4[1]          @ t (wa - wb)
        vfma.f32 q1, q4, q5             @ + wb dy, one rounding
        vdiv.f32 s0, s0, s4
        vdiv.f32 s1, s1, s5
        vdiv.f32 s2, s2, s6
        vdiv.f32 s3, s3, s7
        vcvt.s32.f32 q0, q0, #15
        vqmovn.s32 d7, q0
        vqshlu.s16 d7, d7, #0           @ f, 0-32767
        vcvt.s32.f32 q1, q6, #1         @ 2t

        vqdmulh.s32 q0, q1, d15[0]
        vadd.i32 q0, q0, q8
        vadd.i32 q8, q8, q9
        vqmovn.s32 d0, q0
        vqshlu.s16 d0, d0, #0
        vorr d27, d0, d31               @ x

        vqdmulh.s32 q0, q1, d14[0]
        vadd.i32 q0, q0, q10
        vadd.i32 q10, q10, q11
        vst1.32 {d0-d1}, [r11]!         @ z

        vshll.u16 q0, d7, #16
        vqdmulh.s32 q0, q0, d5[1]
        vadd.i32 q0, q0, q12
        vst1.32 {d0-d1}, [r10]!         @ w

        vdup.32 q0, d26[0]
        vdup.32 q1, d26[1]
        vmlal.s16 q0, d7, d5[0]
        vmlal.s16 q1, d7, d5[1]
        vshrn.i32 d0, q0, #15
        vshrn.i32 d1, q1, #15
        vst1.16 {d0}, [r12], r3         @ u
        vst1.16 {d1}, [r12], r3         @ v

        vqdmulh.s16 d0, d7, d6[0]
        vqdmulh.s16 d1, d7, d6[1]
        vqdmulh.s16 d2, d7, d6[2]
        vadd.i16 q0, q0, q14
        vadd.i16 d2, d2, d30
        vst1.16 {d0}, [r12], r3         @ r
        vst1.16 {d1}, [r12], r3         @ g
        vst1.16 {d2}, [r12], r3         @ b
        vst1.16 {d27}, [r12], r4        @ x

        vmov.f32 q0, #4.0
        vadd.f32 q6, q6, q0
        subs lr, lr, #4
        bgt .Lstep\@
.endm

        .global video_3d_edge_walk_segment_neon
        .type video_3d_edge_walk_segment_neon, %function
video_3d_edge_walk_segment_neon:
        push {r4-r11, lr}
        vpush {d8-d15}
        mov r12, r3
        mov r3, r2
        ldm r12, {r2, r6, r7, r10, r11, lr}
        walk_segment_body
        vpop {d8-d15}
        pop {r4-r11, pc}
        .size video_3d_edge_walk_segment_neon, .-video_3d_edge_walk_segment_neon

@ s32 render_polygon_walk_chain(span_table_side_struct *side,
@     const edge_outline_struct &outline, s32 direction, u32 first, u32 end,
@     bool interpolate_z)
@ The segments of one chain over walk lines [first, end) as
@ edge_for_each_segment walks them, with its result: the slots covered
@ one after another from slot 0, or -1.
@ Between segments: r1 the outline at vertex ia (its y 36 bytes on), r3
@ the direction in bytes, r4 first, r5 end, r6 interpolate z, r7 the
@ table, r8 segments left, r9 covered; kept at [sp] across a segment.
        .global _Z25render_polygon_walk_chainP22span_table_side_structRK19edge_outline_structijjb
        .type _Z25render_polygon_walk_chainP22span_table_side_structRK19edge_outline_structijjb, %function
_Z25render_polygon_walk_chainP22span_table_side_structRK19edge_outline_structijjb:
        push {r4-r11, lr}
        vpush {d8-d15}
        sub sp, sp, #32
        ldr r5, [sp, #132]              @ end
        ldrb r6, [sp, #136]             @ interpolate z
        ldr r7, .Lreciprocal_table
.Lreciprocal_table_base:
        add r7, pc, r7
        mov r4, r3                      @ first
        lsls r3, r2, #2                 @ direction in bytes
        ldr r8, [r1, #72]               @ vertex count
        addmi r1, r1, r8, lsl #2        @ backwards from the repeated top
        mov r9, #0
        cmp r8, #0
        beq 9f
3:      ldr r10, [r1, #36]              @ ya
        cmp r10, r5
        bhs 9f
        add r12, r1, r3
        ldr r11, [r12, #36]             @ yb
        cmp r11, r5
        movlo lr, r11
        movhs lr, r5                    @ min(yb, end)
        cmp r10, r4
        movhi r2, r10
        movls r2, r4                    @ max(ya, first)
        subs lr, lr, r2                 @ lines of the segment walked
        ble 4f
        sub r11, r11, r10               @ dy
        sub r10, r2, r10                @ t0
        sub r2, r2, r4                  @ slot0
        cmp r9, r2
        addeq r9, r9, lr
        mvnne r9, #0
        stm sp, {r1, r3-r9}
        ldr r3, [r12]                   @ b
        ldr r1, [r1]                    @ a
        walk_segment_body
        ldm sp, {r1, r3-r9}
4:      add r1, r1, r3
        subs r8, r8, #1
        bne 3b
9:      mov r0, r9
        add sp, sp, #32
        vpop {d8-d15}
        pop {r4-r11, pc}
        .align 2
.Lreciprocal_table:
        .word reciprocal_table - (.Lreciprocal_table_base + 8)
        .size _Z25render_polygon_walk_chainP22span_table_side_structRK19edge_outline_structijjb, .-_Z25render_polygon_walk_chainP22span_table_side_structRK19edge_outline_structijjb

        .section .note.GNU-stack,"",%progbits
