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
#include "text_scan.h"
#include "benchmark.h"
#include "cpu_block.h"
#include "spu.h"
#include "cpu.h"
#include "memory.h"
#include "video.h"

// Hidden: with -fPIC our own globals are then reached PC-relative, not via the GOT.
#pragma GCC visibility push(hidden)
// Microphone capture: off, requested by the touchscreen's channel, running.
enum microphone_status_enum {
  MICROPHONE_STATUS_DISABLED = 0,
  MICROPHONE_STATUS_ENABLE_PENDING = 1,
  MICROPHONE_STATUS_ENABLED = 2
};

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
  // Frame pacing clocks, in ticks of a third of a microsecond.
  u64 real_frame_ticks_base;
  u64 virtual_frame_ticks;
  // Per-game timing adjustments and behaviour switches, set at every reset.
  u32 cpu_cycle_adjustment;
  u32 geometry_cycle_multiplier;
  u32 dma_cycle_multiplier;
  u8 gamecard_delay;
  u8 vcount_edge_hack;
  u8 dma_consumes_cpu_cycles;
  u8 swap_stalls_geometry;
  u8 force_undeferred_2d;
  // A microphone_status_enum value.
  u8 microphone_status;
  // Frame pacing and frame skip.
  u8 audio_critical;
  u8 audio_critical_count;
  u8 skip_current_frame;
  u8 skip_alternate;
  u8 captureless_count;
  u8 frameskip_count;
  u8 use_recompiler;
  u8 color_depth;
};

static_assert(std::is_trivially_copyable_v<system_struct>);
// The recompiler's runtime reads the time base at fixed offsets.
static_assert(offsetof(system_struct, frame_number) == 0);
static_assert(offsetof(system_struct, global_cycles) == 8);
static_assert(offsetof(system_struct, cycles_to_next_event) == 16);
static_assert(offsetof(system_struct, scanline_number) == 20);
static_assert(std::is_standard_layout_v<system_struct>);

extern system_struct nds_system;

int initialize_system(system_struct *system);
void reset_system(system_struct *system);
// The settings a reset starts from: "kelvash.cfg", the game's own file, then
// the settings given on the command line.
void system_load_settings(system_struct *system);
// Installs the recompiler's next-action entry points and translates the
// vector blocks and the blocks at both program counters (reset and state load).
void reset_system_recompiler(system_struct *system);
[[noreturn]] void quit(system_struct *system, int status = 0);
void initialize_system_directory(system_struct *system, const char *name);
void initialize_system_directories(system_struct *system);
s32 load_system_file(system_struct *system, const char *file_name, u8 *buffer, u32 size);
void print_offset_defines();

void execute_cpu(cpu_struct *cpu);
void cpu_next_action_arm9_to_arm7(system_struct *system);
void cpu_next_action_arm7_to_event_update(system_struct *system);
// The run loop without the recompiler: events only, no guest instruction
// executes. Never returns.
[[noreturn]] void system_run_events_only(system_struct *system);


#pragma GCC visibility pop
#endif
