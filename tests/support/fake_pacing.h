// Stand-ins for the clock, sleep, audio fill level, state loading and exit
// that frame pacing and the benchmark call. Sleeping moves the fake clock.
#ifndef FAKE_PACING_H
#define FAKE_PACING_H

#include <vector>

#include "pacing.h"

struct fake_pacing_struct {
  u64 now_us;
  u32 audio_state;
  u32 force_feeds;
  u32 quits;
  s32 load_result;
  std::vector<u32> delays;
  std::vector<u32> loads;
};

extern fake_pacing_struct fake_pacing;

// Installs the stand-ins with the clock at `start_us`; the destructor of
// the guard puts the real services back.
struct fake_pacing_guard {
  explicit fake_pacing_guard(u64 start_us);
  ~fake_pacing_guard();
};

#endif
