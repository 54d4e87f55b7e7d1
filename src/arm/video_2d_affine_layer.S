@ The affine layer drawn from its decoded texture (video_2d_affine_texture.cpp)
@ without the C++ calls in between: the dispatcher reaches the texture's
@ line through render_scanline_bg_layer, the layer's renderer and three
@ more calls, each with its tests, about 120 instructions a line; here
@ about 50 when the texture is current.
@
@ void render_scanline_bg_layer_fast(video_2d_struct *video_2d, u32 number,
@                                    const text_lines_4bpp_struct *lines)
@ What render_scanline_bg_layer (its plain form) does, called by the NEON
@ dispatcher in its place. A layer without mosaic whose renderer is
@ render_scanline_affine_normal, whose settings are not dirty, which wraps
@ and whose map the decoded textures cover, drawn within a call of
@ video_2d_render_scanlines while its texture is current (the comparisons
@ of affine_texture_of, all of them), gets its line straight from
@ render_scanline_affine_texture_layer_line (the texture line reading the
@ layer's record); every other layer goes to render_scanline_bg_layer.
@
@ Registers: r0 the engine, r1 the layer number, r6 lines, r7 the layer,
@ r8 the texture; r2-r5, r12 and lr scratch.

        .syntax unified
        .arm
        .fpu neon
        .text

@ Offsets pinned in video_2d_affine_texture.cpp (affine_texture_struct,
@ the layer's fields) and src/arm/video_2d_bg_neon.cpp (the engine's).
.equ TEXTURE_LAYER, 0
.equ TEXTURE_MAP, 4
.equ TEXTURE_TILES, 8
.equ TEXTURE_PALETTE, 12
.equ TEXTURE_PITCH_SHIFT, 16
.equ TEXTURE_RENDER_BATCH, 20
.equ TEXTURE_PALETTE_WRITES, 24
.equ TEXTURE_TEXELS, 17984
.equ TEXTURE_BYTES, 280128

.equ LAYER_VIDEO_2D, 0
.equ LAYER_VRAM_MAP, 4
.equ LAYER_PALETTE, 8
.equ LAYER_RENDER, 24
.equ LAYER_MAP_BASE, 28
.equ LAYER_TILE_BASE, 32
.equ LAYER_CONTROL, 120
.equ LAYER_PITCH_SHIFT, 140
.equ LAYER_SETTINGS_DIRTY, 142
.equ LAYER_SIZE, 176

.equ ENGINE_NUMBER, 163
.equ ENGINE_BG_LAYERS, 176
.equ ENGINE_CALL_PAGE, 0x7F000
.equ ENGINE_RENDER_BATCH, 523992
.equ ENGINE_PALETTE_WRITES, 524000

.equ LINES_BUFFERS, 4
.equ LINES_VISIBILITY, 8
.equ LINE_BUFFER_BYTES, 544

        .align 2
.Laffine_tables_address:
        .word video_2d_affine_texture_tables(GOT_PREL) + (. - (.Laffine_tables_pc + 8))
.Laffine_normal_address:
        .word _Z29render_scanline_affine_normalP24video_2d_bg_layer_structPtPjj(GOT_PREL) + (. - (.Laffine_normal_pc + 8))

        .global render_scanline_bg_layer_fast
        .type render_scanline_bg_layer_fast, %function
render_scanline_bg_layer_fast:
        push {r4-r8, lr}
        mov r6, r2
        mov r12, #LAYER_SIZE
        mla r7, r1, r12, r0
        add r7, r7, #ENGINE_BG_LAYERS
        @ The layer: its engine, no mosaic and wrapping, the renderer,
        @ settings not dirty, a map of 16 or 32 tiles a side.
        ldr r12, [r7, #LAYER_VIDEO_2D]
        ldrh r3, [r7, #LAYER_CONTROL]
        cmp r12, r0
        bne .Lplain
        and r3, r3, #0x2040
        cmp r3, #0x2000
        bne .Lplain
        ldr r12, .Laffine_normal_address
.Laffine_normal_pc:
        ldr r12, [pc, r12]
        ldr r3, [r7, #LAYER_RENDER]
        ldrb lr, [r7, #LAYER_SETTINGS_DIRTY]
        cmp r3, r12
        cmpeq lr, #0
        bne .Lplain
        ldrb r3, [r7, #LAYER_PITCH_SHIFT]
        sub r12, r3, #4
        cmp r12, #1
        bhi .Lplain
        @ The texture: table[engine & 1], slot 1 for BG3.
        ldrb r12, [r0, #ENGINE_NUMBER]
        and r12, r12, #1
        ldr lr, .Laffine_tables_address
.Laffine_tables_pc:
        ldr lr, [pc, lr]
        ldr r8, [lr, r12, lsl #2]
        cmp r8, #0
        beq .Lplain
        cmp r1, #3
        addeq r8, r8, #(TEXTURE_BYTES & 0xFF000)
        addeq r8, r8, #(TEXTURE_BYTES & 0xFFF)
        @ affine_texture_of's comparisons: within a call, the same call and
        @ palette writes, layer, map, tiles, palette and map size.
        add r12, r0, #ENGINE_CALL_PAGE
        ldr lr, [r12, #ENGINE_RENDER_BATCH - ENGINE_CALL_PAGE]
        ldr r12, [r12, #ENGINE_PALETTE_WRITES - ENGINE_CALL_PAGE]
        cmp lr, #0
        beq .Lplain
        ldr r2, [r8, #TEXTURE_RENDER_BATCH]
        cmp r2, lr
        ldr r2, [r8, #TEXTURE_PALETTE_WRITES]
        cmpeq r2, r12
        ldr r2, [r8, #TEXTURE_LAYER]
        cmpeq r2, r7
        ldr lr, [r7, #LAYER_VRAM_MAP]
        ldr r12, [r7, #LAYER_MAP_BASE]
        ldr r2, [r8, #TEXTURE_MAP]
        add r12, lr, r12
        cmpeq r2, r12
        ldr r12, [r7, #LAYER_TILE_BASE]
        ldr r2, [r8, #TEXTURE_TILES]
        add r12, lr, r12
        cmpeq r2, r12
        ldr r12, [r7, #LAYER_PALETTE]
        ldr r2, [r8, #TEXTURE_PALETTE]
        cmpeq r2, r12
        ldr r2, [r8, #TEXTURE_PITCH_SHIFT]
        cmpeq r2, r3
        bne .Lplain
        @ The line from the texels and the layer's record (its reference
        @ point, PA, PC and map size), into the layer's line buffer (pixel
        @ 0) and visibility; the line returns to the caller.
        add r0, r8, #(TEXTURE_TEXELS & 0xFF00)
        add r0, r0, #(TEXTURE_TEXELS & 0xFF)
        ldr r12, [r6, #LINES_BUFFERS]
        mov lr, #LINE_BUFFER_BYTES
        mla r12, r1, lr, r12
        ldr r2, [r6, #LINES_VISIBILITY]
        add r2, r2, r1, lsl #5
        mov r1, r12
        mov r3, r7
        pop {r4-r8, lr}
        b render_scanline_affine_texture_layer_line
.Lplain:
        mov r2, r6
        pop {r4-r8, lr}
        b render_scanline_bg_layer
        .size render_scanline_bg_layer_fast, . - render_scanline_bg_layer_fast

        .section .note.GNU-stack,"",%progbits
