// Our own guest programs, booted from their card headers with our
// replacement BIOS and run through the recompiler: each leaves its result
// block in main RAM (see guest/README.md).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bios_image.h"
#include "headless_runner.h"
#include "save_eeprom_late.h"
#include "video.h"
#include "../guest/include/kelvash_guest_result.h"
#include "../guest/include/kelvash_guest_vram.h"

namespace {

const std::string build_directory = KELVASH_BINARY_DIR;

class GuestProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string directory = headless_temporary_directory();
    ASSERT_TRUE(headless_prepare_bios_directory(directory));
    headless_initialize(directory);
  }
};

// Programs share one machine: clear both result blocks after each reset so
// that a block can only come from the program just booted.
void reset_with_recompiler() {
  headless_reset(1);
  for (u32 block : {KELVASH_RESULT_ARM9_ADDRESS, KELVASH_RESULT_ARM7_ADDRESS})
    memset(nds_system.memory.main_ram + KELVASH_RESULT_MAIN_RAM_OFFSET(block), 0,
           sizeof(kelvash_result_struct));
}

u32 result_word(u32 block_address, u32 index) {
  return headless_load32(&nds_system.cpu_arm9, block_address + 4 * index);
}

TEST_F(GuestProgram, Arm9SieveAndCrcPass) {
  ASSERT_EQ(headless_load_game(build_directory + "/guest/arm9_sieve_crc.nds"), 0);
  reset_with_recompiler();
  headless_run_frames(30);
  u32 block = KELVASH_RESULT_ARM9_ADDRESS;
  EXPECT_EQ(result_word(block, 0), KELVASH_RESULT_MAGIC);
  EXPECT_EQ(result_word(block, 1), 2u) << "checks failed: " << result_word(block, 5);
  EXPECT_EQ(result_word(block, 8), 168u);
  EXPECT_EQ(result_word(block, 9), 76127u);
  EXPECT_EQ(result_word(block, 10), 0xCBF43926u);
  EXPECT_EQ(result_word(block, 11), 0xD5CE2A32u);
}

// The card bus on the CPU that holds the card, the ARM9 and then (EXMEMCNT
// bit 11) the ARM7: a command the card does not serve, then ROM reads of
// every ROMCTRL block size by the data port and by card DMA, each checked
// word by word against the image in the guest, with ROMCTRL idle and the
// transfer interrupt at the end; the ARM9's own card accesses reach nothing
// while the ARM7 holds the card.
TEST_F(GuestProgram, CardTransfersFollowTheBlockSizeOnTheCpuThatHoldsTheCard) {
  ASSERT_EQ(headless_load_game(build_directory + "/guest/card_bus.nds"), 0);
  reset_with_recompiler();
  headless_run_frames(20);
  const u32 words[9] = {128, 0, 128, 256, 512, 1024, 2048, 4096, 1};
  // After the two tables: the 8-bit and 16-bit starts, the words before the
  // stop, and the chip ID of this image (under 1 MB: capacity byte 0).
  const u32 narrow[4] = {128, 128, 16, 0x000000C2};
  for (u32 block : {KELVASH_RESULT_ARM9_ADDRESS, KELVASH_RESULT_ARM7_ADDRESS}) {
    std::string cpu = block == KELVASH_RESULT_ARM9_ADDRESS ? "ARM9" : "ARM7";
    ASSERT_EQ(result_word(block, 0), KELVASH_RESULT_MAGIC) << cpu;
    EXPECT_EQ(result_word(block, 1), 2u)
        << cpu << " checks failed: " << result_word(block, 5) << ", first "
        << result_word(block, 6);
    EXPECT_EQ(result_word(block, 3), 2u) << cpu;
    ASSERT_EQ(result_word(block, 7), 22u) << cpu;
    for (u32 i = 0; i < 18; i++)
      EXPECT_EQ(result_word(block, 8 + i), words[i % 9]) << cpu << " value " << i;
    for (u32 i = 0; i < 4; i++)
      EXPECT_EQ(result_word(block, 26 + i), narrow[i]) << cpu << " value " << 18 + i;
  }
  EXPECT_EQ(nds_system.memory.arm9_io_registers[0x205] & 0x08, 0) << "card back with the ARM9";

}

// Save chips of games the database does not know, found from the game's
// first save commands: each program writes a pattern into its chip's first
// and last pages; the machine closes the game (as at quitting), boots it
// again and the program finds the pattern. The ".dsv" file has the chip's
// size and its footer, and on the second boot its size names the chip.
struct save_chip_case {
  const char *name;
  const char *kind;  // as the messages name it
  u32 size;
  u32 address_bytes;
};

std::string read_file(const std::string &path) {
  FILE *file = fopen(path.c_str(), "rb");
  if (file == nullptr) return "";
  std::string bytes;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.append(buffer, got);
  fclose(file);
  return bytes;
}

u32 file_u32(const std::string &bytes, size_t offset) {
  u32 value;
  memcpy(&value, bytes.data() + offset, 4);
  return value;
}

TEST_F(GuestProgram, SaveChipsAreFoundFromTheFirstCommandsAndKeepTheirData) {
  const save_chip_case cases[] = {
      {"save_eeprom_512", "EEPROM", 0x200, 1},    {"save_eeprom_8k", "EEPROM", 0x2000, 2},
      {"save_eeprom_64k", "EEPROM", 0x10000, 2},  {"save_eeprom_128k", "EEPROM", 0x20000, 3},
      {"save_flash_512k", "FLASH", 0x80000, 3},
  };
  char hex_size[16];
  for (const save_chip_case &chip : cases) {
    SCOPED_TRACE(chip.name);
    snprintf(hex_size, sizeof(hex_size), "%x", chip.size);
    std::string image = build_directory + "/guest/" + chip.name + ".nds";
    std::string save = std::string(nds_system.user_root_path) + "/backup/" + chip.name + ".dsv";
    unlink(save.c_str());

    testing::internal::CaptureStdout();
    ASSERT_EQ(headless_load_game(image), 0);
    reset_with_recompiler();
    headless_run_frames(8);
    gamecard_close(&nds_system.gamecard);
    std::string first = testing::internal::GetCapturedStdout();
    u32 block = KELVASH_RESULT_ARM9_ADDRESS;
    EXPECT_EQ(result_word(block, 1), 2u) << "checks failed: " << result_word(block, 5);
    EXPECT_EQ(result_word(block, 8), 1u) << "the pattern was written";
    EXPECT_NE(first.find("The save chip will be found from the game's first save commands."),
              std::string::npos);
    EXPECT_NE(first.find(std::string("Save chip found from the game's save commands: ") +
                         chip.kind + ", " + hex_size + " bytes"),
              std::string::npos)
        << first;

    std::string file = read_file(save);
    ASSERT_EQ(file.size(), chip.size + 122u);
    EXPECT_EQ(file.compare(chip.size, 82,
                           "|<--Snip above here to create a raw sav by excluding this DeSmuME "
                           "savedata footer:"),
              0);
    EXPECT_EQ(file_u32(file, chip.size + 82), chip.size);
    EXPECT_EQ(file_u32(file, chip.size + 86), chip.size);
    EXPECT_EQ(file_u32(file, chip.size + 94), chip.address_bytes);
    EXPECT_EQ(file_u32(file, chip.size + 98), chip.size);
    EXPECT_EQ(file.compare(chip.size + 106, 16, "|-DESMUME SAVE-|"), 0);

    testing::internal::CaptureStdout();
    ASSERT_EQ(headless_load_game(image), 0);
    reset_with_recompiler();
    headless_run_frames(8);
    std::string second = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result_word(block, 1), 2u) << "checks failed: " << result_word(block, 5);
    EXPECT_EQ(result_word(block, 8), 2u) << "the pattern was found again";
    EXPECT_NE(second.find(std::string("shows the save chip: ") + chip.kind + ", " + hex_size +
                          " bytes"),
              std::string::npos)
        << second;
    EXPECT_EQ(nds_system.gamecard.backup.address_mask + 1, chip.size);
    EXPECT_EQ(nds_system.gamecard.backup.address_bytes, chip.address_bytes);
    // Reading changed nothing: the file is as it was.
    gamecard_close(&nds_system.gamecard);
    EXPECT_EQ(read_file(save), file);
  }
}

// A chip sized from what the game had used so far is too small once the
// game reaches further: "save_eeprom_late" writes page 0, lets the emulator
// save it (the chip then looks like an 8 KB EEPROM) and then writes at
// 0x8000, an address of the 64 KB EEPROM. The chip grows instead of
// wrapping onto page 0, with or without an 8 KB save file from before, and
// the grown ".dsv" holds exactly both pages.
struct grown_chip_case {
  const char *name;
  bool eight_kb_file;  // an 8 KB save file with page 0 already written
  u32 outcome;         // values[0]: 1 both pages written, 4 the last one added
  const char *found;   // how the boot found the 8 KB chip
};

TEST_F(GuestProgram, SaveChipGrowsWhenTheGameAddressesPastIt) {
  const grown_chip_case cases[] = {
      {"no save file", false, 1,
       "Save chip found from the game's save commands: EEPROM, 2000 bytes"},
      {"8 KB save file", true, 4, "shows the save chip: EEPROM, 2000 bytes"},
  };
  std::string image = build_directory + "/guest/save_eeprom_late.nds";
  std::string save = std::string(nds_system.user_root_path) + "/backup/save_eeprom_late.dsv";
  std::string grown = save_file_image(0x10000, 2, {0, 0x8000});
  u32 block = KELVASH_RESULT_ARM9_ADDRESS;
  for (const grown_chip_case &chip : cases) {
    SCOPED_TRACE(chip.name);
    unlink(save.c_str());
    if (chip.eight_kb_file) {
      FILE *file = fopen(save.c_str(), "wb");
      ASSERT_NE(file, nullptr);
      std::string bytes = save_file_image(0x2000, 2, {0});
      fwrite(bytes.data(), 1, bytes.size(), file);
      fclose(file);
    }
    testing::internal::CaptureStdout();
    ASSERT_EQ(headless_load_game(image), 0);
    reset_with_recompiler();
    headless_run_frames(110);
    gamecard_close(&nds_system.gamecard);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result_word(block, 1), 2u) << "checks failed: " << result_word(block, 5);
    EXPECT_EQ(result_word(block, 8), chip.outcome);
    EXPECT_NE(out.find(chip.found), std::string::npos) << out;
    EXPECT_NE(out.find("Save chip grown to EEPROM, 10000 bytes: the game addressed 8000"),
              std::string::npos)
        << out;
    EXPECT_TRUE(read_file(save) == grown) << "the .dsv holds both pages and a 64 KB footer";
    EXPECT_NE(access((save + ".tmp").c_str(), F_OK), 0);
    EXPECT_NE(access((save + ".bak").c_str(), F_OK), 0);

    // The next boot takes the grown size from the file and finds both pages.
    testing::internal::CaptureStdout();
    ASSERT_EQ(headless_load_game(image), 0);
    reset_with_recompiler();
    headless_run_frames(8);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result_word(block, 1), 2u) << "checks failed: " << result_word(block, 5);
    EXPECT_EQ(result_word(block, 8), 2u) << "both pages found";
    EXPECT_NE(out.find("shows the save chip: EEPROM, 10000 bytes"), std::string::npos) << out;
    gamecard_close(&nds_system.gamecard);
    EXPECT_TRUE(read_file(save) == grown);
  }
}

// The busy benchmark copies with DMA into variables that follow its code in
// the same 2 KB pieces, on both CPUs, hundreds of times a frame: once the
// start-up translations exist, none of those copies may drop them, and
// every copy still arrives whole.
TEST_F(GuestProgram, CopiesBesideCodeKeepTheTranslations) {
  ASSERT_EQ(headless_load_game(build_directory + "/guest/bench_busy.nds"), 0);
  reset_with_recompiler();
  headless_run_frames(2);
  u32 flushes = nds_system.translation_cache.flush_count;
  u32 rounds = result_word(KELVASH_RESULT_ARM9_ADDRESS, 8);
  u32 answers = result_word(KELVASH_RESULT_ARM7_ADDRESS, 8);
  headless_run_frames(2);
  EXPECT_EQ(nds_system.translation_cache.flush_count, flushes);
  // Both CPUs kept copying: the ARM9 each round, the ARM7 every 32 answers.
  EXPECT_GT(result_word(KELVASH_RESULT_ARM9_ADDRESS, 8), rounds + 100);
  EXPECT_GT(result_word(KELVASH_RESULT_ARM7_ADDRESS, 8), answers + 32 * 10);
  // ARM9: wrong FIFO answers, wrong copies; ARM7: wrong copies.
  EXPECT_EQ(result_word(KELVASH_RESULT_ARM9_ADDRESS, 9), 0u);
  EXPECT_EQ(result_word(KELVASH_RESULT_ARM9_ADDRESS, 10), 0u);
  EXPECT_EQ(result_word(KELVASH_RESULT_ARM7_ADDRESS, 9), 0u);
  for (u32 block : {KELVASH_RESULT_ARM9_ADDRESS, KELVASH_RESULT_ARM7_ADDRESS})
    EXPECT_EQ(result_word(block, 1), 2u) << "checks failed: " << result_word(block, 5);
}

// The CPU-bound benchmark programs (ARM and Thumb code; the table CRC, the
// sieve and the interpreter through the recompiler's copied loops) reach
// the first frame's checksum of the native build.
TEST_F(GuestProgram, CpuBenchmarksReachTheNativeChecksum) {
  for (const char *image : {"bench_crc32_arm.nds", "bench_crc32_thumb.nds", "bench_sieve_arm.nds",
                            "bench_sieve_thumb.nds", "bench_bytecode_arm.nds", "bench_bytecode_thumb.nds"}) {
    ASSERT_EQ(headless_load_game(build_directory + "/guest/" + image), 0);
    reset_with_recompiler();
    headless_run_frames(3);
    EXPECT_EQ(result_word(KELVASH_RESULT_ARM9_ADDRESS, 0), KELVASH_RESULT_MAGIC) << image;
    EXPECT_EQ(result_word(KELVASH_RESULT_ARM9_ADDRESS, 1), 2u)
        << image << ": checks failed: " << result_word(KELVASH_RESULT_ARM9_ADDRESS, 5);
  }
}

// Timer 0 interrupts once per display line (263 times a frame) on both
// CPUs at once while each program's main loop, in ARM or in Thumb state,
// checks its registers and flags after every interruption; at each vblank
// the handler samples the overflow count.
struct timer_irq_case {
  const char *image;
  bool thumb;  // the Thumb loop has no MSR, so no interrupt after one
};

TEST_F(GuestProgram, TimerInterruptsKeepRegistersAndFlagsAndCountExactly) {
  for (const timer_irq_case &program :
       {timer_irq_case{"timer_irq.nds", false}, timer_irq_case{"timer_irq_thumb.nds", true}}) {
    ASSERT_EQ(headless_load_game(build_directory + "/guest/" + program.image), 0);
    reset_with_recompiler();
    headless_run_frames(20);
    for (u32 block : {KELVASH_RESULT_ARM9_ADDRESS, KELVASH_RESULT_ARM7_ADDRESS}) {
      std::string cpu = std::string(program.image) +
                        (block == KELVASH_RESULT_ARM9_ADDRESS ? " ARM9" : " ARM7");
      ASSERT_EQ(result_word(block, 0), KELVASH_RESULT_MAGIC) << cpu;
      auto value = [&](u32 index) { return result_word(block, 8 + index); };
      EXPECT_EQ(value(0), 0u) << cpu << ": registers changed by an interruption";
      EXPECT_EQ(value(1), 0u) << cpu << ": flags changed by an interruption";
      EXPECT_GT(value(2), 12u * 263u) << cpu << ": guard loop passes";
      EXPECT_GE(value(3), 8u) << cpu << ": places in the loop where interrupts came";
      EXPECT_EQ(value(5), 192u) << cpu << ": timer started in line 192";
      ASSERT_EQ(value(6), 12u) << cpu;
      EXPECT_GT(value(7), 0u) << cpu << ": interrupts taken in a block, at the IME store";
      if (program.thumb)
        EXPECT_EQ(value(8), 0u) << cpu;
      else
        EXPECT_GT(value(8), 0u) << cpu << ": interrupts taken in a block, at the unmasking MSR";
      // The first overflow comes one line after the start, in the hblank;
      // the j-th vblank after the start sees all but the one due in its own
      // line.
      for (u32 j = 1; j <= 12; j++)
        EXPECT_EQ(value(8 + j), 263 * j - 1) << cpu << ": vblank " << j;
      EXPECT_EQ(result_word(block, 1), 2u) << cpu << ": checks failed " << result_word(block, 5)
                                           << ", first " << result_word(block, 6);
    }
  }
}

// Both CPUs halt until an interrupt (the ARM9 by CP15 wait-for-interrupt,
// the ARM7 by the BIOS Halt) and continue after the halting instruction
// only once the handler ran; with interrupts masked they wake without it.
TEST_F(GuestProgram, WaitForInterruptHaltsUntilTheHandlerRan) {
  ASSERT_EQ(headless_load_game(build_directory + "/guest/wait_for_interrupt.nds"), 0);
  reset_with_recompiler();
  headless_run_frames(30);
  for (u32 block : {KELVASH_RESULT_ARM9_ADDRESS, KELVASH_RESULT_ARM7_ADDRESS}) {
    bool arm9 = block == KELVASH_RESULT_ARM9_ADDRESS;
    const char *cpu = arm9 ? "ARM9" : "ARM7";
    ASSERT_EQ(result_word(block, 0), KELVASH_RESULT_MAGIC) << cpu;
    EXPECT_EQ(result_word(block, 1), 2u) << cpu << ": checks failed " << result_word(block, 5)
                                         << ", first " << result_word(block, 6);
    auto value = [&](u32 index) { return result_word(block, 8 + index); };
    EXPECT_EQ(value(0), 10u) << cpu << " waits with interrupts on";
    EXPECT_EQ(value(1), 4u) << cpu << " waits with interrupts masked";
    EXPECT_EQ(value(2), arm9 ? 200u : 0u) << cpu << " timer waits";
    // One VBlank before the waits, one per wait, and one per timer wait.
    EXPECT_EQ(value(3), 1u + 10u + 4u + (arm9 ? 200u : 0u)) << cpu << " interrupts";
    EXPECT_EQ(value(4), 0u) << cpu << " failed waits";
  }
  // The ARM7 took each interrupt at the BIOS halt's resume point, the
  // instruction after its HALTCNT write.
  bios_image_struct bios;
  ASSERT_EQ(bios_image_load(7, &bios), 0);
  EXPECT_EQ(result_word(KELVASH_RESULT_ARM7_ADDRESS, 8 + 5),
            bios_image_symbol(&bios, "bios_halt_resume"));
}

// The same loop timed on both CPUs with their timers at the bus clock, all
// in the shared time base: 4 cycles of the CPU's own per pass (see
// cpu_clocks.c), 2 ticks per pass on the ARM9 and, charged twice its own
// cycles, 4 on the ARM7, plus the few instructions around the loop.
TEST_F(GuestProgram, Arm7TakesTwiceTheTicksOfTheArm9ForTheSameLoop) {
  ASSERT_EQ(headless_load_game(build_directory + "/guest/cpu_clocks.nds"), 0);
  reset_with_recompiler();
  headless_run_frames(5);
  constexpr u32 passes = 10000;
  for (u32 block : {KELVASH_RESULT_ARM9_ADDRESS, KELVASH_RESULT_ARM7_ADDRESS}) {
    ASSERT_EQ(result_word(block, 0), KELVASH_RESULT_MAGIC);
    ASSERT_EQ(result_word(block, 1), 2u);
    ASSERT_EQ(result_word(block, 7), 3u);
  }
  for (u32 run = 0; run < 3; run++) {
    s32 arm9 = static_cast<s32>(result_word(KELVASH_RESULT_ARM9_ADDRESS, 8 + run));
    s32 arm7 = static_cast<s32>(result_word(KELVASH_RESULT_ARM7_ADDRESS, 8 + run));
    EXPECT_GE(arm9, static_cast<s32>(2 * passes)) << "run " << run;
    EXPECT_LE(arm9, static_cast<s32>(2 * passes + 8)) << "run " << run;
    EXPECT_LE(std::abs(arm7 - 2 * arm9), 1) << "run " << run << ": ARM9 " << arm9 << ", ARM7 " << arm7;
  }
}
}  // namespace

namespace {

struct guest_program_case {
  const char *image;
  u32 block_address;
  u32 frames;
};

class GuestProgramTable : public GuestProgram,
                          public ::testing::WithParamInterface<guest_program_case> {};

// Each program reports PASS in its result block after the given frames.
TEST_P(GuestProgramTable, ReportsPass) {
  const guest_program_case &program = GetParam();
  ASSERT_EQ(headless_load_game(build_directory + "/guest/" + program.image), 0);
  reset_with_recompiler();
  headless_run_frames(program.frames);
  EXPECT_EQ(result_word(program.block_address, 0), KELVASH_RESULT_MAGIC) << program.image;
  EXPECT_EQ(result_word(program.block_address, 1), 2u)
      << program.image << ": checks failed " << result_word(program.block_address, 5)
      << ", first " << result_word(program.block_address, 6) << ", values " << std::hex
      << result_word(program.block_address, 8) << " " << result_word(program.block_address, 9)
      << " " << result_word(program.block_address, 10) << " "
      << result_word(program.block_address, 11);
}

INSTANTIATE_TEST_SUITE_P(
    OurPrograms, GuestProgramTable,
    ::testing::Values(guest_program_case{"arm9_sieve_crc.nds", KELVASH_RESULT_ARM9_ADDRESS, 30},
                      guest_program_case{"arm7_sieve_crc.nds", KELVASH_RESULT_ARM7_ADDRESS, 30},
                      guest_program_case{"vblank_irq.nds", KELVASH_RESULT_ARM9_ADDRESS, 70},
                      guest_program_case{"bios_calls.nds", KELVASH_RESULT_ARM9_ADDRESS, 60},
                      guest_program_case{"bios_calls.nds", KELVASH_RESULT_ARM7_ADDRESS, 60},
                      guest_program_case{"thumb.nds", KELVASH_RESULT_ARM9_ADDRESS, 30},
                      guest_program_case{"savestate_mix.nds", KELVASH_RESULT_ARM9_ADDRESS, 3},
                      guest_program_case{"savestate_mix.nds", KELVASH_RESULT_ARM7_ADDRESS, 3},
                      guest_program_case{"vram_banks.nds", KELVASH_RESULT_ARM9_ADDRESS, 60},
                      guest_program_case{"vram_banks.nds", KELVASH_RESULT_ARM7_ADDRESS, 60},
                      guest_program_case{"vram_banks_thumb.nds", KELVASH_RESULT_ARM9_ADDRESS, 60},
                      guest_program_case{"vram_banks_thumb.nds", KELVASH_RESULT_ARM7_ADDRESS, 60}));

// Words of `bank`'s pattern at `view_offset` of the 2D engines' VRAM view
// that differ; the view is what the BG and sprite renderers read.
u32 view_mismatches(u32 view_offset, u32 bank, u32 size) {
  const u8 *view = nds_system.memory.vram_2d_remap_buffer + view_offset;
  u32 mismatches = 0;
  for (u32 offset = 0; offset < size; offset += 4) {
    u32 word;
    memcpy(&word, view + offset, 4);
    mismatches += word != kelvash_vram_pattern(bank, offset);
  }
  return mismatches;
}

// After the guest's last VRAMCNT writes and one more frame, the renderers'
// view shows the banks where the guest put them: A in engine A's BG area
// 256 KB in, H twice in engine B's; the page between H's copies is empty.
TEST_F(GuestProgram, VramBanksLeaveTheirPatternInThe2dView) {
  ASSERT_EQ(headless_load_game(build_directory + "/guest/vram_banks.nds"), 0);
  reset_with_recompiler();
  headless_run_frames(60);
  ASSERT_EQ(result_word(KELVASH_RESULT_ARM9_ADDRESS, 1), 2u);
  // Every case of the program's table ran, each with its checks.
  EXPECT_EQ(result_word(KELVASH_RESULT_ARM9_ADDRESS, 3), result_word(KELVASH_RESULT_ARM9_ADDRESS, 8));
  EXPECT_GT(result_word(KELVASH_RESULT_ARM9_ADDRESS, 4), 8 * result_word(KELVASH_RESULT_ARM9_ADDRESS, 8));
  headless_run_frames(1);
  const vram_bank_map_struct &bank_a = nds_system.video.vram_bank_maps[0];
  EXPECT_EQ(bank_a.address_space_type, VRAM_ADDRESS_SPACE_ARM9);
  EXPECT_EQ(bank_a.map_setting, KELVASH_VRAM_FINAL_BANK_A_SETTING);
  EXPECT_EQ(bank_a.region_offset, 16u);
  EXPECT_EQ(view_mismatches(KELVASH_VRAM_FINAL_BANK_A_ADDRESS - 0x06000000, 0, 0x20000), 0u);
  u32 bank_h = KELVASH_VRAM_FINAL_BANK_H_ADDRESS - 0x06000000;
  EXPECT_EQ(view_mismatches(bank_h, 7, 0x8000), 0u);
  EXPECT_EQ(view_mismatches(bank_h + 0x10000, 7, 0x8000), 0u);
  u32 between;
  memcpy(&between, nds_system.memory.vram_2d_remap_buffer + bank_h + 0x8000, 4);
  EXPECT_EQ(between, 0u);
}

// Homebrew finds its own files through its argument text ("fat:/" and the
// file name), which the boot writes into main RAM with a block at
// 0x027FFE70 pointing at it. Both CPUs read the block and the text it points
// at: the ARM9 too, whose DTCM covers the 0x027E0000 mirror after reset.
TEST_F(GuestProgram, HomebrewReadsItsArgumentTextOnBothCpus) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(headless_load_game(build_directory + "/guest/homebrew_arguments.nds"), 0);
  reset_with_recompiler();
  testing::internal::GetCapturedStdout();
  headless_run_frames(10);
  const std::string expected = "fat:/homebrew_arguments.nds";
  for (u32 block : {KELVASH_RESULT_ARM9_ADDRESS, KELVASH_RESULT_ARM7_ADDRESS}) {
    std::string cpu = block == KELVASH_RESULT_ARM9_ADDRESS ? "ARM9" : "ARM7";
    ASSERT_EQ(result_word(block, 0), KELVASH_RESULT_MAGIC) << cpu;
    EXPECT_EQ(result_word(block, 2), (u32)KELVASH_PROGRAM_HOMEBREW_ARGUMENTS) << cpu;
    EXPECT_EQ(result_word(block, 1), 2u) << cpu << " first failed check "
                                         << result_word(block, 6);
    EXPECT_EQ(result_word(block, 8), 0x5F617267u) << cpu;
    EXPECT_EQ(result_word(block, 10), expected.size() + 1) << cpu;
    u32 read = result_word(block, 11);
    ASSERT_LE(read, 160u) << cpu;
    std::string text;
    for (u32 i = 0; i < read; i++) text += (char)(result_word(block, 12 + i / 4) >> (8 * (i % 4)));
    EXPECT_EQ(text, expected) << cpu << " read the text at 0x" << std::hex
                              << result_word(block, 9);
  }
}

}  // namespace
