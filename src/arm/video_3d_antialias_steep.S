@ The anti-aliasing listing's steep lines (the plain twin is
@ video_3d_antialias_steep_lines_generic, video_3d_antialias_steep.cpp;
@ the interface is in video_3d_antialias_steep.h). Compiled, the loop kept
@ only seven of its ten values in registers and took about 57 instructions
@ a line with two cut pixels; here every value but one edge's step stays
@ in a register, both edges are ordered with three conditional exclusive
@ ORs, and each entry takes one store-multiple (colour, depth word, and
@ position and coverage as one word).
@
@ video_3d_antialias_pixel_struct *video_3d_antialias_steep_lines_1x(
@     video_3d_antialias_pixel_struct *out, antialias_steep_stretch_struct *stretch)
@ Stretch (bytes): colors 0, depths 4, span 8, end 12, row 16, xa 20,
@ xb 24, step_a 28, step_b 32. A line record: x 0, count 4, 48 bytes.
@
@ Registers in the loop: r0 out, r1 colors, r2 depths, r3 span, r4 end,
@ r5 row, r6 xa, r7 xb, r8 step_a; step_b and the stretch on the stack.
@ r9-r12 and lr hold the line's values.

        .syntax unified
        .arm
        .text

        ONE = 1 << 18

.macro steep_lines name, width
        .global \name
        .type \name, %function
        .align 4
\name:
        push    {r4-r11, lr}
        sub     sp, sp, #8
        ldr     r9, [r1, #32]
        str     r1, [sp, #4]
        str     r9, [sp]
        mov     ip, r1
        ldm     ip, {r1-r8}
        cmp     r3, r4
        beq     9f
1:      ldrd    r10, r11, [r3]          @ x, count
        sub     r9, r6, r10, lsl #18    @ the edges relative to the line's left end
        sub     r12, r7, r10, lsl #18
        cmp     r9, r12                 @ r9: the left one, r12: the right one
        eorgt   r9, r9, r12
        eorgt   r12, r12, r9
        eorgt   r9, r9, r12
        cmp     r9, #ONE
        bgt     9f                      @ the left edge past the first pixel
        lsl     r11, r11, #18
        subs    r11, r11, #ONE          @ the last pixel's left side
        bls     7f                      @ an empty or one-pixel span
        cmp     r12, r11
        blt     9f                      @ the right edge before the last pixel
        add     r10, r5, r10            @ the first pixel's position
        sub     r12, r12, r11           @ the right edge within the last pixel
        add     r11, r10, r11, lsr #18  @ the last pixel's position
        cmp     r9, #0
        ble     3f
        rsb     r9, r9, #(2 * ONE)      @ (ONE - left) >> 13, with 0x20
        lsr     r9, r9, #13
        orr     lr, r10, r9, lsl #16
        ldr     r9, [r1, r10, lsl #2]
        ldr     r10, [r2, r10, lsl #2]
        stmia   r0!, {r9, r10, lr}
3:      cmp     r12, #ONE
        bge     5f
        add     r12, r12, #ONE          @ (right - last) >> 13, with 0x20
        lsr     r12, r12, #13
        orr     lr, r11, r12, lsl #16
        ldr     r9, [r1, r11, lsl #2]
        ldr     r10, [r2, r11, lsl #2]
        stmia   r0!, {r9, r10, lr}
5:      ldr     r9, [sp]
        add     r3, r3, #48
        add     r5, r5, #\width
        add     r6, r6, r8
        add     r7, r7, r9
        cmp     r3, r4
        bne     1b
        b       9f
7:      bne     5b                      @ an empty span (count 0): nothing cut
        cmp     r12, #0                 @ one pixel:
        blt     9f                      @ the right edge left of it
        cmp     r9, #0
        bgt     8f
        cmp     r12, #ONE
        bge     5b                      @ the edges on or beyond both sides
8:      cmp     r12, #ONE               @ min(right, one) - max(left, 0)
        movgt   r12, #ONE
        bic     r9, r9, r9, asr #31
        sub     r12, r12, r9
        add     r12, r12, #ONE          @ part >> 13, with 0x20
        lsr     r12, r12, #13
        add     r10, r5, r10            @ the pixel's position
        orr     lr, r10, r12, lsl #16
        ldr     r9, [r1, r10, lsl #2]
        ldr     r10, [r2, r10, lsl #2]
        stmia   r0!, {r9, r10, lr}
        b       5b
9:      ldr     ip, [sp, #4]            @ span, end, row, xa, xb back
        add     ip, ip, #8
        stm     ip, {r3-r7}
        add     sp, sp, #8
        pop     {r4-r11, pc}
        .size \name, . - \name
.endm

        steep_lines video_3d_antialias_steep_lines_1x, 256
        steep_lines video_3d_antialias_steep_lines_4x, 512

        .section .note.GNU-stack, "", %progbits
