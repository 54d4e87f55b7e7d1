// The geometry engine's links to the machine record.
#include "geometry_machine.h"

#include "arm/cpu_translate.h"
#include "cpu_block.h"
#include "interrupt.h"
#include "system.h"
#include "texture_cache.h"

void geometry_machine_bind(geometry_struct *geometry) {
  geometry->system->memory.geometry = geometry;
  geometry->system->cpu_arm9.geometry = geometry;
}

u32 geometry_machine_swap_stalls(geometry_struct *geometry) {
  return geometry->system->swap_stalls_geometry;
}

u32 geometry_machine_disabled(geometry_struct *geometry) {
  // Gives the masked bit itself, so callers may test it for non-zero but not compare it with 1.
  return geometry->system->benchmark.disable & BENCHMARK_PHASE_NO_VIDEO_GEOMETRY;
}

u32 geometry_machine_hires(geometry_struct *geometry) { return geometry->system->config.hires_3d; }

u8 *geometry_machine_arm9_io(geometry_struct *geometry) {
  return geometry->system->memory.arm9_io_registers;
}

void geometry_machine_stall_arm9(geometry_struct *geometry) {
  cpu_struct *cpu = &geometry->system->cpu_arm9;
  // Release works these out again from IE, IF and IME, so they need not be saved.
  cpu->active_interrupts = 0;
  cpu->alert_flags |= CPU_ALERT_HALT;
  // Marks this halt as the geometry engine's own; release takes away just this state bit.
  cpu->state |= ARM_CPU_STATE_GEOMETRY_STALL;
}

void geometry_machine_release_fifo_dma(geometry_struct *geometry) {
  dma_struct *dma = &geometry->system->memory.dma_arm9;
  // Channels start in ascending order, and those not waiting for the geometry FIFO are left alone.
  for (u32 i = 0; i < 4; i++)
    if (dma_gxfifo_waiting(dma, i)) dma_transfer(dma, i);
}

void geometry_machine_release_arm9(geometry_struct *geometry) {
  system_struct *system = geometry->system;
  cpu_struct *cpu = &system->cpu_arm9;
  const u8 *io = system->memory.arm9_io_registers;
  u32 enabled, requested, master;
  memcpy(&enabled, io + IO_IE, 4);
  memcpy(&requested, io + IO_IF, 4);
  memcpy(&master, io + IO_IME, 4);
  cpu->alert_flags = 0;
  cpu->state &= ~ARM_CPU_STATE_GEOMETRY_STALL;
  // The subtraction turns the master bit into a full mask: 1 gives 0xFFFFFFFF, 0 gives 0. With IE
  // 9, IF 8 and the master bit set, the result is 8.
  cpu->active_interrupts = enabled & requested & (0u - (master & 1));
  // The halt left no resume point: the CPU goes on at the block of its pc.
  if (system->use_recompiler) {
    u8 *entry = cpu_block_lookup_base(cpu, cpu->pc);
    // A failed lookup has to stay null; adding the offset would make it look like a valid entry.
    cpu->block_resume_ptr = entry ? entry + 8 : nullptr;
  }
}

// Hands out the address, so the frame step can compare the old value and replace it in place.
u32 *geometry_machine_latched_clear_color(geometry_struct *geometry) {
  return &geometry->system->video.video_3d.clear_color;
}

u32 *geometry_machine_latched_clear_depth(geometry_struct *geometry) {
  return &geometry->system->video.video_3d.clear_depth_id;
}

void geometry_machine_log_vram(geometry_struct *geometry, FILE *file) {
  // In bank order. The banks are written back to back without headers, so a reader needs these
  // sizes to find one: the fifth starts at byte 524288.
  static const u32 bank_sizes[VRAM_BANK_COUNT] = {131072, 131072, 131072, 131072, 65536,
                                                   16384,  16384,  32768,  16384};
  video_struct *video = &geometry->system->video;
  for (u32 bank = 0; bank < VRAM_BANK_COUNT; bank++)
    fwrite(video->vram_bank_ptrs[bank], 1, bank_sizes[bank], file);
}

u32 geometry_machine_build_pixel(u32 color, u32 alpha) {
  return texture_cache_build_pixel_custom_alpha(color, alpha);
}
