// The slot-2 cartridge: ROM padding, save-type markers (printed bounded),
// SRAM with its ".sav" written 60 frames after the last write, the FLASH
// command machine with IDs, banks, erases and single-byte writes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <string>

#include "storage_fixtures.h"
#include "system.h"

namespace {

// Drives the cartridge code through real files: write_rom puts a ROM in the scratch directory's
// slot2 folder and returns the path its save would have, and load runs gamecard_load_gba on it and
// hands back the printed text. The tests then call gba_backup_store, gba_backup_load and
// gba_backup_auto_save_step on the same gba pointer and compare memory, mode fields and the save
// file. Each step call counts as one frame, so delays are written as loops. SetUp must set the
// user root and make slot2 before a ROM is written.
struct slot2 : ::testing::Test {
  static gamecard_struct card;
  scratch_directory directory;
  gba_gamepak_struct *gba = &card.gba_gamepak;

  void SetUp() override {
    // This drops pointers without freeing anything, so it relies on the last test's TearDown
    // having unloaded the shared card.
    memset(&card, 0, sizeof(card));
    card.system = &nds_system;
    snprintf(nds_system.user_root_path, sizeof(nds_system.user_root_path), "%s",
             directory.path().c_str());
    mkdir(directory.file("slot2").c_str(), 0755);
  }
  void TearDown() override { gba_unload(gba); }

  std::string write_rom(const std::string &name, u32 size, const char *marker, u32 offset) {
    byte_vector rom(size);
    // The byte follows from the address alone, which lets a test check any place: 0x3FFFFF gives
    // 0xFF * 7 = 0x6F9, kept as 0xF9.
    for (u32 i = 0; i < size; i++) rom[i] = (u8)(i * 7);
    if (marker) {
      // Markers end in a zero byte, except one that ends the ROM.
      memcpy(rom.data() + offset, marker, strlen(marker));
      if (offset + strlen(marker) < size) rom[offset + strlen(marker)] = 0;
    }
    write_file_bytes(directory.file("slot2/" + name + ".gba"), rom);
    return directory.file("slot2/" + name + ".sav");
  }

  std::string load(const std::string &name) {
    stdout_capture capture;
    EXPECT_EQ(gamecard_load_gba(&card, name.c_str()), 0);
    return capture.finish();
  }

  // The command byte goes to 0x5555 here, so a sector erase, whose last write carries the sector's
  // address, has to be spelled out by hand.
  void flash_command(u8 command) {
    gba_backup_store(gba, 0x5555, 0xAA);
    gba_backup_store(gba, 0x2AAA, 0x55);
    gba_backup_store(gba, 0x5555, command);
  }
};

gamecard_struct slot2::card;

TEST_F(slot2, SmallRomIsPaddedAndFlash1MAnswersWithBanks) {
  write_rom("game", 0x400000, "FLASH1M_V103", 0x100000);
  std::string output = load("game");
  EXPECT_NE(output.find("Loading GBA ROM game in slot 2: 4194304 bytes\n"), std::string::npos);
  EXPECT_NE(output.find(" Padding GBA ROM to 8388608 bytes.\n"), std::string::npos);
  EXPECT_NE(output.find(" Detected GBA FLASH backup type: FLASH1M_V103\n"), std::string::npos)
      << output;
  EXPECT_NE(output.find(" Allocated 131072 bytes of GBA backup.\n"), std::string::npos);
  EXPECT_EQ(gba->rom_size, 0x800000u);
  EXPECT_EQ(gba->rom_data[0x3FFFFF], (u8)(0x3FFFFF * 7));
  for (u32 i = 0x400000; i < 0x800000; i += 0x1001) ASSERT_EQ(gba->rom_data[i], 0xFF);
  EXPECT_EQ(gba->backup_size, 0x20000u);
  EXPECT_EQ(gba->loaded, 1);

  flash_command(0x90);
  EXPECT_EQ(gba_backup_load(gba, 0), 0xC2);
  EXPECT_EQ(gba_backup_load(gba, 1), 0x09);
  // A lone 0xF0 ends ID mode; the backup's own bytes can be read again afterwards.
  gba_backup_store(gba, 0, 0xF0);
  flash_command(0xB0);
  gba_backup_store(gba, 0, 1);
  // The bank is kept as a byte offset, so address 0x10 in bank 1 becomes 0x10000 + 0x10 = 0x10010.
  EXPECT_EQ(gba->flash_bank, 0x10000u);
  flash_command(0xA0);
  gba_backup_store(gba, 0x10, 0x5A);
  EXPECT_EQ(gba->backup[0x10010], 0x5A);
  EXPECT_EQ(gba_backup_load(gba, 0x10), 0x5A);
  // The next byte needs a new unlock sequence.
  gba_backup_store(gba, 0x11, 0x33);
  EXPECT_EQ(gba->backup[0x10011], 0xFF);
  EXPECT_EQ(gba->write_frame_counter, 60u);
}

TEST_F(slot2, Flash512AnswersPanasonicAndHasNoBanks) {
  write_rom("small", 0x800000, "FLASH512_V131", 0x2000);
  EXPECT_NE(load("small").find(" Detected GBA FLASH backup type: FLASH512_V131\n"),
            std::string::npos);
  EXPECT_EQ(gba->backup_size, 0x10000u);
  flash_command(0x90);
  EXPECT_EQ(gba_backup_load(gba, 0), 0x32);
  EXPECT_EQ(gba_backup_load(gba, 1), 0x1B);
  EXPECT_EQ(gba_backup_load(gba, 2), 0xFF);
  gba_backup_store(gba, 0, 0xF0);
  flash_command(0xB0);
  // With 64 KB there is nothing to switch: the command leaves the machine idle, so the 1 stored
  // next is not taken as a bank number.
  EXPECT_EQ(gba->flash_mode, GBA_BACKUP_FLASH_MODE_IDLE);
  gba_backup_store(gba, 0, 1);
  EXPECT_EQ(gba->flash_bank, 0u);
}

TEST_F(slot2, SectorAndChipErase) {
  write_rom("erase", 0x800000, "FLASH_V126", 0x40);
  load("erase");
  // Erased flash reads 0xFF, so the memory is zeroed first to make the erased range show.
  memset(gba->backup, 0x00, gba->backup_size);
  flash_command(0x80);
  gba_backup_store(gba, 0x5555, 0xAA);
  gba_backup_store(gba, 0x2AAA, 0x55);
  // Only the sector part of the address counts: 0x3123 lies in the 4 KB from 0x3000 to 0x3FFF.
  gba_backup_store(gba, 0x3123, 0x30);
  for (u32 i = 0; i < 0x10000; i++)
    ASSERT_EQ(gba->backup[i], (i >= 0x3000 && i < 0x4000) ? 0xFF : 0x00) << i;
  flash_command(0x80);
  flash_command(0x10);
  for (u32 i = 0; i < 0x10000; i++) ASSERT_EQ(gba->backup[i], 0xFF) << i;
}

TEST_F(slot2, SramIsSavedSixtyFramesAfterTheLastWrite) {
  std::string sav = write_rom("sram", 0x800000, "SRAM_V113", 0x1234 * 4);
  EXPECT_NE(load("sram").find(" Detected GBA SRAM backup type: SRAM_V113"), std::string::npos);
  EXPECT_EQ(gba->backup_size, 0x8000u);
  gba_backup_store(gba, 0x8005, 0x42);  // the window mirrors the 32 KB
  EXPECT_EQ(gba_backup_load(gba, 0x0005), 0x42);
  for (u32 i = 0; i < 30; i++) gba_backup_auto_save_step(gba);
  // The second write starts the count again at 60; without that, the save would come at the 30th
  // step of the next loop.
  gba_backup_store(gba, 0x0006, 0x43);
  for (u32 i = 0; i < 59; i++) gba_backup_auto_save_step(gba);
  EXPECT_FALSE(file_exists(sav));
  stdout_capture capture;
  gba_backup_auto_save_step(gba);
  EXPECT_EQ(capture.finish(), "Saving GBA backup file.\n");
  byte_vector saved = read_file_bytes(sav);
  ASSERT_EQ(saved.size(), 0x8000u);
  EXPECT_EQ(saved[5], 0x42);
  EXPECT_EQ(saved[6], 0x43);
  EXPECT_EQ(saved[7], 0xFF);

  // A 64 KB file for the 32 KB SRAM loads its first half.
  byte_vector big(0x10000, 0x77);
  // Unlike the 0x77 at the start of the second half, this shows which half was loaded.
  big[0] = 0x01;
  write_file_bytes(sav, big);
  std::string output = load("sram");
  EXPECT_NE(output.find(" GBA backup is 32768 bytes, but file is 65536 bytes. Partially loading file.\n"),
            std::string::npos);
  EXPECT_EQ(gba_backup_load(gba, 0), 0x01);
  EXPECT_EQ(gba_backup_load(gba, 0x7FFF), 0x77);
}

TEST_F(slot2, FailedSaveKeepsTheOldFileAndIsRetried) {
  std::string sav = write_rom("keep", 0x800000, "SRAM_V110", 0x40);
  byte_vector old(0x8000, 0x99);
  write_file_bytes(sav, old);
  load("keep");
  gba_backup_store(gba, 0, 0x01);
  // A directory in the temporary file's place makes the write fail.
  mkdir((sav + ".tmp").c_str(), 0755);
  stdout_capture capture;
  for (u32 i = 0; i < 60; i++) gba_backup_auto_save_step(gba);
  std::string output = capture.finish();
  rmdir((sav + ".tmp").c_str());
  EXPECT_NE(output.find("ERROR: Couldn't save GBA backup " + sav + "\n"), std::string::npos)
      << output;
  EXPECT_EQ(read_file_bytes(sav), old);
  // A failed save sets the full delay again, so the retry comes 60 frames later without a new
  // write.
  EXPECT_EQ(gba->write_frame_counter, 60u);
  for (u32 i = 0; i < 60; i++) gba_backup_auto_save_step(gba);
  EXPECT_EQ(read_file_bytes(sav)[0], 0x01);
}

TEST_F(slot2, ReloadWritesThePendingSaveFirst) {
  std::string sav = write_rom("restart", 0x800000, "SRAM_V110", 0x40);
  load("restart");
  gba_backup_store(gba, 3, 0x5C);
  // Ten of 60 frames leave the save pending, so only the reload can write it.
  for (u32 i = 0; i < 10; i++) gba_backup_auto_save_step(gba);
  std::string output = load("restart");
  EXPECT_NE(output.find("Saving GBA backup file."), std::string::npos);
  // Writing has to come before the file is read, or this byte would be lost.
  EXPECT_EQ(gba_backup_load(gba, 3), 0x5C);
  EXPECT_EQ(read_file_bytes(sav)[3], 0x5C);
}

TEST_F(slot2, EepromCartridgeHasNoSaveMemory) {
  write_rom("eeprom", 0x800000, "EEPROM_V124", 0x80);
  EXPECT_NE(load("eeprom").find(" Detected GBA EEPROM backup type: EEPROM_V124 (unsupported)\n"),
            std::string::npos);
  EXPECT_EQ(gba->backup_type, GBA_BACKUP_TYPE_EEPROM);
  EXPECT_EQ(gba->backup, nullptr);
  // With no backup memory the store is dropped and starts no save countdown.
  gba_backup_store(gba, 0, 0x12);
  EXPECT_EQ(gba_backup_load(gba, 0), 0xFF);
  EXPECT_EQ(gba->write_frame_counter, 0u);
}

TEST_F(slot2, MarkerAtTheVeryEndIsPrintedWithoutRunningOn) {
  // The ROM ends right after the marker: nothing past it may be printed.
  write_rom("edge", 0x800000, "FLASH1M_", 0x800000 - 8);
  std::string output = load("edge");
  EXPECT_NE(output.find(" Detected GBA FLASH backup type: FLASH1M_\n"), std::string::npos)
      << output;
  EXPECT_EQ(gba->backup_size, 0x20000u);
}

TEST_F(slot2, NoMarkerNoSaveAndMissingFileUnloads) {
  write_rom("plain", 0x800000, nullptr, 0);
  load("plain");
  EXPECT_EQ(gba->backup_type, GBA_BACKUP_TYPE_NONE);
  EXPECT_EQ(gba_backup_load(gba, 0), 0xFF);
  // The failed load still drops the ROM loaded before it; TearDown then unloads a card that is
  // already empty.
  EXPECT_EQ(gamecard_load_gba(&card, "absent"), -1);
  EXPECT_EQ(gba->loaded, 0);
  EXPECT_EQ(gba->rom_data, nullptr);
}

}  // namespace
