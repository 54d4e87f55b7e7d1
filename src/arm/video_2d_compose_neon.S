@ The compositor's per-pixel kernels written out by hand: gathering a line's
@ front or second colours into a split line, and a colour effect's last
@ pass with the master brightness into a 32-bit host row. Compiled from
@ intrinsics these cost about half as much again: the compiler copies the
@ select masks around VBSL, the accumulators around VMLAL and the planes
@ into the register runs VST4 needs. Here every register has one role for
@ the whole loop. The layer priority masks are here too. Each function is
@ the NEON form of the kernel declared in video_2d_kernels.h; its plain
@ `_generic` twin is the test oracle.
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
@ hold the lane bits of a half word's low and high byte; \t0 and \t1 (q14
@ and q15 unless given) and q4/q5 are clobbered.
.macro gather_pick_word bits, v0, v1, v2, v3, t0=q14, t1=q15
        vdup.16 \t0, \bits
        lsr \bits, \bits, #16
        vdup.16 \t1, \bits
        vtst.16 q4, \t0, q12
        vtst.16 q5, \t0, q13
        vbit q0, \v0, q4
        vbit q1, \v1, q5
        vtst.16 q4, \t1, q12
        vtst.16 q5, \t1, q13
        vbit q2, \v2, q4
        vbit q3, \v3, q5
.endm

@ One listed layer over the word's colours (q0-q3) where its set's bits
@ are: the pair (set, line) at slot \k of r12. Each slot is
@ GATHER_SLOT_BYTES long, so that a line enters the run of slots at the
@ one that reads its second layer.
        .equ GATHER_SLOT_BYTES, 72
.macro gather_layer_slot k, t0=q14, t1=q15
.Lgather_slot_start\@:
        ldrd r8, r9, [r12, #8 * \k]
        ldr r8, [r8, r7]
        cmp r8, #0
        beq .Lgather_slot_end\@
        add r9, r9, r7, lsl #4
        vld1.16 {d16-d19}, [r9]!
        vld1.16 {d20-d23}, [r9]
        gather_pick_word r8, q8, q9, q10, q11, \t0, \t1
.Lgather_slot_end\@:
        .if .Lgather_slot_end\@ - .Lgather_slot_start\@ != GATHER_SLOT_BYTES
        .error "a gathering slot is not GATHER_SLOT_BYTES long"
        .endif
.endm

@ Lists the layers of r3 (not 0) on the stack at sp as pairs (the set's
@ mask from r2, the line past its 8 leading pixels from r1). Then r3 is the
@ slot (\slot_1 the first of the run) that takes the second listed layer,
@ r12 the list less 40 + 8 x the layer count (slot 4 reads the last listed
@ layer), r10 the first layer's line; r8 and r9 are clobbered.
.macro gather_make_list slot_1
        mov r12, sp
        mov r10, #1
1:
        rbit r9, r3
        clz r9, r9
        bics r3, r3, r10, lsl r9
        add r8, r2, r9, lsl #5
        ldr r9, [r1, r9, lsl #2]
        add r9, r9, #16
        strd r8, r9, [r12], #8
        bne 1b
        @ n layers: slot 6 - n first, at (5 - n) x 72 = 360 - 9 x 8n bytes
        @ past slot 1.
        sub r3, r12, sp
        add r3, r3, r3, lsl #3
        rsb r3, r3, #360
        adr r11, \slot_1
        add r3, r3, r11
        sub r12, r12, #40
        ldr r10, [sp, #4]
.endm

@ void render_scanline_gather_split(u8 *dest, u16 *const *layer_lines,
@     const u32 *sets, u32 layers, u16 backdrop, const u32 *words)
@ First the layers of `layers` are listed on the stack as pairs (the
@ set's mask, the line past its 8 leading pixels), in order. Then a mask
@ word (32 pixels, q0-q3) at a time: the first layer's line whole, the
@ others through the slots (entered at the slot that takes the second
@ listed layer, r3), then the backdrop, then the three 6-bit planes: VUZP
@ parts the colours' low and high bytes, from which each component is one
@ or two shifts and a mask. The loop's head (r11) is chosen once: with or
@ without the test of `words`, with or without layers.
@   r0 dest, r3 the first slot to run, r4 256, r5 the backdrop's set,
@   r6 words, r7 word * 4, r8 bits, r9 pixels, r10 the first layer's
@   line, r11 the head, r12 the list less 40 + 8 x the layer count (slot
@   4 reads the last listed layer).
        .global render_scanline_gather_split
        .type render_scanline_gather_split, %function
render_scanline_gather_split:
        push {r4-r11, lr}
        vpush {d8-d15}
        @ The list: 44 bytes keep it 8-byte aligned for LDRD.
        sub sp, sp, #44
        ldrh r4, [sp, #144]
        ldr r6, [sp, #148]
        add r5, r2, #160
        vdup.16 q6, r4
        adr r4, compose_lane_bits_16
        vld1.16 {d24-d27}, [r4]
        vmov.i8 q7, #0x3E
        mov r4, #256
        mov r7, #0
        movs r3, r3
        beq gather_no_layer
        gather_make_list gather_slot_1
        adr r11, gather_word
        cmp r6, #0
        adrne r11, gather_word_given
        bx r11
gather_no_layer:
        adr r11, gather_backdrop_only
        cmp r6, #0
        adrne r11, gather_backdrop_only_given
        bx r11
gather_word_given:
        ldr r8, [r6, r7]
        cmp r8, #0
        beq gather_next_word
gather_word:
        add r9, r10, r7, lsl #4
        vld1.16 {d0-d3}, [r9]!
        vld1.16 {d4-d7}, [r9]
        bx r3
gather_slot_1:
        gather_layer_slot 1
        gather_layer_slot 2
        gather_layer_slot 3
        gather_layer_slot 4
gather_backdrop:
        ldr r8, [r5, r7]
        cmp r8, #0
        beq gather_store
        gather_pick_word r8, q6, q6, q6, q6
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
        bxlt r11
        add sp, sp, #44
        vpop {d8-d15}
        pop {r4-r11, pc}
gather_backdrop_only_given:
        ldr r8, [r6, r7]
        cmp r8, #0
        beq gather_next_word
gather_backdrop_only:
        vmov q0, q6
        vmov q1, q6
        vmov q2, q6
        vmov q3, q6
        b gather_store
        .size render_scanline_gather_split, . - render_scanline_gather_split

@ The entry of the fused kernels (gathering and an effect in one pass),
@ which take the gathering's arguments as render_scanline_gather_split
@ does, then theirs on the stack from sp + 148 once entered: r4 the
@ backdrop, r5 its set, r6 the word at sp + \r6_arg, r7 0.
.macro gather_fused_entry r6_arg
        push {r4-r11, lr}
        vpush {d8-d15}
        sub sp, sp, #44
        ldrh r4, [sp, #144]
        ldr r6, [sp, #\r6_arg]
        add r5, r2, #160
        mov r7, #0
.endm

@ The layer list, the lane bits (r2, d31) and the loop of the fused
@ kernels: a mask word's 32 colours gathered as render_scanline_gather_split
@ does (with q6/q7 as temporaries, q14/q15 holding the effect's constants,
@ and the lane bits loaded again for every word), then parted into their
@ planes: red, green and blue of pixels 0-15 in q8, q10 and q4, of pixels
@ 16-31 in q9, q11 and q5; q3 the alpha bytes. The effect follows, then
@ gather_fused_next. r1 is the word at sp + \r1_arg once the list is made.
.macro gather_fused_start name, r1_arg
        movs r3, r3
        beq \name\()_no_layer
        gather_make_list \name\()_slot_1
        adr r11, \name\()_word
        b \name\()_go
\name\()_no_layer:
        adr r11, \name\()_backdrop_only
\name\()_go:
        ldr r1, [sp, #\r1_arg]
        adrl r2, compose_lane_bits_16
        adrl r9, compose_lane_bits_8
        vld1.8 {d31}, [r9]
        bx r11
\name\()_backdrop_only:
        vdup.16 q0, r4
        vmov q1, q0
        vmov q2, q0
        vmov q3, q0
        b \name\()_planes
\name\()_word:
        add r9, r10, r7, lsl #4
        vld1.16 {d0-d3}, [r9]!
        vld1.16 {d4-d7}, [r9]
        vld1.16 {d24-d27}, [r2]
        bx r3
\name\()_slot_1:
        gather_layer_slot 1, q6, q7
        gather_layer_slot 2, q6, q7
        gather_layer_slot 3, q6, q7
        gather_layer_slot 4, q6, q7
        ldr r8, [r5, r7]
        cmp r8, #0
        beq \name\()_planes
        vdup.16 q8, r4
        gather_pick_word r8, q8, q8, q8, q8, q6, q7
\name\()_planes:
        vuzp.8 q0, q1
        vuzp.8 q2, q3
        vmov.i8 q7, #0x3E
        vshl.i8 q8, q0, #1
        vshl.i8 q9, q2, #1
        vshr.u8 q10, q0, #4
        vshr.u8 q11, q2, #4
        vsli.8 q10, q1, #4
        vsli.8 q11, q3, #4
        vshr.u8 q4, q1, #1
        vshr.u8 q5, q3, #1
        vand q8, q8, q7
        vand q9, q9, q7
        vand q10, q10, q7
        vand q11, q11, q7
        vand q4, q4, q7
        vand q5, q5, q7
        vmov.i8 q3, #0xFF
.endm

.macro gather_fused_next name
        add r7, r7, #4
        cmp r7, #32
        bxlt r11
        add sp, sp, #44
        vpop {d8-d15}
        pop {r4-r11, pc}
.endm

@ One brightness-changed plane of sixteen pixels (\c_low/\c_high) into the
@ host row's \low/\high: c (32 - t) + d28 t, rounded by 32, then the master
@ brightness (c x d30 + r1) >> 3. q7 holds 32 - t, d12/d13 t.
.macro gather_shade_plane c_low, c_high, low, high
        vmull.u8 q12, \c_low, d14
        vmull.u8 q13, \c_high, d15
        vmlal.u8 q12, d12, d28
        vmlal.u8 q13, d13, d28
        vrshrn.i16 d24, q12, #5
        vrshrn.i16 d25, q13, #5
        vdup.16 q13, r1
        vmlal.u8 q13, d24, d30
        vshrn.i16 \low, q13, #3
        vdup.16 q13, r1
        vmlal.u8 q13, d25, d30
        vshrn.i16 \high, q13, #3
.endm

@ A plane no pixel of which is shaded: the master brightness alone.
.macro gather_master_plane c_low, c_high, low, high
        vdup.16 q12, r1
        vmlal.u8 q12, \c_low, d30
        vshrn.i16 \low, q12, #3
        vdup.16 q13, r1
        vmlal.u8 q13, \c_high, d30
        vshrn.i16 \high, q13, #3
.endm

@ Sixteen pixels into the host row: their planes' red in \r (a q register
@ as two d registers), green in \g, blue in \b; r9 their 16 bits of the
@ shade mask (Z set when all are 0).
.macro gather_shade_half r_low, r_high, g_low, g_high, b_low, b_high
        beq 2f
        vdup.8 d12, r9
        lsr r9, r9, #8
        vdup.8 d13, r9
        @ t = k (d29) on the masked lanes, 0 elsewhere; q7 32 - t.
        vtst.8 d12, d12, d31
        vtst.8 d13, d13, d31
        vand d12, d12, d29
        vand d13, d13, d29
        vmov.i8 q7, #32
        vsub.i8 q7, q7, q6
        gather_shade_plane \r_low, \r_high, d0, d1
        gather_shade_plane \g_low, \g_high, d2, d3
        gather_shade_plane \b_low, \b_high, d4, d5
        b 3f
2:
        gather_master_plane \r_low, \r_high, d0, d1
        gather_master_plane \g_low, \g_high, d2, d3
        gather_master_plane \b_low, \b_high, d4, d5
3:
        vst4.8 {d0, d2, d4, d6}, [r0]!
        vst4.8 {d1, d3, d5, d7}, [r0]!
.endm

@ void render_scanline_gather_shade_convert_32_1x(u32 *dest,
@     u16 *const *layer_lines, const u32 *sets, u32 layers, u16 backdrop,
@     const u32 *mask, u32 darken, u32 evy, u32 coefficient, u32 offset)
@ render_scanline_gather_split and render_scanline_shade_convert_32_1x in
@ one pass: each mask word's 32 gathered colours are parted into their
@ planes in registers and shaded into the host row at once, without the
@ split line in between. Gathering as in render_scanline_gather_split,
@ with q6/q7 as its temporaries (q14/q15 hold constants here) and the
@ lane bits loaded again for every word (the shading takes q12/q13).
@ Shading: with k = min(32, 2 evy) and t = k on the masked pixels, 0
@ elsewhere, c (32 - t) + 63 t when brightening, c (32 - t) when darkening
@ (d28 is 0 then), as render_scanline_shade_convert_32_1x.
@   r0 dest, r1 the master offset, r2 the lane bits, r3 the first slot,
@   r4 the backdrop, r5 the backdrop's set, r6 the shade mask, r7 word x 4,
@   r8 bits, r9 pixels or mask bits, r10 the first layer's line, r11 the
@   head, r12 the list, lr 0xFFFF; d28 63 or 0, d29 k, d30 the master
@   coefficient, d31 the byte lane bits, q3 the alpha bytes.
        .global render_scanline_gather_shade_convert_32_1x
        .type render_scanline_gather_shade_convert_32_1x, %function
render_scanline_gather_shade_convert_32_1x:
        gather_fused_entry 148
        ldr r8, [sp, #152]
        ldr r9, [sp, #156]
        cmp r8, #0
        moveq r8, #63
        movne r8, #0
        vdup.8 d28, r8
        lsl r9, r9, #1
        cmp r9, #32
        movhi r9, #32
        vdup.8 d29, r9
        ldr r9, [sp, #160]
        vdup.8 d30, r9
        movw lr, #0xFFFF
        gather_fused_start gather_shade, 164
        ldr r8, [r6, r7]
        ands r9, r8, lr
        gather_shade_half d16, d17, d20, d21, d8, d9
        lsrs r9, r8, #16
        gather_shade_half d18, d19, d22, d23, d10, d11
        gather_fused_next gather_shade
        .size render_scanline_gather_shade_convert_32_1x, . - render_scanline_gather_shade_convert_32_1x

@ One blended plane of sixteen pixels: front (\f_low/\f_high) x a (q6) +
@ second (loaded into \low/\high from r9, which moves on by lr = 256) x b
@ (q7), rounded by 32, then (c x d30) >> 3 into \low/\high; the master
@ offset / 8 is added by the caller.
.macro gather_blend_plane f_low, f_high, low, high
        vld1.8 {\low, \high}, [r9], lr
        vmull.u8 q12, \f_low, d12
        vmull.u8 q13, \f_high, d13
        vmlal.u8 q12, \low, d14
        vmlal.u8 q13, \high, d15
        vrshrn.i16 d24, q12, #5
        vrshrn.i16 d25, q13, #5
        vmull.u8 q13, d24, d30
        vshrn.i16 \low, q13, #3
        vmull.u8 q13, d25, d30
        vshrn.i16 \high, q13, #3
.endm

@ A plane no pixel of which blends (a = 32, b = 0): (c x d30) >> 3.
.macro gather_front_plane f_low, f_high, low, high
        vmull.u8 q12, \f_low, d30
        vmull.u8 q13, \f_high, d30
        vshrn.i16 \low, q12, #3
        vshrn.i16 \high, q13, #3
.endm

@ Sixteen pixels (\half 0: pixels 0-15 of the word, the mask's bits in r8
@ and in r9's top half; \half 1: pixels 16-31, the bits in r9) into the
@ host row; Z set when none of them blends.
.macro gather_blend_half half, r_low, r_high, g_low, g_high, b_low, b_high
        beq 2f
        .if \half == 0
        vdup.8 d12, r8
        lsr r9, r9, #24
        .else
        vdup.8 d12, r9
        lsr r9, r9, #8
        .endif
        vdup.8 d13, r9
        vtst.8 d12, d12, d31
        vtst.8 d13, d13, d31
        @ b (q7) min(32, 2 EVB) on the masked lanes, 0 elsewhere; a (q6)
        @ min(32, 2 EVA) there, 32 elsewhere.
        vand d14, d12, d29
        vand d15, d13, d29
        vmov.i8 d24, #32
        vbsl d12, d28, d24
        vbsl d13, d28, d24
        add r9, r1, r7, lsl #3
        .if \half
        add r9, r9, #16
        .endif
        gather_blend_plane \r_low, \r_high, d0, d1
        gather_blend_plane \g_low, \g_high, d2, d3
        gather_blend_plane \b_low, \b_high, d4, d5
        b 3f
2:
        gather_front_plane \r_low, \r_high, d0, d1
        gather_front_plane \g_low, \g_high, d2, d3
        gather_front_plane \b_low, \b_high, d4, d5
3:
        ldr r9, [sp, #40]
        vdup.8 q6, r9
        vadd.i8 q0, q0, q6
        vadd.i8 q1, q1, q6
        vadd.i8 q2, q2, q6
        vst4.8 {d0, d2, d4, d6}, [r0]!
        vst4.8 {d1, d3, d5, d7}, [r0]!
.endm

@ void render_scanline_gather_blend_convert_32_1x(u32 *dest,
@     u16 *const *layer_lines, const u32 *sets, u32 layers, u16 backdrop,
@     const u8 *second, u32 eva, u32 evb, const u32 *mask,
@     u32 coefficient, u32 offset)
@ render_scanline_gather_split (the front colours) and
@ render_scanline_blend_convert_32_1x in one pass, the front planes kept
@ in registers; the second colours' planes are read from `second`. Only
@ where min(32, 2 EVA) + min(32, 2 EVB) is at most 32 and the master
@ offset is a multiple of 8 (see render_scanline_gather_blend_exact):
@ then no sum needs the clamp, and (c x coefficient + offset) >> 3 is
@ (c x coefficient) >> 3 + offset / 8.
@   r0 dest, r1 the second planes, r2 the lane bits, r3 the first slot,
@   r4 the backdrop, r5 the backdrop's set, r6 the mask, r7 word x 4, r8
@   bits, r9 pixels, mask bits or the second planes at x, r10 the first
@   layer's line, r11 the head, r12 the list, lr 256, [sp + 40] the
@   offset / 8; d28 min(32, 2 EVA), d29 min(32, 2 EVB), d30 the master
@   coefficient, d31 the byte lane bits, q3 the alpha bytes.
        .global render_scanline_gather_blend_convert_32_1x
        .type render_scanline_gather_blend_convert_32_1x, %function
render_scanline_gather_blend_convert_32_1x:
        gather_fused_entry 160
        ldr r8, [sp, #152]
        ldr r9, [sp, #156]
        lsl r8, r8, #1
        cmp r8, #32
        movhi r8, #32
        vdup.8 d28, r8
        lsl r9, r9, #1
        cmp r9, #32
        movhi r9, #32
        vdup.8 d29, r9
        ldr r9, [sp, #164]
        vdup.8 d30, r9
        ldr r9, [sp, #168]
        lsr r9, r9, #3
        str r9, [sp, #40]
        mov lr, #256
        gather_fused_start gather_blend, 148
        ldr r8, [r6, r7]
        lsls r9, r8, #16
        gather_blend_half 0, d16, d17, d20, d21, d8, d9
        lsrs r9, r8, #16
        gather_blend_half 1, d18, d19, d22, d23, d10, d11
        gather_fused_next gather_blend
        .size render_scanline_gather_blend_convert_32_1x, . - render_scanline_gather_blend_convert_32_1x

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

@ One plane of sixteen pixels no lane of which blends (a = 32, b = 0: the
@ front colour c as it is): the master brightness alone, (c x d30 + q14)
@ >> 3, or (c x d30) >> 3 with q14 added by the caller when \exact; r12
@ moves on by 256 (r2).
.macro effect_front_plane low, high, exact
        vld1.8 {d16-d17}, [r12], r2
        .if \exact
        vmull.u8 q4, d16, d30
        vmull.u8 q5, d17, d30
        .else
        vmov q4, q14
        vmov q5, q14
        vmlal.u8 q4, d16, d30
        vmlal.u8 q5, d17, d30
        .endif
        vshrn.i16 \low, q4, #3
        vshrn.i16 \high, q5, #3
.endm

@ Sixteen pixels of the blend into the host row; r1 the front planes at x,
@ r2 a, r3 b, r4 the offsets.
.macro effect_blend_loop offsets, masked=0, exact=0
1:
        .if \masked
        @ a = EVA (q11) and b = EVB (q12) on the masked lanes, 32 and 0
        @ elsewhere; r4 the mask's half words, d31 the lane bits. Sixteen
        @ pixels none of which blends take the front colour alone (r2 256).
        ldrh r8, [r4], #2
        cmp r8, #0
        bne 7f
        mov r12, r1
        effect_front_plane d0, d1, \exact
        effect_front_plane d2, d3, \exact
        effect_front_plane d4, d5, \exact
        b 8f
7:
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
        .if \masked
8:
        .endif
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
        mov r2, #256
        mov r7, #16
        effect_blend_loop 0, 1, 1
        b 6f
5:
        mov r5, #768
        rsb r6, r5, #256
        mov r2, #256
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

@ A set's new pixels (\low/\high, the registers \regs) stored at \base +
@ \offset << \shift, ORed into what it holds when \accumulate is 1.
.macro priority_store_set base, offset, shift, accumulate, low, high, regs
        add r8, \base, \offset, lsl #\shift
        .if \accumulate
        vld1.32 {d20-d23}, [r8]
        vorr \low, \low, q10
        vorr \high, \high, q11
        .endif
        vst1.32 {\regs}, [r8]
.endm

@ An entry's visibility (q8/q9) into its front set, and into its second
@ set when \second is 1 (r4), at r3/r4 + \offset << \shift. A background is
@ listed once and its sets were cleared, so its sets are stored whole
@ (\accumulate 0); the OBJ priorities share one set and add to it.
.macro priority_sets second, accumulate, offset, shift
        vbic q12, q8, q0
        vbic q13, q9, q1
        priority_store_set r3, \offset, \shift, \accumulate, q12, q13, d24-d27
        .if \second
        vand q12, q8, q0
        vand q13, q9, q1
        vbic q14, q12, q2
        vbic q15, q13, q3
        priority_store_set r4, \offset, \shift, \accumulate, q14, q15, d28-d31
        vorr q2, q2, q12
        vorr q3, q3, q13
        .endif
        vorr q0, q0, q8
        vorr q1, q1, q9
.endm

@ The entries of the order, with or without the second masks.
.macro priority_entries second
.Lpriority_entry\@:
        ldrb r6, [r0], #1
        tst r9, r10, lsl r6
        beq .Lpriority_next\@
        add r8, r2, r6, lsl #5
        vld1.32 {d16-d19}, [r8]
        cmp r6, #4
        bhs .Lpriority_obj\@
        priority_sets \second, 0, r6, 5
        b .Lpriority_next\@
.Lpriority_obj\@:
        @ Between sprites the OBJ masks already decide: a pixel taken by a
        @ front priority is not offered again.
        vbic q8, q8, q4
        vbic q9, q9, q5
        vorr q4, q4, q8
        vorr q5, q5, q9
        priority_sets \second, 1, r11, 0
.Lpriority_next\@:
        subs r1, r1, #1
        bne .Lpriority_entry\@
.endm

@ void render_scanline_priority_masks(const u8 *layer_order, u32 layer_count,
@     const u32 *visibility, u32 *first, u32 *second, u32 active_layers)
@ The running masks stay in registers for the whole line: q0/q1 the pixels
@ some layer in front already holds, q2/q3 those two layers hold (only
@ with the second masks), q4/q5 those an OBJ priority took; each entry
@ reads its visibility and its sets once (eight words in one transfer).
@ The test of the entry's set is one TST of r9, the active sets by entry
@ (bits 4-7 all OBJ's bit).
@   r0 the order, r1 entries left, r2 visibility, r3 first, r4 second
@   (may be 0), r5 the active sets, r6 the entry, r8 addresses, r9 the
@   active entries, r10 1, r11 the OBJ set's offset (128).
        .global render_scanline_priority_masks
        .type render_scanline_priority_masks, %function
render_scanline_priority_masks:
        push {r4-r11, lr}
        vpush {d8-d15}
        ldr r4, [sp, #100]
        ldr r5, [sp, #104]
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
        and r9, r5, #15
        tst r5, #16
        orrne r9, r9, #0xF0
        mov r10, #1
        mov r11, #128
        cmp r4, #0
        beq 1f
        mov r8, r4
        .rept 6
        vst1.32 {d0-d3}, [r8]!
        .endr
1:
        cmp r1, #0
        beq priority_backdrop
        cmp r4, #0
        beq priority_first_only
        priority_entries 1
        b priority_backdrop
priority_first_only:
        priority_entries 0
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
        pop {r4-r11, pc}
        .size render_scanline_priority_masks, . - render_scanline_priority_masks

        .section .note.GNU-stack,"",%progbits
