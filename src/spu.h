// ARM7 sound unit: sixteen channels, two capture units, the microphone
// sample and the mixing of everything due into the host output buffer.
#ifndef SPU_H
#define SPU_H

#include <cstddef>

#include "common.h"
#include "audio.h"

#pragma GCC visibility push(hidden)
struct system_struct;
struct memory_struct;
struct mem_file_struct;

#define SPU_DIRTY_FREQUENCY_STEP 1
#define SPU_DIRTY_VOLUME_MULTIPLIER 2

#define SPU_CHANNEL_FORMAT_PCM8 0
#define SPU_CHANNEL_FORMAT_PCM16 1
#define SPU_CHANNEL_FORMAT_ADPCM 2
#define SPU_CHANNEL_FORMAT_PSG 3
#define SPU_CHANNEL_FORMAT_NOISE 4
#define SPU_CHANNEL_FORMAT_INVALID 5
// A one-shot sound that ended with its hold bit set: its last sample
// (kept in adpcm_sample) sounds on until a restart or a write clearing hold.
#define SPU_CHANNEL_FORMAT_HELD 6

// The console's bus clock (33,513,982 Hz) and the ARM9's, twice that: the
// time base of the renderer.
#define ARM9_clock_rate 67027964u
#define ARM7_clock_rate 33513982u
// The channel timers count at the ARM7 clock halved.
#define SPU_TIMER_CLOCK_RATE 16756991u
#define spu_volume_multiplier_shift 13
#define SPU_FREQUENCY_STEP_FRACTIONAL_BITS 32
#define SPU_CYCLES_FRACTIONAL_BITS 10
// Frames the render buffer holds; longer renderings run in passes.
#define SPU_RENDER_BUFFER_FRAMES 4096
// Bytes of one save-state section.
#define SPU_SAVESTATE_SIZE 536

// The sound register window in the ARM7 I/O array and its offsets.
#define ARM7_IO_SOUND_BASE 0x400
enum spu_io_register_enum {
  ARM7_IO_SOUNDxCNT = 0,
  ARM7_IO_SOUNDxSAD = 4,
  ARM7_IO_SOUNDxTMR = 8,
  ARM7_IO_SOUNDxPNT = 10,
  ARM7_IO_SOUNDxLEN = 12,
  ARM7_IO_SOUNDCNT = 256,
  ARM7_IO_SNDCAP0CNT = 264,
  ARM7_IO_SNDCAP1CNT = 265,
  ARM7_IO_SNDCAP0DAD = 272,
  ARM7_IO_SNDCAP0LEN = 276,
  ARM7_IO_SNDCAP1DAD = 280,
  ARM7_IO_SNDCAP1LEN = 284
};

// The mixer indexes channels by this fixed record size.
#define SPU_CHANNEL_SIZE 184

struct spu_channel_struct {
  // Decoded ADPCM samples; position p is entry p & 63.
  s16 adpcm_sample_cache[64];
  // Play position and step, 32.32 fixed point.
  u64 sample_offset;
  u64 frequency_step;
  // Next ADPCM position to decode; a multiple of 8.
  u32 adpcm_cache_block_offset;
  u8 *io_region;
  u8 *samples;
  u32 sample_address;
  u32 sample_length;
  u32 loop_wrap;
  s16 volume_multiplier_left;
  s16 volume_multiplier_right;
  s16 adpcm_loop_sample;
  s16 adpcm_sample;
  u8 format;
  u8 dirty_bits;
  u8 active;
  u8 adpcm_loop_index;
  u8 adpcm_current_index;
  u8 adpcm_looped;
  u8 capture_timer;
};
static_assert(sizeof(spu_channel_struct) == SPU_CHANNEL_SIZE);
static_assert(offsetof(spu_channel_struct, sample_offset) == 128);
static_assert(offsetof(spu_channel_struct, frequency_step) == 136);
static_assert(offsetof(spu_channel_struct, samples) == 152);
static_assert(offsetof(spu_channel_struct, volume_multiplier_left) == 168);
static_assert(offsetof(spu_channel_struct, active) == 178);

struct spu_capture_struct {
  u64 sample_offset;
  u64 frequency_step;
  // Host pointer of the destination and the bytes writable from it at once;
  // writes past them find their memory through the ARM7 map.
  u8 *samples;
  u32 sample_length;
  u8 control;
  u32 destination;
  u32 available;
};

struct spu_struct {
  // First member: a pointer to the unit is also one to its audio record.
  audio_struct audio;
  spu_channel_struct channels[16];
  spu_capture_struct capture[2];
  u8 *io_region;
  memory_struct *memory;
  // Time rendered up to, in ARM9 cycles with 10 fraction bits.
  u64 last_cycles;
  // global_cycles at the start of the current vertical blank.
  u64 capture_cycles;
  u32 cycles_per_output_sample;
  u32 reciprocal_cycles_per_output_sample;
};
static_assert(offsetof(spu_struct, audio) == 0);

extern const s16 adpcm_step_table[89];
extern const s8 adpcm_index_step_table[8];
extern const s16 psg_samples[8][8];
extern s16 noise_samples[32767];

void initialize_spu(spu_struct *spu, system_struct *system);
void reset_spu(spu_struct *spu);
void reset_spu_channel(spu_channel_struct *channel);
void initialize_spu_noise_table();
void update_spu(system_struct *system);
void spu_key_on(spu_struct *spu, u32 channel_number);
void spu_update_channel_settings(spu_struct *spu, spu_channel_struct *channel);
void spu_adpcm_decode_block(spu_channel_struct *channel);
void spu_capture_control(spu_struct *spu, u32 capture_number, u32 value);
s16 spu_get_microphone_sample(spu_struct *spu, u64 global_cycles);
void spu_store_savestate(spu_struct *spu, mem_file_struct *savestate_file);
void spu_load_savestate(spu_struct *spu, mem_file_struct *savestate_file, u32 version);

// Resolves a sample address through the ARM7 region table: the host pointer,
// or null, and in `available` the bytes readable from it.
u8 *spu_resolve_sample_address(spu_struct *spu, u32 address, u32 *available);
// Shortens a channel's length and loop so that every position the mixer can
// reach stays inside `available` bytes of sample data.
void spu_bound_channel(spu_channel_struct *channel, u32 available);

// The output stage (spu_output.cpp): what SOUNDCNT routes to each side,
// master volume and enable, SOUNDBIAS, into `frames` s16 pairs at `output`.
// `channels` holds channels 0-3 mixed apart (null when they are in `mix`).
void spu_output_stage(spu_struct *spu, s16 *output, const s32 *mix, const s32 *const *channels,
                      u32 frames);
// Channels 0-3 have to be mixed apart: SOUNDCNT routes channel 1 or 3, keeps
// one out of the mixer, or a running capture unit adds or records them.
bool spu_channels_apart(const spu_struct *spu);
// Adds channels 0-3, mixed apart without pan, into the mixer's sum by the
// rules of SOUNDCNT bits 12-13 and the units' addition; `active` says which
// channels played when the run began.
void spu_mix_apart(spu_struct *spu, s32 *mix, const s32 *const *channels, const bool *active,
                   u32 frames);
// Mixes channels `first` to `last` into the render buffer.
void spu_render_channel_range(spu_struct *spu, s32 *render_buffer, u32 frame_count, u32 first,
                              u32 last);
// Mixes one channel at its volume but without its pan, both lanes equal.
void spu_render_channel_unpanned(spu_struct *spu, u32 channel_number, s32 *render_buffer,
                                 u32 frame_count);
// Capture unit writes (spu_capture.cpp); `channels` are channels 0-3
// mixed apart, or null when no unit records a channel.
void spu_render_captures(spu_struct *spu, const s32 *mix, const s32 *const *channels,
                         u32 frame_count);
// The step of capture unit 0 or 1 from SOUND1TMR or SOUND3TMR.
u64 spu_timer_step(const spu_struct *spu, u32 timer);

// The channel mixer (spu_mixer.cpp).
void spu_clear_samples(s32 *render_buffer, u32 frame_count);
void spu_render_samples(spu_struct *spu, s32 *render_buffer, u32 frame_count);
void spu_clamp_block(s16 *output, const s32 *render_buffer, u32 value_count);

#pragma GCC visibility pop
#endif
