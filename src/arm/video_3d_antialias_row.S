@ The resolve's blend of a tile row's anti-aliased edge pixels, sixteen
@ pixels a step (the plain twin, video_3d_antialias_row_generic in
@ video_3d_kernels.cpp, is its oracle).
@
@ In the rows the blend covers nearly every step holds live entries, so
@ a step does not test for them: it works out each pixel's weight and
@ blends all sixteen. A pixel without a live entry (coverage bit 5 clear,
@ or a depth word other than the one the edge was drawn with) gets weight
@ 32 and the pixel behind weight 0, which gives back its colour exactly:
@ (p * 32 + b * 0) >> 5 = p, and alpha's flag bits are kept from the
@ pixel. So no lane needs a select after the blend.
@
@ A step: the depth words and the depth words drawn compared (32-bit
@ lanes, narrowed to bytes by unzipping), the coverage's bit 5 tested,
@ the weights c (bits 0-4) or 32 and 32 - c; the colours and the
@ colours behind loaded as byte planes (VLD4, two halves into the q
@ registers' low and high d), each of red, green and blue
@ (p * c + b * (32 - c)) >> 5 by a widening multiply, a widening
@ multiply-accumulate and a narrowing shift, alpha the same on bits 0-4
@ with bits 5-7 put back from the pixel.
@
@ void video_3d_antialias_row(u32 *colors, const u32 *depths,
@     const u32 *behind, const u32 *drawn_depths, const u8 *coverage,
@     u32 width)
@ width: a multiple of 16, not 0.
@
@ Registers through a step: r0 colours read, r4 colours written, r1
@ depths, r2 behind, r3 drawn depths, r12 coverage, lr pixels left;
@ q0-q3 the colours' planes, q4-q7 those behind, q8 the weights, q9 32
@ less them, q10-q13 the products, q14 bytes of 31, q15 bytes of 32.

        .syntax unified
        .arm
        .fpu neon
        .text

        .align 4
        .global _Z22video_3d_antialias_rowPjPKjS1_S1_PKhj
        .type _Z22video_3d_antialias_rowPjPKjS1_S1_PKhj, %function
_Z22video_3d_antialias_rowPjPKjS1_S1_PKhj:
        push {r4, lr}
        vpush {d8-d15}
        ldr r12, [sp, #72]              @ coverage
        ldr lr, [sp, #76]               @ width
        mov r4, r0
        vmov.i8 q14, #31
        vmov.i8 q15, #32
1:
        @ The weights: depth word unchanged and bit 5 set gives c, else 32.
        vld1.32 {d0-d3}, [r1]!          @ depths 0-7
        vld1.32 {d4-d7}, [r3]!          @ drawn 0-7
        vld1.32 {d8-d11}, [r1]!         @ depths 8-15
        vld1.32 {d12-d15}, [r3]!        @ drawn 8-15
        vld1.8 {d16-d17}, [r12]!        @ coverage
        vceq.i32 q0, q0, q2
        vceq.i32 q1, q1, q3
        vceq.i32 q4, q4, q6
        vceq.i32 q5, q5, q7
        vuzp.16 q0, q1                  @ q0: the low halves of 0-7
        vuzp.16 q4, q5                  @ q4: those of 8-15
        vuzp.8 q0, q4                   @ q0: a byte a pixel, 0-15
        vtst.8 q1, q8, q15
        vand q0, q0, q1
        vand q8, q8, q14
        vbif q8, q15, q0                @ weight: c where live, else 32
        vsub.i8 q9, q15, q8
        @ The blend, as byte planes.
        vld4.8 {d0, d2, d4, d6}, [r0]!
        vld4.8 {d1, d3, d5, d7}, [r0]!
        vld4.8 {d8, d10, d12, d14}, [r2]!
        vld4.8 {d9, d11, d13, d15}, [r2]!
        vand q12, q3, q14
        vand q7, q7, q14
        vmull.u8 q10, d24, d16
        vmull.u8 q11, d25, d17
        vmlal.u8 q10, d14, d18
        vmlal.u8 q11, d15, d19
        vshrn.i16 d24, q10, #5
        vshrn.i16 d25, q11, #5
        vbit q3, q12, q14
        vmull.u8 q10, d0, d16
        vmull.u8 q11, d1, d17
        vmull.u8 q12, d2, d16
        vmull.u8 q13, d3, d17
        vmlal.u8 q10, d8, d18
        vmlal.u8 q11, d9, d19
        vmlal.u8 q12, d10, d18
        vmlal.u8 q13, d11, d19
        vshrn.i16 d0, q10, #5
        vshrn.i16 d1, q11, #5
        vshrn.i16 d2, q12, #5
        vshrn.i16 d3, q13, #5
        vmull.u8 q10, d4, d16
        vmull.u8 q11, d5, d17
        vmlal.u8 q10, d12, d18
        vmlal.u8 q11, d13, d19
        vshrn.i16 d4, q10, #5
        vshrn.i16 d5, q11, #5
        vst4.8 {d0, d2, d4, d6}, [r4]!
        vst4.8 {d1, d3, d5, d7}, [r4]!
        subs lr, lr, #16
        bne 1b
        vpop {d8-d15}
        pop {r4, pc}
        .size _Z22video_3d_antialias_rowPjPKjS1_S1_PKhj, . - _Z22video_3d_antialias_rowPjPKjS1_S1_PKhj

        .section .note.GNU-stack, "", %progbits
