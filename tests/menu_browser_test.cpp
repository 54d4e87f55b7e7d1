// The game browser on a temporary directory tree, driven by scripted keys on
// a fake clock: which names are listed, the sort orders of the display
// types, the exact lines and records of the two cache files, a second
// listing served from them, preselection, type-ahead, walking into and out
// of directories, and a failed load leaving no game behind. The cache
// readers also get malformed files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "browser_cache.h"
#include "menu.h"
#include "menu_browser.h"
#include "menu_script.h"
#include "menu_surface.h"
#include "nds_builder.h"
#include "platform.h"
#include "screen.h"
#include "storage_fixtures.h"
#include "system.h"
#include "text_latin1.h"

namespace {

byte_vector game_image(const char *title, const char *code) {
  nds_builder_struct builder;
  nds_builder_init(&builder);
  builder.title = title;
  builder.game_code = code;
  std::vector<u8> image;
  nds_builder_build(&builder, &image);
  return image;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

class Browser : public testing::Test {
 protected:
  void SetUp() override {
    stdout_capture quiet;
    menu_script_setup();
    ASSERT_NE(getcwd(saved_cwd, sizeof(saved_cwd)), nullptr);
    write_file_bytes(games.file("alpha.nds"), game_image("ALPHA", "ABCJ"));
    write_file_bytes(games.file("beta.NDS"), game_image("O'NEIL", "XYZE"));
    write_file_bytes(games.file("Delta.zip"), byte_vector(300, 0x11));
    write_file_bytes(games.file("gamma.7z"), byte_vector(300, 0x22));
    for (const char *other : {"notes.txt", "x.nds.txt", "abc", ".hidden.nds"})
      write_file_bytes(games.file(other), byte_vector(16, 0));
    mkdir(games.file("sub").c_str(), 0755);
    write_file_bytes(games.file("sub/.kelvash_icon_cache.bin"), byte_vector());

    std::string database = databases.file("game_database.xml");
    write_whole_file(database,
                     "<?xml version='1.0' encoding='UTF-8'?>\n<database>\n"
                     "  <cartridge title='Zeta Quest'>\n    <slot1>\n"
                     "      <rom name='rom' size='0x1000' crc32='11111111' id='4a434241' "
                     "title='ALPHA' />\n    </slot1>\n  </cartridge>\n"
                     "  <cartridge title='Alpha Story'>\n    <slot1>\n"
                     "      <rom name='rom' size='0x1000' crc32='22222222' id='455a5958' "
                     "title='O&apos;NEIL' />\n    </slot1>\n  </cartridge>\n</database>\n");
    memset(&nds_system.gamecard.game_database, 0, sizeof(nds_system.gamecard.game_database));
    ASSERT_EQ(initialize_game_database(&nds_system.gamecard.game_database, database.c_str()), 0);
    // Caches written from now on are newer than the database.
    nds_system.gamecard.game_database.creation_time -= 10;
    nds_system.gamecard.system = &nds_system;
    nds_system.gamecard.dldi_file_fd = -1;
    nds_system.gamecard_filename[0] = '\0';
    nds_system.gamecard_name[0] = '\0';
    nds_system.config.file_list_display_type = FILE_LIST_DISPLAY_FILENAME;
    snprintf(nds_system.root_path, sizeof(nds_system.root_path), "%s", databases.path().c_str());
    memset(&state, 0, sizeof(state));
    state.system = &nds_system;
    state.config = &nds_system.config;
    ASSERT_EQ(chdir(games.path().c_str()), 0);
    // The browser runs inside the open menu.
    set_screen_menu_on();
  }
  void TearDown() override {
    EXPECT_EQ(chdir(saved_cwd), 0);
    game_database_free(&nds_system.gamecard.game_database);
  }

  // Runs the browser with the steps; returns its result and the name.
  s32 browse(const std::vector<menu_script_step> &steps, std::string *name) {
    char result[1024];
    menu_script_start(steps);
    s32 outcome = load_file(&state, nds_ext, result);
    EXPECT_EQ(menu_script_remaining(), 0u);
    *name = outcome == 0 ? result : "";
    return outcome;
  }

  std::string chosen(std::vector<menu_script_step> steps) {
    steps.push_back(menu_key(SDLK_RETURN));
    std::string name;
    EXPECT_EQ(browse(steps, &name), 0);
    return name;
  }

  scratch_directory games;
  scratch_directory databases;
  char saved_cwd[1024];
  menu_state_struct state;
};

TEST_F(Browser, ListsOnlyGameFilesByNameInOrder) {
  EXPECT_EQ(chosen({}), "alpha.nds");
  EXPECT_EQ(chosen({menu_key(SDLK_DOWN), menu_key(SDLK_DOWN)}), "Delta.zip");
  // Ten steps down stop at the last of exactly four files.
  EXPECT_EQ(chosen(menu_keys(SDLK_DOWN, 10)), "gamma.7z");
  EXPECT_EQ(chosen({menu_key(SDLK_PAGEDOWN), menu_key(SDLK_PAGEUP)}), "alpha.nds");
  // Display type 0 reads no header: no file-info cache is kept.
  EXPECT_FALSE(file_exists(games.file(".kelvash_file_info.txt")));
}

TEST_F(Browser, IconCacheRecordsAreExactAndReused) {
  // The first file's icon is drawn at once, the second's after one step.
  std::string name;
  EXPECT_EQ(browse({menu_key(SDLK_DOWN), menu_key(SDLK_ESCAPE)}, &name), -1);
  byte_vector cache = read_file_bytes(games.file(".kelvash_icon_cache.bin"));
  ASSERT_EQ(cache.size(), 2 * 546u + 9 + 8);

  nds_builder_struct builder;
  nds_builder_init(&builder);
  byte_vector expected(512);
  for (u32 i = 0; i < 512; i++)
    expected[i] = (u8)(builder.icon_pixels[i * 2] | (builder.icon_pixels[i * 2 + 1] << 4));
  for (u32 i = 0; i < 16; i++) {
    u16 c = i == 0 ? 0 : builder.icon_palette[i];
    expected.push_back((u8)c);
    expected.push_back((u8)(c >> 8));
  }
  byte_vector first(expected);
  first.push_back(9);
  first.push_back(0);
  for (char c : std::string("alpha.nds")) first.push_back((u8)c);
  byte_vector second(expected);
  second.push_back(8);
  second.push_back(0);
  for (char c : std::string("beta.NDS")) second.push_back((u8)c);
  byte_vector both(first);
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(cache, both);

  // A second listing takes the icons from the cache: nothing is appended.
  stdout_capture capture;
  EXPECT_EQ(browse({menu_key(SDLK_DOWN), menu_key(SDLK_ESCAPE)}, &name), -1);
  std::string printed = capture.finish();
  EXPECT_EQ(printed.find("Loading NDS icon"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Loaded 2 files in icon cache."), std::string::npos) << printed;
  EXPECT_EQ(read_file_bytes(games.file(".kelvash_icon_cache.bin")), both);
}

TEST_F(Browser, HeaderTitlesAndTheFileInfoCacheFormat) {
  nds_system.config.file_list_display_type = FILE_LIST_DISPLAY_HEADER_TITLE;
  // Files without a game first (by name), then by label; type-ahead finds a
  // label and places it.
  EXPECT_EQ(chosen({}), "Delta.zip");
  std::string cache = read_whole_file(games.file(".kelvash_file_info.txt"));
  std::vector<std::string> lines = lines_of(cache);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"455a5958 'O&apos;NEIL' beta.NDS",
                                              "4a434241 'ALPHA' alpha.nds",
                                              "ffffffff '' Delta.zip",
                                              "ffffffff '' gamma.7z"}));
  EXPECT_EQ(chosen({menu_key(SDLK_o)}), "beta.NDS");
  EXPECT_EQ(chosen({menu_key(SDLK_a), menu_key(SDLK_l)}), "alpha.nds");
  // The second listing read the cache and appended nothing.
  EXPECT_EQ(read_whole_file(games.file(".kelvash_file_info.txt")), cache);

  // The picture of the listing (the directory line, a temporary path,
  // blanked).
  std::vector<menu_script_step> steps = {menu_check([] {
    picture_image image = menu_script_surface();
    for (u32 y = 0; y < 20; y++)
      for (u32 x = 0; x < 800; x++) memset(&image.rgb[(y * 800 + x) * 3], 0, 3);
    EXPECT_EQ(menu_surface_compare_reference(image, "menu_browser_rom_titles"), 0u);
  })};
  steps.push_back(menu_key(SDLK_ESCAPE));
  std::string name;
  EXPECT_EQ(browse(steps, &name), -1);
}

TEST_F(Browser, DatabaseTitlesComeFromTheCacheOnTheSecondListing) {
  nds_system.config.file_list_display_type = FILE_LIST_DISPLAY_DATABASE_TITLE;
  EXPECT_EQ(chosen({}), "Delta.zip");
  EXPECT_EQ(chosen(menu_keys(SDLK_DOWN, 2)), "beta.NDS");  // "Alpha Story"
  std::string cache = read_whole_file(games.file(".kelvash_file_info.txt"));
  // With its header gone the file still shows the title the cache keeps.
  write_file_bytes(games.file("alpha.nds"), byte_vector(1024, 0));
  EXPECT_EQ(chosen({menu_key(SDLK_z)}), "alpha.nds");
  EXPECT_EQ(read_whole_file(games.file(".kelvash_file_info.txt")), cache);
}

TEST_F(Browser, TheLoadedGameIsPreselectedAndSwitchingKeepsTheSelection) {
  strcpy(nds_system.gamecard_filename, "gamma.7z");
  EXPECT_EQ(chosen({}), "gamma.7z");
  nds_system.gamecard_filename[0] = '\0';
  EXPECT_EQ(chosen({menu_key(SDLK_DOWN), menu_key(SDLK_LSHIFT)}), "beta.NDS");
  EXPECT_EQ(nds_system.config.file_list_display_type, (u32)FILE_LIST_DISPLAY_DATABASE_TITLE);
}

TEST_F(Browser, DirectoriesAreWalkedAndEmptyIconCachesRemoved) {
  std::vector<menu_script_step> steps = {menu_key(SDLK_RIGHT), menu_key(SDLK_DOWN),
                                         menu_key(SDLK_RETURN)};  // into "sub"
  steps.push_back(menu_check([this] {
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    EXPECT_EQ(std::string(cwd), games.file("sub"));
    EXPECT_FALSE(file_exists(games.file("sub/.kelvash_icon_cache.bin")));
  }));
  // No game files: the directory column is active, Return opens "..".
  steps.push_back(menu_key(SDLK_RETURN));
  steps.push_back(menu_key(SDLK_ESCAPE));
  std::string name;
  EXPECT_EQ(browse(steps, &name), -1);
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  EXPECT_EQ(std::string(cwd), games.path());
}

TEST_F(Browser, LongPathsAreShortened) {
  char line[96];
  std::string path(100, 'p');
  for (u32 i = 0; i < 100; i++) path[i] = (char)('a' + i % 26);
  browser_directory_line(line, path.c_str());
  EXPECT_EQ(std::string(line), "..." + path.substr(23));
  EXPECT_EQ(strlen(line), 80u);
  std::string short_path = path.substr(0, 80);
  browser_directory_line(line, short_path.c_str());
  EXPECT_EQ(std::string(line), short_path);
}

// Names on disk are UTF-8; the browser's font has Latin-1 glyphs. A row
// shows the name converted (a character the font lacks as its empty box),
// drawn exactly as the Latin-1 text would be, while the name handed back
// for opening stays the one on disk.
TEST_F(Browser, Utf8NamesShowInTheFontsLatin1AndOpenUnchanged) {
  const std::string file = "\xC3\x9C" "ber caf\xC3\xA9 \xE2\x98\x83.nds";  // Über café ☃
  const std::string directory = "\xC3\x96rdner";                          // Ördner
  write_file_bytes(games.file(file), game_image("UTF", "UTFE"));
  mkdir(games.file(directory).c_str(), 0755);
  struct shown_row {
    const char *latin1;
    s32 x, y;
  };
  // Sorted by bytes, both come last: file row 4, directory row 2 (after
  // ".." and "sub").
  static const shown_row rows[] = {{"\xDC" "ber caf\xE9 \x7F.nds", 10, 20 + 15 * 4},
                                   {"\xD6rdner", 587, 20 + 15 * 2}};
  std::vector<menu_script_step> steps = {menu_check([] {
    for (const shown_row &row : rows) {
      picture_image before = menu_script_surface();
      set_font_narrow();
      print_string(row.latin1, MENU_COLOR_TEXT, MENU_COLOR_BACKGROUND, row.x, row.y);
      picture_image after = menu_script_surface();
      u32 lit = 0;
      for (s32 y = row.y; y < row.y + 15; y++)
        for (s32 x = row.x; x < row.x + 9 * (s32)strlen(row.latin1); x++) {
          u16 pixel = menu_surface_pixel(before, x, y);
          EXPECT_EQ(pixel, menu_surface_pixel(after, x, y)) << row.latin1 << " at " << x << "," << y;
          lit += pixel == MENU_COLOR_TEXT;
        }
      EXPECT_GT(lit, 50u) << row.latin1;
    }
  })};
  std::vector<menu_script_step> down = menu_keys(SDLK_DOWN, 4);
  steps.insert(steps.end(), down.begin(), down.end());
  EXPECT_EQ(chosen(steps), file);
}

// The conversion itself: Latin-1 characters to their byte, others to the
// box, bytes that start no well-formed sequence kept as they are; the
// result always fits and ends.
TEST(TextLatin1, Utf8BecomesTheFontsBytes) {
  const struct {
    std::string utf8;
    u32 size;
    std::string latin1;
  } cases[] = {
      {"plain.nds", 64, "plain.nds"},
      {"caf\xC3\xA9", 64, "caf\xE9"},
      {"\xC2\xA0\xC3\xBF", 64, "\xA0\xFF"},                  // U+00A0, U+00FF
      {"\xC4\x80", 64, "\x7F"},                              // U+0100
      {"\xE2\x98\x83\xF0\x9F\x8E\xAE!", 64, "\x7F\x7F!"},    // U+2603, U+1F3AE
      {"\xE3\x83\x9D\xE3\x82\xB1", 64, "\x7F\x7F"},          // two kana
      {"Lat\xE9n1", 64, "Lat\xE9n1"},                        // already Latin-1
      {"\xC0\xAF", 64, "\xC0\xAF"},                          // overlong '/'
      {"\xED\xA0\x80", 64, "\xED\xA0\x80"},                  // a surrogate
      {"ab\xE2\x98", 64, "ab\xE2\x98"},                      // cut at the end
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 3, "\xE9\xE9"},           // two characters fit
      {"abc", 1, ""},
  };
  for (const auto &c : cases) {
    char out[64];
    memset(out, 0x55, sizeof(out));
    u32 written = text_utf8_to_latin1(out, c.size, c.utf8.c_str());
    EXPECT_EQ(std::string(out), c.latin1) << c.utf8;
    EXPECT_EQ(written, c.latin1.size()) << c.utf8;
  }
}

TEST_F(Browser, AFailedLoadLeavesNoGameBehind) {
  strcpy(nds_system.gamecard_name, "old");
  strcpy(nds_system.gamecard_filename, "old.nds");
  std::vector<menu_script_step> steps = menu_keys(SDLK_DOWN, 2);  // Delta.zip
  steps.push_back(menu_key(SDLK_RETURN));
  steps.push_back(menu_check([] {
    // The menu stays open and no longer offers the closed game.
    EXPECT_EQ(nds_system.gamecard_name[0], '\0');
    EXPECT_EQ(nds_system.gamecard.nds_file, nullptr);
  }));
  steps.push_back(menu_key(SDLK_ESCAPE));  // ignored: no game
  steps.push_back(menu_check([] { strcpy(nds_system.gamecard_name, "other"); }));
  steps.push_back(menu_key(SDLK_ESCAPE));
  menu_script_start(steps);
  menu(&nds_system, 1);
  EXPECT_EQ(menu_script_remaining(), 0u);
}

TEST(BrowserCache, FileInfoLinesThatDoNotFitAreSkipped) {
  scratch_directory directory;
  std::string long_name(3000, 'n');
  write_whole_file(directory.file("info.txt"),
                   "4a434241 'ALPHA' alpha.nds\n"
                   "no quotes at all\n"
                   "12345678 'open only\n"
                   "12345678 'closed'without space\n"
                   "12345678 'nothing after' \n"
                   "ffffffff '' name with 'quotes' and spaces.nds\n"
                   "00000001 'A&amp;B&apos;C&lt;' amp.nds\n"
                   "00000002 '" + long_name + "' long.nds\n"
                   "00000003 'TITLELONGERTHAN12' x.nds\n"
                   "00000004 'last' no_newline.nds");
  file_info_cache_struct cache;
  {
    stdout_capture quiet;
    file_info_cache_load_path(&cache, directory.file("info.txt").c_str());
  }
  ASSERT_EQ(cache.num_cached, 5u);
  file_info_struct *info = file_info_cache_lookup(&cache, "alpha.nds");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->game_code, 0x4A434241u);
  EXPECT_STREQ(info->header_title, "ALPHA");
  info = file_info_cache_lookup(&cache, "name with 'quotes' and spaces.nds");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->game_code, 0xFFFFFFFFu);
  info = file_info_cache_lookup(&cache, "amp.nds");
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->header_title, "A&B'C<");
  EXPECT_STREQ(file_info_cache_lookup(&cache, "x.nds")->header_title, "TITLELONGERT");
  EXPECT_NE(file_info_cache_lookup(&cache, "no_newline.nds"), nullptr);
  EXPECT_EQ(file_info_cache_lookup(&cache, "long.nds"), nullptr);
  EXPECT_EQ(file_info_cache_lookup(&cache, "missing.nds"), nullptr);
  file_info_cache_free(&cache);

  // Appending escapes the title; a name with odd characters stays as it is.
  FILE *file = fopen(directory.file("out.txt").c_str(), "wb");
  file_info_cache_append(file, 0x12AB, "O'N&\"<>", "we'ird name.nds");
  fclose(file);
  EXPECT_EQ(read_whole_file(directory.file("out.txt")),
            "000012ab 'O&apos;N&amp;&quot;&lt;&gt;' we'ird name.nds\n");
  file_info_cache_load_path(&cache, directory.file("out.txt").c_str());
  ASSERT_EQ(cache.num_cached, 1u);
  EXPECT_STREQ(cache.cached[0].header_title, "O'N&\"<>");
  file_info_cache_free(&cache);
}

TEST(BrowserCache, IconRecordsStopAtTheFirstIncompleteOne) {
  scratch_directory directory;
  nds_icon_struct icon = {};
  for (u32 i = 0; i < 512; i++) icon.pixels[i] = (u8)i;
  for (u32 i = 0; i < 16; i++) icon.palette[i] = (u16)(0x1000 + i);
  icon_cache_struct cache = {};
  FILE *file = fopen(directory.file("icons.bin").c_str(), "wb");
  icon_cache_add(&cache, file, &icon, "one.nds");
  icon_cache_add(&cache, file, &icon, "two.nds");
  fclose(file);
  icon_cache_free(&cache);
  byte_vector bytes = read_file_bytes(directory.file("icons.bin"));
  ASSERT_EQ(bytes.size(), 2 * 546u + 14);
  EXPECT_EQ(bytes[512], 0x00);
  EXPECT_EQ(bytes[513], 0x10);
  EXPECT_EQ(bytes[544], 7);

  // Cut inside the second record's name: only the first is read.
  bytes.resize(bytes.size() - 3);
  write_file_bytes(directory.file("cut.bin"), bytes);
  icon_cache_load_path(&cache, directory.file("cut.bin").c_str());
  ASSERT_EQ(cache.num_cached, 1u);
  EXPECT_EQ(memcmp(cache.cached[0].pixels, icon.pixels, 512), 0);
  EXPECT_EQ(cache.cached[0].palette[15], 0x100F);
  EXPECT_NE(icon_cache_lookup(&cache, "one.nds", 5), nullptr);
  EXPECT_EQ(icon_cache_lookup(&cache, "two.nds", 1), nullptr);
  icon_cache_free(&cache);
  // A missing file is no cache at all.
  icon_cache_load_path(&cache, directory.file("none.bin").c_str());
  EXPECT_EQ(cache.cached, nullptr);
  EXPECT_EQ(icon_cache_lookup(&cache, "one.nds", 0), nullptr);
}

}  // namespace
