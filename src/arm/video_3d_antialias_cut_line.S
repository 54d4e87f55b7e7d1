@ video_3d_antialias_list_cut_line (the interface and the plain twin are in
@ video_3d_internal.h and video_3d_kernels.cpp) for the lines with one
@ steep edge and one shallow one, nine in ten of the lines it takes. A
@ steep edge's eight rows are all its x (at 0 or more; within the range the
@ usual polygon gives, its run never clamps it), so only the shallow edge's
@ rows are placed, in two vectors, and a pixel takes the steep edge's part
@ once for both halves. Compiled, such a line cost about 85 instructions
@ before its first pixel; here the edges' runs and the pixels chosen are
@ worked out in core registers while the rows are placed. Other lines
@ (two shallow edges, or two steep ones) go to the compiled NEON form,
@ video_3d_antialias_list_cut_line_neon.
@
@ video_3d_antialias_pixel_struct *video_3d_antialias_list_cut_line(
@     video_3d_antialias_pixel_struct *out,
@     const video_3d_antialias_cut_line_struct *line)
@ Line (bytes): x 0 and 4, step 8 and 12, position 16, count 20, swap 24,
@ colors 28, depths 32. The second edge is the left one where swap is 1.
@ An entry (12 bytes): colour, depth word, position | (0x20 | coverage) << 16.

        .syntax unified
        .arm
        .fpu    neon
        .text

@ One shallow edge's run on the line, from its x (rx) and step (rs): x
@ rounded to the nearest pixel side where the edge enters the line and
@ where it leaves, the lesser in rfrom and the greater in rto, both at 0
@ or more.
.macro shallow_run rx, rs, rfrom, rto
        add     \rfrom, \rx, #0x20000
        add     \rto, \rfrom, \rs
        bfc     \rfrom, #0, #18
        bfc     \rto, #0, #18
        cmp     \rfrom, \rto
        movgt   r3, \rfrom
        movgt   \rfrom, \rto
        movgt   \rto, r3
        bic     \rfrom, \rfrom, \rfrom, asr #31
        bic     \rto, \rto, \rto, asr #31
.endm

@ The shallow edge's eight rows in q13 (rows 0-3) and q14 (rows 4-7): x
@ (rx) plus step (rs) * (4k + 3) / 32 rounded towards zero (31 added to a
@ negative product before the shift), kept within the run (rfrom, rto).
@ Uses r3 and q8-q12.
.macro shallow_rows rx, rs, rfrom, rto
        adr     r3, .Lmultiples
        vld1.32 {q8, q9}, [r3:128]
        asr     r3, \rs, #31
        lsr     r3, r3, #27
        vdup.32 q10, r3
        vdup.32 q11, \rs
        vmov    q12, q10
        vmla.i32 q10, q8, q11
        vmla.i32 q12, q9, q11
        vdup.32 q13, \rx
        vmov    q14, q13
        vsra.s32 q13, q10, #5
        vsra.s32 q14, q12, #5
        vdup.32 q10, \rfrom
        vdup.32 q12, \rto
        vmax.s32 q13, q13, q10
        vmax.s32 q14, q14, q10
        vmin.s32 q13, q13, q12
        vmin.s32 q14, q14, q12
.endm

@ The pixels the edges cut from left (r1: the left edge's greatest x on
@ the rows) and right (r2: the right edge's least), with the count in r7:
@ pixels [0, r4) and [ip, r7), as list_cut_line's twin chooses them.
.macro cut_pixels
        add     r1, r1, #0x40000
        sub     r1, r1, #1
        asr     r1, r1, #18             @ the first pixel left whole
        asr     r2, r2, #18             @ the pixel the right edge cuts
        mov     r4, r7
        mov     ip, r7
        cmp     r1, r2
        bge     1f
        cmp     r2, #0
        ble     1f
        bic     r1, r1, r1, asr #31
        cmp     r1, r7
        movlt   r4, r1
        add     r1, r4, #1
        cmp     r2, r1
        movlt   r2, r1
        cmp     r2, r7
        movlt   ip, r2
1:
.endm

@ A pixel's coverage into r3 from its left side (q1, every lane) and one
@ pixel (q0): the parts between the edges on the eight rows, summed
@ (2^21 the whole), byte 2. Left steep: the steep x in q15, the right rows
@ in q13 and q14; q9 takes the pixel's right side. Right steep: the steep
@ x in q15, the left rows in q13 and q14.
.macro coverage_left_steep
        vadd.i32 q9, q1, q0
        vmax.s32 q2, q1, q15
        vmin.s32 q3, q9, q13
        vmin.s32 q8, q9, q14
        vqsub.u32 q3, q3, q2
        vqsub.u32 q8, q8, q2
        vadd.i32 q3, q3, q8
        vpadd.i32 d6, d6, d7
        vpadd.i32 d6, d6, d6
        vmov.u8 r3, d6[2]
.endm
.macro coverage_right_steep
        vadd.i32 q9, q1, q0
        vmin.s32 q9, q9, q15
        vmax.s32 q3, q1, q13
        vmax.s32 q8, q1, q14
        vqsub.u32 q3, q9, q3
        vqsub.u32 q8, q9, q8
        vadd.i32 q3, q3, q8
        vpadd.i32 d6, d6, d7
        vpadd.i32 d6, d6, d6
        vmov.u8 r3, d6[2]
.endm

@ Lists pixels [0, r4) from the first on and [ip, r7) from the last back,
@ the line's position in r6, colours in r8, depths in r9; then returns.
.macro list_pixels coverage
        vmov.i32 q0, #0x40000
        vmov.i32 q1, #0
        add     r10, r8, r6, lsl #2
        add     r5, r9, r6, lsl #2
        orr     lr, r6, #0x200000
        cmp     r4, #0
        beq     3f
2:      \coverage
        vadd.i32 q1, q1, q0
        ldr     r1, [r10], #4
        ldr     r2, [r5], #4
        orr     r3, lr, r3, lsl #16
        add     lr, lr, #1
        stmia   r0!, {r1, r2, r3}
        subs    r4, r4, #1
        bne     2b
3:      subs    r4, r7, ip
        popeq   {r4-r10, pc}
        sub     r1, r7, #1
        lsl     r2, r1, #18
        vdup.32 q1, r2
        add     r1, r6, r1
        add     r10, r8, r1, lsl #2
        add     r5, r9, r1, lsl #2
        orr     lr, r1, #0x200000
4:      \coverage
        vsub.i32 q1, q1, q0
        ldr     r1, [r10], #-4
        ldr     r2, [r5], #-4
        orr     r3, lr, r3, lsl #16
        sub     lr, lr, #1
        stmia   r0!, {r1, r2, r3}
        subs    r4, r4, #1
        bne     4b
        pop     {r4-r10, pc}
.endm

        .global video_3d_antialias_list_cut_line
        .type video_3d_antialias_list_cut_line, %function
        .align 4
video_3d_antialias_list_cut_line:
        ldr     ip, [r1, #24]           @ swap
        add     r2, r1, ip, lsl #2
        sub     r3, r1, ip, lsl #2
        ldr     r2, [r2, #8]            @ the left edge's step
        ldr     r3, [r3, #12]           @ the right edge's step
        cmp     r2, #0
        beq     .Lleft_steep
        cmp     r3, #0
        beq     .Lright_steep
.Lother:
        b       video_3d_antialias_list_cut_line_neon

.Lleft_steep:
        cmp     r3, #0
        beq     .Lother
        push    {r4-r10, lr}
        add     r4, r1, ip, lsl #2
        sub     r5, r1, ip, lsl #2
        ldr     r4, [r4]                @ the left edge's x
        ldr     r5, [r5, #4]            @ the right edge's x
        ldrd    r6, r7, [r1, #16]       @ position, count
        ldrd    r8, r9, [r1, #28]       @ colours, depths
        mov     r2, r3                  @ the right edge's step
        bic     r4, r4, r4, asr #31     @ the steep x, at 0 or more
        shallow_run r5, r2, r1, ip
        shallow_rows r5, r2, r1, ip
        vdup.32 q15, r4
        vmov.32 r2, d26[0]              @ the right rows' least: row 0 or 7
        vmov.32 r3, d29[1]
        cmp     r2, r3
        movgt   r2, r3
        mov     r1, r4
        cut_pixels
        list_pixels coverage_left_steep

.Lright_steep:
        push    {r4-r10, lr}
        add     r4, r1, ip, lsl #2
        sub     r5, r1, ip, lsl #2
        ldr     r4, [r4]                @ the left edge's x
        ldr     r5, [r5, #4]            @ the right edge's x
        ldrd    r6, r7, [r1, #16]
        ldrd    r8, r9, [r1, #28]
        bic     r5, r5, r5, asr #31     @ the steep x, at 0 or more
        shallow_run r4, r2, r1, ip
        shallow_rows r4, r2, r1, ip
        vdup.32 q15, r5
        vmov.32 r1, d26[0]              @ the left rows' greatest: row 0 or 7
        vmov.32 r3, d29[1]
        cmp     r1, r3
        movlt   r1, r3
        mov     r2, r5
        cut_pixels
        list_pixels coverage_right_steep
        .size video_3d_antialias_list_cut_line, . - video_3d_antialias_list_cut_line

        .align 4
.Lmultiples:
        .word   3, 7, 11, 15, 19, 23, 27, 31

        .section .note.GNU-stack, "", %progbits
