// Host audio output and microphone capture.
#ifndef AUDIO_H
#define AUDIO_H

#include "common.h"

#define AUDIO_BUFFER_STATE_OK 0
#define AUDIO_BUFFER_STATE_HIGH 1
#define AUDIO_BUFFER_STATE_CRITICAL 2

struct audio_struct {
  u8 enable_capture;
  u8 pause_state;
  u8 output_open;
  u8 capture_open;
  u32 buffer_frames;
};

s32 initialize_audio(audio_struct *audio);
u32 audio_buffer_state(audio_struct *audio);
void audio_buffer_force_feed(audio_struct *audio);
void audio_synchronous_update(audio_struct *audio, u32 non_blocking, u32 audio_capture);
void initialize_audio_capture(audio_struct *audio);
u32 audio_pause(audio_struct *audio);
void audio_revert_pause_state(audio_struct *audio, u32 pause_state);
void audio_unpause(audio_struct *audio);
void audio_exit(audio_struct *audio);
void audio_unstall_callback(audio_struct *audio);
void audio_sync_start(audio_struct *audio);
void audio_sync_end(audio_struct *audio);

#endif
