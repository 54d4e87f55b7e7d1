// The geometry engine's links to the machine, for the host build: the
// switches are off, the ARM9 is a flag, the I/O array and the latched clear
// values are plain storage.
#include "geometry_machine.h"

namespace {

u8 host_arm9_io[32768];
u32 host_clear_color;
u32 host_clear_depth;

}  // namespace

u32 host_geometry_arm9_stalled;
u32 host_geometry_swap_stalls;
u32 host_geometry_hires;

void geometry_machine_bind(geometry_struct *) {}
u32 geometry_machine_swap_stalls(geometry_struct *) { return host_geometry_swap_stalls; }
u32 geometry_machine_disabled(geometry_struct *) { return 0; }
u32 geometry_machine_hires(geometry_struct *) { return host_geometry_hires; }
u8 *geometry_machine_arm9_io(geometry_struct *) { return host_arm9_io; }
void geometry_machine_stall_arm9(geometry_struct *) { host_geometry_arm9_stalled = 1; }
void geometry_machine_release_fifo_dma(geometry_struct *) {}
void geometry_machine_release_arm9(geometry_struct *) { host_geometry_arm9_stalled = 0; }
u32 *geometry_machine_latched_clear_color(geometry_struct *) { return &host_clear_color; }
u32 *geometry_machine_latched_clear_depth(geometry_struct *) { return &host_clear_depth; }
void geometry_machine_log_vram(geometry_struct *, FILE *) {}

u32 geometry_machine_build_pixel(u32 color, u32 alpha) {
  u32 pixel = 0;
  for (u32 c = 0; c < 3; c++) {
    u32 component = (color >> (5 * c)) & 0x1F;
    pixel |= ((component << 1) | (component != 0)) << (8 * c);
  }
  return pixel | (alpha << 24);
}
