@ The affine background's line for 8-bit map entries and the 256-colour
@ palette, written out by hand: every pixel reads its own map entry, so a
@ line needs no tile crossings, spans or keys.
@
@ void render_scanline_affine_direct_8bpp_line(const affine_direct_run_struct *run,
@                                              u16 *colors, u8 *values)
@ void render_scanline_affine_direct_8bpp_line_visible(const affine_direct_run_struct *run,
@                                                      u16 *colors, u32 *visibility)
@ For each block of eight pixels (width + 1 rounded up to 8), pixel i at the
@ texture position x = source_x + i * dx, y = source_y + i * dy:
@   index = ((x >> 11) & wrap) + (((y >> 11) & wrap) << pitch)
@   value = tiles[map[index] * 64 + ((y >> 8) & 7) * 8 + ((x >> 8) & 7)]
@ to values[i], palette[value] to colors[i], for a map of 2^p tiles a side
@ (wrap = 2^p - 1, pitch = p, p 4 to 7). Each colour is read as a 32-bit
@ word, so the halfword after the palette's entry 255 must be readable
@ (the palette RAM's next entry). x and y are kept shifted left by 21 - p:
@ bits p + 10 down to p - 5 of the position, the top halves, hold the map
@ column or row and the texel's three bits, and the bits above the map
@ drop out of the lane, so the wrap costs nothing; each size has its own
@ loop for its shift counts.
@
@ affine_direct_run_struct (video_2d_bg.h): map 0, tiles 4, palette 8,
@ source_x 12, source_y 16, dx 20, dy 24, wrap_mask 28 (not read),
@ map_pitch_shift 32, width 36.
@
@ Registers: r0 pixels left, r1 colors, r2 values, r3 map, lr palette
@ (for whole lines the colour table), r4-r11 four pixels at a time.
@ q8/q9 x and q10/q11 y (32-bit lanes, pixels 0-3 and 4-7), q12/q13
@ their steps per block, q14 7, q15 0x38, q3 tiles (32-bit lanes), q7
@ the bit weights of the visibility. Maps of
@ 16 and 32 tiles a side step the top halves, q8 x and q9 y, in 16-bit
@ lanes instead, q12 and q13 their steps, and d20 holds the value words'
@ byte offsets for one VTBL.

        .syntax unified
        .arm
        .fpu neon
        .text

@ Four pixels: map indexes in index_low/index_high, texel offsets plus the
@ tiles' address in texel_low/texel_high (32-bit lanes); map entries,
@ values as words to values_low/values_high, the four colour words (each
@ colour in its low half) to colors_low/colors_high. With `table` the
@ colours come from the visible form's table of words (lr; the high half
@ of each is its value's visibility) and the values stay in r4-r7.
.macro direct_four_pixels index_low, index_high, texel_low, texel_high, colors_low, colors_high, values_low, values_high, table
        vmov r4, r5, \index_low
        vmov r6, r7, \index_high
        vmov r8, r9, \texel_low
        vmov r10, r11, \texel_high
        ldrb r4, [r3, r4]
        ldrb r5, [r3, r5]
        ldrb r6, [r3, r6]
        ldrb r7, [r3, r7]
        ldrb r4, [r8, r4, lsl #6]
        ldrb r5, [r9, r5, lsl #6]
        ldrb r6, [r10, r6, lsl #6]
        ldrb r7, [r11, r7, lsl #6]
.ifb \table
        ldr r8, [lr, r4, lsl #1]
        ldr r9, [lr, r5, lsl #1]
        ldr r10, [lr, r6, lsl #1]
        ldr r11, [lr, r7, lsl #1]
        vmov \values_low, r4, r5
        vmov \values_high, r6, r7
.else
        ldr r8, [lr, r4, lsl #2]
        ldr r9, [lr, r5, lsl #2]
        ldr r10, [lr, r6, lsl #2]
        ldr r11, [lr, r7, lsl #2]
.endif
        vmov \colors_low, r8, r9
        vmov \colors_high, r10, r11
.endm

@ The rest of a block of eight pixels of a map of 2^p tiles a side, from
@ x and y in 16-bit lanes that hold bits p - 5 to p + 10 of the texture
@ position (the map column or row in the top p bits, the texel's three
@ bits below them): the map indexes with two shifts (the top bits drop
@ out, which is the wrap), texel offsets, the eight map entries, values
@ and colours. qx and qy are kept; given `visible`, the colours come from
@ the table and the eight visibility bytes (0xFF or 0) go to that d
@ register instead of the values to r2.
.macro direct_pixels p, qx, qy, visible
        vshr.u16 q2, \qy, #(16 - 2 * \p)
        vsri.16 q2, \qx, #(16 - \p)
        vshr.u16 q0, \qx, #(13 - \p)
        vshr.u16 q1, \qy, #(10 - \p)
        vand q0, q0, q14
        vbit q0, q1, q15
        @ Indexes to 32-bit lanes (q1 pixels 0-3, q4 pixels 4-7), texel
        @ offsets plus the tiles' address (q0, q2; each VADDW reads its
        @ d register before it writes).
        vmovl.u16 q1, d4
        vmovl.u16 q4, d5
        vaddw.u16 q2, q3, d1
        vaddw.u16 q0, q3, d0

        @ Pixels 0-3: map entry, texel, value, colour; then pixels 4-7.
.ifb \visible
        @ The value words end in d2-d5, in order; their low bytes with one
        @ table lookup where d20 is free (16-bit lanes) holding their byte
        @ offsets.
        direct_four_pixels d2, d3, d0, d1, d0, d1, d2, d3
        direct_four_pixels d8, d9, d4, d5, d8, d9, d4, d5
        direct_values \p, d10
        vst1.8 {d10}, [r2]!
        @ The colour words' low halves.
        vuzp.16 q0, q4
        vst1.16 {d0-d1}, [r1]!
.else
        direct_four_pixels d2, d3, d0, d1, d0, d1, , , table
        direct_four_pixels d8, d9, d4, d5, d8, d9, , , table
        @ The colour words' low halves, then their high halves' low bytes.
        vuzp.16 q0, q4
        vst1.16 {d0-d1}, [r1]!
        vmovn.i16 \visible, q4
.endif
.endm

@ The eight value words in d2-d5 to their low bytes in `out`.
.macro direct_values p, out
.if \p < 6
        vtbl.8 \out, {d2-d5}, d20
.else
        vuzp.16 q1, q2
        vmovn.i16 \out, q1
.endif
.endm

@ Four blocks of a whole line with visibility: their bytes (0xFF or 0) in
@ d10-d13, each pixel's bit from the bit weights in q7, summed in pairs
@ down to one byte a block, the four bytes to r2.
.macro direct_visibility
        vand q5, q5, q7
        vand q6, q6, q7
        vpadd.i8 d10, d10, d11
        vpadd.i8 d12, d12, d13
        vpadd.i8 d10, d10, d12
        vpadd.i8 d10, d10, d10
        vst1.32 {d10[0]}, [r2]!
.endm

@ The loop over the blocks with `step`, a block's step for map size p:
@ one block a round, or with `visible` four blocks and their visibility.
.macro direct_blocks step, p, visible
1:
.ifb \visible
        \step \p
        subs r0, r0, #8
.else
        \step \p, d10
        \step \p, d11
        \step \p, d12
        \step \p, d13
        direct_visibility
        subs r0, r0, #32
.endif
        bgt 1b
.ifb \visible
        b affine_direct_done
.else
        b affine_direct_done_visible
.endif
.endm

@ Maps of 16 and 32 tiles a side: x << (21 - p) has its low 16 bits clear,
@ so its top half, x << (5 - p) in a 16-bit lane, steps on its own (q8 x,
@ q9 y, pixels 0-7).
.macro direct_step_16 p, visible
        direct_pixels \p, q8, q9, \visible
        vadd.i16 q8, q8, q12
        vadd.i16 q9, q9, q13
.endm

.macro direct_loop_16 p, visible
        direct_blocks direct_step_16, \p, \visible
.endm

@ Maps of 64 and 128 tiles a side: x and y step in 32-bit lanes and the
@ top halves are narrowed (q0 x, q1 y).
.macro direct_step_32 p, visible
        vshrn.i32 d0, q8, #16
        vshrn.i32 d1, q9, #16
        vshrn.i32 d2, q10, #16
        vshrn.i32 d3, q11, #16
        vadd.i32 q8, q8, q12
        vadd.i32 q9, q9, q12
        vadd.i32 q10, q10, q13
        vadd.i32 q11, q11, q13
        direct_pixels \p, q0, q1, \visible
.endm

.macro direct_loop_32 p, visible
        direct_blocks direct_step_32, \p, \visible
.endm

@ The loops of two map sizes (pitch p in r9), for values (r8 0) or
@ visibility (r8 1).
.macro direct_loops loop, small, large
        cmp r8, #0
        bne 3f
        cmp r9, #\large
        beq 2f
        \loop \small
2:      \loop \large
3:      cmp r9, #\large
        beq 2f
        \loop \small, 1
2:      \loop \large, 1
.endm

@ One axis in 16-bit lanes: pixels 0-7 from the position and the step
@ (lanes 0-7 in q1), the step of a block.
.macro direct_axis_16 position, step, lanes, steps
        vdup.16 \lanes, \position
        vdup.16 \steps, \step
        vmla.i16 \lanes, q1, \steps
        vshl.i16 \steps, \steps, #3
.endm

@ One axis in 32-bit lanes: pixels 0-3 and 4-7 (lanes 0-3 in q0), the
@ step of a block.
.macro direct_axis_32 position, step, low, high, steps
        vdup.32 q1, \step
        vdup.32 \low, \position
        vmla.i32 \low, q0, q1
        vshl.i32 q2, q1, #2
        vadd.i32 \high, \low, q2
        vshl.i32 \steps, q1, #3
.endm

@ x, y, dx and dy (r4-r7) shifted left by `top` - p.
.macro direct_shift_positions top
        rsb r11, r9, #\top
        lsl r4, r4, r11
        lsl r5, r5, r11
        lsl r6, r6, r11
        lsl r7, r7, r11
.endm

        .align 4
affine_direct_lanes:
        .word 0, 1, 2, 3
affine_direct_weights:
        .byte 1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128
affine_direct_lanes_16:
        .short 0, 1, 2, 3, 4, 5, 6, 7
affine_direct_value_bytes:
        .byte 0, 4, 8, 12, 16, 20, 24, 28

@ The colour table of a whole line on the stack (lr), from the palette at
@ r12: 32 rounds of eight entries, each with 0xFFFF above it, then entry
@ 0's visibility half cleared. r8 is set to 1 (visibility).
.macro direct_color_table
        sub sp, sp, #1024
        mov lr, sp
        vmov.i8 q9, #0xFF
        .rept 32
        vld1.16 {d16-d17}, [r12]!
        vst2.16 {d16-d19}, [lr]!
        .endr
        mov lr, sp
        mov r8, #0
        strh r8, [sp, #2]
        mov r8, #1
.endm

@ The whole line (width 255) with its visibility: 32 bytes of bits to
@ r2, bit i of byte k for pixel 8k + i not 0, in place of the values.
@ The colours come from a table of words on the stack made from the
@ palette first: word v holds palette[v] and, in its high half, 0xFFFF
@ for v not 0, so one load gives a pixel's colour and its visibility,
@ where the values cost a core move per two pixels.
        .global render_scanline_affine_direct_8bpp_line_visible
        .type render_scanline_affine_direct_8bpp_line_visible, %function
render_scanline_affine_direct_8bpp_line_visible:
        push {r4-r11, lr}
        vpush {d8-d15}
        ldr r12, [r0, #8]
        direct_color_table
        b affine_direct_setup
        .size render_scanline_affine_direct_8bpp_line_visible, .-render_scanline_affine_direct_8bpp_line_visible

@ void render_scanline_affine_direct_8bpp_layer_visible_line(const video_2d_bg_layer_struct *layer,
@                                                            u16 *colors, u32 *visibility)
@ The same whole line read straight from the layer's record (its map and
@ tile bases within its VRAM view, palette, current reference point, PA,
@ PC and map pitch, at the offsets video_2d_bg_neon.cpp pins): no run
@ record to build and read back for the wrapping layer's every line.
.equ LAYER_VRAM_MAP, 4
.equ LAYER_PALETTE, 8
.equ LAYER_MAP_BASE, 28
.equ LAYER_TILE_BASE, 32
.equ LAYER_AFFINE_CURRENT_X, 112
.equ LAYER_AFFINE_DX, 126
.equ LAYER_AFFINE_DY, 128
.equ LAYER_AFFINE_MAP_PITCH_SHIFT, 140
        .global render_scanline_affine_direct_8bpp_layer_visible_line
        .type render_scanline_affine_direct_8bpp_layer_visible_line, %function
render_scanline_affine_direct_8bpp_layer_visible_line:
        push {r4-r11, lr}
        vpush {d8-d15}
        ldr r12, [r0, #LAYER_PALETTE]
        direct_color_table
        ldr r10, [r0, #LAYER_VRAM_MAP]
        ldr r3, [r0, #LAYER_MAP_BASE]
        ldr r12, [r0, #LAYER_TILE_BASE]
        ldrd r4, r5, [r0, #LAYER_AFFINE_CURRENT_X]
        ldrsh r6, [r0, #LAYER_AFFINE_DX]
        ldrsh r7, [r0, #LAYER_AFFINE_DY]
        ldrb r9, [r0, #LAYER_AFFINE_MAP_PITCH_SHIFT]
        add r3, r3, r10
        add r12, r12, r10
        mov r10, #255
        b affine_direct_setup_loaded
        .size render_scanline_affine_direct_8bpp_layer_visible_line, .-render_scanline_affine_direct_8bpp_layer_visible_line

        .global render_scanline_affine_direct_8bpp_line
        .type render_scanline_affine_direct_8bpp_line, %function
render_scanline_affine_direct_8bpp_line:
        push {r4-r11, lr}
        vpush {d8-d15}
        mov r8, #0
        ldr lr, [r0, #8]
affine_direct_setup:
        ldr r3, [r0]
        ldr r12, [r0, #4]
        ldr r4, [r0, #12]
        ldr r5, [r0, #16]
        ldr r6, [r0, #20]
        ldr r7, [r0, #24]
        ldr r9, [r0, #32]
        ldr r10, [r0, #36]
affine_direct_setup_loaded:
        vdup.32 q3, r12
        adr r12, affine_direct_lanes
        vld1.32 {d0-d1}, [r12]!
        vld1.8 {d14-d15}, [r12]!
        vmov.i16 q14, #7
        vmov.i16 q15, #0x38
        add r0, r10, #1
        cmp r9, #5
        bhi affine_direct_setup_32

        @ Maps of 16 and 32 tiles: positions and steps shifted left by
        @ 5 - p, in 16-bit lanes.
        direct_shift_positions 5
        vld1.16 {d2-d3}, [r12]!
        vld1.8 {d20}, [r12]
        direct_axis_16 r4, r6, q8, q12
        direct_axis_16 r5, r7, q9, q13
        direct_loops direct_loop_16, 4, 5

affine_direct_setup_32:
        @ Positions and steps shifted left by 21 - p: bit p + 10, the map
        @ column's top bit, becomes bit 31.
        direct_shift_positions 21
        direct_axis_32 r4, r6, q8, q9, q12
        direct_axis_32 r5, r7, q10, q11, q13
        direct_loops direct_loop_32, 6, 7
affine_direct_done_visible:
        add sp, sp, #1024
affine_direct_done:
        vpop {d8-d15}
        pop {r4-r11, pc}

        .size render_scanline_affine_direct_8bpp_line, .-render_scanline_affine_direct_8bpp_line


@ void render_scanline_affine_texture_line(const affine_texture_run_struct *run,
@                                          u16 *colors, u32 *visibility)
@ A whole line (256 pixels) of a layer of 8-bit map entries read from its
@ decoded texture (video_2d_affine_texture.cpp): one word a texel, the
@ colour in its low half and 0xFFFF or 0 (the texel's value not 0) in its
@ high half, at index (ty << (p + 3)) + tx for a map of 2^p tiles a side
@ (p 4 or 5). Pixel i's texel lies at x = source_x + i * dx, y = source_y
@ + i * dy (tx = (x >> 8) mod 8 * 2^p, ty the same of y). One load a pixel
@ gives its colour and its visibility; the map entry, the tile and the
@ palette were read once when the texture was made. x and y step in
@ 16-bit lanes as the direct loop's do (bits p - 5 to p + 10 of the
@ position), so the texel column and row are each lane's top p + 3 bits.
@
@ affine_texture_run_struct (video_2d_bg.h): texels 0, source_x 4,
@ source_y 8, dx 12, dy 16, map_pitch_shift 20.
@
@ Registers: r0 pixels left, r1 colors, r2 visibility, r3 texels, r4-r7
@ four texel addresses at a time; q3 the texels' address in each 32-bit
@ lane, q8 x and q9 y (pixels 0-7), q12 and q13 their steps per block, q7
@ the bit weights of the visibility, d10-d13 four blocks' visibility
@ bytes.

@ Eight pixels of a map of 2^p tiles a side: their visibility bytes (0xFF
@ or 0) to \visible, their colours to r1. Each texel word is loaded
@ straight into its lane from its address made in the vector (a core load
@ and a move back cost two or three instructions more a block). For a map
@ of 16 tiles a side the texel index times 4 (the byte offset) fits a
@ 16-bit lane: the offsets are made in the lanes (the two bits below the
@ texel column cleared) and widened onto the texels' address (q3) by
@ VADDW; for 32 tiles the index is widened and multiplied by 4 first.
.macro texture_pixels_lanes p, visible
        .if \p == 4
        vmov q2, q9
        vsri.16 q2, q8, #7
        vbic.i16 q2, #3
        vaddw.u16 q1, q3, d4
        vaddw.u16 q4, q3, d5
        .else
        vmov q2, q9
        vsri.16 q2, q8, #(13 - \p)
        vshll.u16 q1, d4, #2
        vshll.u16 q4, d5, #2
        vadd.i32 q1, q1, q3
        vadd.i32 q4, q4, q3
        .endif
        vadd.i16 q8, q8, q12
        vadd.i16 q9, q9, q13
        vmov r4, r5, d2
        vmov r6, r7, d3
        vld1.32 {d0[0]}, [r4]
        vld1.32 {d0[1]}, [r5]
        vld1.32 {d1[0]}, [r6]
        vld1.32 {d1[1]}, [r7]
        vmov r4, r5, d8
        vmov r6, r7, d9
        vld1.32 {d8[0]}, [r4]
        vld1.32 {d8[1]}, [r5]
        vld1.32 {d9[0]}, [r6]
        vld1.32 {d9[1]}, [r7]
        vuzp.16 q0, q4
        vst1.16 {d0-d1}, [r1]!
        vmovn.i16 \visible, q4
.endm

.macro texture_loop p
1:
        texture_pixels_lanes \p, d10
        texture_pixels_lanes \p, d11
        texture_pixels_lanes \p, d12
        texture_pixels_lanes \p, d13
        direct_visibility
        subs r0, r0, #32
        bgt 1b
        b affine_texture_done
.endm

        .align 4
@ The bit weights of the visibility and the lanes 0-7 (the direct loop's
@ are out of ADR's reach).
affine_texture_weights:
        .byte 1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128
        .short 0, 1, 2, 3, 4, 5, 6, 7

@ void render_scanline_affine_texture_layer_line(const u32 *texels, u16 *colors,
@                                                u32 *visibility,
@                                                const video_2d_bg_layer_struct *layer)
@ The same line with the run's fields read straight from the layer's
@ record (its current reference point, PA, PC and map pitch, at the
@ offsets video_2d_affine_texture.cpp pins): the NEON dispatcher's layer
@ call goes on here without a run record to store and read back.
        .global render_scanline_affine_texture_layer_line
        .type render_scanline_affine_texture_layer_line, %function
render_scanline_affine_texture_layer_line:
        push {r4-r11, lr}
        vpush {d8-d15}
        ldrd r4, r5, [r3, #LAYER_AFFINE_CURRENT_X]
        ldrsh r6, [r3, #LAYER_AFFINE_DX]
        ldrsh r7, [r3, #LAYER_AFFINE_DY]
        ldrb r9, [r3, #LAYER_AFFINE_MAP_PITCH_SHIFT]
        mov r3, r0
        b .Laffine_texture_setup
        .size render_scanline_affine_texture_layer_line, . - render_scanline_affine_texture_layer_line

        .global render_scanline_affine_texture_line
        .type render_scanline_affine_texture_line, %function
render_scanline_affine_texture_line:
        push {r4-r11, lr}
        vpush {d8-d15}
        ldr r3, [r0]
        ldr r4, [r0, #4]
        ldr r5, [r0, #8]
        ldr r6, [r0, #12]
        ldr r7, [r0, #16]
        ldr r9, [r0, #20]
.Laffine_texture_setup:
        adr r12, affine_texture_weights
        vld1.8 {d14-d15}, [r12]!
        vld1.16 {d2-d3}, [r12]
        direct_shift_positions 5
        direct_axis_16 r4, r6, q8, q12
        direct_axis_16 r5, r7, q9, q13
        mov r0, #256
        vdup.32 q3, r3
        cmp r9, #5
        beq 2f
        texture_loop 4
2:      texture_loop 5
affine_texture_done:
        vpop {d8-d15}
        pop {r4-r11, pc}
        .size render_scanline_affine_texture_line, .-render_scanline_affine_texture_line

        .section .note.GNU-stack,"",%progbits
