// Benchmark mode: timed phases over a fixed number of frames.
#ifndef BENCHMARK_H
#define BENCHMARK_H

#include "common.h"

struct system_struct;

struct benchmark_struct {
  u32 unused;
};

void benchmark_step(benchmark_struct *benchmark);
// Frame pacing.
void system_initialize_frame_sync_counters(system_struct *system);
void system_frame_sync(system_struct *system);

#endif
