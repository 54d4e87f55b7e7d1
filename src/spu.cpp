// The ARM7 sound unit: start-up and reset, key-on per format, volume, pan
// and step, ADPCM block decode, the rendering of everything due at the host
// output rate, the two capture units and the microphone sample. The mixing
// loops are in spu_mixer.cpp, the save-state section in spu_savestate.cpp.
#include "spu.h"

#include <array>

#include "memory.h"
#include "system.h"

constexpr s16 adpcm_step_table[89] = {
  7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
  25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
  88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
  307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
  1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
  12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr s8 adpcm_index_step_table[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// One decoding step for each step index and nibble, built from the two
// tables above: bits 8-31 the signed difference, bit 7 set for a negative
// nibble (whose result is held at -32767; a positive one only at 32767, so
// a header predictor of -32768 stays while the difference is 0), bits 0-6
// the next step index.
static constexpr std::array<s32, 89 * 16> adpcm_decode_table = [] {
  std::array<s32, 89 * 16> table{};
  for (s32 index = 0; index < 89; index++) {
    for (u32 nibble = 0; nibble < 16; nibble++) {
      s32 step = adpcm_step_table[index];
      s32 diff = step >> 3;
      if (nibble & 1) diff += step >> 2;
      if (nibble & 2) diff += step >> 1;
      if (nibble & 4) diff += step;
      s32 next = index + adpcm_index_step_table[nibble & 7];
      next = next < 0 ? 0 : next > 88 ? 88 : next;
      s32 difference = nibble & 8 ? -diff : diff;
      table[index * 16 + nibble] = (s32)((u32)difference << 8) | (s32)((nibble & 8) << 4) | next;
    }
  }
  return table;
}();

// Row d: 7 - d low entries, then d + 1 high ones.
#define PSG_LO -32767
#define PSG_HI 32767
const s16 psg_samples[8][8] = {
  {PSG_LO, PSG_LO, PSG_LO, PSG_LO, PSG_LO, PSG_LO, PSG_LO, PSG_HI},
  {PSG_LO, PSG_LO, PSG_LO, PSG_LO, PSG_LO, PSG_LO, PSG_HI, PSG_HI},
  {PSG_LO, PSG_LO, PSG_LO, PSG_LO, PSG_LO, PSG_HI, PSG_HI, PSG_HI},
  {PSG_LO, PSG_LO, PSG_LO, PSG_LO, PSG_HI, PSG_HI, PSG_HI, PSG_HI},
  {PSG_LO, PSG_LO, PSG_LO, PSG_HI, PSG_HI, PSG_HI, PSG_HI, PSG_HI},
  {PSG_LO, PSG_LO, PSG_HI, PSG_HI, PSG_HI, PSG_HI, PSG_HI, PSG_HI},
  {PSG_LO, PSG_HI, PSG_HI, PSG_HI, PSG_HI, PSG_HI, PSG_HI, PSG_HI},
  {PSG_HI, PSG_HI, PSG_HI, PSG_HI, PSG_HI, PSG_HI, PSG_HI, PSG_HI}};

s16 noise_samples[32767];

static u32 spu_read16(const u8 *io, u32 offset) { return io[offset] | (io[offset + 1] << 8); }

static u32 spu_read32(const u8 *io, u32 offset) {
  return spu_read16(io, offset) | (spu_read16(io, offset + 2) << 16);
}

// The 15-bit noise generator from its start value 0x7FFF: each step shifts
// right; a 1 shifted out gives the LOW level and XORs in 0x6000, a 0 the
// HIGH level. The levels are those of the square waves.
void initialize_spu_noise_table() {
  u32 state = 0x7FFF;
  for (s16 &sample : noise_samples) {
    u32 carry = state & 1;
    state >>= 1;
    sample = carry ? PSG_LO : PSG_HI;
    if (carry) state ^= 0x6000;
  }
}

void initialize_spu(spu_struct *spu, system_struct *system) {
  audio_struct *audio = &spu->audio;

  spu->memory = &system->memory;
  spu->io_region = system->memory.arm7_io_registers + ARM7_IO_SOUND_BASE;
  for (u32 i = 0; i < 16; i++) {
    spu->channels[i].io_region = spu->io_region + 16 * i;
    spu->channels[i].capture_timer = i == 1 ? 0 : i == 3 ? 1 : 0xFF;
  }

  audio->synchronize = 1;
  audio->enable_output = 1;
  audio->enable_capture = 1;
  audio->pause_state = 1;
  audio->output_frequency = 44100;
  audio->capture_frequency = 44100;
  initialize_audio(audio);

  spu->cycles_per_output_sample = (u32)(((u64)ARM9_clock_rate << SPU_CYCLES_FRACTIONAL_BITS) /
                                        audio->output_frequency);
  spu->reciprocal_cycles_per_output_sample =
    (u32)(((u64)audio->output_frequency << 22) / ARM9_clock_rate);
  printf("%lf cycles per output sample (%lf samples per cycle)\n",
         spu->cycles_per_output_sample / 1024.0,
         spu->reciprocal_cycles_per_output_sample / 4194304.0);
  initialize_spu_noise_table();
}

void reset_spu_channel(spu_channel_struct *channel) {
  channel->samples = nullptr;
  channel->sample_address = 0;
  channel->sample_offset = 0;
  channel->adpcm_cache_block_offset = 0;
  channel->volume_multiplier_left = 0;
  channel->volume_multiplier_right = 0;
  channel->adpcm_loop_sample = 0;
  channel->adpcm_current_index = 0;
  channel->dirty_bits = SPU_DIRTY_FREQUENCY_STEP | SPU_DIRTY_VOLUME_MULTIPLIER;
  channel->active = 0;
}

void reset_spu(spu_struct *spu) {
  for (spu_channel_struct &channel : spu->channels) reset_spu_channel(&channel);
  audio_reset_buffer(&spu->audio);
  spu->last_cycles = 0;
  spu->capture[0].control = 0;
  spu->capture[1].control = 0;
  close_audio_capture();
}

// A region's pointer is good up to the end of its mask; a page getter's
// pointer also runs on while the following pages continue it in host memory.
u8 *spu_resolve_sample_address(spu_struct *spu, u32 address, u32 *available) {
  memory_struct *memory = spu->memory;
  memory_region_struct *region = &memory->memory_regions_arm7[(address >> 23) & 31];
  u32 mask = region->mask;
  *available = 0;

  if (region->load_access == MEMORY_REGION_TYPE_DIRECT_MEMORY) {
    *available = mask + 1 - (address & mask);
    return region->load_handler.direct_memory + (address & mask);
  }
  if (region->load_access != MEMORY_REGION_TYPE_EXTENDED_MAP_MEMORY) return nullptr;

  u8 *pointer = region->load_handler.get_pointer(memory, address);
  if (pointer == nullptr) return nullptr;
  u32 length = mask + 1 - (address & mask);
  // At most the 4 MB a sample can reach in any format.
  while (length < 0x400000) {
    u32 next = address + length;
    if ((next >> 23) != (address >> 23)) break;
    if (region->load_handler.get_pointer(memory, next) != pointer + length) break;
    length += mask + 1;
  }
  *available = length;
  return pointer;
}

// Positions the data holds: bytes, halfwords, or nibbles of whole ADPCM words.
static u32 spu_position_limit(u32 format, u32 available) {
  switch (format) {
    case SPU_CHANNEL_FORMAT_PCM8:
      return available;
    case SPU_CHANNEL_FORMAT_PCM16:
      return available / 2;
    default:
      return (available / 4) * 8;
  }
}

void spu_bound_channel(spu_channel_struct *channel, u32 available) {
  u32 limit = spu_position_limit(channel->format, available);
  u32 loop = channel->io_region[3] & 0x08;

  // An ADPCM loop start not yet reached: the length grows by the loop later.
  if (channel->format == SPU_CHANNEL_FORMAT_ADPCM && loop && !channel->adpcm_looped) {
    if (channel->sample_length > limit) {
      channel->sample_length = limit;
      channel->loop_wrap = 0;
    } else if (channel->loop_wrap > limit - channel->sample_length) {
      channel->loop_wrap = limit - channel->sample_length;
    }
    return;
  }
  if (channel->sample_length > limit) {
    // Keep the loop start where the registers put it when it is inside.
    u32 loop_start = channel->sample_length - channel->loop_wrap;
    if (channel->loop_wrap > channel->sample_length || loop_start >= limit) loop_start = 0;
    channel->sample_length = limit;
    channel->loop_wrap = limit - loop_start;
  }
  if (channel->loop_wrap > channel->sample_length) channel->loop_wrap = channel->sample_length;
}

static void spu_key_on_adpcm(spu_channel_struct *channel, u32 cnt, u32 pnt, u32 len, u32 total) {
  u8 *header = channel->samples;
  channel->adpcm_sample = (s16)(header[0] | (header[1] << 8));
  // The decoder's table has 89 entries; a larger header index is clamped.
  u32 index = header[2] & 0x7F;
  channel->adpcm_current_index = index > 88 ? 88 : index;
  channel->samples += 4;
  channel->format = SPU_CHANNEL_FORMAT_ADPCM;
  channel->adpcm_cache_block_offset = 0;

  if (!(cnt & (1u << 27))) {
    channel->sample_length = total * 8 - 8;
    return;
  }
  channel->loop_wrap = len * 8;
  if (pnt <= 1) {
    channel->adpcm_looped = 1;
    channel->adpcm_loop_sample = channel->adpcm_sample;
    channel->adpcm_loop_index = channel->adpcm_current_index;
    channel->sample_length = len * 8;
  } else {
    channel->sample_length = pnt * 8 - 8;
    channel->adpcm_looped = 0;
  }
}

static void spu_key_on_tone(spu_channel_struct *channel, u32 channel_number, u32 cnt) {
  if (channel_number >= 14) {
    channel->format = SPU_CHANNEL_FORMAT_NOISE;
    channel->samples = (u8 *)noise_samples;
    channel->sample_length = 0x7FFF;
    channel->loop_wrap = 0x7FFF;
  } else if (channel_number >= 8) {
    channel->format = SPU_CHANNEL_FORMAT_PSG;
    channel->samples = (u8 *)psg_samples[(cnt >> 24) & 7];
    channel->sample_length = 8;
    channel->loop_wrap = 8;
  } else {
    channel->format = SPU_CHANNEL_FORMAT_INVALID;
  }
}

void spu_key_on(spu_struct *spu, u32 channel_number) {
  channel_number &= 15;
  spu_channel_struct *channel = &spu->channels[channel_number];
  const u8 *io = channel->io_region;
  if (channel->active && channel->format != SPU_CHANNEL_FORMAT_HELD) return;

  u32 cnt = spu_read32(io, ARM7_IO_SOUNDxCNT);
  u32 pnt = spu_read16(io, ARM7_IO_SOUNDxPNT);
  u32 len = spu_read32(io, ARM7_IO_SOUNDxLEN);
  u32 total = pnt + len;
  u32 format = (cnt >> 29) & 3;

  channel->sample_offset = 0;
  channel->active = 1;
  // Sounds of fewer than 4 words hang: busy for ever, silent.
  if (total < 4 && format != 3) {
    channel->format = SPU_CHANNEL_FORMAT_INVALID;
    return;
  }
  channel->sample_address = spu_read32(io, ARM7_IO_SOUNDxSAD) & 0x07FFFFFF;
  u32 available;
  channel->samples = spu_resolve_sample_address(spu, channel->sample_address, &available);
  if (format == 3) {
    spu_key_on_tone(channel, channel_number, cnt);
    return;
  }
  if (channel->samples == nullptr || (format == 2 && available < 4)) {
    channel->active = 0;
    return;
  }

  switch (format) {
    case 0:
      channel->format = SPU_CHANNEL_FORMAT_PCM8;
      channel->sample_length = total * 4;
      channel->loop_wrap = len * 4;
      break;
    case 1:
      channel->format = SPU_CHANNEL_FORMAT_PCM16;
      channel->sample_length = total * 2;
      channel->loop_wrap = len * 2;
      break;
    default:
      spu_key_on_adpcm(channel, cnt, pnt, len, total);
      available -= 4;
      break;
  }
  spu_bound_channel(channel, available);
}

void spu_update_channel_settings(spu_struct *spu, spu_channel_struct *channel) {
  const u8 *io = channel->io_region;

  // A held sample ends when a control write clears the hold bit.
  if (channel->format == SPU_CHANNEL_FORMAT_HELD && !(io[1] & 0x80)) channel->active = 0;
  if (channel->dirty_bits & SPU_DIRTY_VOLUME_MULTIPLIER) {
    static const u8 divider_shift[4] = {4, 3, 2, 0};
    // The master volume is the output stage's: it applies to the mixer's
    // sum from the next sample on, and the capture units record before it.
    u32 volume = io[0] & 0x7F;
    u32 pan = io[2] & 0x7F;
    if (volume == 127) volume = 128;
    u32 base = (volume << 7) << divider_shift[io[1] & 3];
    u32 right = pan == 127 ? 128 : pan;
    u32 left = 128 - right;
    channel->volume_multiplier_right = (s16)((right * base) >> spu_volume_multiplier_shift);
    channel->volume_multiplier_left = (s16)((left * base) >> spu_volume_multiplier_shift);
  }
  if (channel->dirty_bits & SPU_DIRTY_FREQUENCY_STEP) {
    u32 timer = spu_read16(io, ARM7_IO_SOUNDxTMR);
    u64 divisor = (u64)spu->audio.output_frequency * (0x10000 - timer);
    channel->frequency_step = divisor ? ((u64)SPU_TIMER_CLOCK_RATE << 32) / divisor : 0;
    if (channel->capture_timer != 0xFF)
      spu->capture[channel->capture_timer & 1].frequency_step = channel->frequency_step;
  }
  channel->dirty_bits = 0;
}

// A value held to -32768 to 32767.
static inline s32 spu_clamp16(s32 value) {
#if defined(__ARM_ARCH) && __ARM_ARCH >= 6
  s32 result;
  asm("ssat %0, #16, %1" : "=r"(result) : "r"(value));
  return result;
#else
  return value < -32768 ? -32768 : value > 32767 ? 32767 : value;
#endif
}

void spu_adpcm_decode_block(spu_channel_struct *channel) {
  u32 position = channel->adpcm_cache_block_offset;
  const u8 *source = channel->samples + position / 2;
  u32 word = source[0] | (source[1] << 8) | (source[2] << 16) | ((u32)source[3] << 24);
  s32 sample = channel->adpcm_sample;
  u32 index = channel->adpcm_current_index;
  s16 *ring = channel->adpcm_sample_cache + (position & 63);
  channel->adpcm_cache_block_offset = position + 8;

#pragma GCC unroll 8
  for (u32 i = 0; i < 8; i++, word >>= 4) {
    s32 entry = adpcm_decode_table[index * 16 + (word & 0xF)];
    // -32768 to 32767, then -32767 after a negative nibble (bit 7).
    sample = spu_clamp16(sample + (entry >> 8));
    if (sample == -32768) sample += (entry >> 7) & 1;
    ring[i] = (s16)sample;
    index = entry & 0x7F;
  }
  channel->adpcm_sample = (s16)sample;
  channel->adpcm_current_index = (u8)index;
}

// Elapsed time in the renderer's 32-bit window. A gap longer than the window
// (calls held back for seconds, a damaged state) restarts the count from the
// window's edge instead of leaving the wrapped difference negative for good.
static s32 spu_elapsed_cycles(spu_struct *spu, u64 now) {
  s64 delta = (s64)(now - spu->last_cycles);
  if (delta > INT32_MAX) spu->last_cycles = now - INT32_MAX;
  else if (delta < INT32_MIN) spu->last_cycles = now;
  return (s32)((u32)now - (u32)spu->last_cycles);
}

// Channels 0-3 mixed apart, each at its volume without its pan, when the
// routing or a capture unit needs them on their own.
alignas(16) static s32 spu_channel_buffers[4][SPU_RENDER_BUFFER_FRAMES * 2];

static void spu_render_pass(system_struct *system, s32 *render_buffer, u32 frames) {
  spu_struct *spu = &system->spu;
  audio_struct *audio = &spu->audio;
  u32 state = system->cpu_arm7.state;
  // While the ARM7 sleeps the channels neither sound nor advance.
  bool running = state == ARM_CPU_STATE_ACTIVE || state == ARM_CPU_STATE_HALTED;
  bool apart = spu_channels_apart(spu);
  const s32 *channels[4] = {};

  spu_clear_samples(render_buffer, frames);
  if (apart) {
    bool active[4];
    for (u32 c = 0; c < 4; c++) {
      active[c] = spu->channels[c].active;
      spu_clear_samples(spu_channel_buffers[c], frames);
      if (running) spu_render_channel_unpanned(spu, c, spu_channel_buffers[c], frames);
      channels[c] = spu_channel_buffers[c];
    }
    if (running) spu_render_channel_range(spu, render_buffer, frames, 4, 15);
    spu_mix_apart(spu, render_buffer, channels, active, frames);
  } else if (running) {
    spu_render_samples(spu, render_buffer, frames);
  }
  spu_render_captures(spu, render_buffer, apart ? channels : nullptr, frames);

  // Conversion writes whole blocks of 8 frames; a buffer nobody empties
  // drops what no longer fits.
  if (audio->buffer_index + frames * 2 + 16 > AUDIO_BUFFER_SIZE) return;
  s16 *output = audio->buffer + audio->buffer_index;
  if (system->config.enable_sound)
    spu_output_stage(spu, output, render_buffer, apart ? channels : nullptr, frames);
  else
    memset(output, 0, frames * 2 * sizeof(s16));
  audio->buffer_index += frames * 2;
}

void update_spu(system_struct *system) {
  spu_struct *spu = &system->spu;
  u64 now = system->global_cycles << SPU_CYCLES_FRACTIONAL_BITS;
  s32 elapsed = spu_elapsed_cycles(spu, now);
  s64 frames = ((s64)elapsed * spu->reciprocal_cycles_per_output_sample) >> 32;
  if (frames < 0) return;
  // The reciprocal is rounded down, so the estimate can fall one frame
  // short; a frame whose whole time has passed is rendered now, which keeps
  // the carried remainder below one frame.
  while ((u64)(frames + 1) * spu->cycles_per_output_sample <= (u64)(s64)elapsed) frames++;
  if (frames == 0) return;

  spu->last_cycles += (u32)((u32)frames * spu->cycles_per_output_sample);
  alignas(16) s32 render_buffer[SPU_RENDER_BUFFER_FRAMES * 2];
  while (frames > 0) {
    u32 pass = frames > SPU_RENDER_BUFFER_FRAMES ? SPU_RENDER_BUFFER_FRAMES : (u32)frames;
    spu_render_pass(system, render_buffer, pass);
    frames -= pass;
  }
}

s16 spu_get_microphone_sample(spu_struct *spu, u64 global_cycles) {
  s32 delta = (s32)((u32)(global_cycles - spu->capture_cycles) << SPU_CYCLES_FRACTIONAL_BITS);
  if (delta < 0) delta = 0;
  u64 index = ((u64)(u32)delta * spu->reciprocal_cycles_per_output_sample) >> 32;
  if (index >= AUDIO_BUFFER_FRAMES) index = AUDIO_BUFFER_FRAMES - 1;
  return spu->audio.capture_buffer[index * 2];
}
