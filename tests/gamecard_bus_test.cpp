// The card bus on a card record of its own: ROM data commands with the
// secure-area redirect, the trimmed end and the address mask; fixed-value
// commands; NAND status sequences; the homebrew image commands; the end of
// a transfer with its interrupt; the data-ready delay; the save-state section.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "log_repeat.h"
#include "mem_file.h"
#include "nds_file.h"
#include "storage_fixtures.h"
#include "system.h"

namespace {

constexpr u32 image_size = 0x20000;
constexpr u32 trimmed_size = 0x10102;
// ROMCTRL start values: 0x200-byte blocks and one-word blocks.
constexpr u32 romctrl_block_200 = 0xA1586000;
constexpr u32 romctrl_block_4 = 0xA7586000;

struct card_bus : ::testing::Test {
  static gamecard_struct card;
  alignas(4) static u8 io[0x8000];
  std::vector<u8> image = std::vector<u8>(image_size);
  nds_file_struct file = {};

  void SetUp() override {
    for (u32 i = 0; i < image_size; i++) image[i] = (u8)(i ^ (i >> 8) ^ 0x5A);
    file.data = image.data();
    file.size = image_size;
    file.size_trimmed = trimmed_size;
    memset(&card, 0, sizeof(card));
    memset(io, 0, sizeof(io));
    card.system = &nds_system;
    card.io_region = io;
    card.nds_file = &file;
    card.rom_read_mask = image_size - 1;
    card.dma_arm9 = &nds_system.memory.dma_arm9;
    card.dma_arm7 = &nds_system.memory.dma_arm7;
    card.dldi_file_fd = -1;
    card.chip_id = 0x1FC2;
    nds_system.gamecard_delay = 0;
    nds_system.cpu_arm9.cycles_remaining = 0;
    log_repeat_forget_all();
  }

  void command(u8 opcode, u32 address = 0, u32 control = romctrl_block_200) {
    u8 *bytes = io + ARM_IO_GAMECARD_COMMAND;
    memset(bytes, 0, 8);
    bytes[0] = opcode;
    bytes[1] = (u8)(address >> 24);
    bytes[2] = (u8)(address >> 16);
    bytes[3] = (u8)(address >> 8);
    bytes[4] = (u8)address;
    gamecard_command(&card, control);
  }

  u32 romctrl() {
    u32 value;
    memcpy(&value, io + ARM_IO_ROMCTRL, 4);
    return value;
  }

  // Word `index` of a ROM read that starts at image offset `first`: reads
  // stay inside the 4 KB block they start in.
  u32 expected_word(u32 first, u32 index) {
    u32 offset = (first & ~0xFFFu) | ((first + 4 * index) & 0xFFF);
    u32 value = 0;
    for (u32 i = 0; i < 4; i++)
      value |= (u32)(offset + i < trimmed_size ? image[offset + i] : 0xFF) << (8 * i);
    return value;
  }
};

gamecard_struct card_bus::card;
alignas(4) u8 card_bus::io[0x8000];

struct read_case {
  u32 address;
  u32 first_offset;  // image offset of the first word, or ~0 for 0xFF words
};

TEST_F(card_bus, DataReadTable) {
  const read_case cases[] = {
      {0x1234, 0x8034},            // secure area: mirrors 0x8000-0x81FF
      {0x9000, 0x9000},
      {0x29000, 0x9000},           // beyond the mask wraps
      {0xFFC0, 0xFFC0},            // wraps to the start of its 4 KB block
      {0x10000, 0x10000},          // runs over the trimmed end mid-word
      {0x10102, ~0u},              // at the trimmed end
      {0x18000, ~0u},              // inside the image but trimmed away
  };
  for (const read_case &c : cases) {
    for (u8 opcode : {0x00, 0xB7}) {
      command(opcode, c.address);
      EXPECT_EQ(romctrl() & 0x80800000, 0x80800000u);
      EXPECT_EQ(card.receive_length, 128u);
      for (u32 i = 0; i < 128; i++) {
        u32 expected = c.first_offset == ~0u ? 0xFFu : expected_word(c.first_offset, i);
        ASSERT_EQ(gamecard_read(&card), expected) << std::hex << c.address << " word " << i;
      }
      EXPECT_EQ(romctrl() & 0x80800000, 0u) << std::hex << c.address;
    }
  }
}

TEST_F(card_bus, LastWordRaisesTheCardInterruptWhenEnabled) {
  io[ARM_IO_AUXSPICNT + 1] = 0x40;
  io[0x208] = 1;                          // IME
  memcpy(io + 0x210, "\x00\x00\x08\x00", 4);  // IE bit 19
  cpu_struct *arm9 = &nds_system.cpu_arm9;
  u32 saved_io = 0;
  u8 *arm9_io = arm9->io_region;
  arm9->io_region = io;
  arm9->alert_flags = 0;
  command(0x90, 0, romctrl_block_4);
  EXPECT_EQ(gamecard_read(&card), 0x1FC2u);
  u32 flags;
  memcpy(&flags, io + 0x214, 4);
  EXPECT_EQ(flags, 0x80000u);
  EXPECT_EQ(arm9->active_interrupts, 0x80000u);
  EXPECT_TRUE(arm9->alert_flags & 0x02);
  arm9->io_region = arm9_io;
  arm9->active_interrupts = 0;
  arm9->alert_flags = saved_io;

  // No transfer: nothing is read and nothing is raised.
  memset(io + 0x214, 0, 4);
  EXPECT_EQ(gamecard_read(&card), 0u);
  memcpy(&flags, io + 0x214, 4);
  EXPECT_EQ(flags, 0u);
}

TEST_F(card_bus, FixedValueCommands) {
  // In KEY2 mode the raw dummy command is one the card does not serve.
  command(0x9F);
  EXPECT_EQ(card.receive_length, 128u);
  EXPECT_EQ(gamecard_read(&card), 0u);
  command(0x94, 0, romctrl_block_4);
  EXPECT_EQ(gamecard_read(&card), 1u);
  // The chip ID repeats through a longer block.
  command(0x90);
  for (u32 i = 0; i < 128; i++) ASSERT_EQ(gamecard_read(&card), 0x1FC2u) << i;
  EXPECT_EQ(romctrl() & 0x80800000, 0u);
  // Without a homebrew image 0xB0 is a command the card does not serve.
  command(0xB0, 0, romctrl_block_4);
  EXPECT_EQ(card.receive_type, GAMECARD_RECEIVE_TYPE_DUMMY);
  EXPECT_EQ(romctrl() & 0x80800000, 0x80800000u);
  EXPECT_EQ(gamecard_read(&card), 0u);
  EXPECT_EQ(romctrl() & 0x80800000, 0u);
}

// ROMCTRL bits 24-26 give the words of every transfer; commands the card
// does not serve (KEY1 and KEY2 commands, unknown ones) deliver what KEY2
// mode gives for them, zeros.
// The last word ends the transfer and raises the interrupt; a block of no
// data ends it at once.
TEST_F(card_bus, BlockSizesDecideTheWordsOfEveryTransfer) {
  const u32 words_by_size[8] = {0, 0x80, 0x100, 0x200, 0x400, 0x800, 0x1000, 1};
  io[ARM_IO_AUXSPICNT + 1] = 0x40;
  cpu_struct *arm9 = &nds_system.cpu_arm9;
  u8 *arm9_io = arm9->io_region;
  arm9->io_region = io;
  for (u8 opcode : {0xB7, 0x3C, 0x10, 0xA0, 0x55, 0x90}) {
    for (u32 size = 0; size < 8; size++) {
      SCOPED_TRACE(::testing::Message() << std::hex << "command " << (u32)opcode << " size "
                                        << size);
      memset(io + 0x214, 0, 4);
      command(opcode, 0x9000, 0x80586000 | (size << 24));
      u32 words = words_by_size[size];
      EXPECT_EQ(card.receive_length, words);
      for (u32 i = 0; i < words; i++) {
        ASSERT_EQ(romctrl() & 0x80800000, 0x80800000u) << i;
        u32 expected = opcode == 0xB7 ? expected_word(0x9000, i)
                                      : opcode == 0x90 ? 0x1FC2u : 0u;
        ASSERT_EQ(gamecard_read(&card), expected) << i;
      }
      EXPECT_EQ(romctrl(), (0x00586000u | (size << 24)));
      u32 flags;
      memcpy(&flags, io + 0x214, 4);
      EXPECT_EQ(flags, 0x80000u);
      EXPECT_EQ(gamecard_read(&card), 0u);
    }
  }
  arm9->io_region = arm9_io;
  arm9->active_interrupts = 0;
  arm9->alert_flags = 0;
}

TEST_F(card_bus, NandStatusSequences) {
  std::vector<u8> save(0x100000, 0xFF);
  initialize_backup(&card.backup, BACKUP_TYPE_NAND, save.data(), (u32)save.size(), nullptr);
  card.nand_base_address = 0x1000000;
  struct step {
    u8 opcode;
    u32 address;
  };
  const struct {
    std::vector<step> steps;
    u32 status;
  } cases[] = {
      {{}, 0x60606060},
      {{{0x85, 0}}, 0x70707070},
      {{{0x85, 0}, {0x84, 0}}, 0x60606060},
      {{{0xB2, 0x1000200}}, 0x20202020},
      {{{0xB2, 0x1000200}, {0x85, 0}}, 0x30303030},
      {{{0x81, 0x1000400}, {0x85, 0}}, 0x30303030},
      {{{0xB2, 0x1000200}, {0x8B, 0}}, 0x60606060},
  };
  for (const auto &c : cases) {
    card.nand_mode = 0;
    card.nand_write_enable = 0;
    card.nand_seek_address = 0;
    for (const step &s : c.steps) command(s.opcode, s.address);
    command(0xD6, 0, romctrl_block_4);
    EXPECT_EQ(gamecard_read(&card), c.status);
    // A status read keeps the data-ready bit.
    EXPECT_EQ(romctrl() & 0x80800000, 0x00800000u);
  }
  // In NAND mode a data read comes from the save's NAND area.
  save[0x200] = 0x11;
  save[0x201] = 0x22;
  save[0x202] = 0x33;
  save[0x203] = 0x44;
  card.nand_mode = 1;
  command(0xB7, 0x1000200);
  EXPECT_EQ(card.receive_type, GAMECARD_RECEIVE_TYPE_DATA_NAND);
  EXPECT_EQ(gamecard_read(&card), 0x44332211u);
}

TEST_F(card_bus, HomebrewImageCommands) {
  scratch_directory directory;
  byte_vector disk(0x1000);
  for (u32 i = 0; i < disk.size(); i++) disk[i] = (u8)(i * 13);
  write_file_bytes(directory.file("kelvash_dldi.img"), disk);
  card.dldi_file_fd = open(directory.file("kelvash_dldi.img").c_str(), O_RDWR);
  ASSERT_GE(card.dldi_file_fd, 0);

  command(0x90, 0, romctrl_block_4);
  EXPECT_EQ(gamecard_read(&card), 0xFC2u);
  command(0xB0, 0, romctrl_block_4);
  EXPECT_EQ(gamecard_read(&card), 0x1F4u);

  command(0xBA, 0x200);
  for (u32 i = 0; i < 128; i++) {
    u32 expected;
    memcpy(&expected, disk.data() + 0x200 + 4 * i, 4);
    ASSERT_EQ(gamecard_read(&card), expected) << i;
  }

  command(0xBB, 0x400, romctrl_block_4);
  EXPECT_EQ(gamecard_read(&card), 0u);
  for (u32 i = 0; i < 128; i++) gamecard_write(&card, 0xC0DE0000 + i);
  EXPECT_EQ(romctrl() & 0x80800000, 0u);
  gamecard_write(&card, 0xDEADBEEF);  // past the sector: ignored
  close(card.dldi_file_fd);
  byte_vector after = read_file_bytes(directory.file("kelvash_dldi.img"));
  ASSERT_EQ(after.size(), disk.size());
  for (u32 i = 0; i < 128; i++) {
    u32 word;
    memcpy(&word, after.data() + 0x400 + 4 * i, 4);
    ASSERT_EQ(word, 0xC0DE0000 + i);
  }
  EXPECT_EQ(memcmp(after.data() + 0x600, disk.data() + 0x600, 0xA00), 0);
}

// Current R4 drivers name the sector with 0xB9 and send 0xBA without an
// address; a sector the image cannot give or take is reported and its
// status word never reads ready.
TEST_F(card_bus, HomebrewImageSectorNamedBeforeTheDataCommandAndFailures) {
  scratch_directory directory;
  byte_vector disk(0x1000);
  for (u32 i = 0; i < disk.size(); i++) disk[i] = (u8)(i * 7 + 3);
  std::string path = directory.file("kelvash_dldi.img");
  write_file_bytes(path, disk);
  card.dldi_file_fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(card.dldi_file_fd, 0);

  for (u32 sector : {0x600u, 0x200u, 0xE00u}) {
    command(0xB9, sector, romctrl_block_4);
    EXPECT_EQ(gamecard_read(&card), 0u);
    command(0xBA, 0);
    for (u32 i = 0; i < 128; i++) {
      u32 expected;
      memcpy(&expected, disk.data() + sector + 4 * i, 4);
      ASSERT_EQ(gamecard_read(&card), expected) << sector << " " << i;
    }
  }

  stdout_capture capture;
  command(0xB9, 0x1000, romctrl_block_4);
  EXPECT_EQ(gamecard_read(&card), 0xFFFFFFFFu);
  close(card.dldi_file_fd);
  card.dldi_file_fd = open(path.c_str(), O_RDONLY);
  command(0xBB, 0x400, romctrl_block_4);
  for (u32 i = 0; i < 128; i++) gamecard_write(&card, i);
  command(0xBC, 0x400, romctrl_block_4);
  EXPECT_EQ(gamecard_read(&card), 0xFFFFFFFFu);
  std::string out = capture.finish();
  EXPECT_NE(out.find("ERROR: DLDI read failed: sector at byte 1000 is not in kelvash_dldi.img."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("ERROR: DLDI write failed at byte 400 of kelvash_dldi.img."),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("write failed at byte 404"), std::string::npos) << "one line a sector";
  close(card.dldi_file_fd);
  EXPECT_EQ(read_file_bytes(path), disk);
}

// SD card images of 2 GB and more (sparse here, as `truncate` makes them):
// sectors anywhere a 32-bit byte address reaches are read and written, up
// to the last one below 4 GB; a smaller image reports what it does not hold.
TEST_F(card_bus, HomebrewImagesOfRealCardSizes) {
  constexpr u64 gib = 1ull << 30;
  const struct {
    const char *name;
    u64 size;
  } images[] = {{"1 GiB", gib}, {"3 GiB", 3 * gib}, {"5 GiB", 5 * gib}, {"1 TiB", 1024 * gib}};
  const u32 sectors[] = {0x0, 0x200, 0x3FFFFE00, 0x7FFFFE00, 0x80000000, 0xC0000200, 0xFFFFFE00};
  for (const auto &image : images) {
    SCOPED_TRACE(image.name);
    scratch_directory directory;
    std::string path = directory.file("kelvash_dldi.img");
    card.dldi_file_fd = open(path.c_str(), O_RDWR | O_CREAT | O_LARGEFILE, 0644);
    ASSERT_GE(card.dldi_file_fd, 0);
    ASSERT_EQ(ftruncate64(card.dldi_file_fd, (off64_t)image.size), 0);
    // Each sector holds words of its own, written around the card.
    for (u32 sector : sectors) {
      if (sector + 512ull > image.size) continue;
      u32 words[128];
      for (u32 i = 0; i < 128; i++) words[i] = sector ^ (i * 0x01010101u) ^ 0xA5000000;
      ASSERT_EQ(pwrite64(card.dldi_file_fd, words, 512, (off64_t)sector), 512);
    }
    for (u32 sector : sectors) {
      SCOPED_TRACE(sector);
      bool present = sector + 512ull <= image.size;
      // Each missing sector is its own case here: forget the last one's line.
      log_repeat_forget_all();
      stdout_capture capture;
      command(0xB9, sector, romctrl_block_4);
      EXPECT_EQ(gamecard_read(&card), present ? 0u : 0xFFFFFFFFu);
      std::string out = capture.finish();
      if (!present) {
        char line[96];
        snprintf(line, sizeof(line), "sector at byte %x is not in kelvash_dldi.img.", sector);
        EXPECT_NE(out.find(line), std::string::npos) << out;
        continue;
      }
      EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
      command(0xBA, 0);
      for (u32 i = 0; i < 128; i++)
        ASSERT_EQ(gamecard_read(&card), sector ^ (i * 0x01010101u) ^ 0xA5000000) << i;

      // A write there lands there, and 0xBC reports it done.
      command(0xBB, sector, romctrl_block_4);
      EXPECT_EQ(gamecard_read(&card), 0u);
      for (u32 i = 0; i < 128; i++) gamecard_write(&card, ~sector + i);
      command(0xBC, sector, romctrl_block_4);
      EXPECT_EQ(gamecard_read(&card), 0u);
      u32 words[128];
      ASSERT_EQ(pread64(card.dldi_file_fd, words, 512, (off64_t)sector), 512);
      for (u32 i = 0; i < 128; i++) ASSERT_EQ(words[i], ~sector + i) << i;
    }
    struct stat64 status;
    ASSERT_EQ(fstat64(card.dldi_file_fd, &status), 0);
    EXPECT_EQ((u64)status.st_size, image.size) << "the image keeps its size";
    close(card.dldi_file_fd);
    card.dldi_file_fd = -1;
  }
}

// A driver that keeps asking for a sector past a short image gets the
// failed status each time; the message is printed once, then counted, the
// count printed once a second at most (on a clock the test moves).
u64 card_test_now_us;
u64 card_test_clock() { return card_test_now_us; }

TEST_F(card_bus, HomebrewSectorAskedForOverAndOverIsPrintedOnceThenCounted) {
  scratch_directory directory;
  write_file_bytes(directory.file("kelvash_dldi.img"), byte_vector(1024));
  card.dldi_file_fd = open(directory.file("kelvash_dldi.img").c_str(), O_RDWR);
  ASSERT_GE(card.dldi_file_fd, 0);
  log_repeat_clock_us = card_test_clock;
  card_test_now_us = 1000000;
  stdout_capture capture;
  for (u32 i = 0; i <= 5000; i++) {
    if (i == 5000) card_test_now_us += LOG_REPEAT_INTERVAL_US;
    command(0xB9, 0x400 + 0x200 * (i % 8), romctrl_block_4);
    ASSERT_EQ(gamecard_read(&card), 0xFFFFFFFFu) << i;
  }
  std::string out = capture.finish();
  log_repeat_clock_us = log_repeat_monotonic_us;
  close(card.dldi_file_fd);
  EXPECT_EQ(out,
            "ERROR: DLDI read failed: sector at byte 400 is not in kelvash_dldi.img.\n"
            "ERROR: DLDI read failed: sector at byte 400 is not in kelvash_dldi.img. "
            "(repeated 5000 times)\n");
}

// A ROMCTRL store with bit 31 clear ends the transfer: no more data.
TEST_F(card_bus, StopEndsTheTransfer) {
  command(0xB7, 0x8000);
  EXPECT_EQ(gamecard_read(&card), expected_word(0x8000, 0));
  gamecard_stop(&card);
  EXPECT_EQ(card.receive_length, 0u);
  EXPECT_EQ(romctrl() & 0x80800000, 0u);
  EXPECT_EQ(gamecard_read(&card), 0u);
}

TEST_F(card_bus, DataReadyIsDelayedByFortyCyclesAWordPerDelayStep) {
  nds_system.global_cycles = 1000;
  nds_system.cycles_to_next_event = 200;
  nds_system.cpu_arm9.cycles_remaining = 50;
  command(0xB7, 0x9000);
  EXPECT_EQ(card.dma_completion_timestamp, 0u);
  nds_system.gamecard_delay = 1;
  command(0xB7, 0x9000);
  EXPECT_EQ(card.dma_completion_timestamp, 1150u + 5120u);
  nds_system.gamecard_delay = 2;
  command(0x90, 0, romctrl_block_4);
  EXPECT_EQ(card.dma_completion_timestamp, 1150u + 80u);
  nds_system.global_cycles = 0;
  nds_system.cycles_to_next_event = 0;
}

TEST_F(card_bus, SaveStateRoundTripAndOlderVersions) {
  card.receive_address = 0x8100;
  card.receive_length = 77;
  card.read_value = 0xAB;
  card.dma_completion_timestamp = 0x123456789ull;
  card.irq_scheduled = 1;
  card.nand_base_address = 0x2000000;
  card.nand_seek_address = 0x400;
  card.nand_mode = 1;
  card.nand_write_enable = 1;
  card.gba_gamepak.flash_bank = 0x10000;
  card.gba_gamepak.flash_mode = GBA_BACKUP_FLASH_MODE_WRITE;
  card.gba_gamepak.flash_command_position = 2;
  std::vector<u8> buffer(256);
  mem_file_struct stream = {};
  stream.buffer = stream.buffer_ptr = buffer.data();
  gamecard_store_savestate(&card, &stream, 13);
  EXPECT_EQ(stream.buffer_ptr - stream.buffer, 50);

  static gamecard_struct loaded;
  memset(&loaded, 0, sizeof(loaded));
  stream.buffer_ptr = buffer.data();
  gamecard_load_savestate(&loaded, &stream, 13);
  EXPECT_EQ(stream.buffer_ptr - stream.buffer, 50);
  EXPECT_EQ(loaded.receive_address, 0x8100u);
  EXPECT_EQ(loaded.receive_length, 77u);
  EXPECT_EQ(loaded.dma_completion_timestamp, 0x123456789ull);
  EXPECT_EQ(loaded.irq_scheduled, 1);
  EXPECT_EQ(loaded.nand_seek_address, 0x400u);
  EXPECT_EQ(loaded.chip_id, 0x1FC2u);
  EXPECT_EQ(loaded.gba_gamepak.flash_bank, 0x10000u);
  EXPECT_EQ(loaded.gba_gamepak.flash_command_position, 2);

  // Version 9: no chip ID and no slot-2 fields.
  std::vector<u8> old(buffer.begin(), buffer.begin() + 31);
  old.insert(old.end(), buffer.begin() + 45, buffer.begin() + 54);
  stream.buffer = stream.buffer_ptr = old.data();
  memset(&loaded, 0, sizeof(loaded));
  loaded.chip_id = 0x55;
  gamecard_load_savestate(&loaded, &stream, 9);
  EXPECT_EQ(stream.buffer_ptr - stream.buffer, 40);
  EXPECT_EQ(loaded.chip_id, 0u);
  EXPECT_EQ(loaded.nand_mode, 1);
}

}  // namespace
