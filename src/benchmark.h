// Benchmark mode: timed phases over a fixed number of frames.
#ifndef BENCHMARK_H
#define BENCHMARK_H

#include "common.h"

struct system_struct;

struct benchmark_struct {
  u32 disable;
};

#endif
