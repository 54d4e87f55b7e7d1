// ARM7 sound unit.
#ifndef SPU_H
#define SPU_H

#include "common.h"

struct system_struct;

#define SPU_DIRTY_FREQUENCY_STEP 1
#define SPU_DIRTY_VOLUME_MULTIPLIER 2

// One sound channel (members belong to the sound unit).
struct spu_channel_struct {
  u8 dirty_bits;
  u8 active;
};

struct spu_struct {
  spu_channel_struct channels[16];
};

// Renders the output samples due up to global_cycles.
void update_spu(system_struct *system);
// Starts channel 0-15 from its registers in the ARM7 I/O array.
void spu_key_on(spu_struct *spu, u32 channel_number);
// Stores capture unit 0 or 1's control byte and (re)starts it on bit 7.
void spu_capture_control(spu_struct *spu, u32 capture_number, u32 value);

#endif
