// Guest programs of ours that store pseudo-random values to their CPU's own
// I/O registers for ever (guest/programs/io_random.c), run headless through
// the recompiler for 300 frames. Whatever the guest writes, the host must
// not crash and frames must go on; where nothing the stores reach can stop
// or move the storing program, it must keep running too, with the
// generator where its pass count says (an exact value: the program ran
// every store of every pass it reports).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "headless_runner.h"
#include "memory.h"
#include "system.h"
#include "../guest/include/kelvash_guest_io_random.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

const std::string build_directory = KELVASH_BINARY_DIR;
constexpr u32 frames_to_run = 300;

struct io_random_case {
  const char *name;
  const char *image;
  u32 block;  // result block of the storing CPU
  // Settings written over the image's own; width 0 keeps the image's.
  kelvash_io_random_settings_struct settings;
  // Whether the stores can stop the storing program itself (the ARM7's
  // HALTCNT puts it to sleep with no interrupt that wakes it).
  bool may_stop_itself;
};

std::ostream &operator<<(std::ostream &out, const io_random_case &c) { return out << c.name; }

constexpr kelvash_io_random_settings_struct image_settings = {};

// Host settings over the image's own: [first, last] at `width` bytes a
// store, leaving [skip_first, skip_last] and [skip2_first, skip2_last] alone.
kelvash_io_random_settings_struct settings(u32 first, u32 last, u32 skip_first, u32 skip_last,
                                           u32 skip2_first, u32 skip2_last, u32 width, u32 seed) {
  return {KELVASH_IO_RANDOM_MAGIC, first, last, skip_first, skip_last, skip2_first, skip2_last,
          width, seed, 30};
}

u32 result_word(u32 block, u32 index) {
  return headless_load32(&nds_system.cpu_arm9, block + 4 * index);
}

struct frame_record {
  u32 block;
  u32 frames_seen;
  u32 progress_at_frame_60;
};

void record_frame(system_struct *, void *data) {
  frame_record *record = static_cast<frame_record *>(data);
  record->frames_seen++;
  if (record->frames_seen == 60) record->progress_at_frame_60 = result_word(record->block, 3);
}

// The generator after `stores` steps from `seed`.
u32 generator_after(u32 seed, u64 stores) {
  u32 x = seed;
  for (u64 i = 0; i < stores; i++) x = kelvash_io_random_next(x);
  return x;
}

class IoRandomGuest : public ::testing::TestWithParam<io_random_case> {
 protected:
  static void SetUpTestSuite() {
    std::string directory = headless_temporary_directory();
    ASSERT_TRUE(headless_prepare_bios_directory(directory));
    headless_initialize(directory);
  }
};

TEST_P(IoRandomGuest, FramesGoOnWhateverTheGuestStores) {
  const io_random_case &c = GetParam();
  ASSERT_EQ(headless_load_game(build_directory + "/guest/" + c.image), 0);
  headless_reset(1);
  for (u32 block : {KELVASH_RESULT_ARM9_ADDRESS, KELVASH_RESULT_ARM7_ADDRESS})
    memset(nds_system.memory.main_ram + KELVASH_RESULT_MAIN_RAM_OFFSET(block), 0,
           sizeof(kelvash_result_struct));
  if (c.settings.width != 0)
    memcpy(nds_system.memory.main_ram +
               KELVASH_RESULT_MAIN_RAM_OFFSET(KELVASH_IO_RANDOM_SETTINGS_ADDRESS),
           &c.settings, sizeof(c.settings));
  u64 first_frame = nds_system.frame_number;
  frame_record record = {c.block, 0, 0};
  headless_run_frames(frames_to_run, record_frame, &record);
  EXPECT_EQ(nds_system.frame_number - first_frame, frames_to_run);
  EXPECT_EQ(record.frames_seen, frames_to_run);

  ASSERT_EQ(result_word(c.block, 0), KELVASH_RESULT_MAGIC);
  EXPECT_EQ(result_word(c.block, 2), static_cast<u32>(KELVASH_PROGRAM_IO_RANDOM));
  u32 passes = result_word(c.block, 3);
  u32 per_pass = result_word(c.block, 9);
  u32 generator = result_word(c.block, 8);
  u32 seed = c.settings.width != 0 ? c.settings.seed : 12345;
  EXPECT_GT(per_pass, 0u);
  // The frame callback may fall between the generator's store and the pass
  // count's: the generator is then one pass ahead.
  EXPECT_TRUE(generator == generator_after(seed, u64(passes) * per_pass) ||
              generator == generator_after(seed, u64(passes + 1) * per_pass))
      << "passes " << passes << ", generator " << std::hex << generator;
  if (!c.may_stop_itself) {
    EXPECT_GT(record.progress_at_frame_60, 0u);
    EXPECT_GT(passes, record.progress_at_frame_60) << "the storing program stopped";
  }
}

// A WRAMCNT store shows the new split in the low view, which translated
// ARM9 loads read, at once in its first 64 KB and at every other 32 KB
// mirror on the first access (the fault handler shows it then): read
// directly, each mirror of 0x03000000-0x03FFFFFF holds the ARM9's share
// (the whole shared WRAM when it has none), store after store.
TEST_F(IoRandomGuest, EveryLowViewMirrorOfSharedWramShowsTheSplitAfterAStore) {
  ASSERT_EQ(headless_load_game(build_directory + "/guest/io_random_devices.nds"), 0);
  headless_reset(1);
  memory_struct *memory = &nds_system.memory;
  memory->wram[0x10] = 0xA0;
  memory->wram[0x4010] = 0xA1;
  const struct {
    u8 wramcnt, first, second;
  } splits[] = {{1, 0xA1, 0xA1}, {2, 0xA0, 0xA0}, {0, 0xA0, 0xA1}, {3, 0xA0, 0xA1}, {1, 0xA1, 0xA1}};
  for (const auto &split : splits) {
    store_memory8(&nds_system.cpu_arm9.memory_interface, 0x04000247, split.wramcnt);
    for (u32 base = 0x03000000; base < 0x04000000; base += 0x8000) {
      const volatile u8 *view =
          reinterpret_cast<const volatile u8 *>(static_cast<uintptr_t>(memory->memory_map_offset + base));
      ASSERT_EQ(view[0x10], split.first) << "WRAMCNT " << +split.wramcnt << " at " << std::hex << base;
      ASSERT_EQ(view[0x4010], split.second) << "WRAMCNT " << +split.wramcnt << " at " << std::hex << base;
    }
  }
}

constexpr u32 io_first = 0x04000180, control_first = 0x04000200, control_last = 0x040002FF;
constexpr u32 none_first = 1, none_last = 0;
constexpr u32 spi_first = 0x040001C0, spi_last = 0x040001C3;
constexpr u32 halt_first = 0x04000300, halt_last = 0x04000303;
constexpr u32 arm9 = KELVASH_RESULT_ARM9_ADDRESS, arm7 = KELVASH_RESULT_ARM7_ADDRESS;

const io_random_case cases[] = {
    // The images as built: the ARM9's device registers around the control
    // block, the interrupt, memory-control and maths registers alone, and
    // the ARM7's whole range, whose HALTCNT soon puts it to sleep.
    {"image_devices", "io_random_devices.nds", arm9, image_settings, false},
    {"image_control", "io_random_control.nds", arm9, image_settings, false},
    {"image_arm7", "io_random_arm7.nds", arm7, image_settings, true},
    // Narrower stores reach other bytes with other values: IME and the
    // halves of IE and IF, single bank-control bytes.
    {"arm9_all_16bit", "io_random_devices.nds", arm9,
     settings(io_first, 0x040003FE, none_first, none_last, none_first, none_last, 2, 1), false},
    {"arm9_all_8bit", "io_random_devices.nds", arm9,
     settings(io_first, 0x040003FF, none_first, none_last, none_first, none_last, 1, 7), false},
    {"arm9_control_16bit", "io_random_devices.nds", arm9,
     settings(control_first, control_last - 1, none_first, none_last, none_first, none_last, 2, 99),
     false},
    {"arm9_control_8bit", "io_random_devices.nds", arm9,
     settings(control_first, control_last, none_first, none_last, none_first, none_last, 1, 5),
     false},
    // The ARM7 without HALTCNT (and SPI, which may switch the console off)
    // keeps storing.
    {"arm7_32bit", "io_random_arm7.nds", arm7,
     settings(io_first, 0x040003FC, spi_first, spi_last, halt_first, halt_last, 4, 424242), false},
    {"arm7_16bit", "io_random_arm7.nds", arm7,
     settings(io_first, 0x040003FE, spi_first, spi_last, halt_first, halt_last, 2, 11), false},
    {"arm7_8bit", "io_random_arm7.nds", arm7,
     settings(io_first, 0x040003FF, spi_first, spi_last, halt_first, halt_last, 1, 3), false},
};

INSTANTIATE_TEST_SUITE_P(Programs, IoRandomGuest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<io_random_case> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
