// ARM7 sound unit.
#ifndef SPU_H
#define SPU_H

#include "common.h"

struct system_struct;

enum audio_buffer_state_enum {
  AUDIO_BUFFER_STATE_OK = 0,
  AUDIO_BUFFER_STATE_HIGH = 1,
  AUDIO_BUFFER_STATE_CRITICAL = 2
};

struct audio_struct {
  u8 enable_capture;
};

struct spu_struct {
  audio_struct audio;
};

u32 audio_buffer_state(audio_struct *audio);
void audio_buffer_force_feed(audio_struct *audio);

#endif
