// The two capture units: unit 0 records the left mixer or channel 0 (with
// channel 1 added on request), unit 1 the right mixer or channel 2 (with
// channel 3), as 16-bit or 8-bit values at the rate of channel 1 or 3's
// timer, whether or not that channel plays, into any memory the ARM7 can
// write. The mixer is taken before the master volume.
#include "spu.h"

#include <cstring>

#include "memory.h"

#define SNDCAP_ADD 0x01
#define SNDCAP_CHANNEL_SOURCE 0x02
#define SNDCAP_ONE_SHOT 0x04
#define SNDCAP_EIGHT_BIT 0x08
#define SNDCAP_BUSY 0x80

static u32 spu_read16(const u8 *io, u32 offset) { return io[offset] | (io[offset + 1] << 8); }

u64 spu_timer_step(const spu_struct *spu, u32 timer) {
  u64 divisor = (u64)spu->audio.output_frequency * (0x10000 - timer);
  return divisor ? ((u64)SPU_TIMER_CLOCK_RATE << 32) / divisor : 0;
}

// The host pointer a capture write to `address` lands at, and the bytes
// from it that the same memory continues (at least up to the 2 KB page).
static u8 *spu_capture_pointer(memory_struct *memory, u32 address, u32 *available) {
  memory_region_struct *region = &memory->memory_regions_arm7[(address >> 23) & 31];
  u32 mask = region->mask;
  *available = 0;
  if (region->store_access == MEMORY_REGION_TYPE_DIRECT_MEMORY) {
    *available = mask + 1 - (address & mask);
    return region->store_handler.direct_memory + (address & mask);
  }
  if (region->store_access != MEMORY_REGION_TYPE_EXTENDED_MAP_MEMORY) return nullptr;
  u8 *pointer = region->store_handler.get_pointer(memory, address);
  if (pointer != nullptr) *available = PAGE_SIZE_GUEST - (address & (PAGE_SIZE_GUEST - 1));
  return pointer;
}

static u32 spu_capture_register(u32 unit, u32 offset0, u32 offset1) {
  return unit ? offset1 : offset0;
}

void spu_capture_control(spu_struct *spu, u32 capture_number, u32 value) {
  u32 unit = capture_number & 1;
  spu_capture_struct *capture = &spu->capture[unit];
  const u8 *io = spu->io_region;
  // Bits 4-6 do not exist. A store that keeps bit 7 set on a running unit
  // changes its settings but does not start it again: only a start (bit 7
  // from 0 to 1) takes the destination and length and begins at the start.
  u8 old_control = capture->control;
  capture->control = (u8)(value & 0x8F);
  if (spu->io_region != nullptr)
    spu->io_region[unit ? ARM7_IO_SNDCAP1CNT : ARM7_IO_SNDCAP0CNT] = capture->control;
  if (!(value & SNDCAP_BUSY) || (old_control & SNDCAP_BUSY)) return;

  u32 dad = spu_capture_register(unit, ARM7_IO_SNDCAP0DAD, ARM7_IO_SNDCAP1DAD);
  u32 destination = (spu_read16(io, dad) | (spu_read16(io, dad + 2) << 16)) & 0x07FFFFFC;
  u32 words = spu_read16(io, spu_capture_register(unit, ARM7_IO_SNDCAP0LEN, ARM7_IO_SNDCAP1LEN));
  // Length 0 counts one word; a word holds 4 bytes or 2 halfwords.
  if (words == 0) words = 1;
  capture->destination = destination;
  capture->samples = spu_capture_pointer(spu->memory, destination, &capture->available);
  capture->sample_length = words * (value & SNDCAP_EIGHT_BIT ? 4 : 2);
  capture->sample_offset = 0;
}

// A write past the destination's first stretch: through the ARM7 map.
[[gnu::noinline]] static void spu_capture_store_far(spu_struct *spu, u32 address, u32 value,
                                                    u32 size) {
  u32 available;
  u8 *pointer = spu_capture_pointer(spu->memory, address, &available);
  if (pointer == nullptr || available < size) return;
  pointer[0] = (u8)value;
  if (size == 2) pointer[1] = (u8)(value >> 8);
}

// The value of a 16-bit mixer sum as an 8-bit capture: the upper byte,
// rounded towards zero when the byte below has its top bit set.
static inline u32 spu_capture_byte(s32 value) {
  s32 result = value >> 8;
  if (value < 0 && (value & 0x80)) result++;
  return (u8)result;
}

// The mixer's sum of one side, held to 16 bits.
struct spu_mixer_source {
  const s32 *side;
  s32 operator()(u32 frame) const {
#if defined(__ARM_ARCH) && __ARM_ARCH >= 6
    s32 result;
    asm("ssat %0, #16, %1, asr #12" : "=r"(result) : "r"(side[frame * 2]));
    return result;
#else
    s32 value = side[frame * 2] >> 12;
    return value < -32768 ? -32768 : value > 32767 ? 32767 : value;
#endif
  }
};

// Channel 0 or 2 at its volume, before its pan. With channel 1 or 3 added
// the sum is cut to 16 bits as it is (no clipping); without, both channels
// negative give -0x8000.
struct spu_channel_source {
  const s32 *a, *b;
  bool adds;
  s32 operator()(u32 frame) const {
    s32 value_a = a[frame * 2] >> 12, value_b = b[frame * 2] >> 12;
    if (adds) return (s16)(value_a + value_b);
    if (value_a < 0 && value_b < 0) return -0x8000;
    return value_a;
  }
};

// One unit's writes for a run of frames: the value of each frame at the
// current position, then the advance. Returns false when a one-shot unit
// has reached its length (the frames after it are not processed).
template <bool eight_bit, typename source_type>
static bool spu_capture_frames(spu_struct *spu, spu_capture_struct *capture,
                               const source_type &source, u32 frame_count) {
  u64 offset = capture->sample_offset;
  u64 step = capture->frequency_step;
  u32 length = capture->sample_length;
  u8 *samples = capture->samples;
  u32 available = samples ? capture->available : 0;
  bool one_shot = capture->control & SNDCAP_ONE_SHOT;
  for (u32 f = 0; f < frame_count; f++) {
    s32 value = source(f);
    u32 position = (u32)(offset >> 32);
    u32 byte = eight_bit ? position : position * 2;
    u32 written = eight_bit ? spu_capture_byte(value) : (u16)value;
    if (byte + (eight_bit ? 1 : 2) <= available) [[likely]] {
      if (eight_bit) {
        samples[byte] = (u8)written;
      } else {
        u16 half = (u16)written;
        memcpy(samples + byte, &half, sizeof(half));
      }
    } else {
      spu_capture_store_far(spu, capture->destination + byte, written, eight_bit ? 1 : 2);
    }
    offset += step;
    u32 next = (u32)(offset >> 32);
    if (next < length) [[likely]]
      continue;
    if (one_shot) {
      capture->sample_offset = offset;
      return false;
    }
    offset -= (u64)length << 32;
    if ((u32)(offset >> 32) >= length) offset = (u64)((u32)(offset >> 32) % length) << 32 | (u32)offset;
  }
  capture->sample_offset = offset;
  return true;
}

template <typename source_type>
static bool spu_capture_run(spu_struct *spu, spu_capture_struct *capture,
                            const source_type &source, u32 frame_count) {
  if (capture->control & SNDCAP_EIGHT_BIT)
    return spu_capture_frames<true>(spu, capture, source, frame_count);
  return spu_capture_frames<false>(spu, capture, source, frame_count);
}

void spu_render_captures(spu_struct *spu, const s32 *mix, const s32 *const *channels,
                         u32 frame_count) {
  for (u32 unit = 0; unit < 2; unit++) {
    spu_capture_struct *capture = &spu->capture[unit];
    u8 control = capture->control;
    if (!(control & SNDCAP_BUSY) || frame_count == 0) continue;
    // The rate of channel 1 or 3's timer, read now whether it plays or not.
    capture->frequency_step = spu_timer_step(spu, spu_read16(spu->io_region, 16 * (2 * unit + 1) +
                                                                               ARM7_IO_SOUNDxTMR));
    bool running;
    if ((control & SNDCAP_CHANNEL_SOURCE) && channels != nullptr) {
      spu_channel_source source{channels[2 * unit], channels[2 * unit + 1],
                                (control & SNDCAP_ADD) != 0};
      running = spu_capture_run(spu, capture, source, frame_count);
    } else {
      running = spu_capture_run(spu, capture, spu_mixer_source{mix + unit}, frame_count);
    }
    if (!running) {
      capture->control = control & ~SNDCAP_BUSY;
      spu->io_region[unit ? ARM7_IO_SNDCAP1CNT : ARM7_IO_SNDCAP0CNT] &= ~SNDCAP_BUSY;
    }
  }
}
