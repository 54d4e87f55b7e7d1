// Game file layer: mapped ".nds" files with trimming, the same game from
// zip, 7z and RAR archives in memory and through the unzip cache, partial
// reads, icons, and damaged inputs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/time.h>

#include "full_file_system.h"
#include "nds_file.h"
#include "storage_fixtures.h"

namespace {

// The game is 36864 bytes, larger than the trim sizes 0x3000 and 0x5000 used with it below, so a
// trimmed view is shorter than the whole file and a test can tell the two apart.
const u32 game_size = 0x9000;

// googletest builds a new fixture for each test, so no test sees another's files or cache. Members
// are initialised in declaration order: directory has to stay above cache, whose path is made from
// it.
struct nds_file_fixture : ::testing::Test {
  scratch_directory directory;
  std::string cache = directory.file("unzip_cache");
  std::string output;
  void SetUp() override { mkdir(cache.c_str(), 0755); }

  // Captures stdout around the one nds_file_open call and replaces output, so said() speaks of the
  // latest open alone. The caller closes the returned file. Inside the fixture this member hides
  // the system call of the same name, which therefore has to be written ::open.
  nds_file_struct *open(const std::string &path, const char *cache_path, u32 trimmed) {
    stdout_capture capture;
    nds_file_struct *file = nds_file_open(path.c_str(), cache_path, trimmed);
    output = capture.finish();
    return file;
  }
  bool said(const char *text) const { return output.find(text) != std::string::npos; }
};

// Copies size_trimmed bytes, not size, so comparing the result checks the length of the visible
// part as well as its bytes. Take the copy before nds_file_close.
byte_vector contents(const nds_file_struct *file) {
  return byte_vector(file->data, file->data + file->size_trimmed);
}

TEST_F(nds_file_fixture, plain_file_maps_read_only_any_case) {
  // The image carries a trim size of 0x3000. Opening with trimmed 0 has to ignore it and still
  // show all 0x9000 bytes.
  byte_vector game = make_game_image(game_size, 1, 0x3000);
  for (const char *name : {"game.nds", "GAME.NDS"}) {
    SCOPED_TRACE(name);
    write_file_bytes(directory.file(name), game);
    nds_file_struct *file = open(directory.file(name), nullptr, 0);
    ASSERT_NE(file, nullptr) << output;
    EXPECT_EQ(file->type, NDS_FILE_TYPE_DIRECT);
    EXPECT_EQ(file->mapped_memory, 1);
    EXPECT_EQ(file->size, game_size);
    EXPECT_EQ(contents(file), game);
    nds_file_close(file);
  }
  // Closing a null pointer has to be harmless; the check is that the test gets past this line.
  nds_file_close(nullptr);
  EXPECT_EQ(open(directory.file("missing.nds"), nullptr, 0), nullptr);
  // The bytes are the same valid image as above, so only the name can be the reason for the
  // refusal.
  write_file_bytes(directory.file("noextension"), game);
  EXPECT_EQ(open(directory.file("noextension"), nullptr, 0), nullptr);
  write_file_bytes(directory.file("game.txt"), game);
  EXPECT_EQ(open(directory.file("game.txt"), nullptr, 0), nullptr);
}

// A sparse game file on a full tmpfs: touching a hole of a mapping would
// need a page the file system cannot give (SIGBUS). Such a file is read
// instead, holes as zeros, whole or trimmed; a file without holes on the
// same file system is still mapped.
TEST_F(nds_file_fixture, file_with_holes_on_a_full_file_system_is_read_not_mapped) {
  // The trim size 0xC0000 falls inside the hole between 0x81000 and 0xFF000. The trimmed view
  // therefore ends in zeros and leaves out the written last page, while the whole view includes
  // it.
  const u32 size = 0x100000, used = 0xC0000;
  std::string disk_directory = directory.file("disk");
  ASSERT_EQ(mkdir(disk_directory.c_str(), 0755), 0);
  full_file_system disk(disk_directory, 4 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();

  // Written in pieces: the header page, one page in the middle and the last
  // page; everything between is a hole.
  byte_vector game = make_game_image(size, 7, used);
  // Starts as all zeros, which is what a hole reads as; only the pages really written to the
  // sparse file are copied in below.
  byte_vector expected(size, 0);
  std::string sparse = disk_directory + "/sparse.nds";
  int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Sets the length to 1 MiB without writing data. The loop then fills the pages at 0, 0x80000 and
  // 0xFF000, and the rest stays unallocated.
  ASSERT_EQ(ftruncate(fd, size), 0);
  for (u32 page : {0u, 0x80000u, size - 0x1000}) {
    ASSERT_EQ(pwrite(fd, game.data() + page, 0x1000, page), 0x1000);
    memcpy(expected.data() + page, game.data() + page, 0x1000);
  }
  close(fd);
  std::string dense = disk_directory + "/dense.nds";
  write_file_bytes(dense, game);
  // Filling has to come after both files are written: the dense file needs its pages allocated
  // while there is still room.
  ASSERT_TRUE(disk.fill());

  for (u32 trimmed : {0u, 1u}) {
    SCOPED_TRACE(trimmed);
    nds_file_struct *file = open(sparse, nullptr, trimmed);
    ASSERT_NE(file, nullptr) << output;
    EXPECT_EQ(file->mapped_memory, 0);
    EXPECT_TRUE(said("The game file has holes: read into memory.")) << output;
    EXPECT_EQ(file->size, size);
    EXPECT_EQ(file->size_trimmed, trimmed ? used : size);
    EXPECT_TRUE(contents(file) == byte_vector(expected.begin(), expected.begin() + file->size_trimmed));
    nds_file_close(file);

    // The control case: same directory, same full disk, same trim mode. Only the holes differ, so
    // they must be what decides between reading and mapping.
    file = open(dense, nullptr, trimmed);
    ASSERT_NE(file, nullptr) << output;
    EXPECT_EQ(file->mapped_memory, 1);
    EXPECT_TRUE(contents(file) == byte_vector(game.begin(), game.begin() + file->size_trimmed));
    nds_file_close(file);
  }
}

TEST_F(nds_file_fixture, trimming_uses_the_header_word_when_it_fits) {
  // A trim size of 0 and one of 0x9001, a single byte beyond the file, are both refused with a
  // warning, and the view keeps the full 0x9000 bytes. 0x3000 is accepted and reported in decimal
  // as 12288.
  struct { u32 used; u32 expected; const char *message; } cases[] = {
    {0x3000, 0x3000, "Trimmed ROM size to 12288 bytes."},
    {0, game_size, "WARNING: invalid trim size 00000000/00009000"},
    {game_size + 1, game_size, "WARNING: invalid trim size 00009001/00009000"},
  };
  for (auto &test : cases) {
    SCOPED_TRACE(test.used);
    byte_vector game = make_game_image(game_size, 2, test.used);
    write_file_bytes(directory.file("game.nds"), game);
    nds_file_struct *file = open(directory.file("game.nds"), nullptr, 1);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size, game_size);
    EXPECT_EQ(file->size_trimmed, test.expected);
    EXPECT_TRUE(said(test.message)) << output;
    EXPECT_EQ(contents(file), byte_vector(game.begin(), game.begin() + test.expected));
    nds_file_close(file);
  }
  // A file too short to hold the word.
  write_file_bytes(directory.file("tiny.nds"), byte_vector(0x40, 1));
  // With only 0x40 bytes the open still succeeds: the unreadable trim size is reported and the
  // view falls back to the full 64 bytes.
  nds_file_struct *file = open(directory.file("tiny.nds"), nullptr, 1);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(said("ERROR: could not read trim size from header"));
  EXPECT_EQ(file->size_trimmed, 0x40u);
  nds_file_close(file);
}

// One row of the archive tests: the extension that goes into the file name, the type the opened
// file must report, and the function that packs the members into archive bytes.
struct archive_kind {
  const char *extension;
  nds_file_type_enum type;
  std::function<byte_vector(const std::vector<archive_member> &)> build;
};

// Each format appears with a lower and an upper case extension, because the type has to be found
// from the name in either spelling. A new format added here is picked up by every test that loops
// over the list.
const std::vector<archive_kind> kinds = {
  {".zip", NDS_FILE_TYPE_ZIP, build_zip},
  {".ZIP", NDS_FILE_TYPE_ZIP, build_zip},
  {".7z", NDS_FILE_TYPE_7Z, build_7z},
  {".7Z", NDS_FILE_TYPE_7Z, build_7z},
  {".rar", NDS_FILE_TYPE_RAR, [](const std::vector<archive_member> &m) { return build_rar4_stored(m); }},
  {".RAR", NDS_FILE_TYPE_RAR, [](const std::vector<archive_member> &m) { return build_rar4_stored(m); }},
};

// The game comes second and inside a folder, so a reader that takes the first member, or compares
// names without allowing for a path, fails the tests.
std::vector<archive_member> members_with(const byte_vector &game) {
  return {{"notes.txt", byte_vector(300, 'n'), true}, {"folder/game.nds", game, true}};
}

TEST_F(nds_file_fixture, archives_extract_into_memory) {
  byte_vector game = make_game_image(game_size, 3, 0x5000);
  for (const archive_kind &kind : kinds) {
    SCOPED_TRACE(kind.extension);
    std::string path = directory.file(std::string("game") + kind.extension);
    write_file_bytes(path, kind.build(members_with(game)));
    nds_file_struct *file = open(path, nullptr, 0);
    ASSERT_NE(file, nullptr) << output;
    EXPECT_EQ(file->type, kind.type);
    EXPECT_EQ(file->mapped_memory, 0);
    EXPECT_EQ(contents(file), game);
    nds_file_close(file);

    // The same archive opened trimmed: size still tells the full 0x9000, while size_trimmed and
    // the contents stop at 0x5000, the 20480 of the message.
    file = open(path, nullptr, 1);
    ASSERT_NE(file, nullptr) << output;
    EXPECT_EQ(file->size, game_size);
    EXPECT_EQ(file->size_trimmed, 0x5000u);
    EXPECT_TRUE(said("Trimmed ROM size to 20480 bytes. (compressed in RAM)")) << output;
    EXPECT_EQ(contents(file), byte_vector(game.begin(), game.begin() + 0x5000));
    nds_file_close(file);
    EXPECT_EQ(nds_file_check_extension(path.c_str()), 0);
  }
}

// Sets access and modification time to the same whole second, with no fraction.
void set_mtime(const std::string &path, time_t seconds) {
  struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  utimes(path.c_str(), times);
}

TEST_F(nds_file_fixture, cache_reused_while_path_time_and_size_match) {
  byte_vector first = make_game_image(game_size, 4, 0);
  byte_vector second = make_game_image(game_size, 5, 0);
  std::string cache_file = cache + "/unzipped_rom.nds";
  for (const archive_kind &kind : kinds) {
    SCOPED_TRACE(kind.extension);
    // All kinds share one cache directory. Each extension gives a new source path, so the first
    // open of a round must extract again although the cache still holds the previous round's game.
    std::string path = directory.file(std::string("cached") + kind.extension);
    write_file_bytes(path, kind.build(members_with(first)));

    // The first open unpacks to the cache and then opens the copy as a plain file, which is why
    // the type is DIRECT and not the archive's own.
    nds_file_struct *file = open(path, cache.c_str(), 0);
    ASSERT_NE(file, nullptr) << output;
    EXPECT_TRUE(said("to cache")) << output;
    EXPECT_TRUE(said("Opened cached ROM")) << output;
    EXPECT_EQ(file->type, NDS_FILE_TYPE_DIRECT);
    EXPECT_EQ(contents(file), first);
    nds_file_close(file);
    EXPECT_EQ(read_file_bytes(cache + "/cache_info").size(), (size_t)NDS_FILE_CACHE_INFO_SIZE);

    // Another archive under the same path: the record still matches the
    // cache file, which is what the check looks at.
    write_file_bytes(path, kind.build(members_with(second)));
    file = open(path, cache.c_str(), 0);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(said("already cached")) << output;
    EXPECT_EQ(contents(file), first);
    nds_file_close(file);

    // A new modification time of the cache file forces a new extraction.
    struct stat status;
    stat(cache_file.c_str(), &status);
    // Moves the time back by 100 seconds, so that it differs from the recorded one however fast
    // the test runs. The next open must then deliver the second game, which the archive has held
    // since it was rewritten.
    set_mtime(cache_file, status.st_mtime - 100);
    file = open(path, cache.c_str(), 0);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(said("already cached")) << output;
    EXPECT_EQ(contents(file), second);
    nds_file_close(file);

    // A changed size with the recorded time restored forces one too.
    stat(cache_file.c_str(), &status);
    truncate(cache_file.c_str(), game_size - 512);
    // Comes after truncate, which itself changes the modification time. With the time put back,
    // the size, 512 bytes short, is the difference left to notice.
    set_mtime(cache_file, status.st_mtime);
    file = open(path, cache.c_str(), 0);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(said("already cached")) << output;
    EXPECT_EQ(contents(file), second);
    nds_file_close(file);

    // Another source path does not reuse it.
    std::string other = directory.file(std::string("other") + kind.extension);
    // The cache holds the second game at this point, so packing the first one makes a wrong reuse
    // visible in the contents too.
    write_file_bytes(other, kind.build(members_with(first)));
    file = open(other, cache.c_str(), 0);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(said("already cached"));
    EXPECT_EQ(contents(file), first);
    nds_file_close(file);
  }
}

TEST_F(nds_file_fixture, damaged_archives_open_nothing) {
  byte_vector game = make_game_image(game_size, 6, 0);
  for (const archive_kind &kind : kinds) {
    byte_vector whole = kind.build(members_with(game));
    // Covers an empty file, one too short for any of the three formats' signatures, one cut in
    // half and one that lacks just its last byte.
    for (size_t length : {size_t(0), size_t(3), whole.size() / 2, whole.size() - 1}) {
      SCOPED_TRACE(std::string(kind.extension) + " cut to " + std::to_string(length));
      std::string path = directory.file(std::string("bad") + kind.extension);
      write_file_bytes(path, byte_vector(whole.begin(), whole.begin() + length));
      EXPECT_EQ(open(path, nullptr, 0), nullptr);
      EXPECT_NE(output, "");
      EXPECT_EQ(open(path, cache.c_str(), 0), nullptr);
      // A failed extraction must not leave a record behind, or a later open could take a partial
      // cache file for a good one.
      EXPECT_FALSE(file_exists(cache + "/cache_info"));
      // Swallows the messages of the check below. It starts only after both open calls, which
      // capture stdout themselves.
      stdout_capture quiet;
      EXPECT_EQ(nds_file_check_extension(path.c_str()), -1);
    }
  }
  std::string empty_zip = directory.file("empty.zip");
  // An intact archive without a game in it is refused just like a damaged one.
  write_file_bytes(empty_zip, build_zip({{"readme.txt", byte_vector(10, 1), false}}));
  stdout_capture quiet;
  EXPECT_EQ(nds_file_check_extension(empty_zip.c_str()), -1);
  EXPECT_EQ(nds_file_check_extension(directory.file("x.txt").c_str()), -1);
}

TEST_F(nds_file_fixture, partial_reads_stay_inside_the_file) {
  byte_vector game = make_game_image(game_size, 7, 0);
  std::string path = directory.file("game.nds");
  write_file_bytes(path, game);
  byte_vector dest(0x100);
  u32 size = 0;
  // Reads the last 0x100 bytes: 0x8F00 + 0x100 is exactly 0x9000, the end of the file, and still
  // allowed. size receives the length of the whole file, not of the part read.
  EXPECT_EQ(nds_file_read_to_memory_partial(path.c_str(), &size, dest.data(), 0x100, game_size - 0x100), 0);
  EXPECT_EQ(size, game_size);
  EXPECT_EQ(dest, byte_vector(game.end() - 0x100, game.end()));
  // One byte further, 0x8F01 + 0x100 = 0x9001, must fail.
  EXPECT_EQ(nds_file_read_to_memory_partial(path.c_str(), &size, dest.data(), 0x100, game_size - 0xFF), -1);
  // In 32 bits 0xFFFFFF80 + 0x100 wraps round to 0x80, which would pass a plain comparison of the
  // sum with the file size. The read must fail all the same.
  EXPECT_EQ(nds_file_read_to_memory_partial(path.c_str(), &size, dest.data(), 0x100, 0xFFFFFF80), -1);
  // A marker value: a read of zero bytes succeeds with a null destination and leaves size as it
  // was.
  size = 1234;
  EXPECT_EQ(nds_file_read_to_memory_partial(path.c_str(), &size, nullptr, 0, 0), 0);
  EXPECT_EQ(size, 1234u);
  EXPECT_EQ(nds_file_read_to_memory_partial(directory.file("noext").c_str(), &size, dest.data(), 1, 0), -1);

  for (const archive_kind &kind : kinds) {
    SCOPED_TRACE(kind.extension);
    std::string archive = directory.file(std::string("game") + kind.extension);
    write_file_bytes(archive, kind.build(members_with(game)));
    byte_vector header(32);
    stdout_capture quiet;
    // For an archive, size is the length of the unpacked game, not of the archive file.
    EXPECT_EQ(nds_file_read_to_memory_partial(archive.c_str(), &size, header.data(), 32, 0), 0);
    EXPECT_EQ(header, byte_vector(game.begin(), game.begin() + 32));
    EXPECT_EQ(size, game_size);
  }
}

TEST_F(nds_file_fixture, icon_and_title_from_the_banner) {
  byte_vector game = make_game_image(game_size, 8, 0);
  // The header word at 0x68 has to point here for the icon to be found; the end of the test
  // changes that word.
  const u32 banner = 0x1000;
  // Sixteen little-endian colours: entry 5 gets the bytes 0x15 and 0x7C, read back as 0x7C15.
  // Entry 0 is stored as 0x7C10 but must come out as 0.
  for (u32 i = 0; i < 16; i++) { game[banner + 0x220 + i * 2] = 0x10 + i; game[banner + 0x221 + i * 2] = 0x7C; }
  const char *title = "Kelvash Test";
  // The title is 128 little-endian UTF-16 units, here ASCII with a zero high byte. It has 12
  // characters, so unit 12 is the first zero.
  for (u32 i = 0; i < 128; i++) {
    game[banner + 0x340 + i * 2] = i < strlen(title) ? title[i] : 0;
    game[banner + 0x341 + i * 2] = 0;
  }
  // Tile t holds bytes (t << 4) | row-byte index.
  for (u32 tile = 0; tile < 16; tile++)
    for (u32 b = 0; b < 32; b++) game[banner + 0x20 + tile * 32 + b] = (u8)((tile << 4) | (b & 15)) ^ (b >> 4);
  std::string path = directory.file("icon.nds");
  write_file_bytes(path, game);

  static nds_icon_struct icon;
  ASSERT_EQ(nds_file_get_icon_data(path.c_str(), &icon), 0);
  EXPECT_EQ(icon.palette[0], 0);
  EXPECT_EQ(icon.palette[5], 0x7C15);
  EXPECT_EQ(icon.title_en_utf16[0], 'K');
  EXPECT_EQ(icon.title_en_utf16[12], 0);
  // Row 10, bytes 4-7: tile row 1, second tile (tile 5), its tile row 2.
  u32 tile = 5, tile_row = 2;
  for (u32 b = 0; b < 4; b++) {
    u32 source = tile_row * 4 + b;
    EXPECT_EQ(icon.pixels[10 * 16 + 4 + b], (u8)(((tile << 4) | (source & 15)) ^ (source >> 4)));
  }

  // A banner offset beyond the file.
  game[0x68] = 0x00; game[0x69] = 0xF0;
  write_file_bytes(path, game);
  EXPECT_EQ(nds_file_get_icon_data(path.c_str(), &icon), -1);
}

}  // namespace
