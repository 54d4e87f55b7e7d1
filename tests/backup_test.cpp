// Save chip protocol per chip type, and the ".dsv" file: delayed page-wise
// rewrite, odd-sized files kept aside, failed writes kept pending.
#include <gtest/gtest.h>
#include <algorithm>
#include <sys/stat.h>

#include "backup.h"
#include "storage_fixtures.h"

namespace {

// One chip-select period: out[i] is the byte the chip returns while in[i] is sent, so both lists
// must have the same length. Replies to the command and address bytes are listed too; data starts
// after them.
struct transaction {
  std::vector<u8> in;
  std::vector<u8> out;
};

struct protocol_case {
  const char *name;
  backup_type_enum type;
  // Chip size in bytes. Together with the type it decides how many address bytes the transactions
  // must send: an EEPROM of 0x200 bytes takes one, 0x2000 two, 0x20000 three.
  u32 size;
  std::vector<transaction> transactions;
};

// Fills a buffer so that a byte tells its address: 0x12345 gives 0x45 ^ 0x23 ^ 0x5C = 0x3A. The
// value depends only on the low 16 bits of the index, so it repeats every 64 KB, and a shorter
// pattern equals the start of a longer one. Later cases compare against a longer image on that
// ground.
byte_vector pattern(u32 size) {
  byte_vector data(size);
  for (u32 i = 0; i < size; i++) data[i] = (u8)(i ^ (i >> 8) ^ 0x5C);
  return data;
}

// Expected data follows from pattern() plus the writes made before. Programming 0x0F over 0x4C at
// 0x1000 gives 0x4C & 0x0F = 0x0C, while a page write replaces the byte. Writing B1 B2 from 0x10FF
// puts B2 at 0x1000, and 0x1100 keeps its 0x4D. On the 0.5 KB EEPROM the upper status bits read as
// 0xF0; the latch makes that 0xF2, and writing 0xFF leaves 0xFC because the latch is cleared. On
// the 8 KB chip 0xF1 & 0x8C leaves 0x80. In deep power-down the chip echoes what it is sent.
const std::vector<protocol_case> protocol_cases = {
  // Status registers as GBATEK gives them: FLASH has only WIP and WEL.
  {"status after write enable and disable", BACKUP_TYPE_FLASH, 0x80000,
   {{{0x05, 0}, {0x00, 0x00}}, {{0x06}, {0x00}}, {{0x05, 0, 0}, {0x00, 0x02, 0x02}},
    {{0x04}, {0x00}}, {{0x05, 0}, {0x00, 0x00}}}},
  {"0.5 KB EEPROM reads its unused status bits as ones", BACKUP_TYPE_EEPROM, 0x200,
   {{{0x05, 0}, {0x00, 0xF0}}, {{0x06}, {0x00}}, {{0x05, 0}, {0x00, 0xF2}},
    {{0x01, 0xFF}, {0x00, 0xFF}}, {{0x05, 0}, {0x00, 0xFC}}}},
  // Manufacturer, type, capacity (kept lowest byte first: 13 40 20).
  {"JEDEC ID cycles through three bytes", BACKUP_TYPE_FLASH, 0x80000,
   {{{0x9F, 0, 0, 0, 0, 0}, {0x00, 0x20, 0x40, 0x13, 0x20, 0x40}}}},
  {"EEPROMs answer the JEDEC ID command with FF bytes", BACKUP_TYPE_EEPROM, 0x2000,
   {{{0x9F, 0, 0, 0}, {0x00, 0xFF, 0xFF, 0xFF}}}},
  {"flash read takes three address bytes", BACKUP_TYPE_FLASH, 0x80000,
   {{{0x03, 0x01, 0x23, 0x45, 0, 0}, {0x00, 0x01, 0x23, 0x45, 0x3A, 0x39}}}},
  {"flash fast read skips a dummy byte", BACKUP_TYPE_FLASH, 0x80000,
   {{{0x0B, 0x00, 0x02, 0x00, 0x77, 0}, {0x00, 0x00, 0x02, 0x00, 0x77, 0x5E}}}},
  {"flash page write then read back", BACKUP_TYPE_FLASH, 0x80000,
   {{{0x06}, {0x00}},
    {{0x0A, 0x07, 0x00, 0x10, 0xA1, 0xA2}, {0x00, 0x07, 0x00, 0x10, 0xA1, 0xA2}},
    {{0x03, 0x07, 0x00, 0x10, 0, 0}, {0x00, 0x07, 0x00, 0x10, 0xA1, 0xA2}},
    {{0x05, 0}, {0x00, 0x00}}}},
  {"flash page program only clears bits", BACKUP_TYPE_FLASH, 0x80000,
   {{{0x06}, {0x00}}, {{0x02, 0x00, 0x10, 0x00, 0x0F}, {0x00, 0x00, 0x10, 0x00, 0x0F}},
    {{0x03, 0x00, 0x10, 0x00, 0}, {0x00, 0x00, 0x10, 0x00, 0x0C}}}},
  {"flash writes without write enable change nothing", BACKUP_TYPE_FLASH, 0x80000,
   {{{0x0A, 0x00, 0x10, 0x00, 0x0F}, {0x00, 0x00, 0x10, 0x00, 0x0F}},
    {{0xDB, 0x00, 0x10, 0x00}, {0x00, 0x00, 0x10, 0x00}},
    {{0x03, 0x00, 0x10, 0x00, 0}, {0x00, 0x00, 0x10, 0x00, 0x4C}}}},
  {"flash page write wraps inside its page", BACKUP_TYPE_FLASH, 0x80000,
   {{{0x06}, {0x00}}, {{0x0A, 0x00, 0x10, 0xFF, 0xB1, 0xB2}, {0x00, 0x00, 0x10, 0xFF, 0xB1, 0xB2}},
    {{0x03, 0x00, 0x10, 0x00, 0, 0}, {0x00, 0x00, 0x10, 0x00, 0xB2, 0x4D}},
    {{0x03, 0x00, 0x11, 0x00, 0}, {0x00, 0x00, 0x11, 0x00, 0x4D}}}},
  {"flash page erase clears 256 bytes", BACKUP_TYPE_FLASH, 0x80000,
   {{{0x06}, {0x00}}, {{0xDB, 0x00, 0x03, 0x42}, {0x00, 0x00, 0x03, 0x42}},
    {{0x03, 0x00, 0x03, 0xFF, 0}, {0x00, 0x00, 0x03, 0xFF, 0xFF}},
    {{0x03, 0x00, 0x04, 0x00, 0}, {0x00, 0x00, 0x04, 0x00, 0x58}}}},
  {"code AA command", BACKUP_TYPE_FLASH, 0x80000, {{{0x08, 0}, {0x00, 0xAA}}}},
  {"flash deep power-down ignores all but its release", BACKUP_TYPE_FLASH, 0x80000,
   {{{0xB9, 0x03, 0x12}, {0x00, 0x03, 0x12}}, {{0x06}, {0x06}},
    {{0x03, 0x00, 0x00, 0x01, 0}, {0x03, 0x00, 0x00, 0x01, 0x00}},
    {{0xAB, 0}, {0xAB, 0}}, {{0x05, 0}, {0x00, 0x00}},
    {{0x03, 0x00, 0x00, 0x01, 0}, {0x00, 0x00, 0x00, 0x01, 0x5D}}}},
  {"512-byte EEPROM takes one address byte", BACKUP_TYPE_EEPROM, 0x200,
   {{{0x06}, {0x00}}, {{0x02, 0x10, 0x99}, {0x00, 0x10, 0x99}},
    {{0x03, 0x10, 0}, {0x00, 0x10, 0x99}}}},
  {"512-byte EEPROM reaches its upper half", BACKUP_TYPE_EEPROM, 0x200,
   {{{0x06}, {0x00}}, {{0x0A, 0x10, 0x66}, {0x00, 0x10, 0x66}},
    {{0x0B, 0x10, 0}, {0x00, 0x10, 0x66}}, {{0x03, 0x10, 0}, {0x00, 0x10, 0x4C}}}},
  {"8 KB EEPROM takes two address bytes", BACKUP_TYPE_EEPROM, 0x2000,
   {{{0x06}, {0x00}}, {{0x02, 0x12, 0x34, 0xAB}, {0x00, 0x12, 0x34, 0xAB}},
    {{0x03, 0x12, 0x34, 0}, {0x00, 0x12, 0x34, 0xAB}}}},
  {"EEPROM write without write enable changes nothing", BACKUP_TYPE_EEPROM, 0x2000,
   {{{0x02, 0x12, 0x34, 0xAB}, {0x00, 0x12, 0x34, 0xAB}},
    {{0x03, 0x12, 0x34, 0}, {0x00, 0x12, 0x34, 0x7A}}}},
  {"8 KB EEPROM write wraps inside its 32-byte page", BACKUP_TYPE_EEPROM, 0x2000,
   {{{0x06}, {0x00}}, {{0x02, 0x00, 0x1E, 0xA1, 0xA2, 0xA3}, {0x00, 0x00, 0x1E, 0xA1, 0xA2, 0xA3}},
    {{0x03, 0x00, 0x1E, 0, 0, 0}, {0x00, 0x00, 0x1E, 0xA1, 0xA2, 0x7C}},
    {{0x03, 0x00, 0x00, 0}, {0x00, 0x00, 0x00, 0xA3}}}},
  {"128 KB EEPROM takes three address bytes", BACKUP_TYPE_EEPROM, 0x20000,
   {{{0x06}, {0x00}}, {{0x02, 0x01, 0xAB, 0xCD, 0x3C}, {0x00, 0x01, 0xAB, 0xCD, 0x3C}},
    {{0x03, 0x01, 0xAB, 0xCD, 0}, {0x00, 0x01, 0xAB, 0xCD, 0x3C}}}},
  // WRSR sets only the write-protect bits and SRWD, and clears the latch.
  {"EEPROM status write changes only its own bits", BACKUP_TYPE_EEPROM, 0x2000,
   {{{0x01, 0xF1}, {0x00, 0xF1}}, {{0x05, 0}, {0x00, 0x00}},
    {{0x06}, {0x00}}, {{0x01, 0xF1}, {0x00, 0xF1}}, {{0x05, 0}, {0x00, 0x80}}}},
  {"EEPROM read wraps at the chip's end", BACKUP_TYPE_EEPROM, 0x2000,
   {{{0x03, 0x1F, 0xFF, 0, 0}, {0x00, 0x1F, 0xFF, 0xBC, 0x5C}}}},
};

class backup_protocol : public ::testing::TestWithParam<protocol_case> {};

// Runs one table row on a freshly zeroed chip filled with pattern(). State such as the write
// enable latch carries over from one transaction to the next, so their order within a row matters.
TEST_P(backup_protocol, replies) {
  const protocol_case &test = GetParam();
  static backup_struct backup;
  // The struct is static and outlives a single case, so it is cleared to keep latches, status bits
  // or a half-finished command of the previous row out of this one.
  memset(&backup, 0, sizeof(backup));
  byte_vector data = pattern(test.size);
  // The null path means there is no save file behind the chip; the test works on the data buffer
  // alone.
  initialize_backup(&backup, test.type, data.data(), test.size, nullptr);
  // Stored in the reverse of the order sent: the JEDEC ID row expects jedec_id[2] = 0x20 first,
  // then 0x40, then 0x13, then 0x20 again.
  backup.jedec_id[0] = 0x13; backup.jedec_id[1] = 0x40; backup.jedec_id[2] = 0x20;

  for (const transaction &step : test.transactions) {
    // A row with lists of unequal length would make the loop read past the end of out, so the test
    // stops here instead.
    ASSERT_EQ(step.in.size(), step.out.size());
    // EXPECT_EQ evaluates backup_transfer once and carries on after a mismatch, so the chip still
    // receives the remaining bytes and the later replies stay meaningful.
    for (size_t i = 0; i < step.in.size(); i++)
      EXPECT_EQ(backup_transfer(&backup, step.in[i]), step.out[i]) << "byte " << i;
    // Releasing chip select ends the command; without it the first byte of the next transaction
    // would be taken as more data of this one.
    backup_deselect(&backup);
  }
}

INSTANTIATE_TEST_SUITE_P(chips, backup_protocol, ::testing::ValuesIn(protocol_cases),
                         [](const auto &info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so "code AA command" becomes "code_AA_command". Row
                           // names must still differ after this replacement, as duplicate test
                           // names are rejected.
                           std::string name = info.param.name;
                           // The cast matters because isalnum is undefined for negative values
                           // other than EOF, which a plain char can hold.
                           for (char &c : name) if (!isalnum((unsigned char)c)) c = '_';
                           return name;
                         });

// Uses a position far beyond an 8 KB chip to check that address and dirty bit are both wrapped to
// the chip's size, since a stray bit would mark a page that does not exist.
TEST(backup_protocol_extra, every_dirty_bit_stays_inside_the_chip) {
  static backup_struct backup;
  memset(&backup, 0, sizeof(backup));
  byte_vector data(0x2000, 0);
  initialize_backup(&backup, BACKUP_TYPE_NAND, data.data(), 0x2000, nullptr);
  // Masked with 0x1FFF this becomes 0x1FFC, the last four bytes of the chip. With 512 bytes per
  // dirty bit, 0x1FFC / 0x200 gives page 15, hence the bit expected below.
  backup_nand_set_position(&backup, 0xFFFFFFFC);
  backup_nand_write(&backup, 0x11223344);
  EXPECT_EQ(backup.dirty_page_bitmap[0], 1u << 15);
  for (u32 i = 1; i < BACKUP_BITMAP_WORDS; i++) ASSERT_EQ(backup.dirty_page_bitmap[i], 0u);
  backup_nand_set_position(&backup, 0x1FFC);
  EXPECT_EQ(backup_nand_read(&backup), 0x11223344u);
  // Reading four bytes moves the address from 0x1FFC to 0x2000, which wraps to 0.
  EXPECT_EQ(backup.access_address, 0u);
}

// A size must be a power of two, since the chip wraps addresses with size - 1, and no larger than
// 0x2000000 among the sizes tried. 0x3000 fails the first rule, 0x4000000 the second, 0x80000001
// both. A refused size changes the type as well: the EEPROM asked for becomes a 512 KB FLASH.
TEST(backup_chip_choice, database_sizes_the_chip_cannot_hold_fall_back) {
  struct { u32 size; bool valid; } cases[] = {
    {0, false}, {0x200, true}, {0x2000, true}, {0x3000, false},
    {0x2000000, true}, {0x4000000, false}, {0x80000001, false}};
  for (auto &test : cases) {
    // The ID starts as zeros, so the 0x13 checked below can only have come from the fallback.
    backup_chip_choice_struct choice = {BACKUP_TYPE_EEPROM, test.size, {0, 0, 0, 0}};
    stdout_capture capture;
    EXPECT_EQ(backup_check_chip_choice(&choice), test.valid ? 0 : -1) << test.size;
    std::string out = capture.finish();
    if (test.valid) {
      EXPECT_EQ(choice.size, test.size);
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(choice.type, BACKUP_TYPE_FLASH);
      EXPECT_EQ(choice.size, 0x80000u);
      EXPECT_EQ(choice.jedec_id[0], 0x13);
      EXPECT_NE(out.find("Using 512KB flash"), std::string::npos);
    }
  }
}

// ---- save files ----

const u32 chip_size = 0x80000;

// Builds the footer expected for a chip of the given size. Only the mask and the address width are
// set, and the size must be a power of two for size - 1 to be a valid mask: 0x80000 gives 0x7FFFF.
byte_vector footer_for(u32 size, u8 address_bytes) {
  static backup_struct backup;
  backup.address_mask = size - 1;
  backup.address_bytes = address_bytes;
  byte_vector footer(BACKUP_FOOTER_SIZE);
  backup_build_footer(&backup, footer.data());
  return footer;
}

// The file layout is the raw image followed directly by the footer. The default of three address
// bytes suits the FLASH chip of these tests; the 8 KB images pass 2.
byte_vector dsv_file(const byte_vector &image, u8 address_bytes = 3) {
  byte_vector file = image;
  byte_vector footer = footer_for(image.size(), address_bytes);
  file.insert(file.end(), footer.begin(), footer.end());
  return file;
}

// GoogleTest makes a new fixture object for each test, and so a new directory and chip buffer, but
// the static backup is shared. It keeps pointing at the buffer of the last load(), so a test must
// call load() before it writes or saves.
struct save_file_fixture : ::testing::Test {
  scratch_directory directory;
  // Built from directory, so it has to be declared after it: members are initialized in
  // declaration order.
  std::string path = directory.file("game.dsv");
  byte_vector chip = byte_vector(chip_size);
  static backup_struct backup;

  // Acts like starting the emulator again: dirty pages and counters are dropped and the chip is
  // filled from whatever is at path now. A test that changes path must do so before this call.
  void load() {
    memset(&backup, 0, sizeof(backup));
    initialize_backup(&backup, BACKUP_TYPE_FLASH, chip.data(), chip_size, path.c_str());
  }
  // Goes straight to the FLASH store below the command protocol, so no write enable is needed. The
  // page is still marked dirty, which is what the save tests depend on.
  void write_byte(u32 address, u8 value) { flash_write_byte(&backup, address, value); }
};
backup_struct save_file_fixture::backup;

TEST_F(save_file_fixture, footer_layout) {
  byte_vector footer = footer_for(0x80000, 3);
  EXPECT_EQ(std::string(footer.begin(), footer.begin() + 82),
            "|<--Snip above here to create a raw sav by excluding this DeSmuME savedata footer:");
  // The size follows the 82 bytes of text, lowest byte first: 0x80000 is 00 00 08 00, so its only
  // nonzero byte is the third.
  EXPECT_EQ(footer[82 + 2], 0x08);
  EXPECT_EQ(footer[94], 3);
  EXPECT_EQ(std::string(footer.end() - 16, footer.end()), "|-DESMUME SAVE-|");
}

// The file already has the right size, so a save may touch just the dirty page. Address 0x1234
// lies in the 512-byte page 9, which covers 0x1200 to 0x13FF; a changed byte outside it means too
// much was rewritten.
TEST_F(save_file_fixture, one_write_rewrites_only_its_page_after_sixty_frames) {
  byte_vector original = dsv_file(pattern(chip_size));
  ASSERT_TRUE(write_file_bytes(path, original));
  load();
  // Zero means the file needs no change of length; otherwise the field holds the length the file
  // is to get.
  EXPECT_EQ(backup.fix_file_size, 0u);
  write_byte(0x1234, 0xE7);

  // One step stands for one frame. After 59 steps the file must still be untouched; the step after
  // the first capture is the sixtieth and does the write.
  for (int frame = 0; frame < 59; frame++) backup_auto_save_step(&backup);
  EXPECT_EQ(read_file_bytes(path), original);

  stdout_capture capture;
  backup_auto_save_step(&backup);
  std::string out = capture.finish();
  EXPECT_NE(out.find("Saving backup data file."), std::string::npos);

  byte_vector saved = read_file_bytes(path);
  // The loop indexes both vectors with one counter, so unequal sizes have to stop the test first.
  ASSERT_EQ(saved.size(), original.size());
  for (size_t i = 0; i < saved.size(); i++) {
    if (saved[i] != original[i]) {
      ASSERT_GE(i, 0x1200u);
      ASSERT_LE(i, 0x13FFu);
    }
  }
  EXPECT_EQ(saved[0x1234], 0xE7);
  EXPECT_FALSE(file_exists(path + ".bak"));
  EXPECT_FALSE(file_exists(path + ".tmp"));
  // A zero counter means no save is pending; a failed save would leave it at
  // BACKUP_AUTO_SAVE_FRAMES.
  EXPECT_EQ(backup.write_frame_counter, 0u);
}

TEST_F(save_file_fixture, missing_file_is_an_erased_chip_written_whole) {
  load();
  // The buffer was created with zeros, so 0xFF at both ends shows that load() filled it as an
  // erased chip.
  EXPECT_EQ(chip[0], 0xFF);
  EXPECT_EQ(chip[chip_size - 1], 0xFF);
  write_byte(0x40000, 0x12);
  ASSERT_EQ(backup_save(&backup), 0);
  byte_vector saved = read_file_bytes(path);
  ASSERT_EQ(saved.size(), chip_size + BACKUP_FOOTER_SIZE);
  EXPECT_EQ(saved[0x40000], 0x12);
  // Only the page at 0x40000 was written to, yet the far end must be in the file too: with no file
  // to patch, the first save has to store the whole chip and its footer.
  EXPECT_EQ(saved[0x7FFFF], 0xFF);
  EXPECT_EQ(byte_vector(saved.end() - 122, saved.end()), footer_for(chip_size, 3));
}

TEST_F(save_file_fixture, raw_image_gains_footer_without_a_kept_copy) {
  byte_vector raw = pattern(chip_size);
  ASSERT_TRUE(write_file_bytes(path, raw));
  load();
  // The target length is 0x80000 + 122 = 0x8007A. The image itself is complete, so only the footer
  // is added; nothing would be lost and no .bak is made.
  EXPECT_EQ(backup.fix_file_size, chip_size + 122);
  // No byte was written to the chip beforehand: the pending length change alone is enough for the
  // save to do its work.
  ASSERT_EQ(backup_save(&backup), 0);
  EXPECT_EQ(read_file_bytes(path), dsv_file(raw));
  EXPECT_FALSE(file_exists(path + ".bak"));
}

struct odd_size_case {
  const char *name;
  byte_vector file;
  u32 loaded;  // bytes of the chip that come from the file
};

// Loads files whose length does not match the 512 KB chip and checks three things in turn: the
// chip holds the part that fits with 0xFF after it, the first save keeps the old file as .bak, and
// the new file has the chip's size. A footer must not be loaded as data: in the 8 KB case
// chip[0x2000] has to be 0xFF, not the footer's first character.
TEST_F(save_file_fixture, odd_sized_files_load_what_fits_and_keep_the_original) {
  byte_vector image = pattern(0x100000);
  std::vector<odd_size_case> cases = {
    {"truncated raw", byte_vector(image.begin(), image.begin() + 0x20000), 0x20000},
    {"smaller chip with footer",
     dsv_file(byte_vector(image.begin(), image.begin() + 0x2000), 2), 0x2000},
    {"larger chip with footer", dsv_file(image), chip_size},
    {"full size plus junk", [&] { byte_vector f = dsv_file(pattern(chip_size)); f.resize(f.size() + 100, 0x33); return f; }(),
     chip_size},
  };
  for (const odd_size_case &test : cases) {
    SCOPED_TRACE(test.name);
    // A .bak left by the previous case holds other bytes and would push this copy to the next
    // name, .bak2.
    remove((path + ".bak").c_str());
    ASSERT_TRUE(write_file_bytes(path, test.file));
    stdout_capture capture;
    load();
    std::string out = capture.finish();
    EXPECT_NE(out.find("will be kept as"), std::string::npos) << out;
    for (u32 i = 0; i < chip_size; i += 0x100)
      ASSERT_EQ(chip[i], i < test.loaded ? image[i] : 0xFF) << i;

    write_byte(0x10, 0x42);
    stdout_capture save_capture;
    ASSERT_EQ(backup_save(&backup), 0);
    out = save_capture.finish();
    EXPECT_NE(out.find("Kept the original save file"), std::string::npos) << out;
    EXPECT_EQ(read_file_bytes(path + ".bak"), test.file);

    byte_vector saved = read_file_bytes(path);
    ASSERT_EQ(saved.size(), chip_size + BACKUP_FOOTER_SIZE);
    // The save is compared with the chip in memory, which already holds the byte just written; the
    // separate check of 0x10 shows that the write reached it.
    byte_vector expected_chip = chip;
    EXPECT_EQ(byte_vector(saved.begin(), saved.begin() + chip_size), expected_chip);
    EXPECT_EQ(saved[0x10], 0x42);
    EXPECT_EQ(byte_vector(saved.end() - 122, saved.end()), footer_for(chip_size, 3));

    // Later saves leave the kept copy alone.
    write_byte(0x20, 0x43);
    ASSERT_EQ(backup_save(&backup), 0);
    EXPECT_EQ(read_file_bytes(path + ".bak"), test.file);
  }
}

// A save file of another size is rewritten at the chip's size only once a
// whole copy of it is on disk: as ".bak", or under the first free numbered
// name when older copies hold other saves (they stay as they are). With
// every name taken the file is left alone.
struct kept_copy_case {
  const char *name;
  byte_vector file;
  u32 loaded;                         // bytes of the chip that come from the file
  std::vector<const char *> older;    // copies already beside the file
  bool older_is_the_file;             // the first of them holds the file's bytes
  // Null when no name is free. The save must then fail, leave the file as it was and stay pending.
  const char *kept_as;                // where the file must be found afterwards
};

TEST_F(save_file_fixture, a_file_of_another_size_is_replaced_only_with_a_whole_copy_on_disk) {
  byte_vector image = pattern(0x100000);
  // 700704 bytes match no chip size; the 176416 beyond 0x80000 do not fit and would be lost
  // without the copy.
  byte_vector larger(image.begin(), image.begin() + 700704);
  byte_vector junk = dsv_file(pattern(chip_size));
  junk.resize(junk.size() + 100, 0x33);
  std::vector<const char *> every_name;
  // The cases hold plain pointers into these strings, so the vector must stay alive and unchanged
  // while they are in use. Being static, it is cleared first in case the test is repeated.
  static std::vector<std::string> names;
  names.clear();
  for (int i = 1; i <= BACKUP_ORIGINAL_COPIES; i++)
    names.push_back(i == 1 ? ".bak" : ".bak" + std::to_string(i));
  // Pointers are taken only after the last push_back, because growing the vector moves the strings
  // and would leave earlier pointers dangling.
  for (const std::string &name : names) every_name.push_back(name.c_str());
  // The first free name wins, gaps included: with .bak and .bak3 taken the copy goes to .bak2. A
  // .bak that already equals the file counts as the copy. The length 0x20001 checks that a single
  // byte past a round size is still loaded.
  const kept_copy_case cases[] = {
    {"larger file, no older copy", larger, chip_size, {}, false, ".bak"},
    {"larger file, older .bak", larger, chip_size, {".bak"}, false, ".bak2"},
    {"truncated raw, .bak and .bak2", byte_vector(image.begin(), image.begin() + 0x20001),
     0x20001, {".bak", ".bak2"}, false, ".bak3"},
    {"full size plus junk, .bak and .bak3", junk, chip_size, {".bak", ".bak3"}, false, ".bak2"},
    {"smaller chip with footer, .bak already the same",
     dsv_file(byte_vector(image.begin(), image.begin() + 0x2000), 2), 0x2000, {".bak"}, true,
     ".bak"},
    {"larger file, every name taken", larger, chip_size, every_name, false, nullptr},
  };
  for (const kept_copy_case &test : cases) {
    SCOPED_TRACE(test.name);
    // Clears the names used by the previous case, since leftovers would change which name is free.
    for (const std::string &name : names) remove((path + name).c_str());
    ASSERT_TRUE(write_file_bytes(path, test.file));
    std::vector<byte_vector> older;
    for (size_t i = 0; i < test.older.size(); i++) {
      // Older copies are 1000, 1001 and so on bytes long, so they differ from each other and from
      // the files under test, and cannot be taken for the wanted copy.
      byte_vector copy = (i == 0 && test.older_is_the_file) ? test.file : pattern(1000 + (u32)i);
      ASSERT_TRUE(write_file_bytes(path + test.older[i], copy));
      older.push_back(copy);
    }
    stdout_capture capture;
    load();
    std::string out = capture.finish();
    if (test.kept_as) {
      // The name is searched with the full stop that ends the sentence; without it ".bak" would
      // also match inside ".bak2". The message appears at load, before anything is replaced.
      EXPECT_NE(out.find(path + test.kept_as + "."), std::string::npos) << out;
    }
    write_byte(0x10, 0x42);
    stdout_capture save_capture;
    s32 result = backup_save(&backup);
    out = save_capture.finish();

    for (size_t i = 0; i < test.older.size(); i++)
      ASSERT_EQ(read_file_bytes(path + test.older[i]), older[i]) << test.older[i];
    EXPECT_FALSE(file_exists(path + ".tmp"));
    if (test.kept_as == nullptr) {
      EXPECT_EQ(result, -1);
      EXPECT_NE(out.find("move some of them away"), std::string::npos) << out;
      EXPECT_EQ(read_file_bytes(path), test.file);
      // The counter stays at its limit instead of returning to 0, so the change to 0x10 is not
      // forgotten and a later save can try again.
      EXPECT_EQ(backup.write_frame_counter, (u32)BACKUP_AUTO_SAVE_FRAMES) << "still pending";
      continue;
    }
    ASSERT_EQ(result, 0) << out;
    EXPECT_EQ(read_file_bytes(path + test.kept_as), test.file);
    // Built from the image rather than from the chip buffer, so an error in loading cannot hide:
    // erased bytes first, then the part that came from the file, then the one write.
    byte_vector expected(chip_size, 0xFF);
    std::copy(image.begin(), image.begin() + test.loaded, expected.begin());
    expected[0x10] = 0x42;
    EXPECT_EQ(read_file_bytes(path), dsv_file(expected));
    // No more copies than the one asked for.
    size_t copies = 0;
    for (const std::string &name : names) copies += file_exists(path + name);
    // One new copy is expected, or none when the .bak already held the same bytes.
    EXPECT_EQ(copies, test.older.size() + (test.older_is_the_file ? 0 : 1));
  }
}

// The directory "later" does not exist yet, so loading finds no file and the save cannot open one.
// Once it is created, the same backup struct must save without a reload or another write, which
// works only if the failure kept its pending state.
TEST_F(save_file_fixture, failed_write_keeps_pages_pending) {
  path = directory.file("later/game.dsv");
  load();
  write_byte(0x300, 0x5A);
  stdout_capture capture;
  EXPECT_EQ(backup_save(&backup), -1);
  std::string out = capture.finish();
  EXPECT_NE(out.find("Failed to open"), std::string::npos) << out;
  // Address 0x300 is in page 1 (0x300 / 0x200), so its mask is 2; clearing it on failure would
  // lose the write.
  EXPECT_NE(backup.dirty_page_bitmap[0] & 2, 0u);
  EXPECT_EQ(backup.write_frame_counter, (u32)BACKUP_AUTO_SAVE_FRAMES) << "retried later";

  ASSERT_EQ(mkdir(directory.file("later").c_str(), 0755), 0);
  ASSERT_EQ(backup_save(&backup), 0);
  byte_vector saved = read_file_bytes(path);
  ASSERT_EQ(saved.size(), chip_size + BACKUP_FOOTER_SIZE);
  EXPECT_EQ(saved[0x300], 0x5A);
  EXPECT_EQ(saved[0x301], 0xFF);
}

}  // namespace

// ---- finding the chip of a game the database does not know ----

namespace {

// One command: the bytes sent, chip select released after the last.
void send(backup_struct *backup, const std::vector<u8> &bytes, std::vector<u8> *replies = nullptr) {
  // Replies are appended, not replaced, so a caller that reuses the vector clears it first. They
  // include the ones to the command and address bytes.
  for (u8 byte : bytes) {
    u8 reply = backup_transfer(backup, byte);
    if (replies) replies->push_back(reply);
  }
  backup_deselect(backup);
}

// Builds command, address with the highest byte first, then data rising by 3: (0x02, 0x1FE0, 2,
// 32, 0x77) gives 02 1F E0 77 7A 7D and so on. Address bits above the width are dropped, so 0x1F0
// with width 1 sends F0. Reads use it too; the data bytes then only clock the replies out.
std::vector<u8> page_write(u8 command, u32 address, u32 width, u32 length, u8 seed) {
  std::vector<u8> bytes = {command};
  for (u32 i = width; i > 0; i--) bytes.push_back((u8)(address >> (8 * (i - 1))));
  for (u32 i = 0; i < length; i++) bytes.push_back((u8)(seed + i * 3));
  return bytes;
}

struct detect_case {
  const char *name;
  u8 command;       // the page write
  u32 width;        // address bytes the game sends
  u32 page;         // bytes per write
  u32 top;          // address of the last page written
  bool erase_first; // a FLASH page erase before the writes
  backup_type_enum type;
  u32 size;
  u32 rdid;  // the JEDEC ID bytes in the order sent, once the size is found
};

}  // namespace

// The game reads (an erased chip answers 0xFF), then writes its first page
// and one at the top of its chip; the first save fixes the size.
TEST(backup_detect, first_write_shows_the_width_and_the_highest_address_the_size) {
  // The top page ends at the chip's last byte, such as 0x1FE0 + 31 = 0x1FFF for 8 KB. The 256 KB
  // FLASH differs: its writes stop at 0x1FF, and the smallest FLASH size is still expected.
  // Command 0x02 with three address bytes occurs for both chip types; the row that erases a page
  // first is the FLASH.
  const detect_case cases[] = {
      {"EEPROM 0.5 KB", 0x02, 1, 16, 0x1F0, false, BACKUP_TYPE_EEPROM, 0x200, 0xFFFFFF},
      {"EEPROM 8 KB", 0x02, 2, 32, 0x1FE0, false, BACKUP_TYPE_EEPROM, 0x2000, 0xFFFFFF},
      {"EEPROM 64 KB", 0x02, 2, 128, 0xFF80, false, BACKUP_TYPE_EEPROM, 0x10000, 0xFFFFFF},
      {"EEPROM 128 KB", 0x02, 3, 256, 0x1FF00, false, BACKUP_TYPE_EEPROM, 0x20000, 0xFFFFFF},
      {"FLASH 512 KB, page writes", 0x0A, 3, 256, 0x7FF00, false, BACKUP_TYPE_FLASH, 0x80000,
       0x204013},
      {"FLASH 256 KB, erase and program", 0x02, 3, 256, 0x100, true, BACKUP_TYPE_FLASH, 0x40000,
       0x204012},
      {"FLASH 1 MB, page writes", 0x0A, 3, 256, 0xFFF00, false, BACKUP_TYPE_FLASH, 0x100000,
       0x204014},
  };
  for (const detect_case &test : cases) {
    SCOPED_TRACE(test.name);
    static backup_struct backup;
    memset(&backup, 0, sizeof(backup));
    byte_vector data(BACKUP_DETECT_SIZE_LIMIT, 0xFF);
    // The type and the full-size buffer are only a starting point; once detection starts below,
    // the commands decide both.
    initialize_backup(&backup, BACKUP_TYPE_FLASH, data.data(), (u32)data.size(), nullptr);
    backup_detect_start(&backup);

    std::vector<u8> read = page_write(0x03, 0, test.width, 8, 0), replies;
    send(&backup, read, &replies);
    // The replies to the command and address bytes are skipped, because only the eight data bytes
    // are known to be 0xFF.
    for (u32 i = 1 + test.width; i < replies.size(); i++) EXPECT_EQ(replies[i], 0xFF) << i;
    // A read leaves the kind of chip open; only the write that follows settles it.
    EXPECT_EQ(backup.detect_phase, BACKUP_DETECT_KIND);

    if (test.erase_first) {
      send(&backup, {0x06});
      send(&backup, {0xDB, 0, 0, 0});
    }
    send(&backup, {0x06});
    send(&backup, page_write(test.command, 0, test.width, test.page, 0x11));
    EXPECT_EQ(backup.detect_phase, BACKUP_DETECT_SIZE);
    EXPECT_EQ(backup.address_bytes, test.width);
    // The 0.5 KB EEPROM reaches its upper half with 0x0A.
    u8 top_command = (test.width == 1) ? 0x0A : test.command;
    // Write enable is sent again because a completed write clears the latch; without it the second
    // page would not be stored.
    send(&backup, {0x06});
    send(&backup, page_write(top_command, test.top & 0xFFFFFF, test.width, test.page, 0x77));

    stdout_capture capture;
    // Ends detection and fixes the size from the highest address seen. Up to here only the address
    // width and the phase have been checked.
    backup_detect_finish(&backup);
    std::string out = capture.finish();
    EXPECT_EQ(backup.type, test.type);
    EXPECT_EQ(backup.address_mask + 1, test.size);
    // No file exists, so the length to write is that of the detected chip plus footer, not that of
    // the large buffer used while detecting.
    EXPECT_EQ(backup.fix_file_size, test.size + BACKUP_FOOTER_SIZE);
    EXPECT_NE(out.find(std::string("Save chip found from the game's save commands: ") +
                       (test.type == BACKUP_TYPE_EEPROM ? "EEPROM" : "FLASH")),
              std::string::npos)
        << out;
    // Looks at the buffer directly, so a page stored at a wrongly decoded address shows up even if
    // reading through the chip makes the same mistake.
    for (u32 i = 0; i < test.page; i++) {
      ASSERT_EQ(data[i], (u8)(0x11 + i * 3)) << i;
      ASSERT_EQ(data[test.top + i], (u8)(0x77 + i * 3)) << i;
    }
    // Read back through the chip as it now is.
    u8 read_command = (test.width == 1) ? 0x0B : 0x03;
    replies.clear();
    send(&backup, page_write(read_command, test.top & 0xFFFFFF, test.width, 4, 0), &replies);
    for (u32 i = 0; i < 4; i++) EXPECT_EQ(replies[1 + test.width + i], (u8)(0x77 + i * 3));
    // RDID names the chip found.
    replies.clear();
    send(&backup, {0x9F, 0, 0, 0}, &replies);
    // The first byte sent ends up highest: 20 40 13 becomes 0x204013. For an EEPROM the three
    // bytes are FF.
    EXPECT_EQ((u32)replies[1] << 16 | replies[2] << 8 | replies[3], test.rdid);
  }
}

// A write command whose chip select is released before a whole address
// (random stores to AUXSPICNT and AUXSPIDATA make these) stores nothing and
// leaves the chip to be found: the game's real first write then shows it.
TEST(backup_detect, write_released_inside_its_address_stores_nothing) {
  // Two bytes are a command and at most part of an address, so nothing may be stored. Three bytes
  // can be a complete one-byte write: 0A 12 34 stores 0x34 at 0x100 + 0x12 = 0x112.
  const struct {
    std::vector<u8> bytes;
    u32 width;  // 0: no whole address
    u32 address;
  } cases[] = {
      {{0x02, 0x12}, 0, 0},
      {{0x0A, 0x12}, 0, 0},
      // One address byte and one data byte: the 0.5 KB EEPROM (0x0A its
      // upper half).
      {{0x0A, 0x12, 0x34}, 1, 0x112},
      {{0x02, 0x00, 0x01}, 1, 0x000},
  };
  for (const auto &test : cases) {
    SCOPED_TRACE(testing::PrintToString(test.bytes));
    static backup_struct backup;
    memset(&backup, 0, sizeof(backup));
    byte_vector data(BACKUP_DETECT_SIZE_LIMIT, 0xFF);
    initialize_backup(&backup, BACKUP_TYPE_FLASH, data.data(), (u32)data.size(), nullptr);
    backup_detect_start(&backup);
    send(&backup, {0x06});
    send(&backup, test.bytes);
    // Whether or not the bytes formed a write, releasing chip select must leave no command behind
    // that the next one could be mixed up with.
    EXPECT_EQ(backup.detect_command, 0);
    if (test.width == 0) {
      EXPECT_EQ(backup.detect_phase, BACKUP_DETECT_KIND);
      EXPECT_EQ(std::count(data.begin(), data.end(), 0xFF), (long)data.size());
      send(&backup, {0x06});
      // This write is 1 + 2 + 32 = 35 bytes long. Its two-byte address must be recognized as if
      // the broken command had never been sent.
      send(&backup, page_write(0x02, 0x40, 2, 32, 0x11));
      EXPECT_EQ(backup.address_bytes, 2u);
      EXPECT_EQ(data[0x40], 0x11);
    } else {
      EXPECT_EQ(backup.detect_phase, BACKUP_DETECT_SIZE);
      EXPECT_EQ(backup.address_bytes, test.width);
      EXPECT_EQ(data[test.address], test.bytes.back());
    }
  }
}

// A save file whose length is a chip's size, raw or with its footer, names
// the chip at once; no file, or an empty one, leaves it to the commands.
// A FLASH chip's JEDEC ID (capacity, type, manufacturer) names its size:
// 12h 256 KB, 13h 512 KB, 14h 1 MB; EEPROMs have none (an open bus).
TEST(backup_detect, save_file_length_names_the_chip) {
  scratch_directory directory;
  // The result is 1 when the length names a chip, 0 when there is nothing to go by, and -1 when a
  // file has data but a length that fits no chip, such as 12345. The choice is checked only for 1.
  struct {
    u32 length;
    s32 result;
    backup_type_enum type;
    u32 size;
    u32 jedec_id;  // jedec_id[2] << 16 | jedec_id[1] << 8 | jedec_id[0]
  } cases[] = {
      {0x200 + BACKUP_FOOTER_SIZE, 1, BACKUP_TYPE_EEPROM, 0x200, 0xFFFFFF},
      {0x2000, 1, BACKUP_TYPE_EEPROM, 0x2000, 0xFFFFFF},
      {0x10000 + BACKUP_FOOTER_SIZE, 1, BACKUP_TYPE_EEPROM, 0x10000, 0xFFFFFF},
      {0x20000 + BACKUP_FOOTER_SIZE, 1, BACKUP_TYPE_EEPROM, 0x20000, 0xFFFFFF},
      {0x40000, 1, BACKUP_TYPE_FLASH, 0x40000, 0x204012},
      {0x80000 + BACKUP_FOOTER_SIZE, 1, BACKUP_TYPE_FLASH, 0x80000, 0x204013},
      {0x100000, 1, BACKUP_TYPE_FLASH, 0x100000, 0x204014},
      {12345, -1, BACKUP_TYPE_NONE, 0, 0},
      {0, 0, BACKUP_TYPE_NONE, 0, 0},
  };
  std::string path = directory.file("game.dsv");
  for (auto &test : cases) {
    SCOPED_TRACE(test.length);
    // The content is one repeated byte, even where the length includes a footer, so these cases
    // show that the length alone decides.
    ASSERT_TRUE(write_file_bytes(path, byte_vector(test.length, 0x5A)));
    backup_chip_choice_struct choice = {BACKUP_TYPE_NONE, 0, {0, 0, 0, 0}};
    stdout_capture capture;
    EXPECT_EQ(backup_detect_choice_from_file(path.c_str(), &choice), test.result);
    std::string out = capture.finish();
    if (test.result == 1) {
      EXPECT_EQ(choice.type, test.type);
      EXPECT_EQ(choice.size, test.size);
      EXPECT_EQ((u32)choice.jedec_id[2] << 16 | choice.jedec_id[1] << 8 | choice.jedec_id[0],
                test.jedec_id);
      EXPECT_NE(out.find("shows the save chip"), std::string::npos) << out;
    }
  }
  backup_chip_choice_struct choice;
  // Only the result is looked at here, as choice is left uninitialized. A missing file gives 0,
  // the same as an empty one.
  EXPECT_EQ(backup_detect_choice_from_file(directory.file("missing.dsv").c_str(), &choice), 0);
}
