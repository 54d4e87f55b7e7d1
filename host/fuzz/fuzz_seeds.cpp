// Writes the fuzz targets' seed corpora, built with the storage tests' own
// fixture builders: `fuzz_seeds <directory>` fills <directory>/<target>/.
#include <dirent.h>
#include <cstring>
#include <sys/stat.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "backup.h"
#include "cheat_database_builder.h"
#include "machine/fuzz_stores_form.h"
#include "savestate_read.h"
#include "storage_fixtures.h"

namespace {

// Corpus directory that seed() puts in front of each target's name. main sets it before it calls a
// builder; left empty, the paths would start at the file system's root.
std::string root;

// Writes one corpus file at root/target/name. A failed write ends the program with status 1, so a
// run that returns 0 from main has written each seed it built.
void seed(const char *target, const char *name, const byte_vector &data) {
  std::string directory = root + "/" + target;
  // The result is not checked because the directory already exists from a target's second seed on.
  // If it really could not be made, the write below fails and reports it. mkdir makes a single
  // level, so root has to exist first.
  mkdir(directory.c_str(), 0755);
  if (!write_file_bytes(directory + "/" + name, data)) {
    fprintf(stderr, "Could not write seed %s/%s\n", directory.c_str(), name);
    exit(1);
  }
}

byte_vector text(const std::string &contents) { return byte_vector(contents.begin(), contents.end()); }

// Puts a control byte in front of a payload, for targets whose first input byte selects options
// and whose remaining bytes are the file under test.
byte_vector prefixed(u8 first, const byte_vector &rest) {
  byte_vector out(1, first);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// A game small enough to mutate quickly, with a banner at 0x1000.
byte_vector small_game() {
  byte_vector game = make_game_image(0x1000 + 0x840, 3, 0x1800);
  // The title has two bytes a character, so the loop steps by two and sets the low byte of each:
  // 'K' goes to 0x1340, 'e' to 0x1342 and the last 'd' to 0x1356. The loop count of 12 is the
  // length of the string and must change with it.
  for (u32 i = 0; i < 12; i++) game[0x1000 + 0x340 + i * 2] = "Kelvash Seed"[i];
  return game;
}

void archive_seeds() {
  byte_vector game = small_game();
  // The stored list puts a text member ahead of the game, so a reader has to pass over one entry
  // to find it. The packed list holds the game alone, compressed and with an upper-case extension.
  std::vector<archive_member> stored = {{"readme.txt", text("hello\n"), false}, {"game.nds", game, false}};
  std::vector<archive_member> packed = {{"GAME.NDS", game, true}};
  seed("zip", "stored.zip", build_zip(stored));
  seed("zip", "deflated.zip", build_zip(packed));
  seed("7z", "stored.7z", build_7z(stored));
  seed("7z", "lzma.7z", build_7z(packed));
  seed("rar", "stored.rar", build_rar4_stored(stored));
  seed("rar", "locked.rar", build_rar4_stored(stored, 0x0004));

  // The file layer's first byte: extension (0-3), cache (4), trimming (8).
  seed("nds_file", "plain.bin", prefixed(0, game));
  seed("nds_file", "trimmed.bin", prefixed(8, game));
  // 1 | 4 is 5: in fuzz_nds_file, 5 & 3 picks "game.zip", bit 2 turns the unzip cache on and bit 3
  // is clear, so trimming stays off. The extension chosen by the low bits has to agree with the
  // archive built here.
  seed("nds_file", "zip_cached.bin", prefixed(1 | 4, build_zip(packed)));
  seed("nds_file", "7z.bin", prefixed(2, build_7z(packed)));
  seed("nds_file", "rar_cached.bin", prefixed(3 | 4, build_rar4_stored(stored)));
}

void database_seeds() {
  // The two entries differ on purpose in form: a title with an escaped ampersand, checksums with
  // and without "0x", save types in upper and lower case, and a second rom element that has
  // neither name nor title.
  seed("game_database", "two_games.xml",
       text("<?xml version='1.0' encoding='UTF-8'?>\n<database>\n"
            "  <cartridge title='Alpha &amp; Omega'>\n    <slot1>\n"
            "      <rom name='rom' size='0x00800000' crc32='11111111' id='4a434241' title='ALPHA' />\n"
            "      <save name='save' size='0x2000' type='EEPROM' />\n      <irport/>\n"
            "    </slot1>\n  </cartridge>\n"
            "  <cartridge title='Twin'>\n    <slot1>\n"
            "      <rom size='0x1000' crc32='0x44444444' id='45454545' />\n"
            "      <save size='0x80000' type='flash' id='0x00204013' />\n      <bluetooth />\n"
            "    </slot1>\n  </cartridge>\n</database>\n"));
  seed("game_database", "empty.xml", text("<?xml version='1.0' encoding='UTF-8'?>\n<database>\n</database>\n"));
}

void save_file_seeds() {
  // First byte: chip kind (bits 0-1) and size (bits 2-4) as fuzz_backup reads them.
  for (u32 choice : {0u, 1u | (5u << 2), 2u | (6u << 2)}) {
    static const u32 sizes[8] = {512, 8192, 65536, 131072, 262144, 524288, 1 << 20, 1 << 23};
    // The size index sits above the two kind bits. Choice 0 gives an EEPROM of 512 bytes, choice
    // 21 (1 | 5 << 2) a FLASH of 524288 and choice 26 (2 | 6 << 2) a NAND of 1 << 20.
    u32 size = sizes[(choice >> 2) & 7];
    backup_type_enum type = (choice & 3) == 1 ? BACKUP_TYPE_FLASH
                            : (choice & 3) == 2 ? BACKUP_TYPE_NAND : BACKUP_TYPE_EEPROM;
    // A short image with its footer, as a real save of a smaller chip looks.
    u32 image = size < 4096 ? size : 4096;
    byte_vector file(image);
    for (u32 i = 0; i < image; i++) file[i] = (u8)(i * 5);
    static backup_struct chip;
    // The record is static and keeps the previous pass's values, so it is cleared before the two
    // fields below are set.
    memset(&chip, 0, sizeof(chip));
    chip.type = type;
    // The mask is the size less one, which works because the image is a power of two: 512 gives
    // 0x1FF and 4096 gives 0xFFF. The footer thus describes the short image, not the larger chip
    // that the choice byte names.
    chip.address_mask = image - 1;
    u8 footer[BACKUP_FOOTER_SIZE];
    backup_build_footer(&chip, footer);
    file.insert(file.end(), footer, footer + BACKUP_FOOTER_SIZE);
    char name[32];
    snprintf(name, sizeof(name), "chip_%u.dsv", choice);
    seed("backup", name, prefixed((u8)choice, file));
  }
  // 1 << 2 selects kind 0 and size index 1, which is 8192 bytes. The data is exactly that long and
  // has no footer, so this seed covers a bare chip image.
  seed("backup", "raw.dsv", prefixed(1 << 2, byte_vector(8192, 0xA5)));
}

void settings_seeds() {
  // Covers the forms a line can take: spaces around the equals sign or none, a negative number, an
  // array index given by name, the same key style in other letter case, and a line with no equals
  // sign. bypass_3d is one of the keys fuzz_config copies across before it compares, since saving
  // leaves it out.
  seed("config", "text.cfg",
       text("frameskip_type = 2\nframeskip_value = 4\nscreen_swap=1\nfirmware.username = Dr Kelvash\n"
            "rtc_custom_time = -5\nbypass_3d = 1\ncontrols_a[CONTROL_INDEX_A] = 97\n"
            "Controls_B[control_index_y] = 2047\nno equals sign here\n"));
  // The old binary form: 16 bytes that begin with the magic, then 256 bytes of data. Both binary
  // seeds have an even length (272 and 1044), and fuzz_config takes its game-specific flag from
  // the lowest bit of the length, so they load as general settings; one byte more would flip that.
  byte_vector binary(16 + 256, 0);
  memcpy(binary.data(), "KVCF", 4);
  binary[4] = 8;
  binary[16 + 4] = 3;
  seed("config", "binary.cfg", binary);
  byte_vector directory(1044, 0);
  memcpy(directory.data(), "KVC2", 4);
  directory[4] = 2;
  // Four characters are copied without a terminator; the zeros already in the buffer end the path.
  // fuzz_config returns to its own working directory after loading this.
  memcpy(directory.data() + 16, "/tmp", 4);
  seed("config", "directory.cf2", directory);
}

// A state file around a body: compressed or not, with its checksum.
byte_vector state_file(u32 extensions, const byte_vector &body, u32 game_code) {
  // Zeroed first, so header fields that are not assigned below are written as zero rather than as
  // stack contents.
  savestate_header_struct header = {};
  memcpy(header.magic_string, SAVESTATE_MAGIC, SAVESTATE_MAGIC_SIZE);
  header.version = SAVESTATE_VERSION;
  header.extensions = extensions | SAVESTATE_EXTENSION_TIME_TOTAL | SAVESTATE_EXTENSION_CRC32;
  // The checksum covers the body before compression, so a body has the same checksum whether or
  // not it is then packed.
  header.crc32 = savestate_body_crc32(body.data(), (u32)body.size());
  header.gamecard_code = game_code;
  const u8 *raw = reinterpret_cast<const u8 *>(&header);
  // The header goes out as its raw memory image, so its layout and byte order are those of the
  // struct on the machine that builds the seeds.
  byte_vector file(raw, raw + sizeof(header));
  if (!(extensions & SAVESTATE_EXTENSION_COMPRESS)) {
    file.insert(file.end(), body.begin(), body.end());
    return file;
  }
  // compressBound gives the worst case for the buffer. compress then lowers length to the bytes
  // really used, and that smaller number is what the length word and the copy below must use; the
  // buffer's tail is unused.
  uLongf length = compressBound(body.size());
  byte_vector packed(length);
  compress(packed.data(), &length, body.data(), body.size());
  u32 length_word = (u32)length;
  const u8 *length_bytes = reinterpret_cast<const u8 *>(&length_word);
  file.insert(file.end(), length_bytes, length_bytes + 4);
  file.insert(file.end(), packed.begin(), packed.begin() + length);
  return file;
}

// A save chip's contents block as a state carries it.
byte_vector chip_block(backup_type_enum type, u32 size, u8 address_bytes) {
  // The block starts zeroed. Type goes to bytes 0-3, the address mask to bytes 4-7 and the address
  // width to byte 12; header bytes not set here stay zero. The contents follow the header.
  byte_vector block(BACKUP_DATA_SAVESTATE_HEADER_SIZE + size);
  // Needs a power-of-two size: 8192 gives 0x1FFF. fuzz_savestate turns the loaded chip's mask back
  // into a size by adding one.
  u32 mask = size - 1;
  memcpy(block.data(), &type, 4);
  memcpy(block.data() + 4, &mask, 4);
  block[12] = address_bytes;
  // This pattern differs from the i * 3 pattern that fuzz_savestate gives the game's old save
  // file, so a comparison can tell a replaced file from one left alone.
  for (u32 i = 0; i < size; i++) block[BACKUP_DATA_SAVESTATE_HEADER_SIZE + i] = (u8)(i * 11 + 3);
  return block;
}

void savestate_seeds() {
  // Real states of our programs, made by the armhf tests (see
  // tests/data/savestates/README).
  std::string real = std::string(KELVASH_SOURCE_DIR) + "/tests/data/savestates";
  // If the directory cannot be opened, the real states are skipped without a message and the small
  // built ones below still give the target its seeds.
  if (DIR *directory = opendir(real.c_str())) {
    while (struct dirent *entry = readdir(directory)) {
      std::string name = entry->d_name;
      // The length test has to come first: for "." the subtraction would wrap round and substr
      // would throw. The suffix test also drops "..", the README and other files that are not
      // states.
      if (name.size() < 4 || name.substr(name.size() - 4) != ".kss") continue;
      seed("savestate", name.c_str(), read_file_bytes(real + "/" + name));
    }
    closedir(directory);
  }
  // Small ones that reach the save-memory and screenshot paths quickly.
  byte_vector machine(269 * 2, 0x5A);
  // The chip block comes directly before the machine data, as check_layout expects of a state. At
  // 8192 bytes it differs from the target's 0x10000-byte game chip, so loading it leads to the
  // check that the old save file was kept as ".bak".
  byte_vector with_chip = chip_block(BACKUP_TYPE_EEPROM, 8192, 2);
  with_chip.insert(with_chip.end(), machine.begin(), machine.end());
  seed("savestate", "eeprom_8k.kss", state_file(SAVESTATE_EXTENSION_BACKUP, with_chip, 0x454D534B));
  // The same size as the target's game chip, so the save file is replaced without the ".bak"
  // check. It also takes the compressed path.
  byte_vector same_size = chip_block(BACKUP_TYPE_FLASH, 0x10000, 3);
  same_size.insert(same_size.end(), machine.begin(), machine.end());
  seed("savestate", "flash_64k_compressed.kss",
       state_file(SAVESTATE_EXTENSION_BACKUP | SAVESTATE_EXTENSION_COMPRESS, same_size, 0x454D534B));
  // Two screenshots first, then the chip block, then the machine data. The order is part of the
  // format: the target checks that the chip block ends exactly where the machine data begins.
  byte_vector screens(2 * SAVESTATE_SNAPSHOT_SIZE, 0x1F);
  byte_vector small_chip = chip_block(BACKUP_TYPE_EEPROM, 512, 1);
  screens.insert(screens.end(), small_chip.begin(), small_chip.end());
  screens.insert(screens.end(), machine.begin(), machine.end());
  seed("savestate", "screens_eeprom_512.kss",
       state_file(SAVESTATE_EXTENSION_SNAPSHOT | SAVESTATE_EXTENSION_BACKUP |
                      SAVESTATE_EXTENSION_COMPRESS,
                  screens, 0x45444D41));
}

}  // namespace

void cheat_seeds() {
  std::vector<cheat_builder_game_struct> games = {
      {0x45414141, 0x12345678, "Seed Game",
       {{true, "Folder", "note", 0x11, 2, {}},
        {false, "One", "", 1, 0, {0x02000000, 1, 0xD0000000, 0}},
        {false, "Two", "n", 0, 0, {0xC0000000, 3, 0x12000000, 2, 0xD1000000, 0}}}},
      {0x41414141, 0x00000001, "Other", {{false, "Three", "", 1, 0, {0xE2000000, 3, 0x332211, 0}}}},
  };
  std::vector<u8> database = cheat_builder_database(games);
  seed("cheat_database", "two_games.dat", byte_vector(database.begin(), database.end()));
  // The target gives each input to both the database reader and the custom cheat reader, so both
  // kinds of file belong in this one corpus.
  seed("cheat_database", "custom.cht",
       text("[Max HP]+\n02000000 0000FFFF\n[Off]\n12000004 00001234\n"));
}

// Writes each word low byte first, so 0x02000100 becomes 00 01 00 02. fuzz_cheat copies four bytes
// straight into a word, which gives the same value back on a little-endian host.
byte_vector code_words(u8 first, const std::vector<u32> &words) {
  byte_vector out(1, first);
  for (u32 word : words)
    for (u32 i = 0; i < 4; i++) out.push_back((u8)(word >> (8 * i)));
  return out;
}

// The interpreter's inputs: a count-and-folder byte, then the words dealt
// to the cheats in turn (fuzz_cheat.cpp).
void cheat_code_seeds() {
  // First byte 0 means one cheat, which therefore receives the words in order. The condition
  // compares against the value the first pair has just stored, so the store after it is reached.
  // 0x02000100 maps to 0x0100 in the small machine, inside the 4 KB that count as translated code.
  seed("cheat", "stores_and_conditions.bin",
       code_words(0, {0x02000100, 0x11223344, 0x52000100, 0x11223344, 0x12000104, 0xABCD,
                      0xD0000000, 0, 0x92000100, 0xFF003344, 0x22000106, 0x77}));
  seed("cheat", "loop_and_data.bin",
       code_words(0, {0xC0000000, 2, 0xD4000000, 1, 0xDC000000, 4, 0xD6000000, 0x0200,
                      0xD1000000, 0, 0xD9000000, 0x0200, 0xD2000000, 0}));
  // The inline data is 6 bytes long but takes two whole words, 0x44332211 and 0x6655, so that the
  // next code starts on a pair again.
  seed("cheat", "inline_and_copy.bin",
       code_words(0, {0xE2000200, 6, 0x44332211, 0x6655, 0xD3000000, 0x200, 0xF2000800, 0x40,
                      0xB2000100, 0, 0xC5000000, 0x00010001, 0xC6000000, 0x300}));
  // A loop count close to the 32-bit limit around a 4 MB copy. It is there to run into the step
  // and byte budget, which fuzz_cheat checks after each frame.
  seed("cheat", "loop_around_a_copy.bin",
       code_words(0, {0xC0000000, 0xFFFFFFFE, 0xF2000000, 0x00400000, 0xD1000000, 0}));
  // 0x80 | 3 is 0x83: the low three bits give 3 + 1 = 4 cheats, and the top bit gives their folder
  // the type that allows one active cheat.
  seed("cheat", "one_active_folder.bin",
       code_words(0x80 | 3, {0x02000010, 1, 0x02000010, 2, 0x02000010, 3, 0x02000010, 4}));
}

// Game scripts: the hooks, memory through the module, the libraries a
// sandboxed script has, and the ones it has not.
void lua_seeds() {
  seed("lua_hook", "hooks.lua",
       text("calls = 0\nfunction on_load(name) loaded = name end\n"
            "function on_frame_update() calls = calls + 1\n"
            "  local b = kelvash.get_buttons() kelvash.set_buttons(b | kelvash.C.BUTTON_A)\n"
            "  kelvash.set_ds_memory_arm9_32(0x02100000, calls)\n"
            "  assert(kelvash.get_ds_memory_arm9_32(0x02100000) == calls) end\n"
            "function on_unload() loaded = nil end\n"));
  // The asserts make the script check itself: the joined string is plain ASCII, so its UTF-8
  // length must equal its byte length, and 0xFF masked with 0x0F must give 15.
  seed("lua_hook", "libraries.lua",
       text("local t = {} for i = 1, 100 do t[#t + 1] = string.format('%d', i) end\n"
            "local s = table.concat(t, ',') assert(utf8.len(s) == #s)\n"
            "local f = load('return ' .. math.floor(bit32.band(0xFF, 0x0F))) assert(f() == 15)\n"
            "local file = io.open('notes.txt', 'w') file:write(s) file:close()\n"
            "for line in io.lines('notes.txt') do assert(#line > 0) end\n"));
  // The calls expected to be refused go through pcall, so one refusal is printed and the script
  // carries on to the next instead of stopping there.
  seed("lua_hook", "refused.lua",
       text("print(pcall(io.popen, 'true'), pcall(package.loadlib, 'libc.so.6', 'abort'))\n"
            "print(load(string.dump(function() return 1 end)))\n"
            "print(pcall(require, 'nothing'), pcall(dofile), pcall(io.open, '/etc/passwd'))\n"));
  // The handles are kept in a table so that garbage collection cannot close them, which pushes the
  // count of open files up. When the first open returns nil, the second name is tried. The frame
  // hook goes on opening after the load.
  seed("lua_hook", "files.lua",
       text("kept = {} for i = 1, 100 do kept[i] = io.open('notes.txt', 'a') or io.open('more.txt', 'w') end\n"
            "for i = 1, 100 do pcall(io.lines, 'notes.txt') end io.output('out.txt')\n"
            "function on_frame_update() kept[#kept + 1] = pcall(io.input, 'notes.txt') end\n"));
  // The twelve lazy repeats over 3000 letters look for a 'b' that is not there, so the matcher
  // backtracks through a huge number of splits. pcall lets the script continue if that match is
  // ended with an error.
  seed("lua_hook", "patterns.lua",
       text("local s = ('key = value (a(b)c) '):rep(50)\n"
            "print(s:find('^(%w+)%s*=%s*(%w+)'), s:match('%b()'), s:gsub('%f[%a]%a+', '%0!'))\n"
            "for k, v in s:gmatch('(%w+) = ([^ ]+)') do assert(#k > 0) end\n"
            "print(pcall(string.find, ('a'):rep(3000), ('a-'):rep(12) .. 'b'))\n"
            "print(pcall(string.match, s, '(.-)%1[%]-]*()$'), s:find('a.b', 1, true))\n"));
  // The frame hook doubles a string without end, so it tests memory as well as time. In on_load,
  // an error raised to stop the inner loop is caught by pcall and the outer loop starts it again,
  // so one such error is not enough to end the hook.
  seed("lua_hook", "loops.lua",
       text("function on_frame_update() local s = 'x' while true do s = s .. s end end\n"
            "function on_load() while true do pcall(function() while true do end end) end end\n"));
}

// Geometry scripts: a strip, a clipped quad and a swap through the ports,
// the same as GXFIFO words and as one DMA run.
void geometry_seeds() {
  // Bit 2 of the first byte asks for the prepared identity matrices and viewport; bits 0, 1 and 3
  // are clear, so there are no swap stalls, no high resolution and no save-state section. The
  // second byte matters for a section's version alone.
  byte_vector script = {4, 0};
  // Emits one port store as fuzz_geometry reads it: operation 0, the command byte, then the
  // parameter low byte first. A command with two parameters needs two calls.
  auto port = [&](u8 code, u32 value) {
    script.push_back(0);
    script.push_back(code);
    for (u32 i = 0; i < 4; i++) script.push_back((u8)(value >> (8 * i)));
  };
  port(0x29, 0x001F00C0);
  port(0x40, 2);
  // Forty strip vertices that move right while y alternates between 0 and 0x800. With 0x1000 as
  // 1.0 and identity matrices, x passes the edge of the view at i = 11 (0x1080), so the strip runs
  // from inside to outside. For i = 3 the first word is 0x08000480.
  for (u32 i = 0; i < 40; i++) {
    port(0x20, i * 0x421);
    port(0x23, (i * 0x180) | (u32)((i & 1) * 0x800) << 16);
    port(0x23, 0x100);
  }
  port(0x40, 1);
  // Each first word holds y in its upper half and x in its lower. x runs from 0xE000 (-2.0) to
  // 0x2000 (2.0), so the quad crosses both the left and right edges and has to be clipped on each.
  const u32 quad[4][2] = {{0xF800E000, 0}, {0xF8002000, 0}, {0x08002000, 0x1000}, {0x0800E000, 0}};
  for (const auto &vertex : quad) {
    port(0x23, vertex[0]);
    port(0x23, vertex[1]);
  }
  port(0x50, 0);
  port(0x11, 0);
  // Operation 7 is a frame step. The target adds one more of its own when the script ends.
  script.push_back(7);
  seed("geometry", "ports.bin", script);

  // The third byte is 0x24: its low three bits are operation 4, and the rest, 4, gives a run of 4
  // * 32 + 1 = 129 words. The loop below must write exactly that many, or the closing frame step
  // would be taken as data.
  byte_vector dma = {4, 0, 4 | (4 << 3)};
  // A command word packs up to four commands, lowest byte first, and their parameters follow in
  // that order. 0x00234029 is 0x29 and 0x40 with one parameter each and 0x23 with two. The words
  // past these twelve are zero.
  const u32 words[] = {0x00234029, 0x001F00C0, 3, 0x00000000, 0x0100, 0x00002323, 0x10000000,
                       0, 0x00100010, 0x0100, 0x00000050, 0};
  for (u32 i = 0; i < 129; i++) {
    u32 word = i < sizeof(words) / 4 ? words[i] : 0;
    for (u32 b = 0; b < 4; b++) dma.push_back((u8)(word >> (8 * b)));
  }
  dma.push_back(7);
  seed("geometry", "dma.bin", dma);
}

// The game browser's cache files: the first input byte chooses which.
void browser_cache_seeds() {
  byte_vector info = text("\x00"
                          "4a434241 'ALPHA' alpha.nds\n"
                          "ffffffff '' odd 'name'.zip\n"
                          "00000001 'A&amp;B&apos;' amp.nds\n"
                          "broken line\n");
  seed("browser_cache", "file_info.txt", info);
  // The leading 1 selects the other cache file. Each record is 546 fixed bytes with the name's
  // length at byte 544, then the name without a terminator: "one.nds" makes 553 bytes and "two.7z"
  // 552, so the next record is found through the length.
  byte_vector icons(1, 0x01);
  for (const char *name : {"one.nds", "two.7z"}) {
    byte_vector record(546, 0x5A);
    record[544] = (u8)strlen(name);
    record[545] = 0;
    record.insert(record.end(), name, name + strlen(name));
    icons.insert(icons.end(), record.begin(), record.end());
  }
  seed("browser_cache", "icons.bin", icons);
}

// File names for the browser's display: the first byte is the room given.
void text_latin1_seeds() {
  // The literal is split because 'a' is a hex digit and would otherwise become part of the escape.
  // The room given is 0x40, or 64.
  seed("text_latin1", "ascii.txt", text("\x40" "alpha.nds"));
  seed("text_latin1", "mixed.txt",
       text("\x20" "\xC3\x9C" "ber caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x8E\xAE.nds"));
  // Three kinds of bad UTF-8: an overlong form (C0 AF), an encoded surrogate (ED A0 80) and a
  // three-byte sequence cut after two bytes, which tempts a decoder to read past the end.
  seed("text_latin1", "broken.txt", text("\x08" "\xC0\xAF\xED\xA0\x80\xE2\x98"));
}

// Effect files as fuzz_kfx splits them: the effect, then a shader, a raw
// texture and an include beside it. The first is the one the program ships.
void effect_seeds() {
  std::string shipped = std::string(KELVASH_SOURCE_DIR) + "/shaders/";
  byte_vector linear = read_file_bytes(shipped + "Linear.kfx");
  byte_vector shader = read_file_bytes(shipped + "linear.shader");
  std::string effect(linear.begin(), linear.end());
  size_t named = effect.find("shader=linear.shader");
  // The target writes the second part as "a.shader", so the effect has to name that file. 20 is
  // the length of the text searched for.
  if (named != std::string::npos) effect.replace(named, 20, "shader=a.shader");
  // Must match the separator in fuzz_kfx byte for byte, including both newlines, which belong to
  // neither part. Files with no part of their own are written empty.
  const std::string separator = "\n#--file--\n";
  std::string shader_text(shader.begin(), shader.end());
  seed("kfx", "linear.bin", text(effect + separator + shader_text));
  std::string two_pass =
      "<options>\nname=Two\ntextures=3\n</options>\n<include>\nfile=inc.txt\n</include>\n"
      "<vheader>\n#define V 1\n</vheader>\n"
      "<texture:0>\ninput=framebuffer\n</texture>\n"
      "<texture:1>\ninput=null\ninternalformat=GL_RGB\nformat=GL_RGB\ntype=GL_UNSIGNED_BYTE\n"
      "</texture>\n"
      "<texture:2>\ninput=t.raw\nwidth=4\nheight=2\nformat=GL_RGBA\nmin_filter=GL_NEAREST\n"
      "</texture>\n"
      "<pass>\nshader=a.shader\nsampler:u_texture=0\noutput=1:2\n</pass>\n"
      "<pass>\nshader=a.shader\nsampler:u_texture=1\nsampler:u_lut=2\n</pass>\n";
  // The parts follow the target's file order: effect, shader, raw texture, include. The texture is
  // 32 bytes because a 4 by 2 image at four bytes a pixel needs just that.
  seed("kfx", "two_pass.bin",
       text(two_pass + separator + shader_text + separator + std::string(32, 'x') + separator +
            "uniform float u_time;\n"));
}

// Slot-2 cartridges as fuzz_gba_gamepak reads them: lengths, ROM, ".sav",
// then save-window accesses.
void gba_seeds() {
  auto length = [](byte_vector &out, u32 value) {
    for (u32 i = 0; i < 4; i++) out.push_back((u8)(value >> (8 * i)));
  };
  struct cartridge { const char *name; const char *marker; u32 sav_size; };
  // The .sav lengths vary as well as the markers: 0x100 bytes leave a chip partly filled, where
  // the target expects 0xFF in the rest, and 0 gives an empty file.
  const cartridge cartridges[] = {{"sram.bin", "SRAM_V113", 0x8000},
                                  {"flash64.bin", "FLASH_V126", 0x10000},
                                  {"flash128.bin", "FLASH1M_V103", 0x100},
                                  {"eeprom.bin", "EEPROM_V124", 0}};
  for (const cartridge &c : cartridges) {
    byte_vector rom(0x200, 0);
    memcpy(rom.data() + 0x100, c.marker, strlen(c.marker));
    byte_vector input;
    length(input, (u32)rom.size());
    input.insert(input.end(), rom.begin(), rom.end());
    length(input, c.sav_size);
    for (u32 i = 0; i < c.sav_size; i++) input.push_back((u8)(i * 7));
    // The FLASH write and erase sequences, then a read back.
    const u32 accesses[][3] = {{2, 0x5555, 0xAA}, {2, 0x2AAA, 0x55}, {2, 0x5555, 0xA0},
                               {2, 0x0123, 0x42}, {2, 0x5555, 0xAA}, {2, 0x2AAA, 0x55},
                               {2, 0x5555, 0xB0}, {2, 0x0000, 0x01}, {0, 0x0123, 0},
                               {2, 0x5555, 0xAA}, {2, 0x2AAA, 0x55}, {2, 0x5555, 0x80},
                               {2, 0x5555, 0xAA}, {2, 0x2AAA, 0x55}, {2, 0x3000, 0x30}};
    // An access is four bytes: flag, offset low, offset high, value. Flag 2 makes the target store
    // and 0 makes it load, so {2, 0x5555, 0xAA} becomes 02 55 55 AA.
    for (const auto &access : accesses) {
      input.push_back((u8)access[0]);
      input.push_back((u8)access[1]);
      input.push_back((u8)(access[1] >> 8));
      input.push_back((u8)access[2]);
    }
    seed("gba_gamepak", c.name, input);
  }
}

// Input recordings: records at rising frames, one with the stylus down, and
// a file cut inside a record.
void input_record_seeds() {
  byte_vector records;
  for (u32 i = 0; i < 12; i++) {
    // Frames rise by 9 and jump by 1000 after record 6, from 54 to 1063, so playback also has to
    // wait across a long gap.
    u32 frame = i * 9 + (i > 6 ? 1000 : 0);
    // One button bit a record. The top bit marks the stylus, so record 5 holds 0x80000020 and
    // plays at x 100, y 75.
    u32 bits = (1u << (i % 12)) | (i == 5 ? 0x80000000u : 0);
    for (u32 b = 0; b < 4; b++) records.push_back((u8)(frame >> (8 * b)));
    for (u32 b = 0; b < 4; b++) records.push_back((u8)(bits >> (8 * b)));
    records.push_back((u8)(i * 20));
    records.push_back((u8)(i * 15));
  }
  seed("input_record", "twelve.ir", records);
  // 27 bytes are two whole 10-byte records and 7 bytes of a third, which ends inside its button
  // word.
  seed("input_record", "cut.ir", byte_vector(records.begin(), records.begin() + 27));
}

// Stores into the running machine (fuzz_stores_form.h): width_code 0-2 for
// 1, 2 or 4 bytes, 3 for a cheat's raw code pair.
struct store_seed {
  u32 source, width_code, frame, arm7, region, address, value;
};

byte_vector store_records(std::initializer_list<store_seed> stores) {
  byte_vector input;
  for (const store_seed &store : stores) {
    // Source in bits 0-1, width in bits 2-3, frame in bits 4-5 and the ARM7 flag in bit 6. The
    // fields are not masked, so a value too large for its place would spill into the next one.
    input.push_back((u8)(store.source | store.width_code << 2 | store.frame << 4 | store.arm7 << 6));
    input.push_back((u8)store.region);
    for (u32 word : {store.address, store.value})
      for (int shift = 0; shift < 32; shift += 8) input.push_back((u8)(word >> shift));
  }
  return input;
}

void machine_store_seeds() {
  const u32 io = FUZZ_STORES_REGION_IO, any = FUZZ_STORES_REGION_ANY;
  // The ARM7 put to sleep through HALTCNT by a cheat, by a script and by
  // its own store.
  seed("machine_stores", "sleep_cheat.bin",
       store_records({{FUZZ_STORES_CHEAT, 0, 1, 0, io, 0x301, 0xC0}}));
  seed("machine_stores", "sleep_script.bin",
       store_records({{FUZZ_STORES_SCRIPT, 0, 1, 1, io, 0x301, 0xC0}}));
  seed("machine_stores", "sleep_guest.bin",
       store_records({{FUZZ_STORES_ARM7, 0, 0, 0, io, 0x301, 0xC0}}));
  // Interrupts enabled on both CPUs with no handler set: the BIOS
  // dispatcher calls address 0.
  seed("machine_stores", "interrupts.bin",
       store_records({{FUZZ_STORES_ARM9, 1, 0, 0, io, 0x004, 0x0008},
                      {FUZZ_STORES_ARM9, 2, 0, 0, io, 0x210, 0x00000001},
                      {FUZZ_STORES_ARM9, 2, 0, 0, io, 0x208, 1},
                      {FUZZ_STORES_ARM7, 1, 0, 0, io, 0x004, 0x0008},
                      {FUZZ_STORES_ARM7, 2, 0, 0, io, 0x210, 0x00000001},
                      {FUZZ_STORES_ARM7, 2, 0, 0, io, 0x208, 1},
                      {FUZZ_STORES_SCRIPT, 2, 2, 0, io, 0x180, 0x00006F00}}));
  // Displays, timers, DMA, the IPC FIFO, sound, code in main RAM and WRAM
  // from every source.
  seed("machine_stores", "devices.bin",
       store_records({{FUZZ_STORES_ARM9, 2, 0, 0, io, 0x000, 0x00010000},
                      {FUZZ_STORES_ARM9, 2, 0, 0, io, 0x0B0, 0x02000000},
                      {FUZZ_STORES_ARM9, 2, 0, 0, io, 0x0B4, 0x02100000},
                      {FUZZ_STORES_ARM9, 2, 0, 0, io, 0x0B8, 0x84000100},
                      {FUZZ_STORES_ARM7, 1, 0, 0, io, 0x102, 0x00C3},
                      {FUZZ_STORES_ARM7, 1, 0, 0, io, 0x184, 0x8008},
                      {FUZZ_STORES_ARM7, 2, 0, 0, io, 0x188, 0x12345678},
                      {FUZZ_STORES_CHEAT, 1, 1, 0, io, 0x500, 0x807F},
                      {FUZZ_STORES_SCRIPT, 1, 2, 0, io, 0x1000, 0x0003},
                      {FUZZ_STORES_ARM9, 0, 0, 0, FUZZ_STORES_REGION_MAIN, 0x20, 0xEA},
                      {FUZZ_STORES_ARM7, 2, 0, 0, any, 0x03800030, 0xE7F000F0}}));
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: fuzz_seeds <directory>\n");
    return 2;
  }
  root = argv[1];
  mkdir(root.c_str(), 0755);
  // Holds back standard output for the rest of main; the messages from seed() go to standard error
  // and still show.
  stdout_capture quiet;
  archive_seeds();
  database_seeds();
  save_file_seeds();
  settings_seeds();
  cheat_seeds();
  cheat_code_seeds();
  lua_seeds();
  savestate_seeds();
  geometry_seeds();
  browser_cache_seeds();
  text_latin1_seeds();
  effect_seeds();
  gba_seeds();
  input_record_seeds();
  machine_store_seeds();
  return 0;
}
