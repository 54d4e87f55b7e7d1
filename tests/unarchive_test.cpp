// Archive reader: the same game inside zip (stored and deflated), 7z (stored
// and LZMA) and RAR, whole and partial; matching rules; damaged archives.
#include <gtest/gtest.h>

#include <functional>

#include "storage_fixtures.h"
#include "unarchive.h"

namespace {

typedef std::function<void *(const char *, const char *, u32 *, const char *)> whole_function;
typedef std::function<s32(const char *, const char *, u32 *, u8 *, u32, u32)> partial_function;

struct format_case {
  const char *name;
  std::function<byte_vector(const std::vector<archive_member> &)> build;
  bool compress;
  whole_function whole;
  partial_function partial;
};

byte_vector build_rar(const std::vector<archive_member> &members) { return build_rar4_stored(members); }

const std::vector<format_case> formats = {
  {"zip_stored", build_zip, false, unzip_file, unzip_file_to_memory_partial},
  {"zip_deflated", build_zip, true, unzip_file, unzip_file_to_memory_partial},
  {"seven_zip_stored", build_7z, false, un7z_file, un7z_file_to_memory_partial},
  {"seven_zip_lzma", build_7z, true, un7z_file, un7z_file_to_memory_partial},
  {"rar_stored", build_rar, false, unrar_file, unrar_file_to_memory_partial},
};

const byte_vector game = make_game_image(200000, 9, 0);

std::vector<archive_member> game_members(bool compress, const char *game_name = "dir/Game.nds") {
  byte_vector readme(1000, 'r');
  return {{"readme.txt", readme, compress}, {game_name, game, compress}};
}

TEST(unarchive_progress, zero_before_any_extraction) { EXPECT_EQ(unarchive_get_progress(), 0u); }

class unarchive_format : public ::testing::TestWithParam<format_case> {
 protected:
  scratch_directory directory;
  std::string archive = directory.file("archive");

  void write_archive(const byte_vector &bytes) { ASSERT_TRUE(write_file_bytes(archive, bytes)); }
};

TEST_P(unarchive_format, whole_into_memory_and_file) {
  const format_case &format = GetParam();
  write_archive(format.build(game_members(format.compress)));
  u32 size = 0;
  stdout_capture capture;
  u8 *buffer = static_cast<u8 *>(format.whole(archive.c_str(), "nds", &size, nullptr));
  ASSERT_NE(buffer, nullptr) << capture.finish();
  ASSERT_EQ(size, game.size());
  EXPECT_EQ(byte_vector(buffer, buffer + size), game);
  free(buffer);

  std::string out = directory.file("out.nds");
  size = 0;
  EXPECT_EQ(format.whole(archive.c_str(), "nds", &size, out.c_str()), reinterpret_cast<void *>(1));
  EXPECT_EQ(size, game.size());
  EXPECT_EQ(read_file_bytes(out), game);
  EXPECT_EQ(unarchive_get_progress(), 100u);
}

TEST_P(unarchive_format, partial_ranges) {
  const format_case &format = GetParam();
  write_archive(format.build(game_members(format.compress)));
  struct { u32 offset, length; bool ok; } ranges[] = {
    {0, 32, true}, {0, 4096, true}, {100, 1500, true}, {511, 2, true}, {70000, 1300, true},
    {(u32)game.size() - 10, 10, true}, {(u32)game.size() - 10, 11, false}, {(u32)game.size(), 1, false},
  };
  for (auto &range : ranges) {
    SCOPED_TRACE(std::to_string(range.offset) + "+" + std::to_string(range.length));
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
  bool is_zip = std::string(format.name).rfind("zip", 0) == 0;
  // Zip names are matched as stored; 7z and RAR by extension in any case.
  if (is_zip) {
    EXPECT_EQ(result, nullptr);
  } else {
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(size, game.size());
  }
  free(result);
}

TEST_P(unarchive_format, truncated_and_corrupt_archives_fail_cleanly) {
  const format_case &format = GetParam();
  // The game comes first so that damage near the start reaches its records.
  std::vector<archive_member> members = game_members(format.compress);
  std::swap(members[0], members[1]);
  byte_vector whole = format.build(members);
  std::vector<std::pair<std::string, byte_vector>> damaged;
  for (size_t length : {size_t(0), size_t(5), size_t(40), whole.size() / 2, whole.size() - 30, whole.size() - 1})
    damaged.push_back({"cut to " + std::to_string(length), byte_vector(whole.begin(), whole.begin() + length)});
  byte_vector scrambled = whole;
  for (size_t i = whole.size() / 3; i < whole.size() / 3 + 64; i++) scrambled[i] ^= 0x5A;
  damaged.push_back({"scrambled middle", scrambled});
  byte_vector header_scrambled = whole;
  for (size_t i = 8; i < 40 && i < whole.size(); i++) header_scrambled[i] ^= 0xA5;
  damaged.push_back({"scrambled header", header_scrambled});

  for (auto &[name, bytes] : damaged) {
    SCOPED_TRACE(name);
    write_archive(bytes);
    u32 size = 0;
    stdout_capture capture;
    void *result = format.whole(archive.c_str(), "nds", &size, nullptr);
    byte_vector dest(4096);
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
  for (int i = 0; i < 6; i++) members.push_back({"file" + std::to_string(i) + ".txt", small, false});
  members.push_back({"seventh.nds", game, true});
  write_file_bytes(archive, build_zip(members));
  result = unzip_file(archive.c_str(), "nds", &size, nullptr);
  ASSERT_NE(result, nullptr);
  free(result);
  stdout_capture capture;
  byte_vector header(32);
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
  far_directory[far_directory.size() - 6] = 0xFF;
  far_directory[far_directory.size() - 3] = 0x7F;
  // Second entry's local header offset and sizes pointing outside.
  size_t directory = whole[whole.size() - 6] | (whole[whole.size() - 5] << 8) | (whole[whole.size() - 4] << 16);
  size_t second = directory + 46 + strlen("readme.txt");
  byte_vector far_local = whole;
  far_local[second + 42 + 2] = 0x7F;
  byte_vector huge_name = whole;
  huge_name[second + 29] = 0xFF;
  byte_vector huge_size = whole;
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
  whole[whole.size() - 22 - 8 - 46 + 16] ^= 1;  // CRC field of the only central record
  write_file_bytes(archive, whole);
  u32 size = 0;
  stdout_capture capture;
  EXPECT_EQ(unzip_file(archive.c_str(), "nds", &size, nullptr), nullptr);
  EXPECT_NE(capture.finish().find("failed its CRC-32 check"), std::string::npos);
}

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
