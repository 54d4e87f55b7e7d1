// What the geometry engine needs of the rest of the machine, in one place:
// the per-game switches, the resolution setting, the ARM9 (stalled and
// released around a buffer swap), its I/O array (test results) and the 3D
// renderer's latched clear values. The host build, which has no machine,
// links a stand-in of its own.
#ifndef GEOMETRY_MACHINE_H
#define GEOMETRY_MACHINE_H

#include "geometry.h"

#pragma GCC visibility push(hidden)
// Binds the engine to the memory record (the I/O map) and the ARM9 record
// (the recompiler's store path).
void geometry_machine_bind(geometry_struct *geometry);
// The per-game switch that makes a command after a port SWAP_BUFFERS hold
// the ARM9 until the swap.
u32 geometry_machine_swap_stalls(geometry_struct *geometry);
// The benchmark has switched the geometry phase off: queued commands are
// dropped.
u32 geometry_machine_disabled(geometry_struct *geometry);
// Non-zero when the 3D image is drawn at double resolution.
u32 geometry_machine_hires(geometry_struct *geometry);
// The ARM9's I/O register array (32 KB).
u8 *geometry_machine_arm9_io(geometry_struct *geometry);
// Halts the ARM9 after the store that is being handled.
void geometry_machine_stall_arm9(geometry_struct *geometry);
// Starts the ARM9's geometry-FIFO DMAs held while the engine waited for the
// swap.
void geometry_machine_release_fifo_dma(geometry_struct *geometry);
// Lets the ARM9 run again at its program counter.
void geometry_machine_release_arm9(geometry_struct *geometry);
// Where the renderer keeps the latched clear colour and clear depth word.
u32 *geometry_machine_latched_clear_color(geometry_struct *geometry);
u32 *geometry_machine_latched_clear_depth(geometry_struct *geometry);
// An RGB555 colour as a 3D colour word with the given alpha.
u32 geometry_machine_build_pixel(u32 color, u32 alpha);
// Appends the nine VRAM banks to the command log's VRAM file.
void geometry_machine_log_vram(geometry_struct *geometry, FILE *file);

#pragma GCC visibility pop
#endif
