@ The anti-aliasing passes around each opaque polygon's draw (the plain
@ twins are in video_3d_antialias_passes.cpp; the interface is in
@ video_3d_antialias_passes.h). They run for every anti-aliased polygon
@ (some 1,800 a frame, about five lines and a dozen cut pixels each), so
@ the set-up counts as much as the loops. Compiled, each pass kept some
@ of its tile pointers on the stack and formed them again in its loops;
@ here every pointer a loop uses stays in a register, and a tile is read
@ with the position as a register offset.
@
@ The tiles record (video_3d_antialias_tiles_struct), in bytes: colors 0,
@ depths 4, behind 8, behind_depths 12, drawn_depths 16, coverage 20,
@ entry_bits 24, pixels 28, live 32, saved 36 (pairs: depth word, colour).
@ A listed pixel (12 bytes): colour 0, depth word 4, position 8 (16
@ bits), coverage 10 (a byte). A line record: x 0, count 4, 48 bytes.

        .syntax unified
        .arm
        .text

@ void video_3d_antialias_close_behind_pass(const tiles *, u32 live, u32 listed)
@ live > 0; then keeps the `listed` pixels drawn, as keep_drawn_pass
@ does, in the same call (a call and its set-up fewer a polygon).
@ Registers: r6 the next live position, r7 its saved depth word and
@ colour, r1 the positions' end, r2-r5 the colour, depth, behind and
@ behind-depth tiles; r0 and r9-r11, ip the entry's values.
        .global video_3d_antialias_close_behind_pass
        .type video_3d_antialias_close_behind_pass, %function
        .align 4
video_3d_antialias_close_behind_pass:
        push    {r4-r11, lr}
        push    {r0, r2}
        ldm     r0, {r2-r5}
        add     ip, r0, #32
        ldm     ip, {r6, r7}
        add     r1, r6, r1, lsl #1
1:      ldrh    r0, [r6], #2
        ldrd    r10, r11, [r7], #8      @ the edge's depth word and colour
        ldr     r9, [r3, r0, lsl #2]
        ldr     ip, [r5, r0, lsl #2]
        cmp     r9, ip
        beq     2f                      @ not drawn: the edge is put back
        lsl     ip, r9, #8
        cmp     ip, r10, lsl #8
        blo     3f                      @ nearer than the edge: it stays
        ldr     ip, [r2, r0, lsl #2]    @ between: it lies behind now
        str     ip, [r4, r0, lsl #2]
        str     r9, [r5, r0, lsl #2]
        str     r11, [r2, r0, lsl #2]
2:      str     r10, [r3, r0, lsl #2]
3:      cmp     r6, r1
        bne     1b
        pop     {r0, r1}
        cmp     r1, #0
        bne     .Lkeep_drawn
        pop     {r4-r11, pc}
        .size video_3d_antialias_close_behind_pass, . - video_3d_antialias_close_behind_pass

@ void video_3d_antialias_keep_drawn_pass(const tiles *, u32 count)
@ count > 0. Registers: ip the next listed pixel, r1 the end, r2-r8 the
@ colour, depth, behind, behind-depth, drawn-depth, coverage tiles and the
@ entry bits (set a byte at a time: they are a little-endian run of
@ words); r0 and r9-r11, lr the pixel's values.
        .global video_3d_antialias_keep_drawn_pass
        .type video_3d_antialias_keep_drawn_pass, %function
        .align 4
video_3d_antialias_keep_drawn_pass:
        push    {r4-r11, lr}
.Lkeep_drawn:
        ldr     ip, [r0, #28]
        ldm     r0, {r2-r8}
        add     r1, r1, r1, lsl #1
        add     r1, ip, r1, lsl #2
1:      ldrd    r10, r11, [ip], #12     @ the colour and depth word listed
        ldrh    r9, [ip, #-4]           @ position
        ldr     r0, [r3, r9, lsl #2]
        ldr     lr, [r2, r9, lsl #2]
        cmp     r0, r11
        cmpeq   lr, r10
        beq     2f                      @ not drawn: an earlier entry stays
        str     r10, [r4, r9, lsl #2]
        str     r11, [r5, r9, lsl #2]
        str     r0, [r6, r9, lsl #2]
        ldrb    r10, [ip, #-2]
        strb    r10, [r7, r9]
        ldrb    r0, [r8, r9, lsr #3]    @ the entry's bit, in its byte
        and     r11, r9, #7
        mov     r10, #1
        orr     r0, r0, r10, lsl r11
        strb    r0, [r8, r9, lsr #3]
2:      cmp     ip, r1
        bne     1b
        pop     {r4-r11, pc}
        .size video_3d_antialias_keep_drawn_pass, . - video_3d_antialias_keep_drawn_pass

@ u32 video_3d_antialias_open_behind_1x/4x(const tiles *, const span_line_struct *lines,
@     const span_line_struct *end, u32 begin)
@ begin: the first line's tile row (the position of its pixel 0).
@
@ A line's entry bits are read as one word from the byte that holds its
@ first pixel's bit (a load that need not be aligned; the bits are a
@ little-endian run of words), so any span of up to 25 pixels is read by
@ one load; a longer one is read 25 pixels at a time. The word is
@ reversed and shifted so that bit 31 stands for the span's first pixel,
@ and the entries are taken from the top with a count of leading zeros.
@ An entry is live where its coverage byte has 0x20 (the byte is 0 or
@ 0x20 with thirty-seconds, so one unsigned compare tells) and the depth
@ word it was drawn with is still there.
@
@ Over the lines: r1 the next line, r2 the end, r3 the next line's row,
@ r7 the entry bits, r8 what is left of a long span (the count left in
@ the low half and the next pixel's position in the high half), lr all
@ ones; r9 the next live position, r10 the next saved pair, r11 the
@ tiles' pointers on the stack. Over a line's entries, r1-r3, r7 and r8
@ are kept on the stack and hold the colour, depth, behind-depth,
@ drawn-depth and coverage tiles instead; r0 is the position bit 31 of
@ ip stands for. Stack: 0 the line's values and where to go on after its
@ entries (the next line, or the next part of a long span), 24 the tiles'
@ pointers, 44 the first live position.
.macro open_behind name, width
        .global \name
        .type \name, %function
        .align 4
\name:
        push    {r4-r11, lr}
        sub     sp, sp, #52
        ldm     r0, {r4-r9}
        add     r11, sp, #24
        stm     r11, {r4, r5, r7, r8, r9}
        adr     r4, 8f
        str     r4, [sp, #20]
        ldr     r7, [r0, #24]
        ldr     r9, [r0, #32]
        ldr     r10, [r0, #36]
        str     r9, [sp, #44]
        mvn     lr, #0
        cmp     r1, r2
        beq     9f
1:      ldrd    r4, r5, [r1], #48       @ x, count
        add     r0, r3, r4              @ the span's first pixel
        add     r3, r3, #\width
        cmp     r5, #25
        bhi     5f
2:      and     r6, r0, #7
        ldr     ip, [r7, r0, lsr #3]
        rbit    ip, ip
        lsl     ip, ip, r6
        bics    ip, ip, lr, lsr r5      @ the span's bits only
        bne     3f
8:      cmp     r1, r2
        bne     1b
9:      ldr     r0, [sp, #44]
        sub     r0, r9, r0
        lsr     r0, r0, #1
        add     sp, sp, #52
        pop     {r4-r11, pc}

3:      stm     sp, {r1-r3, r7, r8}
        ldm     r11, {r1-r3, r7, r8}
4:      clz     r4, ip
        lsl     ip, ip, r4
        add     r0, r0, r4              @ the entry's position
        ldrb    r6, [r8, r0]
        ldr     r4, [r2, r0, lsl #2]
        ldr     r5, [r7, r0, lsl #2]
        cmp     r6, #0x20
        cmpcs   r4, r5
        bne     6f                      @ voided, or drawn over since
        ldr     r5, [r1, r0, lsl #2]
        ldr     r6, [r3, r0, lsl #2]
        strd    r4, r5, [r10], #8
        strh    r0, [r9], #2
        str     r6, [r2, r0, lsl #2]    @ what lies behind, for the draw
6:      bics    ip, ip, #0x80000000
        bne     4b
        ldm     sp, {r1-r3, r7, r8, pc}

7:      adr     r4, 8b                  @ the next part of a long span
        str     r4, [sp, #20]
        lsr     r0, r8, #16
        uxth    r5, r8
        cmp     r5, #25
        bls     2b
5:      adr     r4, 7b
        str     r4, [sp, #20]
        sub     r4, r5, #25
        add     r6, r0, #25
        orr     r8, r4, r6, lsl #16
        mov     r5, #25
        and     r6, r0, #7
        ldr     ip, [r7, r0, lsr #3]
        rbit    ip, ip
        lsl     ip, ip, r6
        bics    ip, ip, lr, lsr r5
        bne     3b
        b       7b
        .size \name, . - \name
.endm

        open_behind video_3d_antialias_open_behind_1x, 256
        open_behind video_3d_antialias_open_behind_4x, 512

        .section .note.GNU-stack, "", %progbits
