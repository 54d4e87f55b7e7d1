@ The sprite lists' rebuild for plain entries, written out by hand: GCC
@ spills most of the entry's values and appends a line in three
@ instructions where UXTAB with the list row's offset takes two.
@
@ u32 video_2d_obj_add_plain_entries(video_2d_obj_set_struct *obj_set,
@     const obj_settings_struct *settings, const u16 *oam, u32 index)
@ From entry `index` on, each plain 16-colour entry (not affine, disabled,
@ OBJ window, bitmap, mosaic or 256-colour; not at (0, 0)) whose box
@ ends at or right of pixel 0 gets its record and its lines as
@ obj_add_plain (video_2d_obj.cpp) gives them (eight lines a step for a
@ box wholly within lines 0-191), and so does each affine 16-colour entry
@ obj_affine_entry takes, as obj_add gives them; returns the
@ index of the first other entry (128 when there is none), which the C
@ loop takes. The offsets of the sets and of the settings are pinned in
@ video_2d_obj.cpp, the record's in video_2d_obj_line.cpp.
@   r4 the index, r5 the entry, r6 the record, r7 the list counts,
@   r8 the OBJ VRAM, r9 its wrap mask, r10 the OBJ palette, r11 the tile
@   shift (bit 10 set for 2D tile mapping: a row of 1024 bytes; a shift
@   by register reads the low byte only); d1 ones (bytes).
@ In an entry: r0 the width and height (w | h << 8), r2 the row's flags
@ (bit 0 flipped horizontally, 1 vertically, 2 semi-transparent), r3 x,
@ r12 y.

        .syntax unified
        .arm
        .fpu neon
        .text

        .align 2
@ Width | height << 8 by shape x 4 + size, as obj_size_table.
obj_plain_sizes:
        .word 0x0808, 0x1010, 0x2020, 0x4040, 0x0810, 0x0820, 0x1020, 0x2040
        .word 0x1008, 0x2008, 0x2010, 0x4020, 0, 0, 0, 0
@ By the row's flags: the record's mode, alpha and vflip bytes, and in the
@ top byte the walk's kind of a 16-wide row inside the screen (3 plain, 4
@ flipped, 5 and 6 semi-transparent; 11 plain opaque flipped vertically).
obj_plain_modes:
        .word 0x03000000, 0x04000004, 0x0B010000, 0x04010004
        .word 0x05008000, 0x06008004, 0x05018000, 0x06018004
@ The kinds of a 16-wide row at x 241-255 (cut at the right edge).
obj_plain_cut_kinds:
        .byte 7, 8, 7, 8, 9, 10, 9, 10

@ The entry's y (r12) and x (r3, signed); the run stops (the C path takes
@ the rest) at shape 3 or at an entry at (0, 0).
.macro obj_entry_y_x
        cmp r1, #0xC000
        bhs obj_plain_stop
        uxtb r12, r1
        sbfx r3, r2, #0, #9
        orrs r0, r12, r3
        beq obj_plain_stop
.endm

@ The palette (attribute 2's bits 12-15) and the first tile's row data,
@ wrapped inside the OBJ VRAM; with \flip 1, the last tile's when r2 bit 0
@ (flipped horizontally) is set.
.macro obj_tile_start flip
        ldrh r1, [r5, #4]
        lsr lr, r1, #12
        add lr, r10, lr, lsl #5
        str lr, [r6]
        ubfx lr, r1, #0, #10
        lsl lr, lr, r11
        .if \flip
        tst r2, #1
        andne r3, r0, #0xFF
        addne lr, lr, r3, lsl #2
        subne lr, lr, #32
        .endif
        and lr, lr, r9
        add lr, lr, r8
        str lr, [r6, #4]
.endm

@ The entry's record, as obj_add_plain writes it; \wrap 1 for a box from
@ line 192 on (its y counted from line -64). Leaves r0, r2 and r12, and
@ attribute 2 in r1.
.macro obj_plain_record wrap
        and r1, r1, #0x400
        ubfx r2, r2, #12, #2
        orr r2, r2, r1, lsr #8
        @ Row pitch (w x 4 for 1D mapping, else 1024) and x.
        ands lr, r11, #0x400
        biceq lr, r0, #0xFF00
        lsleq lr, lr, #2
        pkhbt lr, lr, r3, lsl #16
        str lr, [r6, #24]
        @ y: the bottom line when flipped vertically.
        tst r2, #2
        addne lr, r12, r0, lsr #8
        subne lr, lr, #1
        moveq lr, r12
        .if \wrap
        cmp r12, #192
        subhs lr, lr, #256
        .endif
        strh lr, [r6, #28]
        @ Mode, alpha, vflip and width.
        adr lr, obj_plain_modes
        ldr r1, [lr, r2, lsl #2]
        bic lr, r1, #0xFF000000
        orr lr, lr, r0, lsl #24
        str lr, [r6, #38]
        @ The direct row: 16 wide, inside (x <= 240 unsigned) or at
        @ x 241-255; otherwise 1 for a row of at most 32 inside.
        and lr, r0, #0xFF
        cmp lr, #16
        bne 1f
        cmp r3, #240
        lsrls r1, r1, #24
        bls 2f
        adr lr, obj_plain_cut_kinds
        ldrbgt r1, [lr, r2]
        movle r1, #0
        b 2f
1:
        rsb r1, lr, #256
        cmp r3, r1
        movls r1, #1
        movhi r1, #0
        cmp lr, #64
        moveq r1, #0
2:
        bic lr, r0, #0xFF
        orr r1, r1, lr
        strh r1, [r6, #42]
        @ Palette and the first tile's row data (the last tile's when
        @ flipped horizontally), wrapped inside the OBJ VRAM.
        obj_tile_start 1
.endm

@ The list (priority) of attribute 2 (r1): r3 its count of line r12, lr its
@ row of line r12 (list k's counts at 3k x 64 bytes from r7, its rows at
@ 3k x 8192 bytes from r7 - 0x1E000).
.macro obj_list_pointers
        ubfx r1, r1, #10, #2
        add r1, r1, r1, lsl #1
        add r3, r7, r1, lsl #6
        add r3, r3, r12
        sub lr, r7, #0x1E000
        add lr, lr, r1, lsl #13
        add lr, lr, r12, lsl #7
.endm

        .global video_2d_obj_add_plain_entries
        .type video_2d_obj_add_plain_entries, %function
video_2d_obj_add_plain_entries:
        push {r4-r11, lr}
        mov r4, r3
        add r5, r2, r3, lsl #3
        add r6, r3, r3, lsl #1
        add r6, r6, r3, lsl #3
        add r6, r0, r6, lsl #2
        add r7, r0, #0x1F000
        add r7, r7, #0x600
        ldr r11, [r1]
        ldr r12, [r1, #4]
        cmp r12, #0
        orreq r11, r11, #0x400
        ldrd r8, r9, [r1, #24]
        ldr r10, [r1, #32]
        vmov.i8 d1, #1
        cmp r4, #128
        beq obj_plain_stop
obj_plain_entry:
        ldrh r1, [r5]
        ldrh r2, [r5, #2]
        @ Bits 8-13 of attribute 0 clear, shape 3 never drawn.
        tst r1, #0x3B00
        bne obj_affine_entry
        obj_entry_y_x
        @ Shape x 4 + size: bits 12 and 13 of attribute 0 are clear.
        lsr lr, r2, #14
        add r0, lr, r1, lsr #12
        adr lr, obj_plain_sizes
        ldr r0, [lr, r0, lsl #2]
        @ The box's right end at or right of pixel 0 (others are not
        @ drawn: skipped, as obj_add_plain does); lines y to y + h - 1
        @ within 0-191 (others clipped).
        uxtab lr, r3, r0
        cmp lr, #0
        blt obj_plain_next
        add lr, r12, r0, lsr #8
        cmp lr, #192
        bhi obj_plain_clipped
        obj_plain_record 0
obj_plain_lines:
        @ Semi-transparent: the line flags (bit 0), eight lines a step.
        tst r2, #4
        beq 4f
        add r3, r7, #960
        add r3, r3, r12
        add lr, r3, r0, lsr #8
3:
        vld1.8 {d0}, [r3]
        vorr d0, d0, d1
        vst1.8 {d0}, [r3]!
        cmp r3, lr
        bne 3b
4:
        @ The list (priority) of attribute 2: its counts from line y
        @ (r3, to r0) and its rows (lr).
        obj_list_pointers
        add r0, r3, r0, lsr #8
5:
        @ Eight lines: each count read as a byte of a core register, the
        @ index stored at the line's row + count, the counts stepped.
        vld1.8 {d0}, [r3]
        vmov r1, r2, d0
        vadd.i8 d0, d0, d1
        vst1.8 {d0}, [r3]!
        uxtab r12, lr, r1
        strb r4, [r12]
        uxtab r12, lr, r1, ror #8
        strb r4, [r12, #128]
        uxtab r12, lr, r1, ror #16
        strb r4, [r12, #256]
        add r12, lr, r1, lsr #24
        strb r4, [r12, #384]
        uxtab r12, lr, r2
        strb r4, [r12, #512]
        uxtab r12, lr, r2, ror #8
        strb r4, [r12, #640]
        uxtab r12, lr, r2, ror #16
        strb r4, [r12, #768]
        add r12, lr, r2, lsr #24
        strb r4, [r12, #896]
        add lr, lr, #1024
        cmp r3, r0
        bne 5b
obj_plain_next:
        add r4, r4, #1
        add r5, r5, #8
        add r6, r6, #44
        cmp r4, #128
        bne obj_plain_entry
obj_plain_stop:
        mov r0, r4
        pop {r4-r11, pc}
obj_plain_clipped:
        @ A box past line 191 (lr y + h): from line 192 on and ending by
        @ line 255 it is not on the screen (nothing kept); else its lines
        @ y-191, or 0 to y + h - 257 when it wraps past line 255 (r12 the
        @ first, r0 how many, maybe none), a line a step.
        cmp r12, #192
        blo 6f
        cmp lr, #255
        bls obj_plain_next
6:
        obj_plain_record 1
obj_plain_clipped_lines:
        add lr, r12, r0, lsr #8
        cmp r12, #192
        rsblo r0, r12, #192
        subhs r0, lr, #256
        movhs r12, #0
        cmp r0, #0
        beq obj_plain_next
        tst r2, #4
        beq 8f
        add r3, r7, #960
        add r3, r3, r12
        mov lr, r0
7:
        ldrb r2, [r3]
        orr r2, r2, #1
        strb r2, [r3], #1
        subs lr, lr, #1
        bne 7b
8:
        obj_list_pointers
9:
        ldrb r1, [r3]
        strb r4, [lr, r1]
        add r1, r1, #1
        strb r1, [r3], #1
        add lr, lr, #128
        subs r0, r0, #1
        bne 9b
        b obj_plain_next
obj_affine_entry:
        @ An affine 16-colour entry, normal or semi-transparent, without
        @ mosaic, not at (0, 0), whose matrix (group g's: OAM halfwords
        @ 16g + 3, 7, 11, 15) is not the identity: its record as obj_add
        @ writes it, then its box's lines as a plain entry's. Others: the
        @ C path.
        tst r1, #0x3800
        bne obj_plain_stop
        tst r1, #0x100
        beq obj_plain_stop
        obj_entry_y_x
        lsr lr, r2, #14
        add r0, lr, r1, lsr #12
        adrl lr, obj_plain_sizes
        ldr r0, [lr, r0, lsl #2]
        ubfx lr, r2, #9, #5
        sub r2, r5, r4, lsl #3
        add lr, r2, lr, lsl #5
        ldrsh r2, [lr, #6]
        cmp r2, #256
        ldrsheq r2, [lr, #30]
        cmpeq r2, #256
        ldrsheq r2, [lr, #14]
        cmpeq r2, #0
        ldrsheq r2, [lr, #22]
        cmpeq r2, #0
        beq obj_plain_stop
        @ The box (twice the size for double size) in r2, bit 18 set when
        @ semi-transparent. Not on the screen: nothing kept. A box from
        @ a line above 192 past line 255 has two ranges of lines: the C
        @ path.
        tst r1, #0x200
        lslne r2, r0, #1
        moveq r2, r0
        and r1, r1, #0x400
        orr r2, r2, r1, lsl #8
        uxtab r1, r3, r2
        cmp r1, #0
        blt obj_plain_next
        uxtab r1, r12, r2, ror #8
        cmp r12, #192
        bhs 1f
        cmp r1, #256
        bhi obj_plain_stop
        b 2f
1:
        cmp r1, #255
        bls obj_plain_next
2:
        @ The matrix: dx, dy, dmx, dmy.
        ldrh r1, [lr, #6]
        strh r1, [r6, #30]
        ldrh r1, [lr, #22]
        strh r1, [r6, #32]
        ldrh r1, [lr, #14]
        strh r1, [r6, #34]
        ldrh r1, [lr, #30]
        strh r1, [r6, #36]
        @ Row pitch of the texture (w x 4 for 1D mapping) and x.
        ands lr, r11, #0x400
        andeq lr, r0, #0xFF
        lsleq lr, lr, #2
        pkhbt lr, lr, r3, lsl #16
        str lr, [r6, #24]
        @ The direct affine row (2) for a box of at most 32 inside the
        @ screen; the box's height.
        and lr, r2, #0xFF
        rsb r1, lr, #256
        cmp r3, r1
        movls r1, #2
        movhi r1, #0
        cmp lr, #32
        movhi r1, #0
        and lr, r2, #0xFF00
        orr r1, r1, lr
        strh r1, [r6, #42]
        @ Mode (affine), alpha, vflip 0 and the box's width.
        and lr, r2, #0x40000
        lsr lr, lr, #3
        orr lr, lr, #8
        orr lr, lr, r2, lsl #24
        str lr, [r6, #38]
        @ The texture's largest coordinates and its first column's on the
        @ centre line: (w / 2, h / 2) x 256 less (dx, dy) x half the box.
        and lr, r0, #0xFF
        lsl lr, lr, #8
        sub lr, lr, #1
        str lr, [r6, #16]
        bic lr, r0, #0xFF
        sub lr, lr, #1
        str lr, [r6, #20]
        ubfx r3, r2, #1, #7
        and lr, r0, #0xFF
        lsl lr, lr, #7
        ldrsh r1, [r6, #30]
        mls lr, r1, r3, lr
        str lr, [r6, #8]
        lsr lr, r0, #8
        lsl lr, lr, #7
        ldrsh r1, [r6, #32]
        mls lr, r1, r3, lr
        str lr, [r6, #12]
        @ y: the centre line (from line -64 for a box from line 192 on).
        ubfx lr, r2, #9, #7
        add lr, lr, r12
        cmp r12, #192
        subhs lr, lr, #256
        strh lr, [r6, #28]
        @ Palette and texture start, wrapped inside the OBJ VRAM.
        obj_tile_start 0
        @ The box's lines as a plain entry's.
        uxth r0, r2
        lsr r2, r2, #16
        add lr, r12, r0, lsr #8
        cmp lr, #192
        bls obj_plain_lines
        b obj_plain_clipped_lines
        .size video_2d_obj_add_plain_entries, . - video_2d_obj_add_plain_entries

        .section .note.GNU-stack,"",%progbits
