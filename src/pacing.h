// Frame pacing: holds emulation to real time and decides which frames are
// drawn.
#ifndef PACING_H
#define PACING_H

#include "benchmark.h"
#include "common.h"

#pragma GCC visibility push(hidden)
struct system_struct;
struct audio_struct;

// Pacing ticks are thirds of a microsecond. A DS frame is 263 lines of
// 4260 cycles of the 67,027,964 Hz ARM9 clock (59.8261 Hz): 50,145 ticks,
// so that frames are paced at the rate the sound unit renders them.
#define PACING_DEFAULT_FRAME_INTERVAL 50145
// A frame more than 3 ms behind real time is late.
#define PACING_LATE_TICKS 9000
#define PACING_AUDIO_CRITICAL_FRAMES 20

// The clock, the sleep, the audio fill level and the few other services that
// pacing and the benchmark call; tests put stand-ins here.
struct pacing_services_struct {
  void (*get_ticks_us)(u64 *ticks);
  void (*delay_us)(u32 delay);
  u32 (*audio_buffer_state)(audio_struct *audio);
  void (*audio_buffer_force_feed)(audio_struct *audio);
  s32 (*load_state_index)(system_struct *system, u32 index, u16 *snapshot_top,
                          u16 *snapshot_bottom, u32 snapshot_only);
  void (*quit)(system_struct *system);
};

extern pacing_services_struct pacing_services;
void pacing_use_default_services();

#pragma GCC visibility pop
#endif
