// A machine with guest memory and the video state started once per test
// program (the 2D render thread lives as long as the process), reset before
// every test, and the ways the memory bus reaches the video state: register
// writes as the I/O store handlers make them, VRAMCNT stores, and reads
// through the ARM9, ARM7 and 2D views of VRAM.
#ifndef VIDEO_MACHINE_H
#define VIDEO_MACHINE_H

#include "system.h"

// Starts memory and video on first use, then resets both and the settings
// the frame driver reads.
void video_machine_reset();

// A 2D register, palette or OAM write made during `line`: queued on lines
// below 192, applied at once on the others.
void video_machine_write_2d(u32 engine, u32 address, u32 value, u32 byte_width, u32 line);

// An 8-bit ARM9 store to VRAMCNT of `bank` (0 = A ... 8 = I), through the
// I/O store handler.
void video_machine_store_vramcnt(u32 bank, u8 value);
// 32-bit loads through each CPU's bus (page table, then the VRAM getters).
u32 video_machine_arm9_load32(u32 address);
u32 video_machine_arm7_load32(u32 address);

u8 *video_machine_arm9_io();
// Host address of an ARM9 VRAM address through the biased page map.
u8 *video_machine_arm9_vram(u32 address);
// Host address of an ARM7 VRAM address through its two windows.
u8 *video_machine_arm7_vram(u32 address);
// Host address of an offset in the 2D view.
u8 *video_machine_2d_view(u32 offset);

#endif
