// Host audio output and microphone. Until the ALSA output exists the output
// accepts every frame's samples and drops them, and never paces emulation.
#include "audio.h"

s32 initialize_audio(audio_struct *audio) {
  audio->output_open = 1;
  audio->pause_state = 0;
  return 0;
}

u32 audio_buffer_state(audio_struct *audio) {
  return AUDIO_BUFFER_STATE_OK;
}

void audio_buffer_force_feed(audio_struct *audio) {
}

void audio_synchronous_update(audio_struct *audio, u32 non_blocking, u32 audio_capture) {
  audio->buffer_frames = 0;
}

void initialize_audio_capture(audio_struct *audio) {
  audio->capture_open = 1;
}

u32 audio_pause(audio_struct *audio) {
  u32 previous = audio->pause_state;
  audio->pause_state = 1;
  return previous;
}

void audio_revert_pause_state(audio_struct *audio, u32 pause_state) {
  if (pause_state == 0) audio->pause_state = 0;
}

void audio_unpause(audio_struct *audio) {
  audio->pause_state = 0;
}

void audio_exit(audio_struct *audio) {
  audio->output_open = 0;
  audio->capture_open = 0;
}

void audio_unstall_callback(audio_struct *audio) {
}

void audio_sync_start(audio_struct *audio) {
}

void audio_sync_end(audio_struct *audio) {
}
