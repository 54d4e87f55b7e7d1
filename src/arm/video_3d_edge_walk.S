@ The edge walker's chain and segment kernels. A segment: lines t0 to
@ t0 + count - 1 of one edge segment into one side of the span table, four
@ lines a step, with every value the step needs held in NEON registers for
@ the whole segment (the compiler's form kept most of them on the stack
@ between steps). The plain twin in video_3d_edge.cpp is its oracle; the
@ arithmetic is the twin's:
@   f  = t wa / fma(wb, dy, t (wa - wb)), one VFP division per lane,
@        2^15 f truncated and held to 0-32767 (NaN gives 0): 2^31 f
@        truncated (saturating at 2^31 - 1, NaN 0), its high half held
@        to 0-65535, one conversion and one narrowing
@   w  = wa + ((wb - wa) f >> 15), as the doubling high half of
@        (f << 16) (wb - wa), never saturated (f << 16 < 2^31)
@   u, v  = ((a << 15) + bias + d f) >> 15, the sum within 32 bits:
@        the high half of 2 f d + (a << 16) + 2 bias
@   r, g, b = 8 c6a + 7 + doubling high half of 8 (c6b - c6a) f
@   x  = (x << 18) + t x_step + o >> 18 held to 0-0x7FFF, flag 0x8000
@        when the segment is vertical, formed as x + oh + t xh +
@        (t xl + ol >> 18) from the step's high 14 and low 18 bits and
@        o's (oh = o >> 18, ol = o & 0x3FFFF): 32-bit lanes, exact.
@        o is 0 unless the chain's ends are placed (a full-size polygon's
@        left or right end, as the chain's constants say): then each line
@        takes the edge's pixel on the line instead of its position at
@        the top of the line, a shallow segment (|dx| > dy) steps as the
@        console's x-major edges do unless the constants keep the exact
@        slope (x_step = (reciprocal >> 12) dx: the product with the
@        reciprocal's low 12 bits cleared in x's lane), and o is
@          a shallow segment (|dx| > dy): 2^17, plus the step at the
@            line's foot (a falling left end, a rising right end);
@          a steep one: 2^18 at a right end (its own pixel), less 2^-18
@            when it falls;
@          a vertical one: 0;
@        and a right end's x is flagged as vertical, so that span set-up
@        does not widen it again.
@   z  = (z << 39) + t z_step >> 30 (low 32 bits), formed the same way
@        as (z << 9) + t zh + (t zl >> 30) from the step's bits above and
@        below bit 30
@   t xl + ol is held in its own lanes, t zl >> 30 is the doubling high
@   half of 2t and zl; x + oh + t xh, t xl + ol and (z << 9) + t zh are
@   advanced by four steps at a time.
@ Writes up to 3 slots past the segment's last.
@
@ void video_3d_edge_walk_segment_neon(span_table_side_struct *side,
@     const geometry_vertex_struct *a, const geometry_vertex_struct *b,
@     const edge_walk_segment_args_struct *args)
@ args: slot0, interpolate_z, reciprocal_table, t0, dy, count.
@
@ Registers through the steps:
@   q4 wb, q5 dy, q6 t (float), d4 {xh, zh},
@   d5 {wa - wb (float), u difference, v difference (16-bit)}, d6 {-,
@   colour differences x 8}, d7 the step's f, d14 {wb - wa, wa (float)},
@   d15 {xl, zl}, q8 x + oh + t xh, q9 and q11 the u and v bases
@   (doubled), q10 (z << 9) + t zh, q12 w of a, q13 t xl + ol, q14 r and
@   g bases, d30 b
@   base, d31 the step's x under the vertical flag (bit 15); r10 w, r11
@   z, r12 the 16-bit planes (u, v, r, g, b, x, 96 bytes apart), r2 and
@   r3 their strides, lr lines left. The positions and t advance only
@   when another step follows (most segments have one).
@
@ A segment's constants come from its two vertexes loaded whole, 16 bytes
@ each: the 16-bit fields' differences in one subtraction, x and depth as
@ the two lanes of one vector (their steps by one 32 x 32 -> 64-bit
@ multiply by the reciprocal), so that the set-up is mostly NEON
@ instructions on several fields at once. Depth or none is chosen once a
@ chain by the constants the segments read: their lane 0 factor makes z
@ << 9 of both vertexes, or 0 (all the depth steps are then 0, as the
@ twin's values are).

        .syntax unified
        .arm
        .fpu neon-vfpv4
        .text
        .align 4

@ Lane offsets of the four lines of a step; the factor that makes z << 9
@ (lane 0; 0 without depth) and the factors that bring the three 5-bit
@ colour components of a vertex (lanes 1-3; two vertexes) to bits 11-15;
@ x's step high part sign-extended from 14 bits (two shift pairs: x lane
@ only); the rounding of a falling x or depth; the low parts' masks; the
@ 16-bit planes' strides; for the placement (lane 0): the masks of a right
@ end and of a chain whose ends are placed, 2^17, 2^18 at a right end, the
@ low 18 bits, x's lane, and the reciprocal's bits a shallow segment's
@ short step leaves out (0 where it keeps the exact slope). One set with
@ depth, one without, 128 bytes apart, chosen once a call
@ (select_constants); the same two for a placed left end 256 bytes on and
@ for a placed right end 512 bytes on, both with the short step; with the
@ exact slope, the same 512 bytes further.
.macro setup_constants depth, right, placed, short
        .word 0, 1, 2, 3
        .short \depth, 1 << 11, 1 << 6, 1 << 1, \depth, 1 << 11, 1 << 6, 1 << 1
        .word 18, 0
        .word -18, 0
        .word 4095, 0x40000000
        .word 0x3FFFF000, 0x3FFFFFFF
        .word 96, 96 - 568
        .word \right, 0
        .word \placed, 0
        .word 1 << 17, 0
        .word (1 << 18) & \right, 0
        .word 0x3FFFF, 0
        .word -1, 0
        .word \short, 0
.endm
@ One segment: r0 side, r12 a, r3 b, r2 slot0, r6 the constants (with
@ or without depth), r7 the reciprocal table, r10 t0, r11 dy, lr count.
@ Changes r2, r3, r10-r12, lr and q0-q15 only, so that a chain keeps its
@ registers across its segments. With records (the both-chains walk of
@ chains placed with the exact slope, an anti-aliased polygon's), it also
@ writes the segment's record, SPAN_EDGE_RECORDS_OFFSET bytes past its
@ side, at slot0: x at the top of line t0 ((x << 18) + t0 step, 32 bits),
@ the step, the step again where shallow or 0, the count.
.macro walk_segment_body records=0
        vld1.32 {d0-d1}, [r12]          @ a: {w, x y}, {z colour, u v}
        vld1.32 {d2-d3}, [r3]           @ b
        vldmia r6, {d16-d23}            @ lane offsets, depth factor, shifts, ...
        add r3, r7, r11, lsl #2
        vld1.32 {d15[]}, [r3]           @ reciprocal of dy
        vdup.32 q6, r10
        vadd.i32 q6, q6, q8             @ t of the four lanes (integer)
        vdup.32 q5, r11                 @ dy (integer until S is taken)

        @ x and depth as two lanes: positions {xa, za << 9} (d5) and
        @ differences {dx, dz << 9} (d25); depth 0 throughout without z
        @ interpolation (factor 0).
        vmull.u16 q8, d1, d18           @ d16 {za << 9, -}
        vmull.u16 q2, d3, d18           @ d4 {zb << 9, -}
        vsub.i32 d4, d4, d16
        vsubl.u16 q12, d2, d0           @ d25 {dx, -}
        vtrn.32 d25, d4                 @ d25 {dx, dz << 9}
        vmovl.u16 q2, d0                @ d5 {xa, -}
        vtrn.32 d5, d16                 @ d5 {xa, za << 9}

        @ Colours: the colour times each lane's factor, then the 5-bit
        @ components c clean in lanes 1-3 (16 c + 15 unless 0 is 8 c6 + 7
        @ with c6 the 6-bit widening (c << 1, plus one unless 0) once 7 is
        @ or-ed in; bases 8 c6a + 7, differences 8 (c6b - c6a).
        vmul.i16 d26, d18, d1[1]
        vmul.i16 d27, d19, d3[1]
        vshr.u16 q13, q13, #11
        vtst.16 q9, q13, q13
        vsli.16 q9, q13, #4             @ 16 c + 15, or 0
        vorr.i16 q9, #7
        vsub.i16 d6, d19, d18
        vdup.16 d28, d18[1]
        vdup.16 d29, d18[2]
        vdup.16 d30, d18[3]

        @ S (shallow), kept in d26 for the offset below. A placed shallow
        @ segment's short step: the reciprocal's low 12 bits cleared in x's
        @ lane, so that the product is (reciprocal >> 12) dx << 12 (a
        @ falling one's rounding then changes nothing).
        vabs.s32 d27, d25
        vcgt.u32 d26, d27, d10          @ S {x, -}
        vcvt.f32.u32 q5, q5             @ dy
        vldr d27, [r6, #120]            @ {the short step's mask, 0}
        vand d27, d27, d26
        vbic d15, d15, d27

        @ The steps: x in 14.18 (about dx / dy, truncated towards zero)
        @ and depth in 2^-30 units, split at bit 30 of the products.
        vmull.s32 q8, d25, d15
        vshr.s32 d24, d25, #31
        vand d24, d24, d22
        vaddw.u32 q8, q8, d24
        vshrn.i64 d22, q8, #12          @ the x step (lane 0)
        vshrn.i64 d4, q8, #30
        vmovn.i64 d15, q8
        vand d15, d15, d23              @ {xl << 12, zl}
        vshl.u32 d4, d4, d20
        vshl.s32 d4, d4, d21            @ {xh, zh}
        .if \records
        @ The record, while x of vertex a (d5), the step (bits 12-43 of
        @ the product, d22) and S (d26) are at hand: x at the top of line
        @ t0, (x << 18) + t0 step (32 bits, as ((x + t xh) << 18) + t xl
        @ is), the step, the step where shallow, the count. The caller
        @ expands this only for placed sets with the exact slope.
        vshl.i32 d18, d5, #18
        vmla.i32 d18, d22, d12[0]       @ x at the top of line t0
        vand d19, d26, d22
        vmov.32 d19[1], lr              @ {step where shallow, count}
        add r3, r0, r2, lsl #4
        add r3, r3, #2112               @ SPAN_EDGE_RECORDS_OFFSET
        vst1.32 {d18[0]}, [r3]!
        vst1.32 {d22[0]}, [r3]!
        vst1.32 {d19}, [r3]
        .endif

        @ o of a chain whose ends are placed (0 otherwise), from the
        @ masks S (shallow, d26), F (falling), V (vertical), R (a right
        @ end) and P (placed): S ? 2^17 + ((F ^ R) & step)
        @ : ~V & ((R & 2^18) + F), under P. oh goes into x's base, ol and
        @ xl (for the low position lanes, set below) into d24[0] and d15[0].
        add r3, r6, #72
        vldmia r3, {d16-d21}            @ R, P, 2^17, R & 2^18, 0x3FFFF, {-1, 0}
        vclt.s32 d27, d25, #0           @ F
        veor d7, d27, d16               @ at the line's foot
        vand d7, d7, d22
        vadd.i32 d7, d7, d18            @ a shallow segment's o
        vadd.i32 d19, d19, d27          @ a steep segment's
        vceq.i32 d23, d25, #0           @ V {x, z}
        vbic d19, d19, d23
        vbsl d26, d7, d19
        vand d26, d26, d17              @ o
        vorr d23, d23, d16
        vdup.16 d31, d23[0]             @ vertical or a right end: bit 15 (the x inserted below)
        vshr.s32 d7, d26, #18
        vadd.i32 d5, d5, d7             @ {xa + oh, za << 9}
        vand d24, d26, d20              @ ol
        vand d22, d22, d20
        vbit d15, d22, d21              @ {xl, zl}
        vdup.32 q8, d5[0]
        vmla.i32 q8, q6, d4[0]          @ x + t xh
        vdup.32 q10, d5[1]
        vmla.i32 q10, q6, d4[1]         @ (z << 9) + t zh

        @ u and v: differences as 16 bits; bases doubled, (a << 16) plus
        @ twice the rounding bias of a rising coordinate, for the high half
        @ of their sum with 2 f d.
        vsub.i16 d5, d3, d1             @ {-, -, ub - ua, vb - va}
        vshll.i16 q13, d1, #16          @ d27 {ua << 16, va << 16}
        vcgt.s16 d7, d5, #0
        vshll.s16 q9, d7, #12           @ d19: -0x1000 where rising
        vsub.i32 d27, d27, d19
        vdup.32 q9, d27[0]
        vdup.32 q11, d27[1]

        vdup.32 q13, d24[0]
        vmla.i32 q13, q6, d15[0]        @ t xl + ol

        @ The weight's terms.
        vdup.32 q12, d0[0]              @ w of a
        vsub.i32 d14, d2, d0            @ {wb - wa, -}
        vdup.32 q4, d2[0]
        vcvt.f32.u32 q4, q4             @ wb
        vcvt.f32.u32 s29, s0            @ d14 {wb - wa, wa}
        vsub.f32 s10, s29, s16          @ d5 {wa - wb, u v differences}
        vcvt.f32.u32 q6, q6

        add r10, r0, r2, lsl #2         @ w of the first slot
        add r11, r10, #192              @ z of the first slot
        add r12, r0, #384
        add r12, r12, r2, lsl #1        @ u of the first slot
        ldrd r2, r3, [r6, #64]          @ 96; from x back to the next u

.Lstep\@:
        vmul.f32 q0, q6, d14[1]         @ t wa
        vmul.f32 q1, q6, d5[0]          @ t (wa - wb)
        vfma.f32 q1, q4, q5             @ + wb dy, one rounding
        vdiv.f32 s0, s0, s4
        vdiv.f32 s1, s1, s5
        vdiv.f32 s2, s2, s6
        vdiv.f32 s3, s3, s7
        vcvt.s32.f32 q0, q0, #31
        vqshrun.s32 d7, q0, #16         @ f, 0-32767
        vcvt.s32.f32 q1, q6, #1         @ 2t

        vshr.u32 q0, q13, #18
        vadd.i32 q0, q0, q8
        vqmovn.s32 d0, q0
        vqshlu.s16 d0, d0, #1           @ 2x, x held to 0-0x7FFF
        vsri.16 d31, d0, #1             @ x

        vqdmulh.s32 q0, q1, d15[1]
        vadd.i32 q0, q0, q10
        vst1.32 {d0-d1}, [r11]!         @ z

        vshll.u16 q0, d7, #16
        vqdmulh.s32 q0, q0, d14[0]
        vadd.i32 q0, q0, q12
        vst1.32 {d0-d1}, [r10]!         @ w

        vqdmull.s16 q0, d7, d5[2]       @ 2 f d, never saturated (f >= 0)
        vqdmull.s16 q1, d7, d5[3]
        vaddhn.i32 d0, q0, q9
        vaddhn.i32 d1, q1, q11
        vst1.16 {d0}, [r12], r2         @ u
        vst1.16 {d1}, [r12], r2         @ v

        vqdmulh.s16 d0, d7, d6[1]
        vqdmulh.s16 d1, d7, d6[2]
        vqdmulh.s16 d2, d7, d6[3]
        vadd.i16 q0, q0, q14
        vadd.i16 d2, d2, d30
        vst1.16 {d0}, [r12], r2         @ r
        vst1.16 {d1}, [r12], r2         @ g
        vst1.16 {d2}, [r12], r2         @ b
        vst1.16 {d31}, [r12], r3        @ x

        subs lr, lr, #4
        ble .Ldone\@
        vmov.i32 q0, #4                 @ the next four lines
        vmla.i32 q8, q0, d4[0]
        vmla.i32 q13, q0, d15[0]
        vmla.i32 q10, q0, d4[1]
        vmov.f32 q0, #4.0
        vadd.f32 q6, q6, q0
        b .Lstep\@
.Ldone\@:
.endm

@ r6: interpolate z in, the segments' constants out.
.macro select_constants
        cmp r6, #0
        adrl r6, .Lsetup_constants
        addeq r6, r6, #128
.endm

        .global video_3d_edge_walk_segment_neon
        .type video_3d_edge_walk_segment_neon, %function
video_3d_edge_walk_segment_neon:
        push {r4-r11, lr}
        vpush {d8-d15}
        mov r12, r1
        mov r1, r3
        mov r3, r2
        ldm r1, {r2, r6, r7, r10, r11, lr}
        select_constants
        walk_segment_body
        vpop {d8-d15}
        pop {r4-r11, pc}
        .size video_3d_edge_walk_segment_neon, .-video_3d_edge_walk_segment_neon

        .align 4
.Lsetup_constants:
        setup_constants 512, 0, 0, 0
        setup_constants 0, 0, 0, 0
        setup_constants 512, 0, -1, 0xFFF
        setup_constants 0, 0, -1, 0xFFF
        setup_constants 512, -1, -1, 0xFFF
        setup_constants 0, -1, -1, 0xFFF
        setup_constants 512, 0, -1, 0
        setup_constants 0, 0, -1, 0
        setup_constants 512, -1, -1, 0
        setup_constants 0, -1, -1, 0

@ One chain's segments over walk lines [first, end) as
@ edge_for_each_segment walks them, written out where it is used (a call
@ and return a chain cost more than the direction as an immediate saves):
@ r0 the side, r1 the outline's y (44 bytes on), r4 first, r5 end, r6 the
@ segments' constants, r7 the reciprocal table; the direction in bytes is
@ `step` (#4, #-4, or r3 when only known at run time: `backwards` 0, 1 or
@ 2). An outline without vertexes goes to `empty` (none: the caller knows
@ it has some). Leaves in r9 the slots covered one after another from slot 0, or
@ -1; keeps r0 and r4-r7. The run-time direction is kept at sp across a
@ segment. Between segments: r1 the y of vertex ia (its vertex 44 bytes
@ before), r8 segments left, r9 covered; reading yb moves r1 on to vertex
@ ib.
.macro walk_chain step, backwards, empty, records=0
        ldr r8, [r1, #44]               @ vertex count
        .if \backwards == 1
        add r1, r1, r8, lsl #2          @ backwards from the repeated top
        .elseif \backwards == 2
        cmp r3, #0
        addlt r1, r1, r8, lsl #2
        .endif
        mov r9, #0
        .ifnb \empty
        cmp r8, #0
        beq \empty
        .endif
3:      ldr r10, [r1]                   @ ya
        cmp r10, r5
        bhs 9f
        ldr r12, [r1, #-44]             @ a
        ldr r11, [r1, \step]!           @ yb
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
        .if \backwards == 2
        str r3, [sp]
        .endif
        ldr r3, [r1, #-44]              @ b
        walk_segment_body \records
        .if \backwards == 2
        ldr r3, [sp]
        .endif
4:      subs r8, r8, #1
        bne 3b
9:
.endm

@ s32 render_polygon_walk_chain(span_table_side_struct *side,
@     const edge_outline_struct &outline, s32 direction, u32 first, u32 end,
@     bool interpolate_z)
@ One chain, with edge_for_each_segment's result.
        .global _Z25render_polygon_walk_chainP22span_table_side_structRK19edge_outline_structijjb
        .type _Z25render_polygon_walk_chainP22span_table_side_structRK19edge_outline_structijjb, %function
_Z25render_polygon_walk_chainP22span_table_side_structRK19edge_outline_structijjb:
        push {r4-r11, lr}
        vpush {d8-d15}
        sub sp, sp, #40
        ldr r5, [sp, #140]              @ end
        ldrb r6, [sp, #144]             @ interpolate z
        select_constants
        ldr r7, .Lreciprocal_table
.Lreciprocal_table_base:
        add r7, pc, r7
        mov r4, r3                      @ first
        lsl r3, r2, #2                  @ direction in bytes
        add r1, r1, #44                 @ the outline's y
        walk_chain r3, 2, 9f
        mov r0, r9
        add sp, sp, #40
        vpop {d8-d15}
        pop {r4-r11, pc}
        .align 2
.Lreciprocal_table:
        .word reciprocal_table - (.Lreciprocal_table_base + 8)
        .size _Z25render_polygon_walk_chainP22span_table_side_structRK19edge_outline_structijjb, .-_Z25render_polygon_walk_chainP22span_table_side_structRK19edge_outline_structijjb

@ Chain 0 forwards into side 0, then chain 1 backwards into side 1 (r0
@ the table), with or without records; leaves the result in r0.
.macro walk_both_chains records
        walk_chain #4, 0, .Lchains_no_vertexes, \records
        sub r10, r5, r4
        subs r9, r9, r10
        movne r9, #1
        str r9, [sp, #44]
        ldr r1, [sp, #40]
        ldr r6, [sp, #36]
        add r0, r0, #960                @ side 1
        walk_chain #-4, 1, , \records
        sub r10, r5, r4
        cmp r9, r10
        ldr r0, [sp, #44]
        orrne r0, r0, #2
.endm

@ u32 render_polygon_walk_chains(span_table_struct *table,
@     const edge_outline_struct &outline, u32 first, u32 end,
@     bool interpolate_z, s32 placed_left_chain, bool exact_slopes)
@ Both chains of a polygon in one call: side 0 in outline order, side 1
@ backwards; bit s of the result set when chain s did not cover walk
@ lines [first, end) one segment after another. placed_left_chain 1 or -1:
@ chain 0 or chain 1 is the left end, the other the right end, both
@ placed, shallow segments with the short step unless exact_slopes; 0:
@ the walk's x.
        .global _Z26render_polygon_walk_chainsP17span_table_structRK19edge_outline_structjjbib
        .type _Z26render_polygon_walk_chainsP17span_table_structRK19edge_outline_structjjbib, %function
_Z26render_polygon_walk_chainsP17span_table_structRK19edge_outline_structjjbib:
        push {r4-r11, lr}
        vpush {d8-d15}
        sub sp, sp, #48
        ldrb r6, [sp, #148]             @ interpolate z
        select_constants
        ldr r8, [sp, #152]              @ placed_left_chain
        ldrb r10, [sp, #156]            @ exact slopes
        cmp r10, #0
        mov r9, r6
        addne r10, r6, #512             @ the placed sets with the exact slope
        moveq r10, r6
        cmp r8, #0
        addgt r6, r10, #256             @ chain 0 the left end
        addgt r9, r10, #512
        addlt r6, r10, #512             @ chain 0 the right end
        addlt r9, r10, #256
        ldrbne r8, [sp, #156]           @ placed: records with the exact slope
        str r9, [sp, #36]               @ chain 1's constants
        ldr r7, .Lreciprocal_table_chains
.Lreciprocal_table_chains_base:
        add r7, pc, r7
        mov r4, r2                      @ first
        mov r5, r3                      @ end
        add r1, r1, #44                 @ the outline's y
        str r1, [sp, #40]
        @ Only the anti-aliased polygon's walk writes records: the others
        @ take a copy of the walk without them, and pay nothing a segment.
        cmpne r8, #0
        bne .Lchains_recorded
        walk_both_chains 0
.Lchains_done:
        add sp, sp, #48
        vpop {d8-d15}
        pop {r4-r11, pc}
.Lchains_recorded:
        walk_both_chains 1
        b .Lchains_done
        @ No vertexes: neither chain covers the lines (unless there are none).
.Lchains_no_vertexes:
        cmp r5, r4
        movne r0, #3
        moveq r0, #0
        b .Lchains_done
        .align 2
.Lreciprocal_table_chains:
        .word reciprocal_table - (.Lreciprocal_table_chains_base + 8)
        .size _Z26render_polygon_walk_chainsP17span_table_structRK19edge_outline_structjjbib, .-_Z26render_polygon_walk_chainsP17span_table_structRK19edge_outline_structjjbib


@ void render_polygon_set_bottom_slots(span_table_struct *table,
@     const geometry_vertex_struct *left, const geometry_vertex_struct *right,
@     u32 slots)
@ Slots first to end - 1 (slots bits 0-7 and 8-14; at least one) of side 0
@ take the left vertex's values and those of side 1 the right one's, as the
@ walk gives them at a vertex; bit 15 and bit 31 of slots are the left and
@ right ends' x flags. The plain twin is
@ render_polygon_set_bottom_slots_generic (video_3d_edge_place.cpp). Both
@ vertexes are read whole and worked side by side (lane 0 the left one),
@ then each slot takes sixteen single-lane stores, one pointer for the
@ 32-bit planes and one for the 16-bit planes moved by fixed strides.
        .align 3
.Lbottom_slot_constants:
        .short 0, -5, -10, 0, 0, -5, -10, 0  @ a colour's components to bit 0
@ Strides: 16-bit planes (r1), side 0's x to side 1's u (r2), 32-bit planes
@ (r4), side 0's z to side 1's w (r5), side 1's z to the next slot's w (r6),
@ side 1's x to the next slot's u (lr).
        .word 96, 480, 192, 768, -1148, -1438

        .global _Z31render_polygon_set_bottom_slotsP17span_table_structPK22geometry_vertex_structS3_j
        .type _Z31render_polygon_set_bottom_slotsP17span_table_structPK22geometry_vertex_structS3_j, %function
_Z31render_polygon_set_bottom_slotsP17span_table_structPK22geometry_vertex_structS3_j:
        push {r4-r6, lr}
        vld1.32 {d0-d1}, [r1]           @ left: w, x y, z colour, u v
        vld1.32 {d2-d3}, [r2]           @ right
        and r1, r3, #0x8000
        lsr r2, r3, #16
        vmov d20, r1, r2                @ x flags in 16-bit lanes 0 and 2
        uxtb r1, r3                     @ first slot
        ubfx r2, r3, #8, #7             @ end slot
        sub r3, r2, r1                  @ slots to set
        add r12, r0, r1, lsl #1
        add r12, r12, #384              @ side 0's u at the first slot
        add r0, r0, r1, lsl #2          @ side 0's w at the first slot
        adr r1, .Lbottom_slot_constants
        vld1.16 {d16-d17}, [r1:64]!
        ldm r1, {r1, r2, r4, r5, r6, lr}
        vtrn.32 q0, q1                  @ d0 w, d1 z colour, d2 x y, d3 u v
        vdup.16 d6, d1[1]               @ left colour
        vdup.16 d7, d1[3]               @ right colour
        vshl.u16 q3, q3, q8
        vmov.i16 q9, #31
        vand q3, q3, q9                 @ r, g, b in lanes 0-2 of each side
        vmov.i16 q9, #1
        vmin.u16 q9, q3, q9             @ 1 where a component is not 0
        vsli.16 q9, q3, #1              @ the 6-bit component
        vshl.i16 q9, q9, #3
        vorr.i16 q9, #7                 @ in 1/8, plus 7/8
        vshl.i32 d4, d1, #16
        vshr.u32 d4, d4, #7             @ z << 9
        vmvn.i16 d5, #0x8000
        vmin.u16 d2, d2, d5             @ x limited to 0x7FFF
        vorr d2, d2, d20
1:      vst1.32 {d0[0]}, [r0], r4       @ w
        vst1.32 {d4[0]}, [r0], r5       @ z
        vst1.32 {d0[1]}, [r0], r4
        vst1.32 {d4[1]}, [r0], r6
        vst1.16 {d3[0]}, [r12], r1      @ u
        vst1.16 {d3[1]}, [r12], r1      @ v
        vst1.16 {d18[0]}, [r12], r1     @ r
        vst1.16 {d18[1]}, [r12], r1     @ g
        vst1.16 {d18[2]}, [r12], r1     @ b
        vst1.16 {d2[0]}, [r12], r2      @ x
        vst1.16 {d3[2]}, [r12], r1
        vst1.16 {d3[3]}, [r12], r1
        vst1.16 {d19[0]}, [r12], r1
        vst1.16 {d19[1]}, [r12], r1
        vst1.16 {d19[2]}, [r12], r1
        vst1.16 {d2[2]}, [r12], lr
        subs r3, r3, #1
        bgt 1b
        pop {r4-r6, pc}
        .size _Z31render_polygon_set_bottom_slotsP17span_table_structPK22geometry_vertex_structS3_j, .-_Z31render_polygon_set_bottom_slotsP17span_table_structPK22geometry_vertex_structS3_j

        .section .note.GNU-stack,"",%progbits
