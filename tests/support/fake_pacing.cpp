/*
 * Routes the pacing services to functions that answer from the global fake_pacing and log their
 * calls there. A test sets the clock, audio state and load result, runs the code, then reads the
 * counters and lists. As that record is shared, creating another guard wipes it.
 */
#include "fake_pacing.h"

fake_pacing_struct fake_pacing;

namespace {

void fake_get_ticks_us(u64 *ticks) {
  *ticks = fake_pacing.now_us;
}

void fake_delay_us(u32 delay) {
  fake_pacing.delays.push_back(delay);
  fake_pacing.now_us += delay;
}

u32 fake_audio_buffer_state(audio_struct *) {
  return fake_pacing.audio_state;
}

void fake_audio_buffer_force_feed(audio_struct *) {
  fake_pacing.force_feeds++;
}

s32 fake_load_state_index(system_struct *, u32 index, u16 *, u16 *, u32) {
  fake_pacing.loads.push_back(index);
  return fake_pacing.load_result;
}

void fake_quit(system_struct *) {
  fake_pacing.quits++;
}

}  // namespace

fake_pacing_guard::fake_pacing_guard(u64 start_us) {
  fake_pacing = fake_pacing_struct{};
  fake_pacing.now_us = start_us;
  // The functions are assigned by position, so their order must follow the fields of
  // pacing_services.
  pacing_services = {fake_get_ticks_us, fake_delay_us, fake_audio_buffer_state,
                     fake_audio_buffer_force_feed, fake_load_state_index, fake_quit};
}

fake_pacing_guard::~fake_pacing_guard() {
  pacing_use_default_services();
}
