// ARM7 sound unit.
#ifndef SPU_H
#define SPU_H

#include "common.h"
#include "audio.h"

struct system_struct;
struct mem_file_struct;

#define SPU_DIRTY_FREQUENCY_STEP 1
#define SPU_DIRTY_VOLUME_MULTIPLIER 2

// Translated code and the mixer index channels by a fixed record size.
#define SPU_CHANNEL_SIZE 184

struct spu_channel_struct {
  u8 dirty_bits;
  u8 active;
  u8 state[SPU_CHANNEL_SIZE - 2];
};
static_assert(sizeof(spu_channel_struct) == SPU_CHANNEL_SIZE);

struct spu_struct {
  spu_channel_struct channels[16];
  audio_struct audio;
  u64 capture_cycles;
  system_struct *system;
};

void initialize_spu(spu_struct *spu, system_struct *system);
void reset_spu(spu_struct *spu);
void update_spu(system_struct *system);
void spu_key_on(spu_struct *spu, u32 channel_number);
void spu_capture_control(spu_struct *spu, u32 capture_number, u32 value);
s16 spu_get_microphone_sample(spu_struct *spu, u64 global_cycles);
void spu_store_savestate(spu_struct *spu, mem_file_struct *savestate_file);
void spu_load_savestate(spu_struct *spu, mem_file_struct *savestate_file, u32 version);

#endif
