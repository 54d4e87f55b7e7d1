@ The sprite row kernels written out by hand: the direct 4 bpp row, the
@ walk of a line's lists through its direct rows, and the affine 4 bpp
@ rows. Each function is the NEON form of the kernel declared in
@ video_2d_obj.h; its plain `_generic` twin is the test oracle.
@ Only q4-q7 (d8-d15) of the NEON registers are callee-saved.

        .syntax unified
        .arm
        .fpu neon
        .text

        .align 4
@ The bit of each byte lane's pixel in a mask byte, twice.
obj_lane_bits_8:
        .byte 1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128
@ Each byte lane's number.
obj_lane_numbers_16:
        .byte 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15

@ The nibbles of two tiles' rows in d0 to sixteen colours: q2 (pixels 0-7)
@ and q3 (8-15) with bit 15 set, their opaque lanes as bytes in q1 and as
@ half words in q0/q13. Each tile is reversed when \flip is 1, or when it
@ is 2 and r7 holds OBJ_MODE_HFLIP. d16-d19 hold the palette's low- and
@ high-byte tables, d20 0x0F, q11 0x80. With \cut 1 only the lanes set in
@ q13 can be opaque.
.macro obj_row_colors flip, cut=0
        vshr.u8 d1, d0, #4
        vand d0, d0, d20
        vzip.8 d0, d1
        .if \flip == 1
        vrev64.8 q0, q0
        .elseif \flip == 2
        tst r7, #4
        beq 1f
        vrev64.8 q0, q0
1:
        .endif
        vtst.8 q1, q0, q0
        .if \cut
        vand q1, q1, q13
        .endif
        vtbl.8 d4, {d16, d17}, d0
        vtbl.8 d5, {d16, d17}, d1
        vtbl.8 d6, {d18, d19}, d0
        vtbl.8 d7, {d18, d19}, d1
        vorr q3, q3, q11
        vzip.8 q2, q3
        vmovl.s8 q0, d2
        vmovl.s8 q13, d3
.endm

@ A 4 bpp row's start: \out the data of its tile row in the first tile
@ (row y - line when flipped vertically, else line - y, of the record at
@ \obj), d16-d19 the palette's low- and high-byte tables. \pal and \base
@ are an even/odd pair (the palette and the data start read by one LDRD);
@ \row and \t may be \out; \t1, \pal and \base are clobbered. With
@ \vflip 0 the record is known not to be flipped vertically.
.macro obj_row_start obj, line, out, row, t1, pal, base, t, vflip=1
        ldrsh \row, [\obj, #28]
        .if \vflip
        ldrb \t1, [\obj, #40]
        .endif
        ldrd \pal, \base, [\obj]
        .if \vflip
        cmp \t1, #0
        subne \row, \row, \line
        subeq \row, \line, \row
        .else
        sub \row, \line, \row
        .endif
        vld2.8 {d16-d19}, [\pal]
        ldrh \pal, [\obj, #24]
        and \t, \row, #7
        asr \row, \row, #3
        add \base, \base, \t, lsl #2
        mla \out, \pal, \row, \base
.endm

@ The opaque lanes of q1 as sixteen bits into \reg (q12 the lane bits).
.macro obj_row_bits reg
        vand q1, q1, q12
        vpadd.i8 d2, d2, d3
        vpadd.i8 d2, d2, d2
        vpadd.i8 d2, d2, d2
        vmov.u16 \reg, d2[0]
.endm

@ u32 render_scanline_obj_row_4bpp(video_2d_obj_struct *obj, u16 *line_pixels,
@     u32 line)
@ A 4 bpp sprite row of 8, 16 or 32 pixels inside the screen, two tiles
@ (sixteen pixels) a step straight into the OBJ line: the nibbles split and
@ zipped into pixel order (each tile reversed when flipped), the colours'
@ low and high bytes looked up in the palette's two byte tables, the
@ opaque lanes inserted over the line. Returns the opaque pixels' bits.
@ The sprite record's offsets are pinned in video_2d_obj_line.cpp.
@   d16/d17 the low-byte table, d18/d19 the high-byte one, d20 0x0F,
@   q11 0x80, q12 the lane bits, q14/q15 the line; r0 the bits, r1 the line at x, r2 the
@   bit position, r3 the tile row, r4/r5 its words, r6 the width left,
@   r12 the step to the next tile (-32 when flipped).
        .global render_scanline_obj_row_4bpp
        .type render_scanline_obj_row_4bpp, %function
render_scanline_obj_row_4bpp:
        push {r4-r7, lr}
        obj_row_start r0, r2, r3, r3, r12, r4, r5, r12
        ldrsh r12, [r0, #26]
        ldrb r7, [r0, #38]
        ldrb r6, [r0, #41]
        add r1, r1, r12, lsl #1
        vmov.i8 d20, #0x0F
        vmov.i8 q11, #0x80
        adrl r12, obj_lane_bits_8
        vld1.8 {d24-d25}, [r12]
        mov r0, #0
        mov r2, #0
        tst r7, #4
        moveq r12, #32
        mvnne r12, #31
obj_row_step:
        ldr r4, [r3]
        cmp r6, #8
        movls r5, #0
        ldrhi r5, [r3, r12]
        add r3, r3, r12, lsl #1
        vmov d0, r4, r5
        obj_row_colors 2
        cmp r6, #8
        bls 2f
        vld1.16 {d28-d31}, [r1]
        vbit q14, q2, q0
        vbit q15, q3, q13
        vst1.16 {d28-d31}, [r1]!
        b 3f
2:
        @ Eight pixels: the next eight of the line are not the row's.
        vld1.16 {d28-d29}, [r1]
        vbit q14, q2, q0
        vst1.16 {d28-d29}, [r1]
3:
        obj_row_bits r4
        orr r0, r0, r4, lsl r2
        add r2, r2, #16
        subs r6, r6, #16
        bgt obj_row_step
        pop {r4-r7, pc}
        .size render_scanline_obj_row_4bpp, . - render_scanline_obj_row_4bpp

@ A run's direct row of the record at r3: its start, x into lr, and
@ sixteen pixels (two tiles from r12, the second 32 bytes on, or back when
@ flipped) over the line at r9, as in render_scanline_obj_row_4bpp; their
@ bits into r10. With \cut 1 the row starts at x 241-255: its lanes from
@ pixel 256 on stay transparent, and from x 248 on only the first eight
@ are stored (the line's margin ends at pixel 263). With \vflip 0 the row
@ is known not to be flipped vertically.
.macro obj_run_row16 flip, cut=0, vflip=1
        obj_row_start r3, r7, r12, r9, r12, r10, r11, r12, \vflip
        ldrsh lr, [r3, #26]
        add r9, r5, lr, lsl #1
        .if \cut
        rsb r10, lr, #256
        vdup.8 q13, r10
        adrl r11, obj_lane_numbers_16
        vld1.8 {d28-d29}, [r11]
        vcgt.u8 q13, q13, q14
        .endif
        ldr r10, [r12]
        .if \flip
        ldr r11, [r12, #-32]
        .else
        ldr r11, [r12, #32]
        .endif
        vmov d0, r10, r11
        obj_row_colors \flip, \cut
        .if \cut
        cmp lr, #248
        bge 4f
        .endif
        vld1.16 {d28-d31}, [r9]
        vbit q14, q2, q0
        vbit q15, q3, q13
        vst1.16 {d28-d31}, [r9]
        .if \cut
        b 5f
4:
        vld1.16 {d28-d29}, [r9]
        vbit q14, q2, q0
        vst1.16 {d28-d29}, [r9]
5:
        .endif
        obj_row_bits r10
.endm

@ The run's row bits r9 (word lr) and r10 (the next word, when not 0) in
@ the blending masks: \op (bic or orr) into force_blend, cleared from
@ force_alpha_obj; with orr the words join the blending words (r8). Then
@ on to the next entry. force_alpha_obj holds bits only in the words of
@ r8's bits 16-23 (where a bitmap sprite placed pixels): with none on the
@ line it is left alone.
.macro obj_run_blending op
        ldr r12, [sp]
        ldr r3, [r12, #12 - 36]
        tst r8, #0xFF0000
        bne 7f
        add r3, r3, lr, lsl #2
        obj_run_blending_word \op, r9, 0, 0
        cmp r10, #0
        beq obj_run_next
        add lr, lr, #1
        obj_run_blending_word \op, r10, 4, 0
        b obj_run_next
7:
        ldr r12, [r12, #16 - 36]
        add r3, r3, lr, lsl #2
        add r12, r12, lr, lsl #2
        obj_run_blending_word \op, r9, 0
        cmp r10, #0
        beq obj_run_next
        add lr, lr, #1
        obj_run_blending_word \op, r10, 4
        b obj_run_next
.endm

.macro obj_run_blending_word op, bits, offset, alpha=1
        ldr r11, [r3, #\offset]
        \op r11, r11, \bits
        str r11, [r3, #\offset]
        .if \alpha
        ldr r11, [r12, #\offset]
        bic r11, r11, \bits
        str r11, [r12, #\offset]
        .endif
        .ifc \op, orr
        mov r11, #1
        orr r8, r8, r11, lsl lr
        .endif
.endm

@ The row's bits r10 at x (lr) into the mask: word lr, the part past it
@ into the next (tested by the shift's flags: nothing after it sets them;
@ a branch, as most rows leave nothing for the next word).
@ lr becomes the word's number.
.macro obj_run_merge_bits
        and r11, lr, #31
        lsr lr, lr, #5
        lsl r9, r10, r11
        rsb r11, r11, #32
        lsrs r10, r10, r11
        add r11, r6, lr, lsl #2
        ldr r12, [r11]
        orr r12, r12, r9
        str r12, [r11]
        beq 6f
        ldr r12, [r11, #4]
        orr r12, r12, r10
        str r12, [r11, #4]
6:
.endm

@ The walk's constants: d20 0x0F, q11 0x80, q12 the lane bits.
.macro obj_run_constants
        vmov.i8 d20, #0x0F
        vmov.i8 q11, #0x80
        adrl r12, obj_lane_bits_8
        vld1.8 {d24-d25}, [r12]
.endm

@ video_2d_obj_struct *render_scanline_obj_rows_4bpp(
@     video_2d_obj_row_run_struct *run)
@ The line's lists walked, each from its last entry, while each entry is
@ an opaque or semi-transparent direct row of sixteen pixels (the row's
@ set-up, one step and the mask words without a call per row or per list)
@ or a direct affine row (drawn by its kernel, merged here).
@ The run's offsets are pinned in video_2d_obj_line.cpp. A word where no
@ blending sprite placed pixels has no blending bits to clear.
@   r0 the record size, r1 the entries, r2 the entry, r3 the record, r4 the
@   records, r5 the line, r6 the mask, r7 the line number, r8 the blending
@   words; d16-d19 the palette's byte tables, d20 0x0F, q11 0x80, q12 the
@   lane bits; [sp] the run's list (the run + 36).
        .global render_scanline_obj_rows_4bpp
        .type render_scanline_obj_rows_4bpp, %function
render_scanline_obj_rows_4bpp:
        push {r0, r4-r11, lr}
        ldm r0, {r4-r6}
        ldr r8, [r0, #20]
        ldr r7, [r0, #24]
        ldr r1, [r0, #28]
        ldr r2, [r0, #32]
        add r0, r0, #36
        str r0, [sp]
        mov r0, #44
        obj_run_constants
        b obj_run_next
obj_run_list:
        @ The next list: its entries, count and mask (the caller cleared
        @ the masks). The run's last four words (list, lists, counts,
        @ masks) in one load; list k's count is 3k x 64 bytes on, its
        @ entries 3k x 8192.
        ldr r12, [sp]
        ldm r12, {r3, r9-r11}
        subs r3, r3, #1
        bmi obj_run_done
        str r3, [r12]
        add r2, r3, r3, lsl #1
        add r1, r9, r2, lsl #13
        ldrb r2, [r10, r2, lsl #6]
        add r6, r11, r3, lsl #5
obj_run_next:
        subs r2, r2, #1
        bmi obj_run_list
        ldrb r3, [r1, r2]
        mla r3, r3, r0, r4
        @ Plain opaque rows (3, never flipped vertically) fall through;
        @ the other kinds are the rare ones.
        ldrb r9, [r3, #42]
        cmp r9, #3
        bne obj_run_kind
        obj_run_row16 0, 0, 0
obj_run_merge_opaque:
        obj_run_merge_bits
obj_run_opaque:
        lsr r12, r8, lr
        tst r12, #3
        beq obj_run_next
        @ A blending sprite placed pixels in these words: clear the row's.
        obj_run_blending bic
obj_run_merge:
        @ An affine row: opaque or semi-transparent by its alpha.
        obj_run_merge_bits
        ldrb r12, [r3, #39]
        cmp r12, #0
        beq obj_run_opaque
obj_run_blend:
        @ Semi-transparent: the row's blending bits set, its alpha bits
        @ cleared, and its words join the blending words.
        obj_run_blending orr
obj_run_kind:
        @ Every other kind through a table of branches (the PC reads two
        @ instructions on); 0 and 1, and anything past 11, stop the walk.
        cmp r9, #11
        addls pc, pc, r9, lsl #2
        b obj_run_stop
        b obj_run_stop
        b obj_run_stop
        b obj_run_affine
        b obj_run_stop
        b obj_run_flipped
        b obj_run_semi
        b obj_run_semi_flipped
        b obj_run_cut
        b obj_run_cut_flipped
        b obj_run_cut_semi
        b obj_run_cut_semi_flipped
        b obj_run_upside_down
obj_run_flipped:
        obj_run_row16 1
        b obj_run_merge_opaque
obj_run_upside_down:
        @ A plain opaque row flipped vertically (11).
        obj_run_row16 0
        b obj_run_merge_opaque
obj_run_semi:
        @ Semi-transparent sixteen-pixel rows: 5 plain, 6 flipped.
        obj_run_row16 0
        obj_run_merge_bits
        b obj_run_blend
obj_run_semi_flipped:
        obj_run_row16 1
        obj_run_merge_bits
        b obj_run_blend
obj_run_affine:
        @ An affine row of at most 32 pixels on the screen: the affine
        @ kernel draws it (the core registers kept, the constants loaded
        @ again), then the merge.
        push {r1-r3, r12}
        mov r0, r3
        mov r1, r5
        mov r2, r7
        bl render_scanline_obj_affine_row_4bpp
        mov r10, r0
        pop {r1-r3, r12}
        mov r0, #44
        obj_run_constants
        ldrsh lr, [r3, #26]
        b obj_run_merge
obj_run_cut:
        @ Sixteen-pixel rows cut at the right edge: 7 plain, 8 flipped,
        @ opaque; 9, 10 semi-transparent. The bits past pixel 255 never
        @ reach the next mask word.
        obj_run_row16 0, 1
        b obj_run_merge_opaque
obj_run_cut_flipped:
        obj_run_row16 1, 1
        b obj_run_merge_opaque
obj_run_cut_semi:
        obj_run_row16 0, 1
        obj_run_merge_bits
        b obj_run_blend
obj_run_cut_semi_flipped:
        obj_run_row16 1, 1
        obj_run_merge_bits
        b obj_run_blend
obj_run_done:
        mov r2, #0
        mov r3, #0
obj_run_stop:
        @ The walk's state kept for the next call; the record returned.
        ldr r12, [sp]
        str r6, [r12, #8 - 36]
        str r8, [r12, #20 - 36]
        str r1, [r12, #28 - 36]
        str r2, [r12, #32 - 36]
        mov r0, r3
        add sp, sp, #4
        pop {r4-r11, pc}
        .size render_scanline_obj_rows_4bpp, . - render_scanline_obj_rows_4bpp

        .align 4
obj_lane_numbers_32:
        .word 0, 1, 2, 3
@ The bit of each byte lane's pixel in a mask byte (follows the numbers).
        .byte 1, 2, 4, 8, 16, 32, 64, 128

@ u32 render_scanline_obj_affine_4bpp(video_2d_obj_struct *obj, u16 *pixels,
@     u32 line, s32 *left)
@ An affine 4 bpp sprite row, eight box pixels a step. Texture coordinates
@ u, v (8 fraction bits) in four lanes each; a lane is inside when both are
@ at most the texture's size (a negative one reads as large). A texel's
@ byte offset is bit-packed, (tx >> 3) << 5 | (ty & 7) << 2 | (tx >> 1) & 3,
@ by two shift-inserts, plus (ty >> 3) x pitch; outside lanes read offset
@ 0. The eight bytes are fetched through core registers, the nibble picked
@ by a shift of -4 or 0, and a lane of colour 0 or outside gets index 0xFF,
@ which the table lookups turn into 0 (the high-byte table carries bit 7).
@ A group wholly outside is stored as zeros.
@   q0/q1 u, q2/q3 v (lanes 0-3 / 4-7), q4/q5 their steps, q6/q7 the
@   largest u and v, q8 the pitch, d18/d19 the low-byte table, d20/d21 the
@   high-byte one, d22 0x0F, d23 the inside lanes; r0 the width, r1 the
@   pixels, r2 groups left, r3 the texture, r4-r11 offsets then bytes.
@ Four lanes' texel byte offsets into q15 from u (x) and v (y), as
@ described below, zero where the inside mask is clear; uses q14.
.macro affine_row_offsets x, y, inside
        vshr.u32 q14, \y, #8
        vshr.u32 q15, \x, #11
        vsli.32 q14, q15, #3
        vshr.u32 q15, \x, #9
        vsli.32 q15, q14, #2
        vshr.u32 q14, \y, #11
        vmla.i32 q15, q14, q8
        vand q15, q15, \inside
.endm

@ The body of the affine 4 bpp rows; \direct as described at
@ render_scanline_obj_affine_row_4bpp. sp holds 32 bytes of offsets, then
@ the lane bits of a byte (8 bytes) and the width.
.macro obj_affine_4bpp_body direct
        push {r4-r12, lr}
        vpush {d8-d15}
        sub sp, sp, #48
        ldrsh r8, [r0, #26]
        .if \direct
        add r1, r1, r8, lsl #1
        ldrb r8, [r0, #41]
        str r8, [sp, #40]
        .else
        str r8, [r3]
        .endif
        ldrsh r12, [r0, #28]
        sub r12, r2, r12
        cmn r12, #192
        addlt r12, r12, #256
        ldrsh r4, [r0, #34]
        ldrsh r5, [r0, #36]
        ldrd r6, r7, [r0, #8]
        mla r6, r12, r4, r6
        mla r7, r12, r5, r7
        ldrsh r4, [r0, #30]
        ldrsh r5, [r0, #32]
        adr r8, obj_lane_numbers_32
        vld1.32 {d24-d25}, [r8]!
        .if \direct
        vld1.8 {d26}, [r8]
        add r8, sp, #32
        vst1.8 {d26}, [r8]
        .endif
        @ u and v of lanes 0-3 and 4-7; the steps of eight lanes in q4/q5.
        vdup.32 q0, r6
        vdup.32 q4, r4
        vmla.i32 q0, q12, q4
        vdup.32 q2, r7
        vdup.32 q5, r5
        vmla.i32 q2, q12, q5
        vshl.i32 q4, q4, #2
        vadd.i32 q1, q0, q4
        vshl.i32 q5, q5, #2
        vadd.i32 q3, q2, q5
        vshl.i32 q4, q4, #1
        vshl.i32 q5, q5, #1
        ldrd r8, r9, [r0, #16]
        vdup.32 q6, r8
        vdup.32 q7, r9
        ldrh r8, [r0, #24]
        vdup.32 q8, r8
        @ The line number is no longer needed: r2 takes the palette.
        ldrd r2, r3, [r0]
        vld2.8 {d18-d21}, [r2]
        vmov.i8 q11, #0x80
        vorr q10, q10, q11
        vmov.i8 d22, #0x0F
        ldrb r0, [r0, #41]
        lsrs r2, r0, #3
        .if \direct
        mov r0, #0
        .endif
        beq 7f
5:
        @ The inside lanes: q12 (0-3), q13 (4-7), then as bytes in d23.
        vcge.u32 q12, q6, q0
        vcge.u32 q13, q7, q2
        vand q12, q12, q13
        vcge.u32 q13, q6, q1
        vcge.u32 q14, q7, q3
        vand q13, q13, q14
        vmovn.i32 d28, q12
        vmovn.i32 d29, q13
        vmovn.i16 d23, q14
        vmov r12, lr, d23
        orrs r12, r12, lr
        beq 6f
        @ Byte offsets of lanes 0-3, then 4-7, stored for the core.
        mov r12, sp
        affine_row_offsets q0, q2, q12
        vst1.32 {d30-d31}, [r12]!
        affine_row_offsets q1, q3, q13
        vst1.32 {d30-d31}, [r12]
        ldm sp, {r4-r11}
        ldrb r4, [r3, r4]
        ldrb r5, [r3, r5]
        ldrb r6, [r3, r6]
        ldrb r7, [r3, r7]
        ldrb r8, [r3, r8]
        ldrb r9, [r3, r9]
        ldrb r10, [r3, r10]
        ldrb r11, [r3, r11]
        orr r4, r4, r5, lsl #8
        orr r4, r4, r6, lsl #16
        orr r4, r4, r7, lsl #24
        orr r8, r8, r9, lsl #8
        orr r8, r8, r10, lsl #16
        orr r8, r8, r11, lsl #24
        vmov d24, r4, r8
        @ Odd texel columns take the high nibble: a shift of -4, else 0.
        vshrn.i32 d26, q0, #8
        vshrn.i32 d27, q1, #8
        vmovn.i16 d26, q13
        vshl.i8 d26, d26, #7
        vshr.s8 d26, d26, #5
        vshl.u8 d24, d24, d26
        vand d24, d24, d22
        vand d24, d24, d23
        vceq.i8 d25, d24, #0
        vorr d24, d24, d25
        vtbl.8 d26, {d18, d19}, d24
        vtbl.8 d27, {d20, d21}, d24
        vzip.8 d26, d27
        .if \direct
        @ The opaque lanes over the line; their bits (a byte) enter the
        @ result from the top, eight at a time.
        vshr.s16 q14, q13, #15
        vld1.16 {d30-d31}, [r1]
        vbit q15, q13, q14
        vst1.16 {d30-d31}, [r1]!
        vmovn.i16 d28, q14
        add r12, sp, #32
        vld1.8 {d29}, [r12]
        vand d28, d28, d29
        vpadd.i8 d28, d28, d28
        vpadd.i8 d28, d28, d28
        vpadd.i8 d28, d28, d28
        vmov.u8 r12, d28[0]
        lsl r12, r12, #24
        orr r0, r12, r0, lsr #8
        .else
        vst1.16 {d26-d27}, [r1]!
        .endif
        b 8f
6:
        .if \direct
        add r1, r1, #16
        lsr r0, r0, #8
        .else
        vmov.i16 q13, #0
        vst1.16 {d26-d27}, [r1]!
        .endif
8:
        vadd.i32 q0, q0, q4
        vadd.i32 q1, q1, q4
        vadd.i32 q2, q2, q5
        vadd.i32 q3, q3, q5
        subs r2, r2, #1
        bne 5b
7:
        .if \direct
        @ Box pixel 0 at bit 0.
        ldr r12, [sp, #40]
        rsb r12, r12, #32
        lsr r0, r0, r12
        .endif
        add sp, sp, #48
        vpop {d8-d15}
        pop {r4-r12, pc}
.endm

        .global render_scanline_obj_affine_4bpp
        .type render_scanline_obj_affine_4bpp, %function
render_scanline_obj_affine_4bpp:
        obj_affine_4bpp_body 0
        .size render_scanline_obj_affine_4bpp, . - render_scanline_obj_affine_4bpp

@ u32 render_scanline_obj_affine_row_4bpp(video_2d_obj_struct *obj,
@     u16 *line_pixels, u32 line)
@ The same row of a box of at most 32 pixels wholly on the screen, drawn
@ straight into the OBJ line at obj->x: the opaque lanes of each group
@ inserted over the line, their bits returned (bit i for box pixel i).
        .global render_scanline_obj_affine_row_4bpp
        .type render_scanline_obj_affine_row_4bpp, %function
render_scanline_obj_affine_row_4bpp:
        obj_affine_4bpp_body 1
        .size render_scanline_obj_affine_row_4bpp, . - render_scanline_obj_affine_row_4bpp

        .section .note.GNU-stack,"",%progbits
