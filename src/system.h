// The machine record: the whole emulated console and the emulator's run state
// in one statically allocated, zero-initialised global. It is plain data: it
// is saved raw and translated code reaches into it at fixed offsets, so no
// member may have a constructor, destructor or virtual function.
#ifndef SYSTEM_H
#define SYSTEM_H

#include <csetjmp>
#include <type_traits>

#include "common.h"
#include "event.h"
#include "gamecard.h"
#include "spi_peripherals.h"
#include "rtc.h"
#include "input.h"
#include "config.h"
#include "benchmark.h"
#include "cpu_block.h"
#include "spu.h"
#include "cpu.h"
#include "memory.h"
#include "video.h"

struct system_struct {
  u64 frame_number;
  u64 global_cycles;
  u32 cycles_to_next_event;
  u16 scanline_number;
  event_list_struct event_list;

  gamecard_struct gamecard;
  spi_peripherals_struct spi_peripherals;
  rtc_struct rtc;

  input_struct input;
  config_struct config;
  benchmark_struct benchmark;

  char gamecard_path[1024];
  char root_path[1024];
  char user_root_path[1024];
  char gamecard_filename[1024];
  char gamecard_name[1024];

  translation_cache_struct translation_cache;
  spu_struct spu;

  cpu_struct cpu_arm9;
  cpu_struct cpu_arm7;
  memory_struct memory;

  video_struct video;

  jmp_buf reset_jmp;
  // Per-game timing adjustments and behaviour switches, set at every reset.
  u32 cpu_cycle_adjustment;
  u32 geometry_cycle_multiplier;
  u32 dma_cycle_multiplier;
  u8 gamecard_delay;
  u8 vcount_edge_hack;
  u8 dma_consumes_cpu_cycles;
  u8 swap_stalls_geometry;
  u8 force_undeferred_2d;
  u32 use_recompiler;
  u32 color_depth;
};

static_assert(std::is_trivially_copyable_v<system_struct>);
static_assert(std::is_standard_layout_v<system_struct>);

extern system_struct nds_system;

s32 load_system_file(system_struct *system, const char *file_name, u8 *buffer, u32 size);

#endif
