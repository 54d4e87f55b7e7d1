// The cheat database index, a game's block, the write-back of a switched
// cheat (with folders opened in the menu, through a symbolic link, keeping
// the file's mode) and custom cheat files, on files made by the test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cheat.h"
#include "cheat_database_builder.h"
#include "scratch_directory.h"

namespace {

std::string bytes_of(const std::vector<u8> &data) { return std::string(data.begin(), data.end()); }

// Builds a cheat item. Items share one struct with folders, so the folder flag is false and the
// entry count 0.
cheat_builder_item_struct cheat(const std::string &name, u8 enabled, std::vector<u32> codes,
                                const std::string &note = "") {
  return {false, name, note, enabled, 0, std::move(codes)};
}

// Builds a folder item. The fourth field, which holds a cheat's enabled flag, carries the folder's
// type here, and entries says how many of the cheats that follow belong to it.
cheat_builder_item_struct folder(const std::string &name, u8 type, u32 entries) {
  return {true, name, "folder note", type, entries, {}};
}

// Three games, not in game-code order, two of them sharing a code.
std::vector<cheat_builder_game_struct> sample_games() {
  // The order makes the index sort do some work, and the shared code 41414141h means that a lookup
  // must compare the header CRC as well.
  return {
      {0x45555555, 0x11111111, "Last Game",
       {cheat("Infinite lives", 1, {0x02001000, 99}), cheat("Off", 0, {0x02001004, 1})}},
      {0x41414141, 0x22222222, "First A",
       {folder("Speed", 0x11, 2), cheat("Fast", 1, {0x02002000, 2}),
        cheat("Faster", 1, {0x02002000, 3}), cheat("Loose", 0, {0x12002004, 7}, "after")}},
      {0x41414141, 0x33333333, "Second A", {cheat("Other", 1, {0x02003000, 5})}},
  };
}

// Gives each test its own scratch directory and a zeroed cheat directory, and releases what the
// loads allocated. Because the struct starts zeroed, TearDown also works for a test that never
// loaded a database or a custom file.
class CheatDatabase : public ::testing::Test {
 protected:
  scratch_directory scratch;
  cheat_directory_struct directory{};
  std::string path;

  void SetUp() override { path = scratch.file("usrcheat.dat"); }
  void TearDown() override {
    free_cheat_listing(&directory.current_listing);
    free_custom_cheats(&directory);
    // The game index and the active list are separate heap blocks held by the directory, not freed
    // with the listing or the custom cheats.
    free(directory.games);
    free(directory.active_cheats);
  }
  void write(const std::vector<u8> &data) { write_whole_file(path, bytes_of(data)); }
};

TEST_F(CheatDatabase, IndexIsSortedAndEveryGameIsFound) {
  write(cheat_builder_database(sample_games()));
  ASSERT_EQ(load_cheat_directory(&directory, path.c_str()), 0);
  ASSERT_EQ(directory.num_games, 3u);
  // Sorted by game code, so 45555555h, first in the input, ends up last. The order of the two
  // games that share a code is not checked.
  EXPECT_EQ(directory.games[0].game_code, 0x41414141u);
  EXPECT_EQ(directory.games[2].game_code, 0x45555555u);
  for (const cheat_builder_game_struct &game : sample_games()) {
    cheat_directory_entry_struct *entry = lookup_cheat_entry(&directory, game.game_code, game.header_crc);
    ASSERT_NE(entry, nullptr) << std::hex << game.header_crc;
    EXPECT_EQ(entry->header_crc, game.header_crc);
    // The size recorded for a game must match the block the builder made for it.
    EXPECT_EQ(entry->database_size, cheat_builder_block(game).size());
  }
  // The right code with a wrong CRC must miss, and so must the right CRC with a wrong code in the
  // next check.
  EXPECT_EQ(lookup_cheat_entry(&directory, 0x41414141, 0x44444444), nullptr);
  EXPECT_EQ(lookup_cheat_entry(&directory, 0x42424242, 0x22222222), nullptr);
}

TEST_F(CheatDatabase, BlockGivesFoldersCheatsAndTheActiveList) {
  write(cheat_builder_database(sample_games()));
  ASSERT_EQ(load_cheat_directory(&directory, path.c_str()), 0);
  ASSERT_EQ(load_cheat_listing(&directory, 0x41414141, 0x22222222), 0);
  cheat_listing_struct &listing = directory.current_listing;
  EXPECT_STREQ(listing.game_title, "First A");
  ASSERT_EQ(listing.num_folders, 1u);
  EXPECT_EQ(listing.folders[0].type, 0x11);
  EXPECT_STREQ(listing.folders[0].name, "Speed");
  ASSERT_EQ(listing.num_cheats, 3u);
  // folder_id is an index into the listing's folders. The folder claims the next two cheats; the
  // third belongs to none and gets FFFFFFFFh.
  EXPECT_EQ(listing.cheats[0].folder_id, 0u);
  EXPECT_EQ(listing.cheats[1].folder_id, 0u);
  EXPECT_EQ(listing.cheats[2].folder_id, 0xFFFFFFFFu);
  EXPECT_STREQ(listing.cheats[2].note, "after");
  ASSERT_EQ(listing.cheats[1].data_length, 2u);
  EXPECT_EQ(listing.cheats[1].data[1], 3u);
  // Fast and Faster are enabled and Loose is not, so two cheats are active.
  ASSERT_EQ(directory.num_active_cheats, 2u);
  // The active list points into the listing's cheats and doesn't copy them, so its entries are
  // valid just as long as that listing is.
  EXPECT_EQ(directory.active_cheats[0], &listing.cheats[0]);

  // The last game's block runs to the end of the file.
  ASSERT_EQ(load_cheat_listing(&directory, 0x45555555, 0x11111111), 0);
  ASSERT_EQ(directory.current_listing.num_cheats, 2u);
  EXPECT_EQ(directory.current_listing.cheats[1].data[0], 0x02001004u);
}

// Damaged databases are refused or read as far as they hold, with a
// message; nothing is read outside the file or the block.
TEST_F(CheatDatabase, DamagedDatabasesAreRefusedWithAMessage) {
  std::vector<u8> good = cheat_builder_database(sample_games());
  struct damage_case {
    const char *name;
    std::vector<u8> data;
    s32 directory_result;
    const char *message;
  };
  std::vector<u8> bad_magic = good;
  bad_magic[0] = 'X';
  // Keeps the 256-byte header, two index entries of 16 bytes and half of the third, so reading
  // runs out before the terminating entry.
  std::vector<u8> no_terminator(good.begin(), good.begin() + 256 + 16 * 2 + 8);
  std::vector<u8> huge_offset = good;
  // Sets the top byte of the first entry's little-endian block offset, which moves the block to
  // 7F000000h or beyond, far past the end of the file.
  huge_offset[256 + 8 + 3] = 0x7F;
  std::vector<u8> damaged_items = good;
  // The first game's block (at the index's end) claims 2^27 items.
  u32 first_block = 256 + 16 * 4;
  // The title "Last Game" with its zero byte takes 10 bytes, padded to 12, and the item count
  // follows. Its top byte is set here.
  damaged_items[first_block + 12 + 3] = 0x08;
  std::vector<damage_case> cases = {
      {"short header", {'R', '4'}, -1, "ERROR: Couldn't read cheat database header."},
      {"bad magic", bad_magic, -1, "ERROR: Invalid cheat database header."},
      {"index without end", no_terminator, -1, "ERROR: Couldn't read complete cheat database index."},
      {"block offset past the file", huge_offset, 0, "is damaged"},
      {"item count past the block", damaged_items, 0, "items read"},
  };
  for (const damage_case &c : cases) {
    SCOPED_TRACE(c.name);
    write(c.data);
    // Output is captured because the message is part of what is checked: the user must be told why
    // a database was refused.
    testing::internal::CaptureStdout();
    s32 result = load_cheat_directory(&directory, path.c_str());
    // The last two cases have a sound index, so their damage comes to light when the block is
    // loaded. For the others the index is refused and there is no listing to ask for.
    if (result == 0) load_cheat_listing(&directory, 0x45555555, 0x11111111);
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.directory_result);
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
  }
}

std::vector<u8> read_bytes(const std::string &path) {
  std::string text = read_whole_file(path);
  return std::vector<u8>(text.begin(), text.end());
}

// A block cut inside its title gives an empty listing with an empty title.
TEST_F(CheatDatabase, BlockCutInsideItsTitle) {
  std::vector<u8> data = cheat_builder_database({sample_games()[0]});
  // One index entry and the terminator come before the single block.
  u32 block = 256 + 16 * 2;
  std::vector<u8> cut(data.begin(), data.begin() + block);
  // Three letters without a zero byte: the title has no end inside the file, and no item count
  // follows.
  cut.insert(cut.end(), {'A', 'B', 'C'});
  write(cut);
  ASSERT_EQ(load_cheat_directory(&directory, path.c_str()), 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(load_cheat_listing(&directory, 0x45555555, 0x11111111), 0);
  // Printing must cope with a listing that has no title and no cheats.
  print_cheats(&directory);
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("is too short"), std::string::npos) << output;
  EXPECT_STREQ(directory.current_listing.game_title, "");
  EXPECT_EQ(directory.current_listing.num_cheats, 0u);
}

TEST_F(CheatDatabase, SwitchingACheatChangesExactlyItsFlagBit) {
  write(cheat_builder_database(sample_games()));
  std::vector<u8> before = read_bytes(path);
  ASSERT_EQ(load_cheat_directory(&directory, path.c_str()), 0);
  ASSERT_EQ(load_cheat_listing(&directory, 0x41414141, 0x22222222), 0);
  cheat_listing_struct &listing = directory.current_listing;
  *listing.cheats[2].enable_ptr ^= 1;
  // Writes the block held in memory, where the flag was flipped, back to the file.
  ASSERT_EQ(update_cheat_listing(&directory), 0);
  std::vector<u8> after = read_bytes(path);
  ASSERT_EQ(after.size(), before.size());
  // enable_ptr points into the loaded copy of the block, so its distance from the start of that
  // copy plus the block's place in the file gives the flag's file offset.
  u32 flag_offset = listing.cheat_directory_entry.database_offset +
                    (u32)(listing.cheats[2].enable_ptr - listing.cheat_database_data);
  // Comparing the whole file shows that the header, the index and the other games' blocks come
  // through unchanged.
  for (size_t i = 0; i < before.size(); i++)
    EXPECT_EQ(after[i], i == flag_offset ? (u8)(before[i] ^ 1) : before[i]) << i;
  // The write-back also rebuilds the active list: the cheat just switched on joins the two that
  // were enabled.
  EXPECT_EQ(directory.num_active_cheats, 3u);
}

TEST_F(CheatDatabase, WriteBackRefusesAFileChangedSinceItWasRead) {
  write(cheat_builder_database(sample_games()));
  ASSERT_EQ(load_cheat_directory(&directory, path.c_str()), 0);
  ASSERT_EQ(load_cheat_listing(&directory, 0x41414141, 0x22222222), 0);
  std::vector<u8> replaced = read_bytes(path);
  u32 title_at = directory.current_listing.cheat_directory_entry.database_offset;
  // Changes one letter inside the block and keeps the length, so a comparison of file sizes would
  // not notice.
  replaced[title_at] = 'Z';
  write(replaced);
  *directory.current_listing.cheats[0].enable_ptr ^= 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(update_cheat_listing(&directory), -1);
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("changed since it was read"), std::string::npos) << output;
  // The refusal must leave the other version of the file as it is, and the next check makes sure
  // that no temporary file stays behind.
  EXPECT_EQ(read_bytes(path), replaced);
  EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
}

// One game with two folders and cheats before, inside and after them.
cheat_builder_game_struct folder_game() {
  // Cheat indices in the listing skip the folders: Before is 0, Potions 1, Keys 2, Level 99 3 and
  // After 4. The test cases below use these numbers.
  return {0x4B464C44, 0x55555555, "Folders",
          {cheat("Before", 0, {0x02004000, 1}), folder("Items", 0x00, 2),
           cheat("Potions", 1, {0x02004004, 9}), cheat("Keys", 0, {0x02004008, 3}),
           folder("Level", 0x11, 1), cheat("Level 99", 0, {0x0200400C, 99}),
           cheat("After", 0, {0x02004010, 7})}};
}

// The parts of a listing that can be compared across two loads. The flags are copied by value,
// because the pointers lead into a block that the next load replaces.
struct listing_shape {
  std::vector<u32> folder_entries;
  std::vector<u32> folder_ids;
  std::vector<u8> enabled;
};

listing_shape shape_of(const cheat_listing_struct &listing) {
  listing_shape shape;
  for (u32 i = 0; i < listing.num_folders; i++)
    shape.folder_entries.push_back(listing.folders[i].entries);
  for (u32 i = 0; i < listing.num_cheats; i++) {
    shape.folder_ids.push_back(listing.cheats[i].folder_id);
    shape.enabled.push_back(*listing.cheats[i].enable_ptr);
  }
  return shape;
}

// The menu opens and closes folders and switches cheats in the loaded
// block, then has it written back; reading the file again gives the same
// folders with the same members, and only the switched cheats' flag bytes
// differ in the file.
TEST_F(CheatDatabase, WriteBackWithFoldersReadsBackTheSame) {
  struct round_trip_case {
    const char *name;
    std::vector<u32> folder_clicks;  // folders opened or closed, in order
    std::vector<u32> switched;       // cheats switched
  };
  // A second click on a folder closes it again, so in the last case folder 1 ends closed and
  // folder 0 open. Cheat 4 lies behind both folders and would show an opened folder upsetting the
  // items after it.
  const round_trip_case cases[] = {
      {"a folder opened", {0}, {}},
      {"both folders opened, a cheat after them switched", {0, 1}, {4}},
      {"opened and closed, cheats inside switched", {1, 0, 1}, {1, 3}},
  };
  for (const round_trip_case &c : cases) {
    SCOPED_TRACE(c.name);
    write(cheat_builder_database({folder_game()}));
    std::vector<u8> before = read_bytes(path);
    ASSERT_EQ(load_cheat_directory(&directory, path.c_str()), 0);
    ASSERT_EQ(load_cheat_listing(&directory, 0x4B464C44, 0x55555555), 0);
    cheat_listing_struct &listing = directory.current_listing;
    listing_shape expected = shape_of(listing);
    // Checks the starting shape first; without this, two equally wrong loads would compare as
    // equal.
    ASSERT_EQ(expected.folder_entries, (std::vector<u32>{2, 1}));
    ASSERT_EQ(expected.folder_ids, (std::vector<u32>{0xFFFFFFFF, 0, 0, 1, 0xFFFFFFFF}));
    // Opening a folder flips a flag in the loaded block, the same data that is written back later.
    for (u32 folder : c.folder_clicks) *listing.folders[folder].expand_ptr ^= 1;
    std::vector<u8> changed = before;
    for (u32 index : c.switched) {
      *listing.cheats[index].enable_ptr ^= 1;
      expected.enabled[index] ^= 1;
      // Applies the same flip to the expected file bytes. The folder clicks are left out on
      // purpose: an open folder must not show in the file.
      changed[listing.cheat_directory_entry.database_offset +
              (listing.cheats[index].enable_ptr - listing.cheat_database_data)] ^= 1;
    }
    ASSERT_EQ(update_cheat_listing(&directory), 0);
    EXPECT_EQ(read_bytes(path), changed);

    // Loads again from disk, so the comparison sees what was written and not what is still in
    // memory.
    ASSERT_EQ(load_cheat_directory(&directory, path.c_str()), 0);
    ASSERT_EQ(load_cheat_listing(&directory, 0x4B464C44, 0x55555555), 0);
    listing_shape reloaded = shape_of(directory.current_listing);
    EXPECT_EQ(reloaded.folder_entries, expected.folder_entries);
    EXPECT_EQ(reloaded.folder_ids, expected.folder_ids);
    EXPECT_EQ(reloaded.enabled, expected.enabled);
  }
}

// The write-back replaces the file a symbolic link leads to, not the link,
// and the new file keeps the old one's mode.
TEST_F(CheatDatabase, WriteBackKeepsLinksAndMode) {
  // Each case sets up usrcheat.dat as a file or a link, switches one cheat and looks at both the
  // link and the file behind it.
  struct link_case {
    const char *name;
    const char *link_to;  // what usrcheat.dat links to ("" for a plain file)
    mode_t mode;
  };
  const link_case cases[] = {
      {"plain file, owner only", "", 0600},
      {"absolute link", "ABSOLUTE", 0640},
      {"relative link into another directory", "store/real.dat", 0604},
      {"link to a link", "store/second.dat", 0444},
  };
  // A second directory, so the absolute link leads out of the one that holds usrcheat.dat.
  scratch_directory elsewhere;
  mkdir(scratch.file("store").c_str(), 0755);
  for (const link_case &c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the last case left. Writing through an old link would otherwise change the file
    // behind it instead of making a plain one.
    unlink(path.c_str());
    std::string real = scratch.file("store/real.dat");
    std::string link_text = c.link_to;
    // The scratch path is known only at run time, so the table has a marker that is replaced here.
    if (link_text == "ABSOLUTE") {
      real = elsewhere.file("real.dat");
      link_text = real;
    }
    unlink(real.c_str());
    unlink(scratch.file("store/second.dat").c_str());
    // The file that holds the data, whichever way usrcheat.dat leads to it.
    std::string target = link_text.empty() ? path : real;
    write_whole_file(target, bytes_of(cheat_builder_database(sample_games())));
    if (!link_text.empty()) {
      ASSERT_EQ(symlink(link_text.c_str(), path.c_str()), 0);
    }
    if (link_text == "store/second.dat") {
      // A relative link is resolved from its own directory, so inside store the text is just
      // real.dat. The chain is usrcheat.dat, store/second.dat, store/real.dat.
      ASSERT_EQ(symlink("real.dat", scratch.file("store/second.dat").c_str()), 0);
    }
    // 0444: the file itself is read-only; the directory still allows the
    // replacement, as it did before.
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0);

    ASSERT_EQ(load_cheat_directory(&directory, path.c_str()), 0);
    ASSERT_EQ(load_cheat_listing(&directory, 0x41414141, 0x22222222), 0);
    *directory.current_listing.cheats[2].enable_ptr ^= 1;
    ASSERT_EQ(update_cheat_listing(&directory), 0);

    struct stat link_status, target_status;
    // lstat looks at the link itself. With stat, a link that had been replaced by a plain file
    // would look the same.
    ASSERT_EQ(lstat(path.c_str(), &link_status), 0);
    EXPECT_EQ(S_ISLNK(link_status.st_mode), !link_text.empty());
    ASSERT_EQ(lstat(target.c_str(), &target_status), 0);
    EXPECT_TRUE(S_ISREG(target_status.st_mode));
    // The mask keeps the permission bits and drops the file type.
    EXPECT_EQ(target_status.st_mode & 07777, c.mode);
    ASSERT_EQ(load_cheat_directory(&directory, path.c_str()), 0);
    ASSERT_EQ(load_cheat_listing(&directory, 0x41414141, 0x22222222), 0);
    // Reading through usrcheat.dat must show the new flag, so the data reached the file the link
    // leads to.
    EXPECT_EQ(*directory.current_listing.cheats[2].enable_ptr, 1);
    // The temporary file could have been made beside the link or beside its target; neither may
    // remain.
    for (const std::string &left : {path + ".tmp", target + ".tmp"})
      EXPECT_NE(access(left.c_str(), F_OK), 0) << left;
    chmod(target.c_str(), 0600);
  }
}

TEST_F(CheatDatabase, CustomFileLinesAndStops) {
  std::string cht = scratch.file("game.cht");
  // A plus after the bracket enables a cheat, leading spaces and lines starting with # are
  // skipped, and a name runs to the line's last closing bracket. The unclosed name stops the
  // reading, so the code line after it is not loaded.
  write_whole_file(cht,
                   "[Max HP]+\n"
                   "  02000000 0000FFFF\n"
                   "12000004 00001234\n"
                   "# ignored\n"
                   "[two]brackets]\n"
                   "02000008 00000001\n"
                   "[no close\n"
                   "02000010 00000002\n");
  testing::internal::CaptureStdout();
  // A bad line is reported but is no failure: the result is 0 and the cheats read before it are
  // kept.
  EXPECT_EQ(load_custom_cheats_file(&directory, cht.c_str()), 0);
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("missing closing ']' bracket"), std::string::npos);
  ASSERT_EQ(directory.num_custom_cheats, 2u);
  EXPECT_STREQ(directory.custom_cheats[0].name, "Max HP");
  EXPECT_EQ(*directory.custom_cheats[0].enable_ptr, 1);
  // Two code lines of two words each go into one array, so data[3] is the second word of the
  // second line.
  ASSERT_EQ(directory.custom_cheats[0].data_length, 4u);
  EXPECT_EQ(directory.custom_cheats[0].data[3], 0x1234u);
  EXPECT_STREQ(directory.custom_cheats[1].name, "two]brackets");
  EXPECT_EQ(*directory.custom_cheats[1].enable_ptr, 0);
  ASSERT_EQ(directory.num_active_cheats, 1u);

  // A code line before the first name also stops the reading, so even the well-formed name after
  // it isn't taken.
  write_whole_file(cht, "02000000 00000001\n[late]\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(load_custom_cheats_file(&directory, cht.c_str()), 0);
  output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("started cheat w/o a name"), std::string::npos);
  // The count is 0 and not 2, so a load drops the custom cheats of the file before it.
  EXPECT_EQ(directory.num_custom_cheats, 0u);
}

TEST_F(CheatDatabase, CustomFileRoundTripAndEditing) {
  u32 words_a[] = {0x02000000, 1, 0x12000002, 2};
  u32 words_b[] = {0x22000003, 3};
  add_custom_cheat(&directory, "A", words_a, 4);
  add_custom_cheat(&directory, "B", words_b, 2);
  // The flags live in an array beside the cheats, and each cheat's enable_ptr points to the slot
  // with its own index.
  directory.custom_cheat_enables[1] = 1;
  // Finds a cheat by its code words, not its name, and returns its index.
  EXPECT_EQ(find_custom_cheat(&directory, words_b, 2), 1);
  std::string cht = scratch.file("round.cht");
  ASSERT_EQ(save_custom_cheats_file(&directory, cht.c_str()), 0);
  // Pins the text format: the plus for an enabled cheat, two eight-digit hex words on a line and a
  // blank line after each cheat.
  EXPECT_EQ(read_whole_file(cht),
            "[A]\n02000000 00000001\n12000002 00000002\n\n[B]+\n22000003 00000003\n\n");
  // There are two cheats, so index 5 is refused and the list stays as it was.
  EXPECT_EQ(remove_custom_cheat(&directory, 5), -1);
  ASSERT_EQ(remove_custom_cheat(&directory, 0), 0);
  ASSERT_EQ(directory.num_custom_cheats, 1u);
  // Removing A moves B to index 0. Its flag must move too and its pointer be set to the new slot,
  // or B would take on A's state.
  EXPECT_EQ(directory.custom_cheats[0].enable_ptr, &directory.custom_cheat_enables[0]);
  EXPECT_EQ(*directory.custom_cheats[0].enable_ptr, 1);
  ASSERT_EQ(load_custom_cheats_file(&directory, cht.c_str()), 0);
  // Two and not three: the load replaces the B that was still in memory instead of adding to it.
  ASSERT_EQ(directory.num_custom_cheats, 2u);
  EXPECT_EQ(find_custom_cheat(&directory, words_a, 4), 0);
}

}  // namespace
