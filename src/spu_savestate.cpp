// The sound unit's save-state section: sixteen 33-byte channel records and
// the render time, 536 bytes. Steps, volumes, the ADPCM ring and the capture
// units are rebuilt from the registers on load.
#include "spu.h"

#include "mem_file.h"
#include "memory.h"

// States of these versions and older store a main-RAM offset as the address.
#define SPU_SAVESTATE_VERSION_MAIN_RAM_OFFSET 6

static void spu_store_channel(spu_channel_struct *channel, mem_file_struct *file) {
  u32 reserved = 0;
  mem_file_write(file, &channel->sample_offset, 8);
  mem_file_write(file, &reserved, 4);
  mem_file_write(file, &channel->sample_address, 4);
  mem_file_write(file, &channel->sample_length, 4);
  mem_file_write(file, &channel->loop_wrap, 4);
  mem_file_write(file, &channel->adpcm_loop_sample, 2);
  mem_file_write(file, &channel->adpcm_sample, 2);
  mem_file_write(file, &channel->adpcm_loop_index, 1);
  mem_file_write(file, &channel->adpcm_current_index, 1);
  mem_file_write(file, &channel->adpcm_looped, 1);
  mem_file_write(file, &channel->format, 1);
  mem_file_write(file, &channel->active, 1);
}

void spu_store_savestate(spu_struct *spu, mem_file_struct *savestate_file) {
  for (spu_channel_struct &channel : spu->channels) spu_store_channel(&channel, savestate_file);
  mem_file_write(savestate_file, &spu->last_cycles, 8);
}

static void spu_read_channel(spu_channel_struct *channel, mem_file_struct *file) {
  mem_file_read(file, &channel->sample_offset, 8);
  file->buffer_ptr += 4;
  mem_file_read(file, &channel->sample_address, 4);
  mem_file_read(file, &channel->sample_length, 4);
  mem_file_read(file, &channel->loop_wrap, 4);
  mem_file_read(file, &channel->adpcm_loop_sample, 2);
  mem_file_read(file, &channel->adpcm_sample, 2);
  mem_file_read(file, &channel->adpcm_loop_index, 1);
  mem_file_read(file, &channel->adpcm_current_index, 1);
  mem_file_read(file, &channel->adpcm_looped, 1);
  mem_file_read(file, &channel->format, 1);
  mem_file_read(file, &channel->active, 1);
}

// The ring holds the 64 positions before the play position, decoded again
// from the loaded predictor and index. The stored predictor and index are
// the decoder's state at the block after the play position, where decoding
// goes on; they are put back so that the state stores unchanged.
static void spu_rebuild_adpcm_ring(spu_channel_struct *channel) {
  u32 position = (u32)(channel->sample_offset >> 32);
  u32 start = position > 64 ? position - 64 : 0;
  s16 sample = channel->adpcm_sample;
  u8 index = channel->adpcm_current_index;
  channel->adpcm_cache_block_offset = start & ~7u;
  while (channel->adpcm_cache_block_offset <= position &&
         channel->adpcm_cache_block_offset < channel->sample_length)
    spu_adpcm_decode_block(channel);
  channel->adpcm_sample = sample;
  channel->adpcm_current_index = index;
}

// Points a loaded sample channel at its data again; the lengths a damaged
// state brings are bounded to that data like at key-on.
static void spu_rebind_sample_channel(spu_struct *spu, spu_channel_struct *channel, u32 version) {
  // An idle channel's address is not used until its next key-on replaces it.
  if (version <= SPU_SAVESTATE_VERSION_MAIN_RAM_OFFSET && channel->active)
    channel->sample_address += 0x2000000;
  u32 available;
  channel->samples = spu_resolve_sample_address(spu, channel->sample_address, &available);
  if (channel->format == SPU_CHANNEL_FORMAT_ADPCM) {
    // ADPCM data starts past its 4-byte header.
    if (channel->samples == nullptr || available < 4) {
      channel->samples = nullptr;
    } else {
      channel->samples += 4;
      available -= 4;
      // Positions of ADPCM blocks are whole multiples of 8.
      channel->sample_length &= ~7u;
      channel->loop_wrap &= ~7u;
      if (channel->adpcm_current_index > 88) channel->adpcm_current_index = 88;
      if (channel->adpcm_loop_index > 88) channel->adpcm_loop_index = 88;
    }
  }
  if (channel->samples == nullptr) {
    channel->active = 0;
    return;
  }
  spu_bound_channel(channel, available);
  if (channel->format == SPU_CHANNEL_FORMAT_ADPCM) spu_rebuild_adpcm_ring(channel);
}

static void spu_rebind_channel(spu_struct *spu, spu_channel_struct *channel, u32 version) {
  channel->dirty_bits = SPU_DIRTY_FREQUENCY_STEP | SPU_DIRTY_VOLUME_MULTIPLIER;
  switch (channel->format) {
    case SPU_CHANNEL_FORMAT_PSG:
      channel->samples = (u8 *)psg_samples[(channel->io_region[3]) & 7];
      channel->sample_length = 8;
      channel->loop_wrap = 8;
      break;
    case SPU_CHANNEL_FORMAT_NOISE:
      channel->samples = (u8 *)noise_samples;
      channel->sample_length = 0x7FFF;
      channel->loop_wrap = 0x7FFF;
      break;
    case SPU_CHANNEL_FORMAT_PCM8:
    case SPU_CHANNEL_FORMAT_PCM16:
    case SPU_CHANNEL_FORMAT_ADPCM:
      spu_rebind_sample_channel(spu, channel, version);
      break;
    case SPU_CHANNEL_FORMAT_HELD:
      channel->samples = (u8 *)&channel->adpcm_sample;
      channel->sample_offset = 0;
      channel->sample_length = 1;
      channel->loop_wrap = 0;
      break;
  }
}

void spu_load_savestate(spu_struct *spu, mem_file_struct *savestate_file, u32 version) {
  for (spu_channel_struct &channel : spu->channels) {
    spu_read_channel(&channel, savestate_file);
    spu_rebind_channel(spu, &channel, version);
  }
  mem_file_read(savestate_file, &spu->last_cycles, 8);
  spu_capture_control(spu, 0, spu->io_region[ARM7_IO_SNDCAP0CNT]);
  spu_capture_control(spu, 1, spu->io_region[ARM7_IO_SNDCAP1CNT]);
  audio_reset_buffer(&spu->audio);
}
