// Guest programs of ours on the game card's buses, through the recompiler:
// the homebrew card's SD image driven as the R4 drivers drive it, the chip
// ID of a large card, and the save chip's protocol per chip kind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "headless_runner.h"
#include "nds_builder.h"
#include "storage_fixtures.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

const std::string build_directory = KELVASH_BINARY_DIR;
constexpr u32 frame_limit = 120;

// The save-protocol programs' chips, named by their game codes.
struct save_protocol_chip {
  const char *name;
  const char *code;
  const char *save;  // the game database's save line
};
const save_protocol_chip save_protocol_chips[] = {
    {"eeprom_512", "KSPA", "<save size='0x200' type='EEPROM' />"},
    {"eeprom_8k", "KSPB", "<save size='0x2000' type='EEPROM' />"},
    {"eeprom_64k", "KSPC", "<save size='0x10000' type='EEPROM' />"},
    {"flash_512k", "KSPD", "<save size='0x80000' type='Flash' id='0x204013' />"},
};

std::string game_database_text() {
  std::string text = "<?xml version='1.0' encoding='UTF-8'?>\n<database>\n";
  for (const save_protocol_chip &chip : save_protocol_chips) {
    char code[16];
    snprintf(code, sizeof(code), "%08x",
             chip.code[0] | (chip.code[1] << 8) | (chip.code[2] << 16) | ((u32)chip.code[3] << 24));
    text += std::string("  <cartridge title='Save protocol'>\n    <slot1>\n"
                        "      <rom size='0x20000' crc32='11111111' id='") +
            code + "' title='SAVEPROTOCOL' />\n      " + chip.save +
            "\n    </slot1>\n  </cartridge>\n";
  }
  return text + "</database>\n";
}

class GuestCard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string directory = headless_temporary_directory();
    ASSERT_TRUE(headless_prepare_bios_directory(directory));
    std::string database = game_database_text();
    ASSERT_TRUE(write_file_bytes(directory + "/game_database.xml",
                                 byte_vector(database.begin(), database.end())));
    headless_initialize(directory);
  }
};

u32 result_word(u32 block_address, u32 index) {
  return headless_load32(&nds_system.cpu_arm9, block_address + 4 * index);
}

// Boots `image` with the recompiler and runs until the block at
// `block_address` says PASS or FAIL (at most `frame_limit` frames).
void run_program(const std::string &image, u32 block_address) {
  ASSERT_EQ(headless_load_game(image), 0);
  headless_reset(1);
  for (u32 block : {KELVASH_RESULT_ARM9_ADDRESS, KELVASH_RESULT_ARM7_ADDRESS})
    memset(nds_system.memory.main_ram + KELVASH_RESULT_MAIN_RAM_OFFSET(block), 0,
           sizeof(kelvash_result_struct));
  for (u32 frame = 0; frame < frame_limit; frame++) {
    headless_run_frames(1);
    u32 status = result_word(block_address, 1);
    if (result_word(block_address, 0) == KELVASH_RESULT_MAGIC &&
        (status == KELVASH_RESULT_PASS || status == KELVASH_RESULT_FAIL))
      return;
  }
}

// ---- The homebrew card's SD image ----

// A FAT12 image of 256 sectors: boot sector, two FATs of one sector, a root
// directory of one sector with KELVASH.TXT in cluster 2 (sector 4), and
// every other sector filled with bytes of its own.
constexpr u32 sd_sectors = 256;
constexpr u32 sd_file_sector = 4;
const char sd_file_text[] = "Kelvash reads this file through its own SD card.\n";

void put16(byte_vector &image, u32 offset, u32 value) {
  image[offset] = (u8)value;
  image[offset + 1] = (u8)(value >> 8);
}

byte_vector make_fat_image() {
  byte_vector image(sd_sectors * 512);
  for (u32 i = 0; i < image.size(); i++) image[i] = (u8)((i >> 9) * 11 + i * 3 + 1);
  std::fill(image.begin(), image.begin() + 4 * 512, 0);
  u8 *boot = image.data();
  const u8 jump[3] = {0xEB, 0x3C, 0x90};
  memcpy(boot, jump, 3);
  memcpy(boot + 3, "KELVASH ", 8);
  put16(image, 11, 512);  // bytes per sector
  boot[13] = 1;           // sectors per cluster
  put16(image, 14, 1);    // reserved sectors
  boot[16] = 2;           // FATs
  put16(image, 17, 16);   // root directory entries
  put16(image, 19, sd_sectors);
  boot[21] = 0xF8;        // media
  put16(image, 22, 1);    // sectors per FAT
  put16(image, 24, 32);   // sectors per track
  put16(image, 26, 2);    // heads
  boot[38] = 0x29;
  memcpy(boot + 43, "KELVASH SD ", 11);
  memcpy(boot + 54, "FAT12   ", 8);
  put16(image, 510, 0xAA55);
  // Clusters 0 and 1 reserved, cluster 2 the file's only one.
  const u8 fat[5] = {0xF8, 0xFF, 0xFF, 0xFF, 0x0F};
  for (u32 copy = 1; copy <= 2; copy++) memcpy(&image[copy * 512], fat, sizeof(fat));
  u8 *entry = &image[3 * 512];
  memcpy(entry, "KELVASH TXT", 11);
  entry[11] = 0x20;
  put16(image, 3 * 512 + 26, 2);
  put16(image, 3 * 512 + 28, sizeof(sd_file_text) - 1);
  std::fill(image.begin() + sd_file_sector * 512, image.begin() + 5 * 512, 0);
  memcpy(&image[sd_file_sector * 512], sd_file_text, sizeof(sd_file_text) - 1);
  return image;
}

u32 crc32_of(const u8 *bytes, u32 length) {
  u32 crc = 0xFFFFFFFF;
  for (u32 i = 0; i < length; i++) {
    crc ^= bytes[i];
    for (u32 bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// What the program writes into sector `number`.
std::vector<u8> written_pattern(u32 number) {
  std::vector<u8> bytes(512);
  for (u32 i = 0; i < 512; i++) bytes[i] = (u8)(number * 31 + i * 7 + 0x5A);
  return bytes;
}

// The program reads the boot sector, the FAT, the root directory and the
// file with both read styles (0xBA without and with the address), writes
// two sectors (0xBB, 0xBC) and reads them back in both styles: every sector
// it read is the one it named, and only the two it wrote changed.
TEST_F(GuestCard, SdImageReadAndWrittenAsTheR4DriversDoIt) {
  std::string image_path = std::string(nds_system.user_root_path) + "/kelvash_dldi.img";
  byte_vector image = make_fat_image();
  write_file_bytes(image_path, image);

  testing::internal::CaptureStdout();
  run_program(build_directory + "/guest/sd_card.nds", KELVASH_RESULT_ARM9_ADDRESS);
  gamecard_close(&nds_system.gamecard);
  std::string output = testing::internal::GetCapturedStdout();

  u32 block = KELVASH_RESULT_ARM9_ADDRESS;
  EXPECT_EQ(result_word(block, 1), (u32)KELVASH_RESULT_PASS)
      << "checks failed: " << result_word(block, 5) << ", first " << result_word(block, 6);
  ASSERT_EQ(result_word(block, 7), 7u);
  const u32 read_sectors[4] = {0, 1, 3, sd_file_sector};
  for (u32 i = 0; i < 4; i++)
    EXPECT_EQ(result_word(block, 8 + i), crc32_of(&image[read_sectors[i] * 512], 512))
        << "sector " << read_sectors[i];
  EXPECT_EQ(result_word(block, 12), sd_file_sector);
  EXPECT_EQ(result_word(block, 13), sd_sectors - 1);
  EXPECT_EQ(result_word(block, 14), 0xFFFFFFFFu) << "status past the image";
  EXPECT_NE(output.find("ERROR: DLDI read failed: sector at byte 20000 is not in "
                        "kelvash_dldi.img."),
            std::string::npos)
      << output;

  byte_vector after = read_file_bytes(image_path);
  ASSERT_EQ(after.size(), image.size());
  for (u32 number = 0; number < sd_sectors; number++) {
    bool was_written = number == sd_file_sector || number == sd_sectors - 1;
    std::vector<u8> expected =
        was_written ? written_pattern(number)
                    : std::vector<u8>(image.begin() + number * 512, image.begin() + number * 512 + 512);
    EXPECT_TRUE(memcmp(&after[number * 512], expected.data(), 512) == 0) << "sector " << number;
  }
  unlink(image_path.c_str());
}

// ---- The chip ID of a large card ----

// card_bus.nds with its header's capacity byte raised to 256 MB (the image
// stays small): the card answers the chip ID GBATEK gives such a card, the
// boot leaves the same word in RAM, and the rest of the program runs as
// before.
TEST_F(GuestCard, ChipIdOfALargeCardFollowsGbatek) {
  byte_vector image = read_file_bytes(build_directory + "/guest/card_bus.nds");
  ASSERT_GT(image.size(), 0x200u);
  image[0x14] = 11;
  u16 crc = nds_crc16(image.data(), NDS_HEADER_CRC_OFFSET, 0xFFFF);
  image[NDS_HEADER_CRC_OFFSET] = (u8)crc;
  image[NDS_HEADER_CRC_OFFSET + 1] = (u8)(crc >> 8);
  std::string path = std::string(nds_system.user_root_path) + "/card_bus_256mb.nds";
  write_file_bytes(path, image);

  testing::internal::CaptureStdout();
  run_program(path, KELVASH_RESULT_ARM9_ADDRESS);
  testing::internal::GetCapturedStdout();
  for (u32 block : {KELVASH_RESULT_ARM9_ADDRESS, KELVASH_RESULT_ARM7_ADDRESS}) {
    EXPECT_EQ(result_word(block, 1), (u32)KELVASH_RESULT_PASS)
        << "checks failed: " << result_word(block, 5) << ", first " << result_word(block, 6);
    ASSERT_EQ(result_word(block, 7), 22u);
    EXPECT_EQ(result_word(block, 8 + 21), 0x8000FFC2u);
  }
  unlink(path.c_str());
}

// ---- The save chip's protocol ----

// Each chip kind from the game database, erased: the status register as
// GBATEK gives it per kind (the 0.5 KB EEPROM's unused bits read as ones),
// the write-enable latch set by WREN and cleared by WRDI, writes and WRSR;
// RDID bytes (EEPROMs have none); WRSR changing only its bits; on FLASH,
// Page Program clearing bits, Page Write replacing them, and deep
// power-down ignoring everything but its release command.
TEST_F(GuestCard, SaveChipCommandsFollowGbatekForEachChip) {
  struct expected_values {
    const char *name;
    u32 values[11];
  };
  const expected_values cases[] = {
      {"eeprom_512", {0xF0, 0xFFFFFF, 0xF2, 0xF0, 0xF0, 0xF0, 0xFC, 0xF0, 0, 0, 0}},
      {"eeprom_8k", {0x00, 0xFFFFFF, 0x02, 0x00, 0x00, 0x00, 0x8C, 0x00, 0, 0, 0}},
      {"eeprom_64k", {0x00, 0xFFFFFF, 0x02, 0x00, 0x00, 0x00, 0x8C, 0x00, 0, 0, 0}},
      // FLASH has no WRSR: the latch set by WREN stays.
      {"flash_512k", {0x00, 0x204013, 0x02, 0x00, 0x00, 0x00, 0x02, 0x02, 0x30, 0x0F, 0x00}},
  };
  u32 block = KELVASH_RESULT_ARM9_ADDRESS;
  for (const expected_values &chip : cases) {
    SCOPED_TRACE(chip.name);
    std::string name = std::string("save_protocol_") + chip.name;
    unlink((std::string(nds_system.user_root_path) + "/backup/" + name + ".dsv").c_str());
    testing::internal::CaptureStdout();
    run_program(build_directory + "/guest/" + name + ".nds", block);
    gamecard_close(&nds_system.gamecard);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result_word(block, 1), (u32)KELVASH_RESULT_PASS)
        << "checks failed: " << result_word(block, 5) << ", first " << result_word(block, 6);
    ASSERT_EQ(result_word(block, 7), 11u);
    for (u32 i = 0; i < 11; i++)
      EXPECT_EQ(result_word(block, 8 + i), chip.values[i]) << "value " << i;
  }
}

}  // namespace
