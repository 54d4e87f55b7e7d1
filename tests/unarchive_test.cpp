// Archive reader: the same game inside zip (stored and deflated), 7z (stored
// and LZMA) and RAR, whole and partial; matching rules; damaged archives.
#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>

#include "storage_fixtures.h"
#include "unarchive.h"

namespace {

// Arguments are the archive path, the wanted extension, where the game's size goes and a
// destination path. With a null destination the result is a buffer the caller releases with
// free(); with a path it is the pointer value 1, which must never be freed. Null means failure.
typedef std::function<void *(const char *, const char *, u32 *, const char *)> whole_function;
// Returns 0 or -1. The last two arguments are the length and then the offset into the game, the
// reverse of how the range tables below list them.
typedef std::function<s32(const char *, const char *, u32 *, u8 *, u32, u32)> partial_function;

// Pairs an archive builder with the two readers for that format. The compress flag goes into the
// members handed to build, so a format with two storage methods appears twice with the same
// functions.
struct format_case {
  const char *name;
  std::function<byte_vector(const std::vector<archive_member> &)> build;
  bool compress;
  whole_function whole;
  partial_function partial;
};

// build_rar4_stored can also be called with archive flags. This wrapper has just the one parameter
// that format_case::build passes.
byte_vector build_rar(const std::vector<archive_member> &members) { return build_rar4_stored(members); }

// The names do more than label. They become test name suffixes, so they must be unique and made of
// letters, digits and underscores, and upper_case_entry_name picks out the zip rows by the prefix
// "zip", which the 7z names must therefore not start with.
const std::vector<format_case> formats = {
  {"zip_stored", build_zip, false, unzip_file, unzip_file_to_memory_partial},
  {"zip_deflated", build_zip, true, unzip_file, unzip_file_to_memory_partial},
  {"seven_zip_stored", build_7z, false, un7z_file, un7z_file_to_memory_partial},
  {"seven_zip_lzma", build_7z, true, un7z_file, un7z_file_to_memory_partial},
  {"rar_stored", build_rar, false, unrar_file, unrar_file_to_memory_partial},
};

// The tests read this image at fixed offsets, the furthest being 4096 bytes at 150000, so it must
// stay longer than 154096 bytes for those reads to be in range.
const byte_vector game = make_game_image(200000, 9, 0);

// The text file goes first, so a reader has to step over a member that does not match before it
// reaches the game. Tests that patch the second central record also rely on this order and on the
// name "readme.txt".
std::vector<archive_member> game_members(bool compress, const char *game_name = "dir/Game.nds") {
  byte_vector readme(1000, 'r');
  return {{"readme.txt", readme, compress}, {game_name, game, compress}};
}

// Progress is kept for the whole process, and a finished extraction leaves it at 100, as
// whole_into_memory_and_file checks. This test therefore has to run before any extraction in the
// same process.
TEST(unarchive_progress, zero_before_any_extraction) { EXPECT_EQ(unarchive_get_progress(), 0u); }

class unarchive_format : public ::testing::TestWithParam<format_case> {
 protected:
  scratch_directory directory;
  // Members are initialised in declaration order, so directory must stay declared above this one,
  // whose initialiser calls it.
  std::string archive = directory.file("archive");

  // ASSERT_TRUE needs a function that returns void. When it fails it leaves this helper, not the
  // test that called it.
  void write_archive(const byte_vector &bytes) { ASSERT_TRUE(write_file_bytes(archive, bytes)); }
};

TEST_P(unarchive_format, whole_into_memory_and_file) {
  const format_case &format = GetParam();
  write_archive(format.build(game_members(format.compress)));
  u32 size = 0;
  stdout_capture capture;
  u8 *buffer = static_cast<u8 *>(format.whole(archive.c_str(), "nds", &size, nullptr));
  // The streamed operand is evaluated only when the assertion fails, so finish() is called here
  // just to show what the reader printed.
  ASSERT_NE(buffer, nullptr) << capture.finish();
  ASSERT_EQ(size, game.size());
  EXPECT_EQ(byte_vector(buffer, buffer + size), game);
  free(buffer);

  std::string out = directory.file("out.nds");
  // Cleared so that the size left by the extraction into memory cannot satisfy the check on the
  // file extraction.
  size = 0;
  EXPECT_EQ(format.whole(archive.c_str(), "nds", &size, out.c_str()), reinterpret_cast<void *>(1));
  EXPECT_EQ(size, game.size());
  EXPECT_EQ(read_file_bytes(out), game);
  EXPECT_EQ(unarchive_get_progress(), 100u);
}

TEST_P(unarchive_format, partial_ranges) {
  const format_case &format = GetParam();
  write_archive(format.build(game_members(format.compress)));
  // The edges matter most. 511+2 crosses a 512-byte boundary. With a game of 200000 bytes,
  // 199990+10 ends exactly on the last byte and succeeds, 199990+11 goes one byte past it and
  // fails, and a read starting at 200000 has nothing to return.
  struct { u32 offset, length; bool ok; } ranges[] = {
    {0, 32, true}, {0, 4096, true}, {100, 1500, true}, {511, 2, true}, {70000, 1300, true},
    {(u32)game.size() - 10, 10, true}, {(u32)game.size() - 10, 11, false}, {(u32)game.size(), 1, false},
  };
  for (auto &range : ranges) {
    SCOPED_TRACE(std::to_string(range.offset) + "+" + std::to_string(range.length));
    // The 0xEE fill keeps a buffer that was never written from passing for game data that happens
    // to be zero.
    byte_vector dest(range.length, 0xEE);
    u32 size = 0;
    stdout_capture capture;
    s32 result = format.partial(archive.c_str(), "nds", &size, dest.data(), range.length, range.offset);
    capture.finish();
    EXPECT_EQ(result, range.ok ? 0 : -1);
    if (range.ok) {
      EXPECT_EQ(size, game.size());
      EXPECT_EQ(dest, byte_vector(game.begin() + range.offset, game.begin() + range.offset + range.length));
    }
  }
  u32 size = 0;
  // A zero length with a null buffer is a valid call that just asks for the game's size.
  EXPECT_EQ(format.partial(archive.c_str(), "nds", &size, nullptr, 0, 0), 0);
  EXPECT_EQ(size, game.size());
}

TEST_P(unarchive_format, upper_case_entry_name) {
  const format_case &format = GetParam();
  write_archive(format.build(game_members(format.compress, "GAME.NDS")));
  u32 size = 0;
  stdout_capture capture;
  void *result = format.whole(archive.c_str(), "nds", &size, nullptr);
  capture.finish();
  // rfind with position 0 is a prefix test: "zip_stored" and "zip_deflated" pass, while
  // "seven_zip_stored" does not, although it contains "zip".
  bool is_zip = std::string(format.name).rfind("zip", 0) == 0;
  // Zip names are matched as stored; 7z and RAR by extension in any case.
  if (is_zip) {
    EXPECT_EQ(result, nullptr);
  } else {
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(size, game.size());
  }
  // For zip the result is expected to be null, which free() accepts.
  free(result);
}

TEST_P(unarchive_format, truncated_and_corrupt_archives_fail_cleanly) {
  const format_case &format = GetParam();
  // The game comes first so that damage near the start reaches its records.
  std::vector<archive_member> members = game_members(format.compress);
  std::swap(members[0], members[1]);
  byte_vector whole = format.build(members);
  std::vector<std::pair<std::string, byte_vector>> damaged;
  // The cuts run from an empty file to one that lacks just its last byte. For a zip, losing 30
  // bytes removes the whole 22-byte end record and the last 8 bytes of the central directory.
  for (size_t length : {size_t(0), size_t(5), size_t(40), whole.size() / 2, whole.size() - 30, whole.size() - 1})
    damaged.push_back({"cut to " + std::to_string(length), byte_vector(whole.begin(), whole.begin() + length)});
  byte_vector scrambled = whole;
  // In the stored archives a third of the way in is near offset 67000, inside the game's own bytes
  // now that the game comes first. XOR with a nonzero constant changes every one of the 64 bytes,
  // whatever it held.
  for (size_t i = whole.size() / 3; i < whole.size() / 3 + 64; i++) scrambled[i] ^= 0x5A;
  damaged.push_back({"scrambled middle", scrambled});
  byte_vector header_scrambled = whole;
  // The first 8 bytes are left alone because they hold the zip, 7z or RAR signature. The archive
  // is still recognised, and the damage falls on the header fields behind it.
  for (size_t i = 8; i < 40 && i < whole.size(); i++) header_scrambled[i] ^= 0xA5;
  damaged.push_back({"scrambled header", header_scrambled});

  for (auto &[name, bytes] : damaged) {
    SCOPED_TRACE(name);
    write_archive(bytes);
    u32 size = 0;
    stdout_capture capture;
    void *result = format.whole(archive.c_str(), "nds", &size, nullptr);
    byte_vector dest(4096);
    // Bytes 150000 to 154095 lie inside the undamaged game, so a failure here comes from the
    // damage and not from the range.
    s32 partial = format.partial(archive.c_str(), "nds", &size, dest.data(), 4096, 150000);
    std::string out = capture.finish();
    EXPECT_EQ(result, nullptr);
    free(result);
    EXPECT_NE(out, "") << "a failure says why";
    // A partial read cannot check the entry's CRC, so only a cut archive
    // must fail it.
    if (name.rfind("cut", 0) == 0) {
      EXPECT_EQ(partial, -1);
    }
  }
}

// Runs the four parameterised tests once for each row of formats, 20 tests in all, with the row's
// name as the suffix.
INSTANTIATE_TEST_SUITE_P(formats, unarchive_format, ::testing::ValuesIn(formats),
                         [](const auto &info) { return std::string(info.param.name); });

struct zip_fixture : ::testing::Test {
  scratch_directory directory;
  std::string archive = directory.file("game.zip");
};

TEST_F(zip_fixture, matching_rules) {
  byte_vector small(100, 0x42);
  write_file_bytes(archive, build_zip({{"readme_nds", small, true}}));
  u32 size = 0;
  void *result = unzip_file(archive.c_str(), "nds", &size, nullptr);
  ASSERT_NE(result, nullptr) << "the zip rule needs no dot";
  EXPECT_EQ(size, 100u);
  free(result);

  std::vector<archive_member> members;
  // Six members that do not match fill the partial reader's search depth, which puts the game in
  // seventh place, one past it.
  for (int i = 0; i < 6; i++) members.push_back({"file" + std::to_string(i) + ".txt", small, false});
  members.push_back({"seventh.nds", game, true});
  write_file_bytes(archive, build_zip(members));
  result = unzip_file(archive.c_str(), "nds", &size, nullptr);
  ASSERT_NE(result, nullptr);
  free(result);
  stdout_capture capture;
  byte_vector header(32);
  // The whole-file reader has just found the seventh entry in this same archive. The partial
  // reader gives up after six, and says so.
  EXPECT_EQ(unzip_file_to_memory_partial(archive.c_str(), "nds", &size, header.data(), 32, 0), -1);
  EXPECT_NE(capture.finish().find("unzip error, max search depth reached :6"), std::string::npos);
}

TEST_F(zip_fixture, records_pointing_outside_the_archive_are_refused) {
  byte_vector whole = build_zip(game_members(false));
  // No local header at the start, though the end record is intact.
  byte_vector no_local = whole;
  no_local[0] = 'X';
  // Central directory offset past the end.
  byte_vector far_directory = whole;
  // The directory offset is the little-endian word from 6 to 3 bytes before the end, ahead of the
  // two-byte comment length. Setting its lowest and highest bytes gives 0x7F0000FF or more, far
  // past the archive yet still positive as a signed 32-bit value.
  far_directory[far_directory.size() - 6] = 0xFF;
  far_directory[far_directory.size() - 3] = 0x7F;
  // Second entry's local header offset and sizes pointing outside.
  size_t directory = whole[whole.size() - 6] | (whole[whole.size() - 5] << 8) | (whole[whole.size() - 4] << 16);
  // A central record is 46 fixed bytes and then the name, so this skips the readme's record. It
  // holds as long as build_zip writes no extra field or comment there.
  size_t second = directory + 46 + strlen("readme.txt");
  byte_vector far_local = whole;
  // The local header offset is at byte 42 of the record. Its third byte becomes 0x7F, so the
  // offset is at least 0x7F0000, about 8 MB into an archive of some 200 KB.
  far_local[second + 42 + 2] = 0x7F;
  byte_vector huge_name = whole;
  // High byte of the name length at 28, which makes the name at least 65280 bytes long.
  huge_name[second + 29] = 0xFF;
  byte_vector huge_size = whole;
  // High bytes of the compressed size at 20 and the uncompressed size at 24. Both are changed
  // alike, from 0x00030D40 to 0x7F030D40, so the sizes of this stored entry still agree and the
  // refusal is about the missing data.
  huge_size[second + 23] = 0x7F;
  huge_size[second + 27] = 0x7F;

  struct { const char *name; byte_vector bytes; const char *message; } cases[] = {
    {"no local header first", no_local, "could not find entry"},
    {"directory beyond the end", far_directory, "could not find entry"},
    {"local header beyond the end", far_local, "could not find nds file"},
    {"name beyond the end", huge_name, "file name too long"},
    {"data beyond the end", huge_size, "truncated zip file"},
  };
  for (auto &test : cases) {
    SCOPED_TRACE(test.name);
    write_file_bytes(archive, test.bytes);
    u32 size = 0;
    stdout_capture capture;
    EXPECT_EQ(unzip_file(archive.c_str(), "nds", &size, nullptr), nullptr);
    byte_vector dest(16);
    EXPECT_EQ(unzip_file_to_memory_partial(archive.c_str(), "nds", &size, dest.data(), 16, 0), -1);
    std::string out = capture.finish();
    EXPECT_NE(out.find(test.message), std::string::npos) << out;
  }
}

TEST_F(zip_fixture, wrong_crc_is_a_failed_extraction) {
  byte_vector whole = build_zip({{"game.nds", game, false}});
  // Counting back from the end: 22 bytes of end record, 8 of the name "game.nds", 46 of the
  // record's fixed part, then 16 forward to the CRC. The data itself stays intact, so the central
  // record's CRC is what disagrees.
  whole[whole.size() - 22 - 8 - 46 + 16] ^= 1;  // CRC field of the only central record
  write_file_bytes(archive, whole);
  u32 size = 0;
  stdout_capture capture;
  EXPECT_EQ(unzip_file(archive.c_str(), "nds", &size, nullptr), nullptr);
  EXPECT_NE(capture.finish().find("failed its CRC-32 check"), std::string::npos);
}

// Size bounds: no entry is extracted past its declared size (a zip bomb
// that declares 39,936 bytes and inflates to megabytes), and none is
// extracted that is larger than a DS game card; the refusal says why and
// leaves no file behind. The card bound is lowered for the honest case so
// that the test need not write 512 MB.
void patch32(byte_vector &bytes, size_t offset, u32 value) {
  // Lowest byte first, as zip fields are stored: 39936 is 0x9C00 and becomes 00 9C 00 00.
  for (int i = 0; i < 4; i++) bytes[offset + i] = (u8)(value >> (8 * i));
}

// The only member's sizes in a zip from build_zip (local header and central
// record).
byte_vector zip_declaring(const byte_vector &zip, const std::string &name, u32 uncompressed) {
  byte_vector patched = zip;
  // The member's local header starts the file, with its uncompressed size at byte 22; in the
  // central record, found from the end, it is at byte 24. Both must agree. The compressed size and
  // the CRC keep their true values.
  patch32(patched, 22, uncompressed);
  patch32(patched, patched.size() - 22 - name.size() - 46 + 24, uncompressed);
  return patched;
}

// build is a function so that an archive is made when its turn comes. limit goes into
// unarchive_game_size_limit before the reader runs, and message must appear in what the reader
// prints.
struct size_bound_case {
  const char *name;
  std::function<byte_vector()> build;
  whole_function whole;
  u32 limit;
  const char *message;
};

TEST(unarchive_size_bounds, refused_with_a_reason_and_nothing_left_on_disk) {
  // 4 MB of zeros deflate to very little and inflate to far more than the 39936 bytes declared in
  // the first case.
  const byte_vector zeros(4 << 20, 0);
  const byte_vector two_mb = make_game_image(2 << 20, 3, 0);
  const size_bound_case cases[] = {
      {"zip bomb declaring 39936 bytes",
       [&] { return zip_declaring(build_zip({{"game.nds", zeros, true}}), "game.nds", 39936); },
       unzip_file, UNARCHIVE_GAME_SIZE_LIMIT, "inflates past its declared size of 39936 bytes"},
      {"zip declaring one byte more than 512 MB",
       [&] {
         // 0x20000001 is 536870913, one more than the limit. The data inflates to just 4 MB, so
         // the refusal can come only from the declared size.
         return zip_declaring(build_zip({{"game.nds", zeros, true}}), "game.nds", 0x20000001);
       },
       unzip_file, UNARCHIVE_GAME_SIZE_LIMIT,
       "holds a game of 536870913 bytes, more than a DS game card can hold (536870912 bytes)"},
      {"honest deflated zip over the bound",
       [&] { return build_zip({{"game.nds", two_mb, true}}); }, unzip_file, 1 << 20,
       "holds a game of 2097152 bytes, more than a DS game card can hold (1048576 bytes)"},
      {"honest stored zip over the bound",
       [&] { return build_zip({{"game.nds", two_mb, false}}); }, unzip_file, 1 << 20,
       "more than a DS game card can hold"},
      {"honest 7z over the bound", [&] { return build_7z({{"game.nds", two_mb, false}}); },
       un7z_file, 1 << 20, "more than a DS game card can hold (1048576 bytes)"},
      {"honest RAR over the bound", [&] { return build_rar4_stored({{"game.nds", two_mb, false}}); },
       unrar_file, 1 << 20, "more than a DS game card can hold (1048576 bytes)"},
  };
  scratch_directory directory;
  std::string archive = directory.file("archive");
  std::string dest = directory.file("unzipped_rom.nds");
  for (const size_bound_case &test : cases) {
    SCOPED_TRACE(test.name);
    ASSERT_TRUE(write_file_bytes(archive, test.build()));
    unarchive_game_size_limit = test.limit;
    for (bool into_file : {true, false}) {
      SCOPED_TRACE(into_file ? "into a file" : "into memory");
      u32 size = 0;
      stdout_capture capture;
      void *result = test.whole(archive.c_str(), "nds", &size, into_file ? dest.c_str() : nullptr);
      std::string out = capture.finish();
      EXPECT_EQ(result, nullptr);
      // The value 1 is the mark of a successful file extraction, not a heap pointer, so free()
      // must not see it even when the expectation above has failed.
      if (result != reinterpret_cast<void *>(1)) free(result);
      EXPECT_NE(out.find(test.message), std::string::npos) << out;
      EXPECT_FALSE(file_exists(dest)) << "no partial file is left";
    }
  }
  unarchive_game_size_limit = UNARCHIVE_GAME_SIZE_LIMIT;
  // At the bound itself the game is extracted.
  unarchive_game_size_limit = 2 << 20;
  // The limit is now 2097152, exactly the size of two_mb, which shows that the bound is inclusive.
  ASSERT_TRUE(write_file_bytes(archive, build_zip({{"game.nds", two_mb, true}})));
  u32 size = 0;
  stdout_capture capture;
  EXPECT_EQ(unzip_file(archive.c_str(), "nds", &size, dest.c_str()), reinterpret_cast<void *>(1));
  capture.finish();
  // The limit is a global shared with the other tests, so the normal value has to be put back.
  unarchive_game_size_limit = UNARCHIVE_GAME_SIZE_LIMIT;
  EXPECT_EQ(read_file_bytes(dest), two_mb);
}

// ZIP64 as "zip -fz" and large-file tools write it: the central record's
// sizes and local header offset are 0xFFFFFFFF with the values in the
// record's ZIP64 extra field, and the end record points at the directory
// through the ZIP64 end record.
void append_le(byte_vector &out, u64 value, int bytes) {
  // Writes the low bytes of value, lowest first; bytes can be at most 8, the width of the value.
  for (int i = 0; i < bytes; i++) out.push_back((u8)(value >> (8 * i)));
}

// Builds a single stored entry. declared_size is written as both the compressed and uncompressed
// size and need not match data, so a test can claim more than 4 GB without writing it.
byte_vector build_zip64(const std::string &name, const byte_vector &data, u64 declared_size) {
  byte_vector out, central;
  u32 crc = crc32(0, data.data(), data.size());
  append_le(out, 0x04034B50, 4);
  append_le(out, 45, 2); append_le(out, 0, 2); append_le(out, 0, 2);
  append_le(out, 0, 4); append_le(out, crc, 4);
  append_le(out, 0xFFFFFFFF, 4); append_le(out, 0xFFFFFFFF, 4);
  // The extra field takes 20 bytes: a 2-byte id, a 2-byte length of 16 and two 8-byte sizes.
  append_le(out, name.size(), 2); append_le(out, 20, 2);
  out.insert(out.end(), name.begin(), name.end());
  append_le(out, 1, 2); append_le(out, 16, 2);
  append_le(out, declared_size, 8); append_le(out, declared_size, 8);
  out.insert(out.end(), data.begin(), data.end());

  // Taken before the central record is appended, since it must be the position where that record
  // begins.
  u64 directory_offset = out.size();
  append_le(central, 0x02014B50, 4);
  append_le(central, 45, 2); append_le(central, 45, 2); append_le(central, 0, 2);
  append_le(central, 0, 2); append_le(central, 0, 4); append_le(central, crc, 4);
  append_le(central, 0xFFFFFFFF, 4); append_le(central, 0xFFFFFFFF, 4);
  // Here the extra field is 28 bytes, 4 of header and 24 of values, because it also carries the
  // 8-byte local header offset.
  append_le(central, name.size(), 2); append_le(central, 28, 2); append_le(central, 0, 2);
  append_le(central, 0, 2); append_le(central, 0, 2); append_le(central, 0, 4);
  append_le(central, 0xFFFFFFFF, 4);
  central.insert(central.end(), name.begin(), name.end());
  append_le(central, 1, 2); append_le(central, 24, 2);
  append_le(central, declared_size, 8); append_le(central, declared_size, 8);
  // The local header offset is 0, as the entry is the first thing in the file.
  append_le(central, 0, 8);
  out.insert(out.end(), central.begin(), central.end());

  u64 zip64_end = out.size();
  // 44 is the length of the ZIP64 end record after its signature and this length field: 12 bytes
  // of versions and disk numbers, then four 8-byte values.
  append_le(out, 0x06064B50, 4); append_le(out, 44, 8);
  append_le(out, 45, 2); append_le(out, 45, 2); append_le(out, 0, 4); append_le(out, 0, 4);
  append_le(out, 1, 8); append_le(out, 1, 8);
  append_le(out, central.size(), 8); append_le(out, directory_offset, 8);
  // The locator, which sits just before the ordinary end record and gives the position of the
  // ZIP64 one.
  append_le(out, 0x07064B50, 4); append_le(out, 0, 4); append_le(out, zip64_end, 8);
  append_le(out, 1, 4);
  // The ordinary end record has its counts, directory size and offset filled with ones, which
  // sends a reader to the ZIP64 record for the real values.
  append_le(out, 0x06054B50, 4);
  append_le(out, 0xFFFF, 2); append_le(out, 0xFFFF, 2); append_le(out, 0xFFFF, 2);
  append_le(out, 0xFFFF, 2); append_le(out, 0xFFFFFFFF, 4); append_le(out, 0xFFFFFFFF, 4);
  append_le(out, 0, 2);
  return out;
}

TEST_F(zip_fixture, zip64_sizes_are_read) {
  write_file_bytes(archive, build_zip64("dir/game.nds", game, game.size()));
  u32 size = 0;
  stdout_capture capture;
  u8 *buffer = static_cast<u8 *>(unzip_file(archive.c_str(), "nds", &size, nullptr));
  std::string out = capture.finish();
  ASSERT_NE(buffer, nullptr) << out;
  EXPECT_EQ(size, game.size());
  EXPECT_EQ(byte_vector(buffer, buffer + size), game);
  free(buffer);
  byte_vector dest(1000);
  EXPECT_EQ(unzip_file_to_memory_partial(archive.c_str(), "nds", &size, dest.data(), 1000, 70000), 0);
  EXPECT_EQ(dest, byte_vector(game.begin() + 70000, game.begin() + 71000));

  // Sizes past 32 bits are said to be out of reach, not "truncated".
  write_file_bytes(archive, build_zip64("game.nds", game, 0x100000000ull + game.size()));
  stdout_capture large_capture;
  // The low 32 bits of the declared size are 200000, exactly the data present. A reader that
  // dropped the upper half would extract the game without complaint, so the refusal shows that all
  // 64 bits were looked at.
  EXPECT_EQ(unzip_file(archive.c_str(), "nds", &size, nullptr), nullptr);
  out = large_capture.finish();
  EXPECT_NE(out.find("ZIP64 entry larger than 4 GB; not supported"), std::string::npos) << out;
  EXPECT_EQ(out.find("truncated"), std::string::npos) << out;
}

// flags goes into the archive that build_rar4_stored makes, and readable says whether unrar_file
// is expected to extract the game from it.
struct rar_flag_case {
  const char *name;
  u16 flags;
  bool readable;
};

TEST(unrar_flags, unsupported_archives_are_refused) {
  scratch_directory directory;
  std::string archive = directory.file("game.rar");
  rar_flag_case cases[] = {
    {"plain", 0x0000, true},       {"solid", 0x0008, true},        {"volume", 0x0001, false},
    {"first volume", 0x0100, false}, {"recovery record", 0x0040, false}, {"locked", 0x0004, false},
    {"encrypted headers", 0x0080, false},
  };
  for (auto &test : cases) {
    SCOPED_TRACE(test.name);
    // The game is the same valid stored member every time, so the flags alone decide the outcome.
    write_file_bytes(archive, build_rar4_stored({{"game.nds", game, false}}, test.flags));
    u32 size = 0;
    stdout_capture capture;
    void *result = unrar_file(archive.c_str(), "nds", &size, nullptr);
    std::string out = capture.finish();
    EXPECT_EQ(result != nullptr, test.readable) << out;
    if (!test.readable) EXPECT_NE(out.find("ERROR: RAR file not supported"), std::string::npos);
    else EXPECT_NE(out.find(" unrar'ed"), std::string::npos);
    free(result);
  }
}

TEST(unarchive_missing, missing_archives_say_so) {
  u32 size = 0;
  // One capture spans the three calls, so the messages are looked for together afterwards; their
  // wording differs enough to tell the readers apart.
  stdout_capture capture;
  EXPECT_EQ(unzip_file("/nonexistent/a.zip", "nds", &size, nullptr), nullptr);
  EXPECT_EQ(un7z_file("/nonexistent/a.7z", "nds", &size, nullptr), nullptr);
  EXPECT_EQ(unrar_file("/nonexistent/a.rar", "nds", &size, nullptr), nullptr);
  std::string out = capture.finish();
  EXPECT_NE(out.find("ERROR: could not open zip file /nonexistent/a.zip."), std::string::npos);
  EXPECT_NE(out.find("can not open input file"), std::string::npos);
  EXPECT_NE(out.find("ERROR: could not open RAR"), std::string::npos);
}

}  // namespace
