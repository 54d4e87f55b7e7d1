// The ARM7 sound unit. Until the mixer exists no channel produces samples:
// the unit keeps its registers' flags and renders silence.
#include "spu.h"

#include "system.h"

void initialize_spu(spu_struct *spu, system_struct *system) {
  spu->system = system;
  initialize_audio(&spu->audio);
}

void reset_spu(spu_struct *spu) {
  for (spu_channel_struct &channel : spu->channels) {
    channel.dirty_bits = 0;
    channel.active = 0;
  }
  spu->audio.buffer_frames = 0;
  spu->audio.capture_open = 0;
}

void update_spu(system_struct *system) {
}

void spu_key_on(spu_struct *spu, u32 channel_number) {
  spu->channels[channel_number & 15].active = 1;
}

void spu_capture_control(spu_struct *spu, u32 capture_number, u32 value) {
}

s16 spu_get_microphone_sample(spu_struct *spu, u64 global_cycles) {
  return 0;
}

void spu_store_savestate(spu_struct *spu, mem_file_struct *savestate_file) {
}

void spu_load_savestate(spu_struct *spu, mem_file_struct *savestate_file, u32 version) {
}
