@ The decoded text rows' lines (video_2d_text_rows.cpp) written out by hand
@ for the common case: as GCC compiles it, each layer's line costs about
@ 115 instructions (the comparisons of text_rows_current with the layer's
@ and the table's addresses made again for each, the row's addresses and
@ a call for the visibility words); here about 65.
@
@ u32 render_scanline_text_rows_fast(const video_2d_struct *video_2d,
@                                    const text_lines_4bpp_struct *lines, u32 mask)
@ What render_scanline_text_rows (its plain form) does, called by the
@ dispatcher in its place. Each layer n of `mask`, lowest first: while
@ the engine draws within a call of video_2d_render_scanlines with line
@ pointers, a layer whose rows are current (text_rows_current's
@ comparisons, all of them, on every line) gets its line's row drawn when
@ it is not (text_rows_draw_row), its line pointer set into the row and
@ its visibility words made here; every other layer goes to
@ render_scanline_text_rows alone (which checks, makes and draws what is
@ needed). Returns the layers left for the text renderer.
@
@ Registers: r4 the engine, r5 lines, r6 the layers left, r7 the layers
@ unread, r8 the engine's table of rows, r9 the call (render_batch), r10
@ the palette writes, r11 the line pointers; r0 the layer, r1 its rows,
@ r2 its record, r3, r12 and lr scratch.

        .syntax unified
        .arm
        .fpu neon
        .text

#include "video_2d_visibility.inc"

@ Offsets pinned in video_2d_text_rows.cpp (text_rows_struct) and in
@ src/arm/video_2d_bg_neon.cpp (the engine and the layer).
.equ ROWS_VIDEO_2D, 0
.equ ROWS_MAP, 4
.equ ROWS_TILES, 8
.equ ROWS_PALETTE, 12
.equ ROWS_SIZE, 16
.equ ROWS_COLUMN_MASK, 20
.equ ROWS_ROW_MASK, 24
.equ ROWS_RENDER_BATCH, 28
.equ ROWS_PALETTE_WRITES, 32
.equ ROWS_CHANGED_CALLS, 36
.equ ROWS_GENERATION, 40
.equ ROWS_ROW_GENERATIONS, 44
.equ ROWS_COLORS, 43696
.equ ROWS_COLOR_ROW_BYTES, 2080
.equ ROWS_VISIBILITY, 1108656
.equ ROWS_VISIBILITY_ROW_BYTES, 132
.equ ROWS_BYTES, 1176240

.equ LAYER_VRAM_MAP, 4
.equ LAYER_PALETTE, 8
.equ LAYER_MAP_BASE, 28
.equ LAYER_TILE_BASE, 32
.equ LAYER_CONTROL, 120
.equ LAYER_HORIZONTAL_OFFSET, 122
.equ LAYER_VERTICAL_OFFSET, 124
.equ LAYER_SIZE, 176

.equ ENGINE_NUMBER, 163
.equ ENGINE_BG_LAYERS, 176
@ render_batch, palette_writes and bg_line_pointers, reached from a base
@ of ENGINE_CALL_PAGE.
.equ ENGINE_CALL_PAGE, 0x7F000
.equ ENGINE_RENDER_BATCH, 523992
.equ ENGINE_PALETTE_WRITES, 524000
.equ ENGINE_LINE_POINTERS, 524004

.equ LINES_VISIBILITY, 8
.equ LINES_LINE, 12

        .align 2
.Ltables_address:
        .word video_2d_text_rows_tables(GOT_PREL) + (. - (.Ltables_pc + 8))

        .global render_scanline_text_rows_fast
        .type render_scanline_text_rows_fast, %function
render_scanline_text_rows_fast:
        push {r3-r11, lr}
        mov r4, r0
        mov r5, r1
        mov r6, r2
        mov r7, #0
        ldrb r0, [r4, #ENGINE_NUMBER]
        and r0, r0, #1
        ldr r12, .Ltables_address
.Ltables_pc:
        ldr r12, [pc, r12]
        ldr r8, [r12, r0, lsl #2]
        add r12, r4, #ENGINE_CALL_PAGE
        ldr r9, [r12, #ENGINE_RENDER_BATCH - ENGINE_CALL_PAGE]
        ldr r10, [r12, #ENGINE_PALETTE_WRITES - ENGINE_CALL_PAGE]
        ldr r11, [r12, #ENGINE_LINE_POINTERS - ENGINE_CALL_PAGE]
        @ Without a table, a call or line pointers, every layer the plain
        @ way.
        cmp r8, #0
        cmpne r9, #0
        cmpne r11, #0
        beq .Lall_plain
.Lnext:
        cmp r6, #0
        beq .Ldone
        rbit r0, r6
        clz r0, r0
        sub r1, r6, #1
        and r6, r6, r1
        movw r1, #:lower16:ROWS_BYTES
        movt r1, #:upper16:ROWS_BYTES
        mla r1, r0, r1, r8
        mov r2, #LAYER_SIZE
        mla r2, r0, r2, r4
        add r2, r2, #ENGINE_BG_LAYERS
        @ text_rows_current: the same call and palette writes, fewer than
        @ two changed calls, the same engine, map, tiles, palette and size.
        ldr r3, [r1, #ROWS_RENDER_BATCH]
        ldr r12, [r1, #ROWS_PALETTE_WRITES]
        cmp r3, r9
        cmpeq r12, r10
        ldr r3, [r1, #ROWS_CHANGED_CALLS]
        ldr r12, [r1, #ROWS_VIDEO_2D]
        lsr r3, r3, #1
        cmpeq r3, #0
        cmpeq r12, r4
        ldr r3, [r2, #LAYER_VRAM_MAP]
        ldr r12, [r2, #LAYER_MAP_BASE]
        ldr lr, [r1, #ROWS_MAP]
        add r12, r3, r12
        cmpeq lr, r12
        ldr r12, [r2, #LAYER_TILE_BASE]
        ldr lr, [r1, #ROWS_TILES]
        add r12, r3, r12
        cmpeq lr, r12
        ldr r12, [r2, #LAYER_PALETTE]
        ldr lr, [r1, #ROWS_PALETTE]
        cmpeq lr, r12
        ldrh r12, [r2, #LAYER_CONTROL]
        ldr lr, [r1, #ROWS_SIZE]
        cmpeq lr, r12, lsr #14
        bne .Lplain
        @ The row (y, r3) and whether it is drawn.
        ldrh r3, [r2, #LAYER_VERTICAL_OFFSET]
        ldr r12, [r5, #LINES_LINE]
        ldr lr, [r1, #ROWS_ROW_MASK]
        add r3, r3, r12
        and r3, r3, lr
        add r12, r1, r3, lsl #2
        ldr r12, [r12, #ROWS_ROW_GENERATIONS]
        ldr lr, [r1, #ROWS_GENERATION]
        cmp r12, lr
        bne .Ldraw_row
.Lrow_drawn:
        @ The colours from pixel -8 of the scroll (r12, within the width).
        ldrh r12, [r2, #LAYER_HORIZONTAL_OFFSET]
        ldr lr, [r1, #ROWS_COLUMN_MASK]
        and r12, r12, lr
        sub r2, r12, #8
        and r2, r2, lr
        mov lr, #ROWS_COLOR_ROW_BYTES
        mla lr, r3, lr, r1
        add lr, lr, r2, lsl #1
        add lr, lr, #(ROWS_COLORS & 0xFF00)
        add lr, lr, #(ROWS_COLORS & 0xFF)
        str lr, [r11, r0, lsl #2]
        @ The visibility: the row's bits from word scroll >> 5, shifted right
        @ by scroll & 31, as render_scanline_text_row_visibility makes them.
        mov lr, #ROWS_VISIBILITY_ROW_BYTES
        mla lr, r3, lr, r1
        lsr r2, r12, #5
        add lr, lr, r2, lsl #2
        movw r3, #:lower16:ROWS_VISIBILITY
        movt r3, #:upper16:ROWS_VISIBILITY
        add lr, lr, r3
        ldr r2, [r5, #LINES_VISIBILITY]
        add r2, r2, r0, lsl #5
        and r12, r12, #31
        rsb r12, r12, #0
        text_row_visibility lr, r12, r2
        b .Lnext
.Ldraw_row:
        @ The row is drawn first (the rows are current: nothing else of the
        @ plain way is needed), then read as any other.
        push {r0-r3}
        mov r0, r1
        mov r1, r2
        mov r2, r3
        bl text_rows_draw_row
        pop {r0-r3}
        b .Lrow_drawn
.Lplain:
        @ Layer r0 alone the plain way.
        mov r1, #1
        lsl r2, r1, r0
        mov r0, r4
        mov r1, r5
        bl render_scanline_text_rows
        orr r7, r7, r0
        b .Lnext
.Lall_plain:
        mov r0, r4
        mov r1, r5
        mov r2, r6
        bl render_scanline_text_rows
        pop {r3-r11, pc}
.Ldone:
        mov r0, r7
        pop {r3-r11, pc}
        .size render_scanline_text_rows_fast, . - render_scanline_text_rows_fast

        .section .note.GNU-stack,"",%progbits
