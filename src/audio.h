// Host audio output and microphone capture (ALSA). Every call runs on the
// emulation thread; the blocking frame write paces emulation.
#ifndef AUDIO_H
#define AUDIO_H

#include "common.h"

#pragma GCC visibility push(hidden)
#define AUDIO_BUFFER_STATE_OK 0
#define AUDIO_BUFFER_STATE_HIGH 1
#define AUDIO_BUFFER_STATE_CRITICAL 2

// Interleaved left/right s16 values in each buffer.
#define AUDIO_BUFFER_SIZE 65536
#define AUDIO_BUFFER_FRAMES (AUDIO_BUFFER_SIZE / 2)

struct audio_struct {
  // The frame's output samples, interleaved; the sound unit appends, the
  // vertical-blank hand-off sends them and empties the buffer.
  s16 buffer[AUDIO_BUFFER_SIZE];
  // Microphone frames, interleaved, filled from the start.
  s16 capture_buffer[AUDIO_BUFFER_SIZE];
  u32 buffer_base;
  u32 buffer_index;
  u32 output_frequency;
  u32 capture_frequency;
  u32 playback_buffer_size;
  u8 enable_output;
  u8 enable_capture;
  u8 synchronize;
  u8 pause_state;
};

s32 initialize_audio(audio_struct *audio);
void audio_exit(audio_struct *audio);
void audio_synchronous_update(audio_struct *audio, u32 non_blocking, u32 capture);
u32 audio_buffer_state(audio_struct *audio);
void audio_buffer_force_feed(audio_struct *audio);
s32 initialize_audio_capture(audio_struct *audio);
void close_audio_capture();
void audio_capture_flush(audio_struct *audio);
void audio_reset_buffer(audio_struct *audio);
u32 audio_pause(audio_struct *audio);
void audio_unpause(audio_struct *audio);
void audio_revert_pause_state(audio_struct *audio, u32 previous);

// Hooks of the output engine; the synchronous engine has nothing to do in them.
void audio_sync_start(audio_struct *audio);
void audio_sync_end(audio_struct *audio);
void audio_unstall_callback(audio_struct *audio);
void audio_signal_callback(audio_struct *audio);
void audio_wait_callback(audio_struct *audio);
void audio_lock(audio_struct *audio);
void audio_unlock(audio_struct *audio);

#pragma GCC visibility pop
#endif
