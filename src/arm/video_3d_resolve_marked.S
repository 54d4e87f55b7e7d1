@ Resolve of a row with edge marking, sixteen pixels a step (the plain twin
@ is video_3d_resolve_row_marked_1x_generic / _4x_generic in
@ video_3d_kernels.cpp: fog, edge ids and edge colours one after another).
@ The C++ side (video_3d_resolve_neon.cpp) fills the constants and stands
@ a clear row in for a missing row above or below.
@
@ A step loads its sixteen depth words and colours as byte planes (VLD4):
@ the depth words' top bytes hold the edge flags and polygon ids, their
@ middle bytes the depth the fog reads; the colours' alpha bytes hold the
@ fog flags. A step is only as much work as its flags ask:
@ - with an edge flag among the centres, the polygon ids (bits 24-29) of
@   the centres, the sixteen words above and below and the words left and
@   right of the step are compared with the first centre's; the edge stage
@   runs only where one differs (an edge needs a neighbour of another id);
@ - with a fog flag (and fog on), the fog weights and the fog of all
@   sixteen pixels (an unflagged pixel gets weight 0 and stays as it is);
@ - then bits 29-31 of every colour are cleared and the step stored: in
@   order for a native row, the even pixels to the row's first half and
@   the odd ones to its second for a high-resolution row (resolve layout).
@ The fog's constants come in by one VLDM where they are needed. The edge
@ stage (rare: the ids must differ) saves the colours on the stack and
@ takes the edge test of video_3d_edge_identify_row on the depth words'
@ byte planes.
@
@ void video_3d_resolve_marked_steps_1x(u32 *dest, const u32 *colors,
@     const u32 *row, const marked_row_constants *k);
@ video_3d_resolve_marked_steps_4x the same for 512 pixels; the forms
@ ending in _alpha fog the alpha only (DISP3DCNT bit 6).
@
@ Constants (bytes; see marked_row_constants in video_3d_resolve_neon.cpp):
@ density 0, step 32, start (8 x u16) 64, shift + 1 (8 x s16) 80, sixteen
@ bytes of 127 96, of 128 112, fog red, green, blue, doubled alpha (8 bytes
@ each) 128, edge red, green, blue 160, clear depth word (4 x u32) 192,
@ above 208, below 212, fog flags 216 (0x80808080 or 0).

        .syntax unified
        .arm
        .fpu neon
        .text

        K_FOG_COLOR = 128
        K_EDGE_COLOR = 160
        K_CLEAR = 192
        K_ABOVE = 208
        K_BELOW = 212
        K_FOG_FLAGS = 216

@ One neighbour's byte planes (q4 bits 0-7 ... q7 bits 24-31) against the
@ centres' (q8 ... q11), sixteen pixels at once: the polygon ids (bits
@ 0-5 of the top plane; q0: 0x3F) differ and the neighbour's 24-bit depth
@ lies farther (compared byte by byte from the top: a lower byte decides
@ only where the higher ones are equal). The pixels with both go to q12
@ (\first: q12 set, else or-ed in). Temporaries q1-q3, q13-q15.
.macro neighbour_planes_test first
        veor    q13, q7, q11
        vtst.8  q13, q13, q0
        vcgt.u8 q14, q6, q10
        vceq.i8 q15, q6, q10
        vcgt.u8 q1, q5, q9
        vceq.i8 q2, q5, q9
        vcgt.u8 q3, q4, q8
        vbsl    q2, q3, q1
        vbsl    q15, q2, q14
.if \first
        vand    q12, q13, q15
.else
        vand    q13, q13, q15
        vorr    q12, q12, q13
.endif
.endm

@ c + ((f - c) w >> 7) for the sixteen bytes of a colour plane (\lo, \hi):
@ (c (128 - w) + f w) >> 7. q4: w, q5: 128 - w, \fog: the fog's byte.
.macro fog_plane lo, hi, fog
        vmull.u8 q12, \lo, d10
        vmlal.u8 q12, \fog, d8
        vmull.u8 q13, \hi, d11
        vmlal.u8 q13, \fog, d9
        vshrn.i16 \lo, q12, #7
        vshrn.i16 \hi, q13, #7
.endm

@ The steps of one row: \steps of sixteen pixels; \hires: resolve layout;
@ \alpha_only: the fog leaves red, green and blue as they are.
.macro marked_steps name, steps, hires, alpha_only
        .global \name
        .type \name, %function
        .align 4
\name:
        push    {r4-r12, lr}
        vpush   {d8-d15}
        sub     sp, sp, #64
        @ r4, r5: the rows above and below less the row, less one step (r2
        @ is past the step once its planes are loaded).
        ldr     r4, [r3, #K_ABOVE]
        ldr     r5, [r3, #K_BELOW]
        sub     r4, r4, r2
        sub     r5, r5, r2
        sub     r4, r4, #64
        sub     r5, r5, #64
        ldr     r7, [r3, #K_FOG_FLAGS]
        mov     r6, #\steps
        movw    lr, #0x4040
        movt    lr, #0x4040
1:
        @ Depth planes (q8: bits 0-7 ... q11: bits 24-31) and colour planes
        @ (q0 red ... q3 alpha) of the sixteen pixels.
        vld4.8  {d16, d18, d20, d22}, [r2]!
        vld4.8  {d17, d19, d21, d23}, [r2]!
        vld4.8  {d0, d2, d4, d6}, [r1]!
        vld4.8  {d1, d3, d5, d7}, [r1]!
        vorr    d24, d22, d23
        vorr    d25, d6, d7
        vmov    r8, r9, d24
        vmov    r10, r11, d25
        orr     r8, r8, r9
        orr     r10, r10, r11
        and     r10, r10, r7
        tst     r8, lr
        bne     5f
        mov     r8, #0
2:
        cmp     r10, #0
        bne     7f
3:
        cmp     r8, #0
        bne     8f
4:
        @ Bits 29-31 cleared; the step stored.
        vmov.i8 q12, #0x1F
        vand    q3, q3, q12
.if \hires
        vuzp.8  d0, d1
        vuzp.8  d2, d3
        vuzp.8  d4, d5
        vuzp.8  d6, d7
        add     ip, r0, #1024
        vst4.8  {d1, d3, d5, d7}, [ip]
        vst4.8  {d0, d2, d4, d6}, [r0]!
.else
        vst4.8  {d0, d2, d4, d6}, [r0]!
        vst4.8  {d1, d3, d5, d7}, [r0]!
.endif
        subs    r6, r6, #1
        bne     1b
        add     sp, sp, #64
        vpop    {d8-d15}
        pop     {r4-r12, pc}

5:
        @ An edge flag: r8 = 1 unless every id the edge tests read is the
        @ first centre's.
        vdup.8  q12, d22[0]
        veor    q13, q11, q12
        add     ip, r2, r4
        vld4.8  {d8, d10, d12, d14}, [ip]!
        vld4.8  {d9, d11, d13, d15}, [ip]
        veor    q7, q7, q12
        vorr    q13, q13, q7
        add     ip, r2, r5
        vld4.8  {d8, d10, d12, d14}, [ip]!
        vld4.8  {d9, d11, d13, d15}, [ip]
        veor    q7, q7, q12
        vorr    q13, q13, q7
        vshl.i8 q13, q13, #2
        vorr    d26, d26, d27
        vmov    r8, r9, d26
        orr     r8, r8, r9
        @ The words left and right of the step (the clear word past the
        @ row's ends).
        ldr     r9, [r3, #K_CLEAR]
        cmp     r6, #\steps
        ldrne   r9, [r2, #-68]
        ldr     r11, [r3, #K_CLEAR]
        cmp     r6, #1
        ldrne   r11, [r2]
        ldr     ip, [r2, #-64]
        eor     r9, r9, ip
        eor     r11, r11, ip
        orr     r9, r9, r11
        and     r9, r9, #0x3F000000
        orrs    r8, r8, r9
        movne   r8, #1
        b       2b

7:
        @ Fog. The depth's bits 9-23 (b2 << 7 | b1 >> 1), less the start
        @ (held at 0), shifted by shift + 1 with saturation: u = 2t, or
        @ 0xFFFF where t = min((d - start) << shift, 0x7FFF) is 0x7FFF.
        @ Weight: density[t >> 10] (u >> 11) plus (step * (t & 0x3FF)) >>
        @ 10, the doubling high half of the step and (u << 4) less bit 15:
        @ the fraction << 5, or for t = 0x7FFF 0x7FF0 in place of 0x7FE0,
        @ which gives the same product for every step (-128..127).
        vshr.u8 q6, q9, #1
        vshll.u8 q4, d20, #7
        vshll.u8 q5, d21, #7
        vaddw.u8 q4, q4, d12
        vaddw.u8 q5, q5, d13
        vldm    r3, {d16-d31}
        vqsub.u16 q4, q4, q12
        vqsub.u16 q5, q5, q12
        vqshl.u16 q4, q4, q13
        vqshl.u16 q5, q5, q13
        vshrn.i16 d12, q4, #8
        vshrn.i16 d13, q5, #8
        vshr.u8 q6, q6, #3
        vshl.i16 q4, q4, #4
        vshl.i16 q5, q5, #4
        vbic.i16 q4, #0x8000
        vbic.i16 q5, #0x8000
        vtbl.8  d14, {d20-d23}, d12
        vtbl.8  d15, {d20-d23}, d13
        vmovl.s8 q12, d14
        vmovl.s8 q13, d15
        vqdmulh.s16 q4, q12, q4
        vqdmulh.s16 q5, q13, q5
        vtbl.8  d14, {d16-d19}, d12
        vtbl.8  d15, {d16-d19}, d13
        vaddw.u8 q4, q4, d14
        vaddw.u8 q5, q5, d15
        vmovn.i16 d8, q4
        vmovn.i16 d9, q5
        @ 127 counts as 128; only flagged pixels (alpha bit 7) are fogged.
        vceq.i8 q5, q4, q14
        vsub.i8 q4, q4, q5
        vshr.s8 q5, q3, #7
        vand    q4, q4, q5
        vsub.i8 q5, q15, q4
        @ Alpha with bits 5-6 (bit 7 dropped), doubled against the doubled
        @ fog alpha, so that the sum is shifted by 8.
        add     ip, r3, #K_FOG_COLOR
        vld1.8  {d12-d15}, [ip]
        vshl.i8 q3, q3, #1
        vmull.u8 q12, d6, d10
        vmlal.u8 q12, d15, d8
        vmull.u8 q13, d7, d11
        vmlal.u8 q13, d15, d9
        vshrn.i16 d6, q12, #8
        vshrn.i16 d7, q13, #8
.if !\alpha_only
        fog_plane d0, d1, d12
        fog_plane d2, d3, d13
        fog_plane d4, d5, d14
.endif
        b       3b

8:
        @ Edge stage: the test of video_3d_edge_identify_row on byte planes
        @ of the depth words (sixteen pixels an instruction where words
        @ took four), the centres in q8-q11 and each neighbour in turn in
        @ q4-q7; then the edge colours where a pixel is an edge.
        vstmia  sp, {d0-d7}
        sub     ip, r2, #64
        vld4.8  {d16, d18, d20, d22}, [ip]!
        vld4.8  {d17, d19, d21, d23}, [ip]
        vmov.i8 q0, #0x3F
        add     ip, r2, r4
        vld4.8  {d8, d10, d12, d14}, [ip]!
        vld4.8  {d9, d11, d13, d15}, [ip]
        neighbour_planes_test 1
        add     ip, r2, r5
        vld4.8  {d8, d10, d12, d14}, [ip]!
        vld4.8  {d9, d11, d13, d15}, [ip]
        neighbour_planes_test 0
        @ Left: the sixteen words from one before the step; at the row's
        @ start the clear word's bytes shifted in (into the top lanes of
        @ q1-q4; q4's own is taken first).
        cmp     r6, #\steps
        beq     10f
        sub     ip, r2, #68
        vld4.8  {d8, d10, d12, d14}, [ip]!
        vld4.8  {d9, d11, d13, d15}, [ip]
        b       11f
10:
        add     ip, r3, #K_CLEAR
        vld4.8  {d3[], d5[], d7[], d9[]}, [ip]
        vext.8  q7, q4, q11, #15
        vext.8  q4, q1, q8, #15
        vext.8  q5, q2, q9, #15
        vext.8  q6, q3, q10, #15
11:
        neighbour_planes_test 0
        @ Right: the sixteen words from one after the step's first; at the
        @ row's end the clear word's bytes shifted in from the bottom lanes.
        cmp     r6, #1
        beq     12f
        sub     ip, r2, #60
        vld4.8  {d8, d10, d12, d14}, [ip]!
        vld4.8  {d9, d11, d13, d15}, [ip]
        b       13f
12:
        add     ip, r3, #K_CLEAR
        vld4.8  {d2[], d4[], d6[], d8[]}, [ip]
        vext.8  q7, q11, q4, #1
        vext.8  q4, q8, q1, #1
        vext.8  q5, q9, q2, #1
        vext.8  q6, q10, q3, #1
13:
        neighbour_planes_test 0
        @ Only pixels with the edge flag (bit 6 of the top plane) are edges;
        @ their edge colour index is bits 3-5.
        vmov.i8 q13, #0x40
        vtst.8  q13, q11, q13
        vand    q12, q12, q13
        vshl.i8 q13, q11, #2
        vshr.u8 q6, q13, #5
        vldmia  sp, {d0-d7}
        add     ip, r3, #K_EDGE_COLOR
        vld1.8  {d16-d18}, [ip]
        vtbl.8  d20, {d16}, d12
        vtbl.8  d21, {d16}, d13
        vbit    q0, q10, q12
        vtbl.8  d20, {d17}, d12
        vtbl.8  d21, {d17}, d13
        vbit    q1, q10, q12
        vtbl.8  d20, {d18}, d12
        vtbl.8  d21, {d18}, d13
        vbit    q2, q10, q12
        b       4b
        .size \name, . - \name
.endm

        marked_steps video_3d_resolve_marked_steps_1x, 16, 0, 0
        marked_steps video_3d_resolve_marked_steps_4x, 32, 1, 0
        marked_steps video_3d_resolve_marked_steps_1x_alpha, 16, 0, 1
        marked_steps video_3d_resolve_marked_steps_4x_alpha, 32, 1, 1

        .section .note.GNU-stack,"",%progbits
