// Benchmark mode: timed phases over a fixed number of frames.
#ifndef BENCHMARK_H
#define BENCHMARK_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct system_struct;

enum benchmark_phase_enum {
  BENCHMARK_PHASE_WARMUP = 0x01,
  BENCHMARK_PHASE_COMPLETE = 0x02,
  BENCHMARK_PHASE_NO_VIDEO_2D = 0x04,
  BENCHMARK_PHASE_NO_VIDEO_3D = 0x08,
  BENCHMARK_PHASE_NO_VIDEO_GEOMETRY = 0x10,
  BENCHMARK_PHASE_NO_SCREEN_UPDATE = 0x20,
  BENCHMARK_PHASE_NO_AUDIO = 0x40
};

#define BENCHMARK_PHASE_COUNT 7

struct benchmark_struct {
  system_struct *system;
  u64 run_times[BENCHMARK_PHASE_COUNT];
  u64 run_start_time;
  u32 savestate_load_index;
  u32 interval_frames;
  u32 phases_active;
  u32 current_phase;
  u32 current_frame;
  u32 disable;
  u32 active;
};

extern const char *const benchmark_phase_names[BENCHMARK_PHASE_COUNT];
extern const char *const benchmark_phase_disable_names[BENCHMARK_PHASE_COUNT];

void initialize_benchmark(benchmark_struct *benchmark, system_struct *system,
                          u32 interval_frames, u32 phases);
void benchmark_step(benchmark_struct *benchmark);

// Frame pacing (pacing.cpp): re-basing the clocks, and the once-a-frame
// real-time wait with the frame-skip decision.
void system_initialize_frame_sync_counters(system_struct *system);
void system_frame_sync(system_struct *system);

#pragma GCC visibility pop
#endif
