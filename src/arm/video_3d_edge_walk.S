@ The edge walker's chain and segment kernels. A segment: lines t0 to
@ t0 + count - 1 of one edge segment into one side of the span table, four
@ lines a step, with every value the step needs held in NEON registers for
@ the whole segment (the compiler's form kept most of them on the stack
@ between steps). The plain
@ twin in video_3d_edge.cpp is its oracle; the arithmetic is the twin's:
@   f  = t wa / fma(wb, dy, t (wa - wb)), one VFP division per lane,
@        2^15 f truncated and held to 0-32767 (NaN gives 0)
@   w  = wa + ((wb - wa) f >> 15), as the doubling high half of
@        (f << 16) (wb - wa), never saturated (f << 16 < 2^31)
@   u, v  = ((a << 15) + bias + d f) >> 15, the sum within 32 bits
@   r, g, b = 8 c6a + 7 + doubling high half of 8 (c6b - c6a) f
@   x  = (x << 18) + t x_step >> 18 held to 0-0x7FFF, flag 0x8000 when
@        the segment is vertical; z = (z << 39) + t z_step >> 30; both
@        positions 64-bit, advanced by four steps at a time.
@ Writes up to 3 slots past the segment's last.
@
@ void video_3d_edge_walk_segment_neon(span_table_side_struct *side,
@     const geometry_vertex_struct *a, const geometry_vertex_struct *b,
@     const edge_walk_segment_args_struct *args)
@ args: dy, t0, slot0, count, interpolate_z, reciprocal_table.
@
@ Registers through the steps:
@   q4 wb, q5 dy, q6 t (float), q7 w of a, d4 {wa, wa - wb},
@   d5 {u difference, v difference | wb - wa}, d6 colour differences x 8,
@   d7 the step's f, q8/q9 x positions, q10 four x steps,
@   q11/q12 z positions, q13 four z steps, q14 r and g bases, d30 b base,
@   d31 the vertical flag; [sp + 32] the u and v bases as four lanes each;
@   r10 w, r11 z, r12 the 16-bit planes (u, v, r, g, b, x, 96 bytes apart),
@   r7 lines left.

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


@ One segment: r0 side, r1 a, r2 b, r4 dy, r5 t0, r6 slot0, r7 count,
@ r8 interpolate z, r9 the reciprocal table; [sp + 32] 32 bytes of room.
@ Changes r1-r12, lr and q0-q15.
.macro walk_segment_body
        ldr r9, [r9, r4, lsl #2]        @ reciprocal of dy

        @ The weight's terms.
        ldr r10, [r1]                   @ w of a
        ldr r11, [r2]                   @ w of b
        vmov d4, r10, r11
        vcvt.f32.u32 d4, d4             @ {wa, wb}
        vdup.32 q4, d4[1]
        vsub.f32 s9, s8, s9             @ d4 = {wa, wa - wb}
        vdup.32 q7, r10
        sub r11, r11, r10               @ wb - wa
        vdup.32 q5, r4
        vcvt.f32.u32 q5, q5
        adrl r3, .Llane_offsets
        vld1.32 {d0-d1}, [r3]!          @ r3 moves on to the component shifts
        vdup.32 q6, r5
        vadd.i32 q6, q6, q0             @ t of the four lanes (integer)

        @ u and v: differences as 16 bits, bases with the rounding bias of
        @ a rising coordinate.
        ldr r4, [r1, #12]
        ldr r5, [r2, #12]
        vmov d0, r4, r5                 @ {ua, va, ub, vb}
        vrev64.32 d1, d0
        vsub.i16 d1, d1, d0             @ {ub - ua, vb - va, ...}
        vmov d5, d1
        vmov.32 d5[1], r11              @ wb - wa beside them
        vcgt.s16 d2, d1, #0
        vmov.i16 d3, #0x800
        vand d2, d2, d3
        vshll.s16 q0, d0, #15
        vaddw.s16 q0, q0, d2
        vdup.32 q1, d0[1]
        vdup.32 q0, d0[0]
        add lr, sp, #32
        vst1.32 {d0-d3}, [lr]

        @ Colours: 5-bit components widened to 6 bits (c << 1, plus one
        @ unless 0), bases 8 c6a + 7, differences 8 (c6b - c6a).
        ldrh r4, [r1, #10]
        ldrh r5, [r2, #10]
        vdup.16 d0, r4
        vdup.16 d1, r5
        vld1.16 {d2-d3}, [r3]
        vshl.u16 q0, q0, q1
        vmov.i16 q1, #31
        vand q0, q0, q1
        vtst.16 q1, q0, q0
        vshl.i16 q0, q0, #1
        vsub.i16 q0, q0, q1
        vsub.i16 d6, d1, d0
        vshl.i16 d6, d6, #3
        vshl.i16 d0, d0, #3
        vmov.i16 d1, #7
        vadd.i16 d0, d0, d1
        vdup.16 d28, d0[0]
        vdup.16 d29, d0[1]
        vdup.16 d30, d0[2]

        @ x: the step in 14.18 (about dx / dy, truncated towards zero).
        ldrh r4, [r1, #4]
        ldrh r5, [r2, #4]
        subs r5, r5, r4                 @ dx
        moveq r3, #0x8000
        movne r3, #0
        vdup.16 d31, r3
        smull r10, lr, r9, r5
        movw r3, #4095
        and r3, r3, r5, asr #31
        adds r10, r10, r3
        adc lr, lr, #0
        lsr r10, r10, #12
        orr r10, r10, lr, lsl #20       @ x step
        vdup.32 d0, r4
        vshll.u32 q8, d0, #18
        vmov q9, q8
        vdup.32 d2, r10
        vmlal.s32 q8, d12, d2[0]
        vmlal.s32 q9, d13, d2[0]
        vmovl.s32 q10, d2
        vshl.i64 q10, q10, #2

        @ z: the step in 2^-30 units of the 24-bit depth; 0 throughout
        @ without z interpolation.
        cmp r8, #0
        beq 1f
        ldrh r4, [r1, #8]
        ldrh r5, [r2, #8]
        sub r5, r5, r4
        lsl r5, r5, #9                  @ dz
        smull r1, r2, r9, r5
        mov r3, r5, asr #31
        and r3, r3, #0x40000000
        adds r1, r1, r3
        adc r2, r2, #0                  @ z step
        lsl r4, r4, #7
        vdup.32 d0, r4
        vshll.u32 q11, d0, #32          @ z << 39
        vmov q12, q11
        vmov d2, r1, r2
        vshl.i64 d26, d2, #2
        vmov d27, d26
        vmlal.u32 q11, d12, d2[0]
        vmlal.u32 q12, d13, d2[0]
        vmul.i32 q0, q6, d2[1]
        vshll.u32 q1, d0, #32
        vadd.i64 q11, q11, q1
        vshll.u32 q1, d1, #32
        vadd.i64 q12, q12, q1
        b 2f
1:      vmov.i32 q11, #0
        vmov.i32 q12, #0
        vmov.i32 q13, #0
2:
        vcvt.f32.u32 q6, q6

        add r10, r0, r6, lsl #2         @ w of the first slot
        add r11, r10, #192              @ z of the first slot
        add r12, r0, #384
        add r12, r12, r6, lsl #1        @ u of the first slot
        add r8, sp, #32                 @ the u and v bases
        mov r3, #96
        sub lr, r3, #568                @ from x back to the next step's u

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

        vshll.u16 q0, d7, #16
        vqdmulh.s32 q0, q0, d5[1]
        vadd.i32 q0, q0, q7
        vst1.32 {d0-d1}, [r10]!         @ w

        vshrn.i64 d0, q11, #30
        vshrn.i64 d1, q12, #30
        vadd.i64 q11, q11, q13
        vadd.i64 q12, q12, q13
        vst1.32 {d0-d1}, [r11]!         @ z

        vld1.32 {d0-d3}, [r8]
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

        vqshrn.s64 d0, q8, #18
        vqshrn.s64 d1, q9, #18
        vadd.i64 q8, q8, q10
        vadd.i64 q9, q9, q10
        vqmovn.s32 d0, q0
        vqshlu.s16 d0, d0, #0
        vorr d0, d0, d31
        vst1.16 {d0}, [r12], lr         @ x

        vmov.f32 q0, #4.0
        vadd.f32 q6, q6, q0
        subs r7, r7, #4
        bgt .Lstep\@
.endm


        .global video_3d_edge_walk_segment_neon
        .type video_3d_edge_walk_segment_neon, %function
video_3d_edge_walk_segment_neon:
        push {r4-r11, lr}
        vpush {d8-d15}
        sub sp, sp, #64
        ldm r3, {r4-r9}                 @ dy, t0, slot0, count, z, table
        walk_segment_body
        add sp, sp, #64
        vpop {d8-d15}
        pop {r4-r11, pc}
        .size video_3d_edge_walk_segment_neon, .-video_3d_edge_walk_segment_neon

@ s32 video_3d_edge_walk_chain_neon(span_table_side_struct *side,
@     const edge_outline_struct *outline, const edge_walk_chain_args_struct *args)
@ args: direction, first, end, interpolate_z, reciprocal_table. The
@ segments of one chain over walk lines [first, end) as
@ edge_for_each_segment walks them, with its result: the slots covered
@ one after another from slot 0, or -1.
@ Between segments: r1 the outline at vertex ia (its y 36 bytes on), r3
@ the direction in bytes, r4 first, r5 end, r6 interpolate z, r7 the
@ table, r8 segments left, r9 covered; kept at [sp] across a segment.
        .global video_3d_edge_walk_chain_neon
        .type video_3d_edge_walk_chain_neon, %function
video_3d_edge_walk_chain_neon:
        push {r4-r11, lr}
        vpush {d8-d15}
        sub sp, sp, #64
        ldm r2, {r3-r7}                 @ direction, first, end, z, table
        ldr r8, [r1, #72]               @ vertex count
        mov r9, #0
        cmp r3, #0
        lsl r3, r3, #2
        addle r1, r1, r8, lsl #2        @ backwards from the repeated top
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
        sub r2, r2, r4                  @ slot0
        cmp r9, r2
        addeq r9, r9, lr
        mvnne r9, #0
        stm sp, {r1, r3-r9}
        add r5, r2, r4
        sub r5, r5, r10                 @ t0
        mov r8, r6
        mov r9, r7
        mov r6, r2
        mov r7, lr
        sub r4, r11, r10                @ dy
        ldr r2, [r12]                   @ b
        ldr r1, [r1]                    @ a
        walk_segment_body
        ldm sp, {r1, r3-r9}
4:      add r1, r1, r3
        subs r8, r8, #1
        bne 3b
9:      mov r0, r9
        add sp, sp, #64
        vpop {d8-d15}
        pop {r4-r11, pc}
        .size video_3d_edge_walk_chain_neon, .-video_3d_edge_walk_chain_neon

        .section .note.GNU-stack,"",%progbits
