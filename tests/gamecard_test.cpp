// Booting a game from its card header on the headless machine: the ROM mask
// and chip ID, the boot values in main RAM, both binaries and entry points,
// the save chip from the game database, the homebrew argument block, slot-2
// RAM, and headers that must be refused before anything is copied.
#include <gtest/gtest.h>

#include <signal.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "headless_runner.h"
#include "nds_builder.h"
#include "nds_file.h"
#include "storage_fixtures.h"

namespace {

void put32(byte_vector &image, u32 offset, u32 value) {
  for (u32 i = 0; i < 4; i++) image[offset + i] = (u8)(value >> (8 * i));
}

u32 code(const char *text) { return text[0] | (text[1] << 8) | (text[2] << 16) | ((u32)text[3] << 24); }

// A card image with two small binaries: the ARM9's at 0x4000 for main RAM,
// the ARM7's at 0x5000 for the ARM7's WRAM, each a recognisable pattern.
byte_vector make_card(u32 size, u8 capacity, const char *game_code = "KVBT") {
  byte_vector image(size, 0);
  memcpy(image.data(), "KELVASH BOOT", 12);
  memcpy(image.data() + 0x0C, game_code, 4);
  image[0x14] = capacity;
  put32(image, 0x20, 0x4000);
  put32(image, 0x24, 0x02000800);
  put32(image, 0x28, 0x02000000);
  put32(image, 0x2C, 0x1000);
  put32(image, 0x30, 0x5000);
  put32(image, 0x34, 0x037F8010);
  put32(image, 0x38, 0x037F8000);
  put32(image, 0x3C, 0x400);
  put32(image, 0x60, 0x00586000);
  for (u32 i = 0; i < 0x1000; i++) image[0x4000 + i] = (u8)(i * 3 + 1);
  for (u32 i = 0; i < 0x400; i++) image[0x5000 + i] = (u8)(i * 5 + 2);
  image[0x15E] = 0x34;
  image[0x15F] = 0x12;
  return image;
}

class Gamecard : public ::testing::Test {
 protected:
  static std::string directory;

  static void SetUpTestSuite() {
    directory = headless_temporary_directory();
    headless_prepare_directory(directory);
    char nand_code[16];
    snprintf(nand_code, sizeof(nand_code), "%08x", code("KVND"));
    write_whole_file(directory + "/game_database.xml",
                     std::string("<?xml version='1.0' encoding='UTF-8'?>\n<database>\n"
                                 "  <cartridge title='Nand Game'>\n    <slot1>\n"
                                 "      <rom size='0x1000000' crc32='11111111' id='") +
                         nand_code +
                         "' title='KELVASH BOOT' />\n"
                         "      <save size='0x2000000' type='NAND' />\n"
                         "    </slot1>\n  </cartridge>\n</database>\n");
    headless_initialize(directory);
  }

  // Loads and boots an image; returns load_nds's result and the output.
  s32 boot(const std::string &name, const byte_vector &image, std::string *output = nullptr) {
    write_file_bytes(directory + "/" + name, image);
    stdout_capture capture;
    s32 result = headless_load_game(directory + "/" + name);
    if (result == 0) headless_reset();
    std::string text = capture.finish();
    if (output) *output = text;
    return result;
  }

  static u32 arm9_word(u32 address) { return headless_load32(&nds_system.cpu_arm9, address); }
};

std::string Gamecard::directory;

TEST_F(Gamecard, SixteenMegabyteImageBootsWithItsMaskChipIdAndBootValues) {
  byte_vector image = make_card(0x1000000, 7);
  std::string output;
  ASSERT_EQ(boot("sixteen.nds", image, &output), 0) << output;
  gamecard_struct *gamecard = &nds_system.gamecard;

  EXPECT_EQ(gamecard->rom_read_mask, 0xFFFFFFu);
  EXPECT_EQ(gamecard->chip_id, 0xFC2u);
  for (u32 address : {0x027FF800u, 0x027FF804u, 0x027FFC00u}) EXPECT_EQ(arm9_word(address), 0xFC2u);
  for (u32 i = 0; i < 0x170; i += 4) {
    u32 expected = image[i] | (image[i + 1] << 8) | (image[i + 2] << 16) | ((u32)image[i + 3] << 24);
    ASSERT_EQ(arm9_word(0x027FFE00 + i), expected) << "header word " << i;
  }
  EXPECT_EQ(arm9_word(0x027FF808) & 0xFFFF, 0x1234u);
  // Both binaries in place, both CPUs at their entry points.
  for (u32 i = 0; i < 0x1000; i += 4)
    ASSERT_EQ(arm9_word(0x02000000 + i) & 0xFF, image[0x4000 + i]) << i;
  for (u32 i = 0; i < 0x400; i += 4)
    ASSERT_EQ(headless_load32(&nds_system.cpu_arm7, 0x037F8000 + i) & 0xFF, image[0x5000 + i]) << i;
  EXPECT_EQ(nds_system.cpu_arm9.pc, 0x02000800u);
  EXPECT_EQ(nds_system.cpu_arm7.pc, 0x037F8010u);

  EXPECT_NE(output.find("Game code:       5442564b\n"), std::string::npos) << output;
  EXPECT_NE(output.find("Chip size:       16384KB\n"), std::string::npos) << output;
  EXPECT_NE(output.find("ROMCTRL          00586000\n"), std::string::npos) << output;
  // Unknown game without a save file: the chip is found from its first save
  // commands; until then it answers as an erased chip. The save file is
  // named after the game.
  EXPECT_NE(output.find("Couldn't find game in database. The save chip will be found from the "
                        "game's first save commands."),
            std::string::npos);
  EXPECT_EQ(gamecard->backup.detect_phase, BACKUP_DETECT_KIND);
  EXPECT_EQ(gamecard->backup.address_mask, BACKUP_DETECT_SIZE_LIMIT - 1);
  EXPECT_EQ(memcmp(gamecard->backup.jedec_id, "\x13\x40\x20\x00", 4), 0);
  EXPECT_EQ(std::string(gamecard->backup.file_path), directory + "/backup/sixteen.dsv");
}

TEST_F(Gamecard, IgnoringTheCardLimitWidensTheMaskToTheImage) {
  write_whole_file(directory + "/config/wide.cfg", "ignore_gamecard_limit = 1\n");
  std::string output;
  ASSERT_EQ(boot("wide.nds", make_card(0x1000000, 7), &output), 0) << output;
  EXPECT_EQ(nds_system.gamecard.rom_read_mask, 0x1FFFFFFu);
  EXPECT_EQ(nds_system.gamecard.chip_id, 0x1FC2u);
  EXPECT_NE(output.find("Ignoring gamecard header mask: using game card mask of 1ffffff\n"),
            std::string::npos);
  // Games without a settings file of their own keep the last value loaded.
  nds_system.config.ignore_gamecard_limit = 0;
}

struct mask_case {
  u8 capacity;
  u32 size;
  u32 ignore_limit;
  u32 mask;
  u32 chip_id;
};

TEST(GamecardMask, MaskAndChipIdTable) {
  const mask_case cases[] = {
      {7, 0x1000000, 0, 0xFFFFFF, 0xFC2},      // header and image agree
      {6, 0x1000000, 0, 0xFFFFFF, 0xFC2},      // header says 8 MB: the image wins
      {0, 0x200, 0, 0x1FFFF, 0xC2},            // under a megabyte: no underflow
      {9, 0x4000000, 0, 0x3FFFFFF, 0x3FC2},    // 64 MB
      // From 128 MB on: bit 31 (the newer protocol), and past 128 MB the
      // capacity byte counts down in 256 MB steps from 0x100.
      {10, 0x200, 0, 0x7FFFFFF, 0x80007FC2},    // 128 MB
      {11, 0x200, 0, 0xFFFFFFF, 0x8000FFC2},    // 256 MB
      {12, 0x200, 0, 0x1FFFFFFF, 0x8000FEC2},   // 512 MB
      {13, 0x200, 0, 0x3FFFFFFF, 0x8000FCC2},   // 1 GB
      {15, 0x200, 0, 0xFFFFFFFF, 0x8000F0C2},   // chip size leaves 32 bits: 4 GB
      {255, 0x200, 0, 0xFFFFFFFF, 0x8000F0C2},  // absurd capacity byte
      {7, 0x1000000, 1, 0x1FFFFFF, 0x1FC2},     // bits of size + 1
      {7, 0xFFFFFF, 1, 0x1FFFFFF, 0x1FC2},
      {0, 0xFFFFFFFF, 1, 0xFFFFFFFF, 0x8000F0C2}, // no overflow at the top
  };
  for (const mask_case &c : cases) {
    u32 mask = gamecard_rom_mask(c.capacity, c.size, c.ignore_limit);
    EXPECT_EQ(mask, c.mask) << (int)c.capacity << " " << c.size;
    EXPECT_EQ(gamecard_chip_id(mask), c.chip_id) << mask;
  }
}

TEST_F(Gamecard, NandGameFromTheDatabaseKeepsItsBaseInsideTheAddressSpace) {
  byte_vector image = make_card(0x100000, 3, "KVND");
  image[0x96] = 0xFF;  // 0xFFFF units of 128 KB: past 4 GB
  image[0x97] = 0xFF;
  std::string output;
  ASSERT_EQ(boot("nand.nds", image, &output), 0) << output;
  EXPECT_NE(output.find("Found game in database: titled Nand Game. NAND backup: 2000000 bytes\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(nds_system.gamecard.backup.type, BACKUP_TYPE_NAND);
  EXPECT_EQ(nds_system.gamecard.nand_base_address, 0xFFFE0000u);
  EXPECT_NE(output.find("lies beyond the card's address space"), std::string::npos);
}

TEST_F(Gamecard, NextGameBootsOutsideTheLastGamesNandMode) {
  ASSERT_EQ(boot("nand.nds", make_card(0x100000, 3, "KVND")), 0);
  nds_system.gamecard.nand_mode = 1;
  nds_system.gamecard.nand_write_enable = 1;
  ASSERT_EQ(boot("after.nds", make_card(0x100000, 3)), 0);
  EXPECT_EQ(nds_system.gamecard.nand_mode, 0);
  EXPECT_EQ(nds_system.gamecard.nand_write_enable, 0);
}

TEST_F(Gamecard, DelayedCardInterruptFiresFromItsEvent) {
  ASSERT_EQ(boot("irq.nds", make_card(0x10000, 0)), 0);
  u8 *io = headless_io_registers(&nds_system.cpu_arm9);
  nds_system.gamecard.irq_scheduled = 1;
  schedule_event(&nds_system.event_list, 5000, EVENT_TYPE_GAMECARD_IRQ);
  headless_run_frames(1);
  u32 flags;
  memcpy(&flags, io + 0x214, 4);
  EXPECT_EQ(flags & 0x80000, 0x80000u);
  EXPECT_EQ(nds_system.gamecard.irq_scheduled, 0);
}

TEST_F(Gamecard, DefaultFirmwareAnswersOnTheBusWithTheUserSettingsInRam) {
  ASSERT_EQ(boot("firmware.nds", make_card(0x10000, 0)), 0);
  spi_peripherals_struct *spi = &nds_system.spi_peripherals;
  u32 command[4] = {0x03, 0x00, 0x00, 0x08};
  for (u32 byte : command) {
    spi_control_write(spi, 0x8900);
    spi_data_write(spi, byte);
  }
  std::string identifier;
  for (u32 i = 0; i < 4; i++) identifier += (char)spi_data_write(spi, 0);
  spi_control_write(spi, 0);
  EXPECT_EQ(identifier, "MACP");
  // The boot code's copy of the user settings: version 5 and the message length.
  EXPECT_EQ(arm9_word(0x027FFC80) & 0xFFFF, 5u);
  EXPECT_EQ(arm9_word(0x027FFC80 + 0x50) & 0xFFFF, 25u);
}

TEST_F(Gamecard, TrimmedImageIsCheckedAndSummedOnlyOverItsPresentBytes) {
  byte_vector image = make_card(0x40000, 1);
  put32(image, 0x80, 0x10000);  // used size: only this much is mapped
  nds_system.config.trim_roms = 1;
  std::string output;
  s32 result = boot("trimmed.nds", image, &output);
  nds_system.config.trim_roms = 0;
  ASSERT_EQ(result, 0) << output;
  char expected[64];
  snprintf(expected, sizeof(expected), "Got game CRC32 %x\n",
           game_database_generate_crc32_from_memory(image.data(), 0x10000));
  EXPECT_NE(output.find(expected), std::string::npos) << output;
  EXPECT_EQ(nds_system.gamecard.nds_file->size_trimmed, 0x10000u);
  EXPECT_EQ(nds_system.gamecard.rom_read_mask, 0x3FFFFu);

  // A binary beyond the used size is not in the mapping: refused.
  put32(image, 0x20, 0x20000);
  nds_system.config.trim_roms = 1;
  result = boot("trimmed_far.nds", image, &output);
  nds_system.config.trim_roms = 0;
  EXPECT_EQ(result, -1);
  EXPECT_NE(output.find("ARM9 binary (ROM offset 20000, size 1000) runs past the end of the image (10000 bytes)"),
            std::string::npos)
      << output;
}

TEST_F(Gamecard, RestartWritesThePendingCardSaveFirst) {
  ASSERT_EQ(boot("restart.nds", make_card(0x10000, 0)), 0);
  backup_struct *backup = &nds_system.gamecard.backup;
  // Write enable, then a page write of two bytes at 0x100.
  backup_transfer(backup, 0x06);
  backup_deselect(backup);
  for (u8 byte : {0x0A, 0x00, 0x01, 0x00, 0xAB, 0xCD}) backup_transfer(backup, byte);
  backup_deselect(backup);
  ASSERT_NE(backup->write_frame_counter, 0u);
  stdout_capture capture;
  headless_reset();
  capture.finish();
  byte_vector saved = read_file_bytes(directory + "/backup/restart.dsv");
  ASSERT_GE(saved.size(), 0x102u);
  EXPECT_EQ(saved[0x100], 0xAB);
  EXPECT_EQ(saved[0x101], 0xCD);
  EXPECT_EQ(nds_system.gamecard.backup_data[0x100], 0xAB);
}

TEST_F(Gamecard, BuiltGameBootsAndItsLogoReachesTheReplacementBios) {
  nds_builder_struct builder;
  nds_builder_init(&builder);
  builder.title = "BUILT";
  builder.game_code = "KVBL";
  builder.arm9 = {std::vector<u8>(0x300, 0x9A), 0x02004000, 0x02004010};
  builder.arm7 = {std::vector<u8>(0x200, 0x7B), 0x02380000, 0x02380020};
  byte_vector image;
  ASSERT_EQ(nds_builder_build(&builder, &image), 0);

  u8 saved_flags = nds_system.memory.custom_bios_loaded;
  nds_system.memory.custom_bios_loaded |= CUSTOM_BIOS_LOADED_ARM9;
  std::string output;
  s32 result = boot("built.nds", image, &output);
  nds_system.memory.custom_bios_loaded = saved_flags;
  ASSERT_EQ(result, 0) << output;
  EXPECT_EQ(arm9_word(0x02004000), 0x9A9A9A9Au);
  EXPECT_EQ(arm9_word(0x020042FC), 0x9A9A9A9Au);
  EXPECT_EQ(headless_load32(&nds_system.cpu_arm7, 0x02380000), 0x7B7B7B7Bu);
  EXPECT_EQ(nds_system.cpu_arm9.pc, 0x02004010u);
  EXPECT_EQ(nds_system.cpu_arm7.pc, 0x02380020u);
  EXPECT_EQ(memcmp(nds_system.memory.arm9_bios + 0x20, image.data() + 0xC0, 158), 0);
}

TEST_F(Gamecard, HomebrewGetsItsArgumentBlock) {
  std::string output;
  ASSERT_EQ(boot("game.nds", make_card(0x10000, 0, "####"), &output), 0) << output;
  EXPECT_NE(output.find("Homebrew recognized. Setting up R4 flashcart emulation."),
            std::string::npos);
  EXPECT_NE(output.find("Using NitroFS path 'fat:/game.nds'.\n"), std::string::npos);
  char text[16] = {};
  for (u32 i = 0; i < 16; i += 4) {
    u32 word = arm9_word(0x023E0000 + i);
    memcpy(text + i, &word, 4);
  }
  EXPECT_STREQ(text, "fat:/game.nds");
  // The header copy covers these words: the block is written after it. The
  // text's address is main RAM itself, which both CPUs read (the ARM9's DTCM
  // covers the upper mirror).
  EXPECT_EQ(arm9_word(0x027FFE70), 0x5F617267u);
  EXPECT_EQ(arm9_word(0x027FFE74), 0x023E0000u);
  EXPECT_EQ(arm9_word(0x027FFE78), 14u);
  EXPECT_LT(nds_system.gamecard.dldi_file_fd, 0);

  write_whole_file(directory + "/kelvash_dldi.img", std::string(4096, '\0'));
  ASSERT_EQ(boot("game.nds", make_card(0x10000, 0, "####"), &output), 0) << output;
  EXPECT_GE(nds_system.gamecard.dldi_file_fd, 0);
  unlink((directory + "/kelvash_dldi.img").c_str());
}

TEST_F(Gamecard, SlotTwoRamImageIsCopiedWhenNoCartridgeIsFound) {
  byte_vector image = make_card(0x20000, 0);
  memcpy(image.data() + 0xA0, "SRAM_V110", 9);
  memcpy(image.data() + 0xAC, "PASS", 4);
  std::string output;
  ASSERT_EQ(boot("slot2ram.nds", image, &output), 0) << output;
  EXPECT_NE(output.find("Auto-loading game to slot 2 RAM."), std::string::npos);
  u8 *slot2_ram = nds_system.memory.slot2_ram;
  ASSERT_NE(slot2_ram, nullptr);
  EXPECT_EQ(memcmp(slot2_ram, image.data(), image.size()), 0);
}

struct bad_header_case {
  const char *name;
  u32 size;
  u32 field;   // header offset to change, 0 for none
  u32 value;
  const char *message;
};

TEST_F(Gamecard, BadHeadersAreRefusedWithAClearMessage) {
  const bad_header_case cases[] = {
      {"truncated", 0x1FF, 0, 0, "does not have a valid gamecard_header"},
      {"arm9_offset_past_end", 0x10000, 0x20, 0xFF80, "ARM9 binary (ROM offset ff80, size 1000)"},
      {"arm7_size_past_end", 0x10000, 0x3C, 0x10000, "ARM7 binary (ROM offset 5000, size 10000)"},
      {"offset_wraps", 0x10000, 0x20, 0xFFFFF000, "runs past the end of the image"},
      {"arm9_larger_than_ram", 0x500000, 0x2C, 0x480000,
       "ARM9 binary (RAM address 2000000, size 480000) does not fit in guest RAM"},
      {"arm7_into_io", 0x10000, 0x38, 0x04000000, "ARM7 binary (RAM address 4000000"},
      {"arm9_into_wram", 0x10000, 0x28, 0x037F8000, "ARM9 binary (RAM address 37f8000"},
      {"banner_past_end", 0x10000, 0x68, 0xF900, "Banner offset f900 runs past the end"},
  };
  for (const bad_header_case &c : cases) {
    byte_vector image = make_card(c.size < 0x6000 ? 0x6000 : c.size, 0);
    image.resize(c.size);
    if (c.field) put32(image, c.field, c.value);
    std::string output;
    EXPECT_EQ(boot(std::string(c.name) + ".nds", image, &output), -1) << c.name;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.name << "\n" << output;
    EXPECT_EQ(nds_system.gamecard.nds_file, nullptr) << c.name;
  }
}

// A mapped game file cut short by another program while the game runs: the
// next read of the missing part faults, and the program ends with a line
// naming the file instead of a crash. Other bus errors stay crashes.
TEST_F(Gamecard, FaultInTheMappedGameFileEndsWithALineNamingTheFile) {
  std::string path = directory + "/cut_short.nds";
  ASSERT_EQ(boot("cut_short.nds", make_card(0x40000, 0)), 0);
  ASSERT_EQ(nds_system.gamecard.nds_file->mapped_memory, 1);
  const volatile u8 *mapped = nds_system.gamecard.nds_file->data;
  EXPECT_EXIT(
      {
        ASSERT_EQ(truncate(path.c_str(), 0x1000), 0);
        u8 value = mapped[0x20000];
        printf("read %u\n", value);
        exit(0);
      },
      testing::ExitedWithCode(1),
      "ERROR: Could not read the game file " + path +
          ": its file system could not supply the data \\(the file was cut short, or the "
          "disk failed\\). Kelvash stops.");
  EXPECT_EXIT(raise(SIGBUS), testing::KilledBySignal(SIGBUS), "");
}

TEST_F(Gamecard, MissingFileIsReported) {
  stdout_capture capture;
  EXPECT_EQ(headless_load_game(directory + "/absent.nds"), -1);
  EXPECT_NE(capture.finish().find("ERROR: Could not open " + directory + "/absent.nds\n"),
            std::string::npos);
}

TEST_F(Gamecard, OverlongFileNameIsRefusedNotCut) {
  std::string name(1100, 'a');
  std::string path = directory + "/" + name.substr(0, 200) + ".nds";
  write_file_bytes(path, make_card(0x10000, 0));
  // A path of more than 1023 characters through repeated "./" components.
  std::string long_path = directory;
  while (long_path.size() < 1100) long_path += "/.";
  long_path += "/" + name.substr(0, 200) + ".nds";
  stdout_capture capture;
  EXPECT_EQ(headless_load_game(long_path), -1);
  EXPECT_NE(capture.finish().find("Path too long"), std::string::npos);
}

}  // namespace
