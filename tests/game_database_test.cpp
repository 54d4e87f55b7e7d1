// Game database: file checks, lookups by code and title with their
// fallbacks, the padded CRC-32 and entity escaping.
#include <gtest/gtest.h>
#include <zlib.h>

#include "backup.h"
#include "game_database.h"
#include "storage_fixtures.h"

namespace {

// First line of each well-formed database text built here. Its quotes are single on purpose: the
// same declaration with double quotes is one of the malformed cases below.
const char *declaration = "<?xml version='1.0' encoding='UTF-8'?>\n";

// Packs four characters with the first in the lowest byte, so "ABCJ" (41 42 43 4A) gives
// 0x4A434241, the id that the backslash test writes as 4a434241. The text must hold at least four
// characters, and plain ASCII ones, because a negative char would spread its sign over the higher
// bytes.
u32 code(const char *text) { return text[0] | (text[1] << 8) | (text[2] << 16) | ((u32)text[3] << 24); }

// Puts each tag on a line of its own, since the reader takes the file line by line. The rom line
// gets its indent and newline here, while extra_lines must bring its own and may be empty. Two
// tests search for the two spaces before the cartridge tag to find where to insert a game, so that
// indent has to stay.
std::string cartridge(const char *title, const char *rom_line, const char *extra_lines) {
  return std::string("  <cartridge title='") + title + "'>\n    <slot1>\n      " + rom_line + "\n" +
         extra_lines + "    </slot1>\n  </cartridge>\n";
}

std::string sample_database() {
  char abce[16], abcj[16], twin[16];
  snprintf(abcj, sizeof(abcj), "%08x", code("ABCJ"));
  // XYZE is 58 59 5A 45, so this id is written as 455a5958. Eight hex digits and the terminator
  // fit well inside the 16 bytes.
  snprintf(abce, sizeof(abce), "%08x", code("XYZE"));
  snprintf(twin, sizeof(twin), "%08x", code("TWNE"));
  std::string text = declaration;
  text += "<database>\n";
  // The temporary string behind c_str() lives until the end of the whole statement, so the pointer
  // stays valid while cartridge() copies from it.
  text += cartridge("Alpha &amp; Omega",
                    (std::string("<rom name='rom' size='0x00800000' crc32='11111111' id='") + abcj +
                     "' title='ALPHA' />").c_str(),
                    "      <save name='save' size='0x2000' type='EEPROM' />\n      <irport/>\n");
  // The twins share one game code and differ in header title and CRC, so a lookup by code has to
  // use the title to tell them apart. Their order matters too: the fallback for an unknown title
  // takes the first match.
  text += cartridge("Twin One",
                    (std::string("<rom size='0x00400000' crc32='33333333' id='") + twin +
                     "' title='TWIN ONE' />").c_str(),
                    "      <save size='0x80000' type='flash' id='0x00204013' />\n");
  text += cartridge("Twin Two",
                    (std::string("<rom size='0x00400000' crc32='22222222' id='") + twin +
                     "' title='TWIN TWO' />").c_str(),
                    "      <bluetooth />\n");
  // Covers the looser spellings: a crc32 with the 0x prefix the other games leave out, a capital
  // in the save type, and a rom line without a header title.
  text += cartridge("Xyz", (std::string("<rom size='0x1000' crc32='0x44444444' id='") + abce + "' />").c_str(),
                    "      <save size='0x10000' type='Flash' />\n      <irport />\n      <bluetooth/>\n");
  // With no id and no title on the rom line, this game loads with code 0xFFFFFFFF and an empty
  // header title, and can still be found by its CRC.
  text += cartridge("No Code", "<rom size='0x1000' crc32='55555555' />", "");
  text += "</database>\n";
  return text;
}

// The directory has to be declared before path, because members are initialised in that order and
// path is built from it.
struct database_fixture : ::testing::Test {
  scratch_directory directory;
  std::string path = directory.file("game_database.xml");
  game_database_struct database = {};
  std::string output;

  // Writes the text to the scratch file and parses it, keeping what the parser prints in output so
  // that a test can search it for messages. It does not free games from an earlier load, so a test
  // that loads twice successfully calls game_database_free in between.
  s32 load(const std::string &text) {
    write_file_bytes(path, byte_vector(text.begin(), text.end()));
    stdout_capture capture;
    s32 result = initialize_game_database(&database, path.c_str());
    output = capture.finish();
    return result;
  }
  void TearDown() override { game_database_free(&database); }
};

TEST_F(database_fixture, loads_every_field) {
  ASSERT_EQ(load(sample_database()), 0) << output;
  EXPECT_NE(output.find("Loaded 5 games in database file"), std::string::npos);
  ASSERT_EQ(database.num_games, 5u);
  game_database_entry_struct *alpha = &database.games[0];
  EXPECT_STREQ(alpha->title, "Alpha & Omega");
  EXPECT_STREQ(alpha->header_title, "ALPHA");
  EXPECT_EQ(alpha->rom_size, 0x800000u);
  EXPECT_EQ(alpha->save_type, BACKUP_TYPE_EEPROM);
  EXPECT_EQ(alpha->save_size, 0x2000u);
  EXPECT_EQ(alpha->extras, (u32)GAMECARD_EXTRA_IR_PORT);
  EXPECT_EQ(database.games[1].flash_id, 0x204013u);
  // A game without a save line keeps the previous game's size; a flash game
  // without an id keeps the last flash id.
  EXPECT_EQ(database.games[2].save_type, BACKUP_TYPE_NONE);
  EXPECT_EQ(database.games[2].save_size, 0x80000u);
  EXPECT_EQ(database.games[2].extras, (u32)GAMECARD_EXTRA_BLUETOOTH);
  EXPECT_EQ(database.games[3].rom_crc32, 0x44444444u);
  EXPECT_EQ(database.games[3].flash_id, 0x204013u);
  // This game has both an irport and a bluetooth line, and the two flags together make 3.
  EXPECT_EQ(database.games[3].extras, 3u);
  EXPECT_EQ(database.games[4].game_code, 0xFFFFFFFFu);
  EXPECT_STREQ(database.games[4].header_title, "");

  // Escaping the loaded title gives back the text of the file.
  char escaped[64];
  escape_str(escaped, alpha->title);
  EXPECT_STREQ(escaped, "Alpha &amp; Omega");
}

TEST_F(database_fixture, lookups_by_code_title_region_and_crc) {
  ASSERT_EQ(load(sample_database()), 0) << output;
  // A null found means the lookup must return null, and a null message means it must print
  // nothing. TWIN SIX matches neither twin's title and falls back on the code alone. ABCE differs
  // from the stored ABCJ in its last letter only, which is what the alt-region match accepts.
  struct { const char *code; const char *title; const char *found; const char *message; } cases[] = {
    {"ABCJ", "ALPHA", "Alpha & Omega", nullptr},
    {"TWNE", "TWIN ONE", "Twin One", nullptr},
    {"TWNE", "TWIN TWO", "Twin Two", nullptr},
    {"TWNE", "TWIN SIX", "Twin", "returning first gamecode match."},
    {"ABCE", "ALPHA", "Alpha & Omega", "going with first alt-region match"},
    {"QQQE", "NOTHING", nullptr, nullptr},
  };
  for (auto &test : cases) {
    SCOPED_TRACE(test.code + std::string(":") + test.title);
    stdout_capture capture;
    game_database_entry_struct *entry = game_database_lookup_by_game_code(&database, code(test.code), test.title);
    // Ends the capture before the checks, so that their failure messages do not land in the
    // captured text.
    std::string out = capture.finish();
    if (!test.found) {
      EXPECT_EQ(entry, nullptr);
      continue;
    }
    ASSERT_NE(entry, nullptr);
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    // It lets the TWIN SIX row name just "Twin".
    EXPECT_EQ(std::string(entry->title).rfind(test.found, 0), 0u) << entry->title;
    if (test.message) EXPECT_NE(out.find(test.message), std::string::npos) << out;
    else EXPECT_EQ(out, "");
  }
  // Checked with an assertion first, since the next line reads the title through the same result.
  ASSERT_NE(game_database_lookup_by_crc32(&database, 0x22222222), nullptr);
  EXPECT_STREQ(game_database_lookup_by_crc32(&database, 0x22222222)->title, "Twin Two");
  EXPECT_STREQ(game_database_lookup_by_crc32(&database, 0x55555555)->title, "No Code");
  EXPECT_EQ(game_database_lookup_by_crc32(&database, 0x66666666), nullptr);
}

TEST_F(database_fixture, malformed_files_load_nothing) {
  std::string good = sample_database();
  // The sample without its declaration line, so that the first case differs from a good file in
  // nothing but the quotes.
  std::string body = good.substr(strlen(declaration));
  struct { const char *name; std::string text; const char *message; } cases[] = {
    {"double-quoted declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + body, "1: Failed to parse"},
    {"wrong second tag", std::string(declaration) + "<games>\n</games>\n", "Wrong tag name: expected database, got games"},
    {"stops before the closing tag", good.substr(0, good.size() - strlen("</database>\n")), "Unexpected end of file."},
    {"unknown save type", std::string(declaration) + "<database>\n" +
         cartridge("A", "<rom size='1' crc32='1' />", "      <save size='0x200' type='sram' />\n") + "</database>\n",
     "Unknown save type sram."},
    {"missing crc32", std::string(declaration) + "<database>\n" + cartridge("A", "<rom size='1' />", "") + "</database>\n",
     "Failed to parse"},
    {"cartridge without title", std::string(declaration) + "<database>\n  <cartridge name='A'>\n</database>\n",
     "Missing title"},
    {"line not starting with <", std::string(declaration) + "<database>\nhello\n</database>\n", "Line doesn't start with <"},
    {"missing closing cartridge", std::string(declaration) + "<database>\n  <cartridge title='A'>\n    <slot1>\n"
         "      <rom size='1' crc32='1' />\n    </slot1>\n  <cartridge title='B'>\n</database>\n",
     "Expected closing cartridge and got (cartridge, 0)"},
  };
  // Each text goes through the same database object, which must end up empty every time. The
  // truncated text is the strictest case: its five games are complete, yet without the closing
  // database tag none of them may remain, so looking up ABCJ finds nothing.
  for (auto &test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(load(test.text), -1);
    EXPECT_NE(output.find(test.message), std::string::npos) << output;
    EXPECT_EQ(database.num_games, 0u);
    EXPECT_EQ(game_database_lookup_by_game_code(&database, code("ABCJ"), "ALPHA"), nullptr);
  }
  stdout_capture capture;
  EXPECT_EQ(initialize_game_database(&database, directory.file("missing.xml").c_str()), -1);
  EXPECT_NE(capture.finish().find("Error: could not load game database file"), std::string::npos);
}

TEST_F(database_fixture, an_over_long_line_drops_its_game_not_the_database) {
  std::string long_title(300, 'L');
  std::string text = sample_database();
  std::string damaged = cartridge(long_title.c_str(), "<rom size='1' crc32='77777777' />", "");
  // Placed between Alpha and Twin One, so the damaged game has good neighbours on both sides. The
  // count must stay at 5, and the game right after it must still load.
  text.insert(text.find("  <cartridge title='Twin One'>"), damaged);
  ASSERT_EQ(load(text), 0) << output;
  EXPECT_NE(output.find("Skipping a game database line longer than 255 characters."), std::string::npos);
  EXPECT_EQ(database.num_games, 5u);
  EXPECT_EQ(game_database_lookup_by_crc32(&database, 0x77777777), nullptr);
  EXPECT_NE(game_database_lookup_by_crc32(&database, 0x33333333), nullptr);

  // A 255-character line still fits whole.
  std::string fitting_title(255 - strlen("  <cartridge title=''>"), 'F');
  std::string fitting = sample_database();
  fitting.insert(fitting.find("  <cartridge title='Twin One'>"),
                 cartridge(fitting_title.c_str(), "<rom size='1' crc32='77777777' />", ""));
  // The first load succeeded and load() reuses the same struct, so its games are released here
  // before they are overwritten.
  game_database_free(&database);
  ASSERT_EQ(load(fitting), 0) << output;
  ASSERT_NE(game_database_lookup_by_crc32(&database, 0x77777777), nullptr);
  // The tag around the title takes 22 characters, which leaves 233 for the title in a
  // 255-character line. Comparing lengths shows that nothing was cut off.
  EXPECT_EQ(strlen(game_database_lookup_by_crc32(&database, 0x77777777)->title), fitting_title.size());
}

// Saves the loaded games, reads the new file into a second database and compares them by index, so
// the writer must also keep their order.
TEST_F(database_fixture, writer_output_loads_back_the_same) {
  ASSERT_EQ(load(sample_database()), 0);
  std::string copy_path = directory.file("copy.xml");
  ASSERT_EQ(game_database_save(&database, copy_path.c_str()), 0);
  game_database_struct copy = {};
  stdout_capture capture;
  ASSERT_EQ(initialize_game_database(&copy, copy_path.c_str()), 0) << capture.finish();
  ASSERT_EQ(copy.num_games, database.num_games);
  for (u32 i = 0; i < copy.num_games; i++) {
    game_database_entry_struct &a = database.games[i], &b = copy.games[i];
    EXPECT_STREQ(a.title, b.title);
    EXPECT_STREQ(a.header_title, b.header_title);
    EXPECT_EQ(a.rom_crc32, b.rom_crc32);
    EXPECT_EQ(a.game_code, b.game_code);
    EXPECT_EQ(a.save_type, b.save_type);
    EXPECT_EQ(a.extras, b.extras);
    // A game without a save may hold a size left over from the game before it, as Twin Two does
    // with 0x80000, so sizes are compared only where there is a save type.
    if (a.save_type) {
      EXPECT_EQ(a.save_size, b.save_size);
    }
  }
  // TearDown frees the fixture's database only, so the copy is released by hand.
  game_database_free(&copy);
}

// The reader lets a backslash carry the quote after it into a value, so a
// title that ends in a backslash (a header title cut to 12 characters, or a
// whole title) must still come back whole, with every other character.
TEST_F(database_fixture, titles_ending_in_a_backslash_load_back) {
  // The header title in the file is eleven letters, three backslashes and an A. Cut to 12
  // characters it becomes the letters and one backslash, so the stored value ends in exactly the
  // character that could swallow the closing quote.
  std::string text = std::string(declaration) + "<database>\n" +
                     cartridge("Alpha &amp;\x06&amp;&amp; Omega",
                               "<rom size='0x1000' crc32='11111111' id='4a434241' title='ABCDEFGHIJK\\\\\\A' />",
                               "") +
                     cartridge("Plain", "<rom size='0x1000' crc32='22222222' id='4a434242' title='PLAIN' />", "") +
                     "</database>\n";
  ASSERT_EQ(load(text), 0) << output;
  ASSERT_EQ(database.num_games, 2u);
  EXPECT_STREQ(database.games[0].header_title, "ABCDEFGHIJK\\");
  EXPECT_STREQ(database.games[0].title, "Alpha &\x06&& Omega");
  // As stored, these are a title with one backslash at its end, a lone backslash, two at the end,
  // and a backslash before a quote in the middle.
  const char *titles[] = {"Ends \\", "\\", "Two \\\\", "It\\'s"};

  for (const char *title : titles) {
    SCOPED_TRACE(title);
    free(database.games[1].title);
    // The entry owns its title as heap memory, so the old one is freed and the new one comes from
    // strdup. TearDown then releases the last one with the rest of the database.
    database.games[1].title = strdup(title);
    std::string copy_path = directory.file("copy.xml");
    ASSERT_EQ(game_database_save(&database, copy_path.c_str()), 0);
    game_database_struct copy = {};
    stdout_capture capture;
    ASSERT_EQ(initialize_game_database(&copy, copy_path.c_str()), 0) << capture.finish();
    ASSERT_EQ(copy.num_games, 2u);
    EXPECT_STREQ(copy.games[0].title, database.games[0].title);
    EXPECT_STREQ(copy.games[0].header_title, "ABCDEFGHIJK\\");
    EXPECT_STREQ(copy.games[1].title, title);
    // The CRC stands on a later line than the title, so it also shows that the parser was not
    // thrown off by the title's end.
    EXPECT_EQ(copy.games[1].rom_crc32, 0x22222222u);
    game_database_free(&copy);
  }
}

// Each call to xml_parse_line consumes one line of the file, so the checks must follow the order
// of the lines in text.
TEST(xml_line, parses_tag_forms) {
  scratch_directory directory;
  std::string path = directory.file("lines.xml");
  std::string text = "  <irport/>\n<rom a='1' b='it\\'s' />\n</slot1>\n<cartridge title='x'>\n<save a='1' / >\n";
  write_file_bytes(path, byte_vector(text.begin(), text.end()));
  FILE *file = fopen(path.c_str(), "rb");
  static xml_line_struct line;
  char error[XML_ERROR_MESSAGE_LENGTH];

  ASSERT_EQ(xml_parse_line(file, &line, error), 0);
  EXPECT_STREQ(line.tag_name, "irport");
  EXPECT_EQ(line.tag_type, TAG_TYPE_OPENS_AND_CLOSES);

  ASSERT_EQ(xml_parse_line(file, &line, error), 0);
  EXPECT_STREQ(line.tag_name, "rom");
  EXPECT_EQ(line.num_parameters, 2u);
  // The backslash keeps the quote from ending the value, but it is not removed: the value comes
  // back with both characters.
  EXPECT_STREQ(xml_get_value(&line, "b"), "it\\'s");
  EXPECT_EQ(xml_get_value(&line, "c"), nullptr);

  ASSERT_EQ(xml_parse_line(file, &line, error), 0);
  EXPECT_STREQ(line.tag_name, "slot1");
  EXPECT_EQ(line.tag_type, TAG_TYPE_CLOSES);

  ASSERT_EQ(xml_parse_line(file, &line, error), 0);
  EXPECT_EQ(line.tag_type, TAG_TYPE_OPENS);

  EXPECT_EQ(xml_parse_line(file, &line, error), -1);
  EXPECT_STREQ(error, "Closing / not followed by >.\n");
  // The rejected line has been consumed, so the next call reports the end of the file and not the
  // same error again.
  EXPECT_EQ(xml_parse_line(file, &line, error), -1);
  EXPECT_STREQ(error, "Unexpected end of file.\n");
  fclose(file);
}

TEST(game_database_crc32, padded_to_a_power_of_two_with_the_last_byte) {
  const u8 abc[] = {'a', 'b', 'c'};
  const u8 abcc[] = {'a', 'b', 'c', 'c'};
  stdout_capture capture;
  u32 padded = game_database_generate_crc32_from_memory(abc, 3);
  // The 63 is the repeated byte in hex, the letter c.
  EXPECT_EQ(capture.finish(), "Rounding up file CRC from 3 to 4 bytes, repeating with 63.\n");
  EXPECT_EQ(padded, game_database_generate_crc32_from_memory(abcc, 4));
  EXPECT_EQ(padded, (u32)crc32(0, abcc, 4));

  // 512 is already a power of two, so the result must equal the plain CRC of the data with no
  // padding.
  byte_vector header = make_game_image(512, 3);
  EXPECT_EQ(game_database_generate_crc32_from_memory(header.data(), 512), (u32)crc32(0, header.data(), 512));

  // 5 bytes pad to 8; the file form agrees with the memory form.
  scratch_directory directory;
  byte_vector five = {1, 2, 3, 4, 5};
  write_file_bytes(directory.file("five"), five);
  FILE *file = fopen(directory.file("five").c_str(), "rb");
  byte_vector eight = {1, 2, 3, 4, 5, 5, 5, 5};
  // Keeps the message about rounding 5 bytes up to 8 out of the test's output.
  stdout_capture quiet;
  EXPECT_EQ(game_database_generate_crc32_from_file(file, 5), (u32)crc32(0, eight.data(), 8));
  fclose(file);
}

TEST(game_database_escape, round_trip_and_caps) {
  char escaped[128];
  escape_str(escaped, "a\"b&c'd<e>f");
  EXPECT_STREQ(escaped, "a&quot;b&amp;c&apos;d&lt;e&gt;f");
  char back[128];
  // The length counts the terminator as well, so it is copied along and the result can be compared
  // as a C string.
  unescape_str(back, escaped, strlen(escaped) + 1, sizeof(back));
  EXPECT_STREQ(back, "a\"b&c'd<e>f");

  // A backslash's character reference, as the writer ends a value with it.
  unescape_str(back, "a\\b&#92;", 9, sizeof(back));
  // The input is eight characters and the terminator, hence the length of 9. The reference turns
  // into one backslash, while the backslash already in the text stays as it is.
  EXPECT_STREQ(back, "a\\b\\");

  char plain[16];
  unescape_str(plain, "R&D &amp", 9, sizeof(plain));
  // A bare ampersand and an entity without its semicolon are not decoded and pass through
  // unchanged.
  EXPECT_STREQ(plain, "R&D &amp");

  char capped[4] = {'x', 'x', 'x', 'x'};
  // The 11 input characters would decode to five, but the cap of 3 stops after "<>a". No
  // terminator is added, so the fourth byte keeps its x, and the check reads exactly four bytes
  // instead of a C string.
  unescape_str(capped, "&lt;&gt;abc", 11, 3);
  EXPECT_EQ(std::string(capped, 4), "<>ax");
}

}  // namespace
