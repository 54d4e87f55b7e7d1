// Benchmark mode: runs fixed numbers of frames from save-state slot 0 with
// parts of the machine switched off, one phase each, and prints what every
// part costs per frame.
#include "benchmark.h"
#include "pacing.h"
#include "system.h"

// Each call of benchmark_step moves one phase along: the first loads the save state and reads the
// clock, later ones count frames, and the last stores the elapsed microseconds in run_times. Once
// no requested phase is left, the report turns the times into costs by subtraction and the program
// is told to quit. Bit n of a phase mask, run_times[n] and entry n of both name tables belong to
// the same phase, and initialize_benchmark must run before the first step.
const char *const benchmark_phase_names[BENCHMARK_PHASE_COUNT] = {
  "Warmup", "Complete", "No Video 2D", "No Video 3D", "No Video Geometry",
  "No Screen Update", "No Audio",
};

const char *const benchmark_phase_disable_names[BENCHMARK_PHASE_COUNT] = {
  "Warmup", "Complete", "Video 2D", "Video 3D", "Video Geometry", "Screen Update", "Audio",
};

namespace {

// Phase numbers, which index the tables; the header's enum holds the matching masks, so 3 here is
// 0x08 there.
const u32 benchmark_phase_complete = 1;
const u32 benchmark_phase_no_video_3d = 3;
const u32 benchmark_phase_no_video_geometry = 4;

u64 benchmark_now() {
  u64 ticks;
  pacing_services.get_ticks_us(&ticks);
  return ticks;
}

double benchmark_ms_per_frame(benchmark_struct *benchmark, u32 phase) {
  // An interval of 0 frames is legal and must not divide by zero. 5000000 us over 300 frames gives
  // 16.67 ms.
  u32 frames = benchmark->interval_frames ? benchmark->interval_frames : 1;
  return benchmark->run_times[phase] / 1000.0 / frames;
}

void benchmark_start_phase(benchmark_struct *benchmark) {
  system_struct *system = benchmark->system;

  while ((benchmark->current_phase < BENCHMARK_PHASE_COUNT) &&
         !(benchmark->phases_active & (1u << benchmark->current_phase)))
    benchmark->current_phase++;
  u32 phase = benchmark->current_phase;

  printf("Starting benchmark phase %d: %s (%llx%llx in)\n", phase, benchmark_phase_names[phase],
         static_cast<unsigned long long>(system->cpu_arm9.debug.instruction_count),
         static_cast<unsigned long long>(system->cpu_arm7.debug.instruction_count));
  system->config.fast_forward = 1;
  benchmark->disable = (1u << phase) | BENCHMARK_PHASE_NO_SCREEN_UPDATE;
  // Every phase starts from the same state, so their times compare like with like. A failed load
  // only costs that comparability.
  if (pacing_services.load_state_index(system, benchmark->savestate_load_index, nullptr,
                                       nullptr, 0) != 0) {
    printf("Benchmark phase %d: save state %d could not be loaded; "
           "timing from the current state instead.\n",
           phase, benchmark->savestate_load_index);
  }
  // The clock is read last, which keeps the load and this two-second pause out of the measured
  // time.
  pacing_services.delay_us(2000000);
  fflush(stdout);
  benchmark->run_start_time = benchmark_now();
}

void benchmark_report(benchmark_struct *benchmark) {
  system_struct *system = benchmark->system;
  // The costs are differences against phase 1, so they mean something only when the mask included
  // it; phase 4 needs phase 3 likewise.
  double complete = benchmark_ms_per_frame(benchmark, benchmark_phase_complete);

  printf("Benchmark complete (%s).\n", system->gamecard_name);
  printf("  Full run time:                %3.2lfms per frame\n", complete);
  for (u32 phase = 2; phase < BENCHMARK_PHASE_COUNT; phase++) {
    if (!(benchmark->phases_active & (1u << phase)))
      continue;
    double cost = complete - benchmark_ms_per_frame(benchmark, phase);
    // Geometry is measured against the run without 3D: 9 ms there and 7 ms here give 2 ms.
    if (phase == benchmark_phase_no_video_geometry) {
      cost = benchmark_ms_per_frame(benchmark, benchmark_phase_no_video_3d) -
             benchmark_ms_per_frame(benchmark, phase);
    }
    // Timing noise can make a reduced run slower than the complete one.
    if (cost < 0)
      cost = 0;
    char label[64];
    snprintf(label, sizeof(label), "%s run time:", benchmark_phase_disable_names[phase]);
    printf("  %-30s%3.2lfms per frame\n", label, cost);
  }
}

}  // namespace

void initialize_benchmark(benchmark_struct *benchmark, system_struct *system,
                          u32 interval_frames, u32 phases) {
  benchmark->system = system;
  // Keeps bits 0 to 6 (0x7F); a higher bit would lead to a phase beyond the tables.
  benchmark->phases_active = phases & ((1u << BENCHMARK_PHASE_COUNT) - 1);
  benchmark->interval_frames = interval_frames;
  benchmark->active = 1;
  benchmark->current_phase = 0;
  benchmark->current_frame = 0;
  benchmark->disable = 0;
}

void benchmark_step(benchmark_struct *benchmark) {
  if (benchmark->phases_active == 0)
    return;

  if (benchmark->current_frame == 0)
    benchmark_start_phase(benchmark);

  // With an interval of N, call N + 1 takes the time, after N counted frames.
  if (benchmark->current_frame != benchmark->interval_frames) {
    benchmark->current_frame++;
    return;
  }

  u32 phase = benchmark->current_phase;
  benchmark->run_times[phase] = benchmark_now() - benchmark->run_start_time;
  printf("Benchmark phase %s took %lfms (%lfms per frame)\n", benchmark_phase_names[phase],
         benchmark->run_times[phase] / 1000.0, benchmark_ms_per_frame(benchmark, phase));

  benchmark->current_phase++;
  // Nonzero while a later phase is requested: mask 0x06 continues after phase 1 (0x06 >> 2 is 1)
  // and ends after phase 2.
  if (benchmark->phases_active >> benchmark->current_phase) {
    benchmark->current_frame = 0;
    return;
  }

  benchmark_report(benchmark);
  pacing_services.quit(benchmark->system);
}
