@ The compositor's per-pixel kernels written out by hand: gathering a line's
@ front or second colours into a split line, and a colour effect's last
@ pass with the master brightness into a 32-bit host row. Compiled from
@ intrinsics these cost about half as much again: the compiler copies the
@ select masks around VBSL, the accumulators around VMLAL and the planes
@ into the register runs VST4 needs. Here every register has one role for
@ the whole loop. The layer priority masks and the direct and affine 4 bpp
@ sprite rows are here too. Each function is the NEON form of the kernel declared in
@ video_2d_kernels.h or video_2d_obj.h; its plain `_generic` twin is the
@ test oracle.
@ Only q4-q7 (d8-d15) of the NEON registers are callee-saved.

        .syntax unified
        .arm
        .fpu neon
        .text

        .align 4
@ The bit of each 16-bit lane's pixel in the low and the high byte of a
@ half mask word.
compose_lane_bits_16:
        .short 0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040, 0x0080
        .short 0x0100, 0x0200, 0x0400, 0x0800, 0x1000, 0x2000, 0x4000, 0x8000
@ The bit of each byte lane's pixel in a mask byte, twice.
compose_lane_bits_8:
        .byte 1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128

        .align 4

@ Thirty-two pixels of the colour in q0-q3 take `values` (four q registers
@ from \v0) where the 32 bits of \bits are set; \bits is clobbered. q12/q13
@ hold the lane bits of a half word's low and high byte.
.macro gather_pick_word bits, v0, v1, v2, v3
        vdup.16 q14, \bits
        lsr \bits, \bits, #16
        vdup.16 q15, \bits
        vtst.16 q4, q14, q12
        vtst.16 q5, q14, q13
        vbit q0, \v0, q4
        vbit q1, \v1, q5
        vtst.16 q4, q15, q12
        vtst.16 q5, q15, q13
        vbit q2, \v2, q4
        vbit q3, \v3, q5
.endm

@ void render_scanline_gather_split(u8 *dest, const u16 *const *layers,
@     const u32 *const *masks, u32 count, u16 backdrop,
@     const u32 *backdrop_mask, const u32 *words)
@ A mask word (32 pixels, q0-q3) at a time through every layer, then the
@ backdrop, then the three 6-bit planes: VUZP parts the colours' low and
@ high bytes, from which each component is one or two shifts and a mask.
@   r0 dest, r1 layers, r2 masks, r3 count, r4 256, r5 backdrop_mask,
@   r6 words, r7 word * 4, r8 bits, r9 pixels, r10 layers left,
@   r11/r12 the next layer's pointer and mask pointer.
        .global render_scanline_gather_split
        .type render_scanline_gather_split, %function
render_scanline_gather_split:
        push {r4-r11, lr}
        vpush {d8-d15}
        ldrh r4, [sp, #100]
        ldr r5, [sp, #104]
        ldr r6, [sp, #108]
        vdup.16 q6, r4
        adr r4, compose_lane_bits_16
        vld1.16 {d24-d27}, [r4]
        vmov.i8 q7, #0x3E
        mov r4, #256
        mov r7, #0
gather_word:
        cmp r6, #0
        beq 1f
        ldr r8, [r6, r7]
        cmp r8, #0
        beq gather_next_word
1:
        cmp r3, #0
        beq gather_backdrop_only
        ldr r9, [r1]
        add r9, r9, r7, lsl #4
        vld1.16 {d0-d3}, [r9]!
        vld1.16 {d4-d7}, [r9]
        subs r10, r3, #1
        beq gather_backdrop
        add r11, r1, #4
        add r12, r2, #4
gather_layer:
        ldr r8, [r12], #4
        ldr r9, [r11], #4
        ldr r8, [r8, r7]
        cmp r8, #0
        beq gather_next_layer
        add r9, r9, r7, lsl #4
        vld1.16 {d16-d19}, [r9]!
        vld1.16 {d20-d23}, [r9]
        gather_pick_word r8, q8, q9, q10, q11
gather_next_layer:
        subs r10, r10, #1
        bne gather_layer
gather_backdrop:
        ldr r8, [r5, r7]
        cmp r8, #0
        beq gather_store
        gather_pick_word r8, q6, q6, q6, q6
        b gather_store
gather_backdrop_only:
        vmov q0, q6
        vmov q1, q6
        vmov q2, q6
        vmov q3, q6
gather_store:
        @ q0/q2: low bytes of pixels 0-15 / 16-31, q1/q3: their high bytes.
        vuzp.8 q0, q1
        vuzp.8 q2, q3
        @ Red: bits 0-4 of the low byte.
        vshl.i8 q8, q0, #1
        vshl.i8 q9, q2, #1
        @ Green: bits 5-7 of the low byte, 0-1 of the high byte.
        vshr.u8 q10, q0, #4
        vshr.u8 q11, q2, #4
        vsli.8 q10, q1, #4
        vsli.8 q11, q3, #4
        @ Blue: bits 2-6 of the high byte.
        vshr.u8 q14, q1, #1
        vshr.u8 q15, q3, #1
        vand q8, q8, q7
        vand q9, q9, q7
        vand q10, q10, q7
        vand q11, q11, q7
        vand q14, q14, q7
        vand q15, q15, q7
        add r9, r0, r7, lsl #3
        vst1.8 {d16-d19}, [r9], r4
        vst1.8 {d20-d23}, [r9], r4
        vst1.8 {d28-d31}, [r9]
gather_next_word:
        add r7, r7, #4
        cmp r7, #32
        blt gather_word
        vpop {d8-d15}
        pop {r4-r11, pc}
        .size render_scanline_gather_split, . - render_scanline_gather_split

@ One plane of sixteen pixels, from the 16-bit sums in q6 (low lanes) and
@ q7 (high): min(63, (sum + 16) >> 5), then the master brightness
@ (c x d30 + q14) >> 3 into \low and \high. \clamp 0 leaves out the min
@ where no sum exceeds 63 x 32.
.macro effect_master_plane low, high, clamp=1
        vrshrn.i16 d12, q6, #5
        vrshrn.i16 d13, q7, #5
        .if \clamp
        vmin.u8 q6, q6, q13
        .endif
        vmov q4, q14
        vmov q5, q14
        vmlal.u8 q4, d12, d30
        vmlal.u8 q5, d13, d30
        vshrn.i16 \low, q4, #3
        vshrn.i16 \high, q5, #3
.endm

@ One plane of the blend: front (r12) x a (q8) + second (r12 + 768) x b
@ (q9), plus the brightening offsets (q10/q11) when \offsets is 1; r12
@ moves to the next plane's front (r5 = 768, r6 = -512).
@ The same without the clamp (not needed when a + b is at most 32) and
@ with an offset that is a multiple of 8: (c x d30) >> 3, the offset / 8
@ (q14, bytes) added by the caller.
.macro effect_master_plane_exact low, high
        vrshrn.i16 d12, q6, #5
        vrshrn.i16 d13, q7, #5
        vmull.u8 q4, d12, d30
        vmull.u8 q5, d13, d30
        vshrn.i16 \low, q4, #3
        vshrn.i16 \high, q5, #3
.endm

.macro effect_blend_plane offsets, low, high, last, exact=0
        vld1.8 {d8-d9}, [r12], r5
        .if \last
        vld1.8 {d10-d11}, [r12]
        .else
        vld1.8 {d10-d11}, [r12], r6
        .endif
        vmull.u8 q6, d8, d16
        vmull.u8 q7, d9, d17
        vmlal.u8 q6, d10, d18
        vmlal.u8 q7, d11, d19
        .if \offsets
        vadd.i16 q6, q6, q10
        vadd.i16 q7, q7, q11
        .endif
        .if \exact
        effect_master_plane_exact \low, \high
        .else
        effect_master_plane \low, \high
        .endif
.endm

@ Sixteen pixels of the blend into the host row; r1 the front planes at x,
@ r2 a, r3 b, r4 the offsets.
.macro effect_blend_loop offsets, masked=0, exact=0
1:
        .if \masked
        @ a = EVA (q11) and b = EVB (q12) on the masked lanes, 32 and 0
        @ elsewhere; r4 the mask's half words, d31 the lane bits.
        ldrh r8, [r4], #2
        vdup.8 d20, r8
        lsr r8, r8, #8
        vdup.8 d21, r8
        vtst.8 d20, d20, d31
        vtst.8 d21, d21, d31
        vmov.i8 q8, #32
        vbit q8, q11, q10
        vand q9, q12, q10
        .else
        vld1.8 {d16-d17}, [r2]!
        vld1.8 {d18-d19}, [r3]!
        .endif
        .if \offsets
        vld1.8 {d24-d25}, [r4]!
        vmull.u8 q10, d24, d26
        vmull.u8 q11, d25, d26
        .endif
        mov r12, r1
        effect_blend_plane \offsets, d0, d1, 0, \exact
        effect_blend_plane \offsets, d2, d3, 0, \exact
        effect_blend_plane \offsets, d4, d5, 1, \exact
        .if \exact
        vadd.i8 q0, q0, q14
        vadd.i8 q1, q1, q14
        vadd.i8 q2, q2, q14
        .endif
        add r1, r1, #16
        vst4.8 {d0, d2, d4, d6}, [r0]!
        vst4.8 {d1, d3, d5, d7}, [r0]!
        subs r7, r7, #1
        bne 1b
.endm

@ Entry of the effect kernels taking (..., mask or offsets, coefficient,
@ offset) on the stack: r4 the fifth argument, d30 the master coefficient,
@ q14 the master offset.
.macro effect_entry
        push {r4-r8, lr}
        vpush {d8-d15}
        ldr r4, [sp, #88]
        ldr r5, [sp, #92]
        ldr r6, [sp, #96]
        vdup.8 d30, r5
        vdup.16 q14, r6
.endm

@ void render_scanline_color_effects_convert_32_1x(u32 *dest,
@     const u8 *pixel_buffers, const u8 *a, const u8 *b, const u8 *offsets,
@     u32 coefficient, u32 offset)
@   q0-q2 the three planes' results, q3 the alpha bytes, q8/q9 a and b,
@   q10/q11 the offsets x 63, q13 63, q14 the master offset, d30 the master
@   coefficient, r7 the steps left.
        .global render_scanline_color_effects_convert_32_1x
        .type render_scanline_color_effects_convert_32_1x, %function
render_scanline_color_effects_convert_32_1x:
        effect_entry
        vmov.i8 q13, #63
        vmov.i8 q3, #0xFF
        mov r5, #768
        rsb r6, r5, #256
        mov r7, #16
        cmp r4, #0
        beq 2f
        effect_blend_loop 1
        b 3f
2:
        effect_blend_loop 0
3:
        vpop {d8-d15}
        pop {r4-r8, pc}
        .size render_scanline_color_effects_convert_32_1x, . - render_scanline_color_effects_convert_32_1x

@ void render_scanline_blend_convert_32_1x(u32 *dest, const u8 *pixel_buffers,
@     u32 eva, u32 evb, const u32 *mask, u32 coefficient, u32 offset)
@ The alpha blend alone (no brightening, no per-pixel alpha): its
@ coefficients made from the mask on the way, sixteen pixels a step,
@ instead of read from coefficient planes set up before. Registers as in
@ render_scanline_color_effects_convert_32_1x, with q11/q12 min(32, 2 EVA)
@ and min(32, 2 EVB), q10 the masked lanes and d31 the lane bits.
        .global render_scanline_blend_convert_32_1x
        .type render_scanline_blend_convert_32_1x, %function
render_scanline_blend_convert_32_1x:
        effect_entry
        lsl r2, r2, #1
        cmp r2, #32
        movhi r2, #32
        vdup.8 q11, r2
        lsl r3, r3, #1
        cmp r3, #32
        movhi r3, #32
        vdup.8 q12, r3
        adrl r8, compose_lane_bits_8
        vld1.8 {d31}, [r8]
        vmov.i8 q13, #63
        vmov.i8 q3, #0xFF
        @ With a + b at most 32 and the master offset a multiple of 8 the
        @ clamp and the offset's multiply-add drop out (exact).
        add r2, r2, r3
        cmp r2, #32
        bhi 5f
        tst r6, #7
        bne 5f
        lsr r6, r6, #3
        vdup.8 q14, r6
        mov r5, #768
        rsb r6, r5, #256
        mov r7, #16
        effect_blend_loop 0, 1, 1
        b 6f
5:
        mov r5, #768
        rsb r6, r5, #256
        mov r7, #16
        effect_blend_loop 0, 1
6:
        vpop {d8-d15}
        pop {r4-r8, pc}
        .size render_scanline_blend_convert_32_1x, . - render_scanline_blend_convert_32_1x

@ One plane of the brightness change: c (r12) x the coefficients (q11),
@ plus the offsets (d20/d21) x 63 when brightening; r12 moves on by 256
@ (r5).
.macro shade_plane brighten, low, high
        vld1.8 {d16-d17}, [r12], r5
        vmull.u8 q6, d16, d22
        vmull.u8 q7, d17, d23
        .if \brighten
        vmlal.u8 q6, d20, d26
        vmlal.u8 q7, d21, d26
        .endif
        @ c (32 - t) + 63 t is at most 63 x 32: no clamp.
        effect_master_plane \low, \high, 0
.endm

@ The master brightness alone (no pixel of the sixteen is shaded: the
@ brightness change leaves c as it is).
.macro shade_master_plane low, high
        vld1.8 {d16-d17}, [r12], r5
        vmov q4, q14
        vmov q5, q14
        vmlal.u8 q4, d16, d30
        vmlal.u8 q5, d17, d30
        vshrn.i16 \low, q4, #3
        vshrn.i16 \high, q5, #3
.endm

@ Sixteen pixels a step; r4 the mask's half words, r1 the planes at x.
.macro shade_loop brighten
1:
        ldrh r8, [r4], #2
        mov r12, r1
        add r1, r1, #16
        cmp r8, #0
        beq 2f
        @ t = k on the masked lanes: coefficient 32 - t, offset t.
        vdup.8 d20, r8
        lsr r8, r8, #8
        vdup.8 d21, r8
        vtst.8 d20, d20, d31
        vtst.8 d21, d21, d31
        vand q10, q10, q9
        vsub.i8 q11, q12, q10
        shade_plane \brighten, d0, d1
        shade_plane \brighten, d2, d3
        shade_plane \brighten, d4, d5
        b 3f
2:
        shade_master_plane d0, d1
        shade_master_plane d2, d3
        shade_master_plane d4, d5
3:
        vst4.8 {d0, d2, d4, d6}, [r0]!
        vst4.8 {d1, d3, d5, d7}, [r0]!
        subs r7, r7, #1
        bne 1b
.endm

@ void render_scanline_shade_convert_32_1x(u32 *dest, const u8 *source,
@     u32 darken, u32 evy, const u32 *mask, u32 coefficient, u32 offset)
@ With k = min(32, 2 evy) and t = k on the masked pixels, 0 elsewhere:
@ coefficient 32 - t, offset 63 t when brightening (none when darkening).
@   q0-q2 results, q3 alpha, q9 k, q10 t, q11 the coefficients, q12 32,
@   q13 63, q14 the master offset, d30 the master coefficient, d31 the
@   lane bits; r4 the mask, r7 the steps left, r8 the bits.
        .global render_scanline_shade_convert_32_1x
        .type render_scanline_shade_convert_32_1x, %function
render_scanline_shade_convert_32_1x:
        effect_entry
        lsl r3, r3, #1
        cmp r3, #32
        movhi r3, #32
        vdup.8 q9, r3
        vmov.i8 q12, #32
        vmov.i8 q13, #63
        vmov.i8 q3, #0xFF
        adrl r8, compose_lane_bits_8
        vld1.8 {d31}, [r8]
        mov r5, #256
        mov r7, #16
        cmp r2, #0
        bne 4f
        shade_loop 1
        b 5f
4:
        shade_loop 0
5:
        vpop {d8-d15}
        pop {r4-r8, pc}
        .size render_scanline_shade_convert_32_1x, . - render_scanline_shade_convert_32_1x

@ void render_scanline_priority_masks(const u8 *layer_order, u32 layer_count,
@     const u32 *visibility, u32 *first, u32 *second, u32 active_layers)
@ The running masks stay in registers for the whole line: q0/q1 the pixels
@ some layer in front already holds, q2/q3 those two layers hold, q4/q5
@ those an OBJ priority took; each entry reads its visibility and its sets
@ once (eight words in one transfer).
@   r0 the order, r1 entries left, r2 visibility, r3 first, r4 second
@   (may be 0), r5 the active sets, r6 the layer, r7 its set, r8 addresses.
        .global render_scanline_priority_masks
        .type render_scanline_priority_masks, %function
render_scanline_priority_masks:
        push {r4-r8, lr}
        vpush {d8-d15}
        ldr r4, [sp, #88]
        ldr r5, [sp, #92]
        vmov.i32 q0, #0
        vmov.i32 q1, #0
        vmov.i32 q2, #0
        vmov.i32 q3, #0
        vmov.i32 q4, #0
        vmov.i32 q5, #0
        mov r8, r3
        .rept 6
        vst1.32 {d0-d3}, [r8]!
        .endr
        cmp r4, #0
        beq 1f
        mov r8, r4
        .rept 6
        vst1.32 {d0-d3}, [r8]!
        .endr
1:
        cmp r1, #0
        beq priority_backdrop
priority_entry:
        ldrb r6, [r0], #1
        cmp r6, #4
        movhs r7, #4
        movlo r7, r6
        mov r8, #1
        tst r5, r8, lsl r7
        beq priority_next
        add r8, r2, r6, lsl #5
        vld1.32 {d16-d19}, [r8]
        cmp r6, #4
        blo 2f
        @ Between sprites the OBJ masks already decide: a pixel taken by a
        @ front priority is not offered again.
        vbic q8, q8, q4
        vbic q9, q9, q5
        vorr q4, q4, q8
        vorr q5, q5, q9
2:
        add r8, r3, r7, lsl #5
        vld1.32 {d20-d23}, [r8]
        vbic q12, q8, q0
        vbic q13, q9, q1
        vorr q10, q10, q12
        vorr q11, q11, q13
        vst1.32 {d20-d23}, [r8]
        vand q12, q8, q0
        vand q13, q9, q1
        cmp r4, #0
        beq 3f
        add r8, r4, r7, lsl #5
        vld1.32 {d20-d23}, [r8]
        vbic q14, q12, q2
        vbic q15, q13, q3
        vorr q10, q10, q14
        vorr q11, q11, q15
        vst1.32 {d20-d23}, [r8]
3:
        vorr q2, q2, q12
        vorr q3, q3, q13
        vorr q0, q0, q8
        vorr q1, q1, q9
priority_next:
        subs r1, r1, #1
        bne priority_entry
priority_backdrop:
        vmvn q10, q0
        vmvn q11, q1
        add r8, r3, #160
        vst1.32 {d20-d23}, [r8]
        cmp r4, #0
        beq 4f
        vbic q10, q0, q2
        vbic q11, q1, q3
        add r8, r4, #160
        vst1.32 {d20-d23}, [r8]
4:
        vpop {d8-d15}
        pop {r4-r8, pc}
        .size render_scanline_priority_masks, . - render_scanline_priority_masks

@ The nibbles of two tiles' rows in d0 to sixteen colours: q2 (pixels 0-7)
@ and q3 (8-15) with bit 15 set, their opaque lanes as bytes in q1 and as
@ half words in q0/q13. Each tile is reversed when \flip is 1, or when it
@ is 2 and r7 holds OBJ_MODE_HFLIP. d16-d19 hold the palette's low- and
@ high-byte tables, d20 0x0F, q11 0x80.
.macro obj_row_colors flip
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
@ \row and \t may be \out; \t1, \pal and \base are clobbered.
.macro obj_row_start obj, line, out, row, t1, pal, base, t
        ldrsh \row, [\obj, #28]
        ldrb \t1, [\obj, #40]
        ldrd \pal, \base, [\obj]
        cmp \t1, #0
        subne \row, \row, \line
        subeq \row, \line, \row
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
        adrl r12, compose_lane_bits_8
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

@ Sixteen pixels of a run's direct row (two tiles from r12, the second
@ 32 bytes on, or back when flipped) over the line at r9, as in
@ render_scanline_obj_row_4bpp; their bits into r10.
.macro obj_run_row16 flip
        ldr r10, [r12]
        .if \flip
        ldr r11, [r12, #-32]
        .else
        ldr r11, [r12, #32]
        .endif
        vmov d0, r10, r11
        obj_row_colors \flip
        vld1.16 {d28-d31}, [r9]
        vbit q14, q2, q0
        vbit q15, q3, q13
        vst1.16 {d28-d31}, [r9]
        obj_row_bits r10
.endm

@ The run's row bits r9 (word lr) and r10 (the next word, when not 0) in
@ the blending masks: \op (bic or orr) into force_blend, cleared from
@ force_alpha_obj; with orr the words join the blending words (r8). Then
@ on to the next entry.
.macro obj_run_blending op
        ldr r12, [sp]
        ldr r3, [r12, #12]
        ldr r12, [r12, #16]
        add r3, r3, lr, lsl #2
        add r12, r12, lr, lsl #2
        obj_run_blending_word \op, r9, 0
        cmp r10, #0
        beq obj_run_next
        add lr, lr, #1
        obj_run_blending_word \op, r10, 4
        b obj_run_next
.endm

.macro obj_run_blending_word op, bits, offset
        ldr r11, [r3, #\offset]
        \op r11, r11, \bits
        str r11, [r3, #\offset]
        ldr r11, [r12, #\offset]
        bic r11, r11, \bits
        str r11, [r12, #\offset]
        .ifc \op, orr
        mov r11, #1
        orr r8, r8, r11, lsl lr
        .endif
.endm

@ The walk's constants: d20 0x0F, q11 0x80, q12 the lane bits.
.macro obj_run_constants
        vmov.i8 d20, #0x0F
        vmov.i8 q11, #0x80
        adrl r12, compose_lane_bits_8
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
@   lane bits; [sp] the run.
        .global render_scanline_obj_rows_4bpp
        .type render_scanline_obj_rows_4bpp, %function
render_scanline_obj_rows_4bpp:
        push {r0, r4-r11, lr}
        ldm r0, {r4-r6}
        ldr r8, [r0, #20]
        ldr r7, [r0, #24]
        ldr r1, [r0, #28]
        ldr r2, [r0, #32]
        mov r0, #44
        obj_run_constants
        b obj_run_next
obj_run_list:
        @ The next list: its entries, count and mask (cleared).
        ldr r12, [sp]
        ldr r3, [r12, #36]
        subs r3, r3, #1
        bmi obj_run_done
        str r3, [r12, #36]
        ldr r9, [r12, #44]
        mov r10, #192
        mla r9, r3, r10, r9
        ldrb r2, [r9]
        add r10, r3, r3, lsl #1
        ldr r1, [r12, #40]
        add r1, r1, r10, lsl #13
        ldr r6, [r12, #48]
        add r6, r6, r3, lsl #5
        vmov.i8 q0, #0
        vmov.i8 q1, #0
        vst1.32 {d0-d3}, [r6]
obj_run_next:
        subs r2, r2, #1
        bmi obj_run_list
        ldrb r3, [r1, r2]
        mla r3, r3, r0, r4
        ldrb r9, [r3, #42]
        cmp r9, #3
        bne obj_run_other
        obj_row_start r3, r7, r12, r9, r12, r10, r11, r12
        ldrsh lr, [r3, #26]
        ldrb r10, [r3, #38]
        add r9, r5, lr, lsl #1
        @ Flipped rows are the rare ones: the plain row falls through.
        tst r10, #4
        beq 1f
        obj_run_row16 1
        b obj_run_merge
1:
        obj_run_row16 0
obj_run_merge:
        @ Bits r10 at x (lr): word lr, the part past it into the next
        @ (its flags kept from the shift: nothing below sets them).
        and r11, lr, #31
        lsr lr, lr, #5
        lsl r9, r10, r11
        rsb r11, r11, #32
        lsrs r10, r10, r11
        add r11, r6, lr, lsl #2
        ldr r12, [r11]
        orr r12, r12, r9
        str r12, [r11]
        ldrne r12, [r11, #4]
        orrne r12, r12, r10
        strne r12, [r11, #4]
        ldrb r12, [r3, #39]
        cmp r12, #0
        bne obj_run_blend
        lsr r12, r8, lr
        tst r12, #3
        beq obj_run_next
        @ A blending sprite placed pixels in these words: clear the row's.
        obj_run_blending bic
obj_run_blend:
        @ Semi-transparent: the row's blending bits set, its alpha bits
        @ cleared, and its words join the blending words.
        obj_run_blending orr
obj_run_other:
        @ An affine row of at most 32 pixels on the screen: the affine
        @ kernel draws it (the core registers kept, the constants loaded
        @ again), then the merge.
        cmp r9, #2
        bne obj_run_stop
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
obj_run_done:
        mov r2, #0
        mov r3, #0
obj_run_stop:
        @ The walk's state kept for the next call; the record returned.
        ldr r12, [sp]
        str r6, [r12, #8]
        str r8, [r12, #20]
        str r1, [r12, #28]
        str r2, [r12, #32]
        mov r0, r3
        add sp, sp, #4
        pop {r4-r11, pc}
        .size render_scanline_obj_rows_4bpp, . - render_scanline_obj_rows_4bpp

        .align 4
compose_lane_numbers_32:
        .word 0, 1, 2, 3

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
        adrl r8, compose_lane_bits_8
        vld1.8 {d24}, [r8]
        add r8, sp, #32
        vst1.8 {d24}, [r8]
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
        ldr r6, [r0, #8]
        ldr r7, [r0, #12]
        mla r6, r12, r4, r6
        mla r7, r12, r5, r7
        ldrsh r4, [r0, #30]
        ldrsh r5, [r0, #32]
        adr r8, compose_lane_numbers_32
        vld1.32 {d24-d25}, [r8]
        vdup.32 q0, r6
        vdup.32 q13, r4
        vmla.i32 q0, q12, q13
        vdup.32 q2, r7
        vdup.32 q13, r5
        vmla.i32 q2, q12, q13
        lsl r8, r4, #2
        vdup.32 q13, r8
        vadd.i32 q1, q0, q13
        lsl r8, r5, #2
        vdup.32 q13, r8
        vadd.i32 q3, q2, q13
        lsl r8, r4, #3
        vdup.32 q4, r8
        lsl r8, r5, #3
        vdup.32 q5, r8
        ldr r8, [r0, #16]
        vdup.32 q6, r8
        ldr r8, [r0, #20]
        vdup.32 q7, r8
        ldrh r8, [r0, #24]
        vdup.32 q8, r8
        ldr r8, [r0]
        vld2.8 {d18-d21}, [r8]
        vmov.i8 d22, #0x80
        vorr d20, d20, d22
        vorr d21, d21, d22
        vmov.i8 d22, #0x0F
        ldr r3, [r0, #4]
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
