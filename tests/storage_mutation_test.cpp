// Seeded mutations of archives, game database files and save files: every
// damaged input ends in a result or a clean failure, never a crash. The
// seeds are fixed, so a failure reproduces.
#include <gtest/gtest.h>

#include "backup.h"
#include "game_database.h"
#include "nds_file.h"
#include "storage_fixtures.h"
#include "unarchive.h"

namespace {

// A state of zero would stay zero for ever, so seeds must be nonzero. The generator is passed by
// reference, which carries the sequence on from one mutation to the next.
struct xorshift {
  u32 state;
  u32 next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  // Gives 0 to limit - 1. A limit of 0 gives 0 without dividing by it or drawing a number.
  u32 below(u32 limit) { return limit ? next() % limit : 0; }
};

// About one time in three the copy is cut short; otherwise one to eight of its bytes are
// overwritten and its length stays. Empty input takes the first branch, since it has no byte to
// overwrite.
byte_vector mutate(const byte_vector &original, xorshift &random) {
  byte_vector bytes = original;
  u32 kind = random.below(3);
  if (kind == 0 || bytes.empty()) {
    // The new length runs from 0 up to the full size, so a round may also leave the input whole.
    bytes.resize(random.below(bytes.size() + 1));
  } else {
    u32 count = 1 + random.below(8);
    for (u32 i = 0; i < count; i++) {
      u32 at = random.below(bytes.size());
      // Favour values that make sizes and offsets extreme.
      u8 values[] = {0x00, 0xFF, 0x7F, 0x80, (u8)random.next()};
      // One choice in five is the random byte. It is drawn even when not chosen, so each change
      // takes three numbers from the sequence.
      bytes[at] = values[random.below(5)];
    }
  }
  return bytes;
}

struct mutation_format {
  const char *extension;
  byte_vector archive;
};

TEST(storage_mutation, archives_never_crash_the_reader) {
  scratch_directory directory;
  byte_vector game = make_game_image(0x3000, 11, 0);
  std::vector<archive_member> members = {{"game.nds", game, true}, {"b.txt", byte_vector(50, 'b'), true}};
  std::vector<mutation_format> formats = {
    {".zip", build_zip(members)},
    {".7z", build_7z(members)},
    {".rar", build_rar4_stored(members)},
  };
  // One generator serves all the formats, so the bytes of a given round depend on every draw
  // before it, including those of earlier formats.
  xorshift random = {0x12345678};
  for (const mutation_format &format : formats) {
    std::string path = directory.file(std::string("m") + format.extension);
    for (int round = 0; round < 150; round++) {
      byte_vector bytes = mutate(format.archive, random);
      write_file_bytes(path, bytes);
      stdout_capture quiet;
      nds_file_struct *file = nds_file_open(path.c_str(), nullptr, round & 1);
      if (file) {
        // Whatever was accepted is readable to its end.
        volatile u8 sum = 0;
        // The volatile sum keeps the compiler from dropping these reads, which would leave
        // size_trimmed untested against the data.
        for (u32 i = 0; i < file->size_trimmed; i++) sum = sum + file->data[i];
        nds_file_close(file);
      }
      u8 header[64];
      u32 size = 0;
      // Offsets run up to 0x2FFF, so near the top fewer than 64 bytes remain before 0x3000. The
      // result is ignored because success and failure are both acceptable.
      nds_file_read_to_memory_partial(path.c_str(), &size, header, sizeof(header), random.below(0x3000));
      static nds_icon_struct icon;
      nds_file_get_icon_data(path.c_str(), &icon);
    }
  }
}

TEST(storage_mutation, damaged_databases_load_or_stay_empty) {
  scratch_directory directory;
  std::string text =
      "<?xml version='1.0' encoding='UTF-8'?>\n<database>\n"
      "  <cartridge title='A &amp; B'>\n    <slot1>\n"
      "      <rom name='rom' size='0x00800000' crc32='11111111' id='4a434241' title='AB' />\n"
      "      <save name='save' size='0x2000' type='EEPROM' />\n      <irport/>\n"
      "    </slot1>\n  </cartridge>\n</database>\n";
  byte_vector original(text.begin(), text.end());
  std::string path = directory.file("game_database.xml");
  xorshift random = {0xCAFEF00D};
  for (int round = 0; round < 400; round++) {
    write_file_bytes(path, mutate(original, random));
    // Static, so it is carried over between rounds: a failed load must show no games even when an
    // earlier round loaded some.
    static game_database_struct database;
    stdout_capture quiet;
    if (initialize_game_database(&database, path.c_str()) == 0) {
      // Both lookups use the keys of the undamaged entry, so they can still find it when the
      // mutation spared it.
      game_database_lookup_by_game_code(&database, 0x4A434241, "AB");
      game_database_lookup_by_crc32(&database, 0x11111111);
      game_database_free(&database);
    } else {
      EXPECT_EQ(database.num_games, 0u);
    }
  }
}

TEST(storage_mutation, damaged_save_files_load_and_save_to_the_chip_size) {
  scratch_directory directory;
  const u32 size = 0x2000;
  static backup_struct backup;
  byte_vector chip(size);
  byte_vector image(size, 0x3C);
  memset(&backup, 0, sizeof(backup));
  // The footer is built from a cleared struct with just these two fields set; the mask for 0x2000
  // bytes is 0x1FFF.
  backup.address_mask = size - 1;
  backup.address_bytes = 2;
  byte_vector original = image;
  byte_vector footer(BACKUP_FOOTER_SIZE);
  backup_build_footer(&backup, footer.data());
  original.insert(original.end(), footer.begin(), footer.end());

  std::string path = directory.file("game.dsv");
  xorshift random = {0xBADC0DE};
  for (int round = 0; round < 100; round++) {
    write_file_bytes(path, mutate(original, random));
    // Each round starts without a .bak file left by an earlier one.
    remove((path + ".bak").c_str());
    stdout_capture quiet;
    initialize_backup(&backup, BACKUP_TYPE_EEPROM, chip.data(), size, path.c_str());
    ASSERT_EQ(backup_save(&backup), 0);
    // However short the damaged file was, the saved one must hold the whole chip followed by a
    // footer.
    EXPECT_EQ(read_file_bytes(path).size(), size + BACKUP_FOOTER_SIZE);
  }
}

}  // namespace
