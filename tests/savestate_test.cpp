// Save states on the headless machine (the events-only run loop): round
// trips that must continue identically, the file layout with and without
// compression, the writer thread, damaged and foreign files that must leave
// the running machine exactly as it was, the BIOS switch, save memory in
// states, screenshots, the hotkeys and the benchmark's phase start.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "backup.h"
#include "blank_game_machine.h"
#include "headless_runner.h"
#include "interim_services.h"
#include "pacing.h"
#include "platform.h"
#include "savestate.h"
#include "savestate_file.h"
#include "scratch_directory.h"
#include "system_savestate.h"

namespace {

// Empty until the first suite has started the machine, so it also serves as the "already started"
// mark in SetUpTestSuite.
std::string machine_directory;

backup_struct *card_backup() { return &nds_system.gamecard.backup; }

// Everything a state holds, plus what a load must not touch: the BIOS
// images and the save chip.
std::vector<u8> machine_fingerprint(u32 version = SAVESTATE_VERSION) {
  std::vector<u8> image(SAVESTATE_IMAGE_SIZE);
  // The stream writes through a pointer that starts at the image's first byte. After the store,
  // the distance it has moved is the body's length, and the resize below trims the buffer to that.
  mem_file_struct stream = {nullptr, nullptr, 0, image.data(), image.data()};
  system_store_savestate(&nds_system, &stream, version);
  image.resize(stream.buffer_ptr - image.data());
  // These bytes are appended by hand because the BIOS images and the save chip's bookkeeping are
  // compared even when the state does not carry them. A refused load that left a replacement BIOS
  // in place would show here.
  memory_struct *memory = &nds_system.memory;
  image.insert(image.end(), memory->arm9_bios, memory->arm9_bios + 4096);
  image.insert(image.end(), memory->arm7_bios, memory->arm7_bios + 16384);
  image.push_back(memory->custom_bios_loaded);
  backup_struct *backup = card_backup();
  // No chip is attached in the plain Savestate tests, so the pointer can be null. The mask is the
  // size less one: 8191 for an 8 KB chip, hence the + 1.
  if (backup->data != nullptr)
    image.insert(image.end(), backup->data, backup->data + backup->address_mask + 1);
  // A load that schedules a write of the game's save file changes this counter, so the comparison
  // catches that too.
  image.push_back((u8)backup->write_frame_counter);
  return image;
}

void write_system_file(const std::string &name, size_t size, char fill) {
  write_whole_file(machine_directory + "/system/" + name, std::string(size, fill));
}

// Base fixture of all suites here. The machine lives as long as the process, so SetUp and TearDown
// have to bring it back to a known state: whatever a test changes beyond what they cover it must
// undo itself.
class Savestate : public ::testing::Test {
 protected:
  // Every suite below shares the one machine of the process.
  static void SetUpTestSuite() {
    // gtest calls this once for each derived suite as well, so a second call must not start the
    // machine again.
    if (!machine_directory.empty()) return;
    machine_directory = headless_start_blank_game();
  }

  void SetUp() override {
    headless_reset();
    config_struct *config = &nds_system.config;
    config->compress_savestates = 0;
    config->savestate_snapshot = 1;
    config->backup_in_savestates = 1;
    // Stored low byte first, 41 4D 47 45 reads "AMGE", the running game's name that the
    // AnotherGame case expects in its message.
    nds_system.gamecard.game_code = 0x45474D41;
  }

  void TearDown() override {
    // The writer thread has to be idle before the next test changes the configuration or looks at
    // the slot files and the temporary file.
    savestate_wait_for_writer();
    backup_struct *backup = card_backup();
    free(backup->data);
    // Zeroing leaves data null, so the next free does nothing and machine_fingerprint skips the
    // chip. The game card's backup_data is a second pointer to the same buffer and has to be
    // cleared along with it.
    memset(backup, 0, sizeof(*backup));
    nds_system.gamecard.backup_data = nullptr;
  }

  // Saves the current machine into `slot` and returns the file.
  static std::string save_slot(u32 slot, u16 *top = nullptr, u16 *bottom = nullptr) {
    // A result of 0 only means that the state was handed to the writer, which reports a failed
    // write later. The file may be read only after the wait.
    EXPECT_EQ(save_state_index(&nds_system, slot, top, bottom), 0);
    savestate_wait_for_writer();
    return read_whole_file(savestate_file_slot_path(slot));
  }
};

// Save at frame 4; at frame 9 record the machine, scribble over it and load;
// at frame 9 again the machine must be what it was the first time.
struct round_trip_struct {
  // 0 until the load at frame 9, then 1. It keeps the second visit to frame 4 from saving again
  // and the second visit to frame 9 from loading again.
  u32 pass;
  std::vector<u8> at_save;
  std::vector<u8> after_load;
  std::vector<u8> first;
  std::vector<u8> second;
  s32 load_result;
};

// Called by headless_run_frames as the frames go by. The load at frame 9 takes the frame counter
// back to 4, so frames 5 to 9 run twice and the run ends when the counter reaches 9 for the second
// time.
void round_trip_frame(system_struct *system, void *data) {
  round_trip_struct *trip = static_cast<round_trip_struct *>(data);
  u8 *io = headless_io_registers(&system->cpu_arm9);
  if (system->frame_number == 4 && trip->pass == 0) {
    trip->at_save = machine_fingerprint();
    save_state_index(system, 0, nullptr, nullptr);
  }
  // Something the frames change, the same on both passes.
  if (system->frame_number == 6) io[0x7F00] = (u8)(io[0x7F00] + 1);
  // Tested before the block that sets pass to 1. If the load fails, the counter still reads 9, and
  // with the order turned round this line would record the scribbled machine; as it is, second
  // stays empty and the test fails.
  if (system->frame_number == 9 && trip->pass == 1) trip->second = machine_fingerprint();
  if (system->frame_number == 9 && trip->pass == 0) {
    trip->first = machine_fingerprint();
    // Damage that only a complete load repairs: memory, the event list and the cycle counter. The
    // filled range 0x7E00 to 0x7EFF ends just below the byte counted up at frame 6. That byte must
    // be restored as well, or the second pass would leave it one higher than the first.
    memset(io + 0x7E00, 0xA5, 0x100);
    remove_event(&system->event_list, EVENT_TYPE_HBLANK_START);
    system->global_cycles += 12345;
    trip->pass = 1;
    trip->load_result = load_state_index(system, 0, nullptr, nullptr, 0);
    trip->after_load = machine_fingerprint();
  }
}

class RoundTrip : public Savestate, public ::testing::WithParamInterface<u32> {};

TEST_P(RoundTrip, LoadedStateContinuesIdentically) {
  nds_system.config.compress_savestates = GetParam();
  round_trip_struct trip = {};
  headless_run_frames(9, round_trip_frame, &trip);
  ASSERT_EQ(trip.pass, 1u);
  EXPECT_EQ(trip.load_result, 0);
  EXPECT_EQ(nds_system.frame_number, 9u);
  ASSERT_FALSE(trip.first.empty());
  EXPECT_TRUE(trip.after_load == trip.at_save);
  // Shows that the frames between the save and frame 9 really change the machine; without that,
  // the comparison of the two passes would prove nothing.
  EXPECT_FALSE(trip.first == trip.at_save);
  EXPECT_TRUE(trip.first == trip.second);
}

INSTANTIATE_TEST_SUITE_P(Compression, RoundTrip, ::testing::Values(0u, 1u));

TEST_F(Savestate, SaveLoadSaveGivesTheSameFile) {
  headless_run_frames(3);
  std::string first = save_slot(1);
  headless_run_frames(2);
  // The load goes back to frame 3 from frame 5, so the second file is made from the restored
  // machine at the same frame and must match byte for byte.
  ASSERT_EQ(load_state_index(&nds_system, 1, nullptr, nullptr, 0), 0);
  std::string second = save_slot(2);
  ASSERT_GT(first.size(), 64u + 0x400000u);
  EXPECT_TRUE(first == second);
  EXPECT_EQ(first.compare(0, 32, SAVESTATE_MAGIC), 0);
  EXPECT_EQ(savestate_file_word(first, 32), 16u);
  // The exact flag word also shows what is absent: no screenshots, because save_slot passed null
  // buffers although savestate_snapshot is on, and no save memory, because no chip is attached.
  EXPECT_EQ(savestate_file_word(first, 36),
            (u32)(SAVESTATE_EXTENSION_TIME_TOTAL | SAVESTATE_EXTENSION_CRC32));
  EXPECT_EQ(savestate_file_word(first, 44), 0u);
  // The checksum covers only the bytes after the 64-byte header. Tests can therefore edit header
  // words without making a new checksum, while any edit of the body needs
  // savestate_file_clear_crc_flag to get past it.
  EXPECT_EQ(savestate_file_word(first, 48),
            (u32)crc32(0, reinterpret_cast<const Bytef *>(first.data() + 64), first.size() - 64));
  EXPECT_EQ(savestate_file_word(first, 52), 0x45474D41u);
  EXPECT_EQ(savestate_file_word(first, 56), savestate_kelvash_version(KELVASH_VERSION));
  EXPECT_NE(access((machine_directory + "/savestates/_savestate_temp.kss").c_str(), F_OK), 0);
}

TEST_F(Savestate, CompressedSavesBackToBackBothLandWhole) {
  headless_run_frames(2);
  nds_system.config.compress_savestates = 1;
  testing::internal::CaptureStdout();
  // This returns while the writer is still compressing, so the second save has to wait for it and
  // says so. No frame runs in between, so both files hold the same body, each stored by the
  // setting at the time of its own call.
  EXPECT_EQ(save_state_index(&nds_system, 3, nullptr, nullptr), 0);
  nds_system.config.compress_savestates = 0;
  EXPECT_EQ(save_state_index(&nds_system, 4, nullptr, nullptr), 0);
  savestate_wait_for_writer();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Can't savestate, busy saving old one, waiting.."), std::string::npos);

  std::string compressed = read_whole_file(savestate_file_slot_path(3));
  std::string plain = read_whole_file(savestate_file_slot_path(4));
  ASSERT_GT(compressed.size(), 68u);
  // A compressed file is the 64-byte header, a 4-byte length at offset 64, and then that many
  // bytes of deflated body from offset 68.
  EXPECT_EQ(compressed.size(), 68u + savestate_file_word(compressed, 64));
  EXPECT_EQ(savestate_file_word(compressed, 36),
            (u32)(SAVESTATE_EXTENSION_TIME_TOTAL | SAVESTATE_EXTENSION_COMPRESS |
                  SAVESTATE_EXTENSION_CRC32));
  // Both carry the checksum of the same body.
  EXPECT_EQ(savestate_file_word(compressed, 48), savestate_file_word(plain, 48));
  EXPECT_TRUE(savestate_file_body(compressed) == plain.substr(64));
  EXPECT_LT(compressed.size(), plain.size() / 10);
  char line[200];
  snprintf(line, sizeof(line), " Compressed savestate from %d to %d bytes.\n",
           (int)(plain.size() - 64), (int)savestate_file_word(compressed, 64));
  EXPECT_NE(out.find(line), std::string::npos);

  // The file says how its body is stored, whatever the setting is now.
  headless_run_frames(1);
  // The setting is now the opposite of how each file is stored: off for the compressed slot 3, on
  // for the plain slot 4. Both loads must give the same machine.
  EXPECT_EQ(load_state_index(&nds_system, 3, nullptr, nullptr, 0), 0);
  std::vector<u8> from_compressed = machine_fingerprint();
  nds_system.config.compress_savestates = 1;
  EXPECT_EQ(load_state_index(&nds_system, 4, nullptr, nullptr, 0), 0);
  EXPECT_TRUE(machine_fingerprint() == from_compressed);
}

// A full disk: the temporary file cannot be written whole, so the slot
// keeps the state it had.
TEST_F(Savestate, FailedWriteLeavesTheSlotAlone) {
  std::string good = save_slot(24);
  headless_run_frames(2);
  std::string temp = machine_directory + "/savestates/_savestate_temp.kss";
  // The writer opens its temporary file by name and so follows this link to /dev/full, where every
  // write fails for lack of space. The link can only be made if the save before left no temporary
  // file behind.
  ASSERT_EQ(symlink("/dev/full", temp.c_str()), 0);
  testing::internal::CaptureStdout();
  // Still 0, because the write fails later in the writer thread; only the console output tells of
  // it.
  EXPECT_EQ(save_state_index(&nds_system, 24, nullptr, nullptr), 0);
  savestate_wait_for_writer();
  std::string out = testing::internal::GetCapturedStdout();
  // If the link stayed, later saves would go to /dev/full as well.
  unlink(temp.c_str());
  EXPECT_NE(out.find("Couldn't write savestate"), std::string::npos) << out;
  EXPECT_EQ(out.find("Renaming savestate file"), std::string::npos);
  EXPECT_TRUE(read_whole_file(savestate_file_slot_path(24)) == good);
}

// A slot file that is a symbolic link: the state is written where the
// link leads, and the link stays.
TEST_F(Savestate, SlotThatIsALinkIsWrittenWhereItLeads) {
  std::string slot = savestate_file_slot_path(26);
  std::string elsewhere = machine_directory + "/kept_states";
  mkdir(elsewhere.c_str(), 0755);
  std::string target = elsewhere + "/slot26.kss";
  write_whole_file(target, "old");
  // symlink refuses a name that exists, so a slot file left there has to go first.
  unlink(slot.c_str());
  ASSERT_EQ(symlink(target.c_str(), slot.c_str()), 0);
  headless_run_frames(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(save_state_index(&nds_system, 26, nullptr, nullptr), 0);
  savestate_wait_for_writer();
  testing::internal::GetCapturedStdout();
  struct stat status;
  // lstat looks at the link itself; stat would follow it and report the target as a regular file.
  ASSERT_EQ(lstat(slot.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  std::string written = read_whole_file(target);
  ASSERT_GT(written.size(), 64u);
  EXPECT_EQ(written.compare(0, 32, SAVESTATE_MAGIC), 0);
  EXPECT_EQ(load_state_index(&nds_system, 26, nullptr, nullptr, 0), 0);
  // BadFifoPositionRefusesTheState uses slot 26 again and should find an ordinary place there, not
  // this link.
  unlink(slot.c_str());
}

TEST_F(Savestate, NewerVersionLoadsAsThisOne) {
  std::string file = save_slot(1);
  // The version word lies in the header, outside the checksum, so the file needs no other change
  // to claim version 20.
  savestate_file_set_word(file, 32, 20);
  write_whole_file(savestate_file_slot_path(5), file);
  headless_run_frames(2);
  EXPECT_EQ(load_state_index(&nds_system, 5, nullptr, nullptr, 0), 0);
  // The state was saved before any frame had run, so the load takes the counter from 2 back to 0.
  EXPECT_EQ(nds_system.frame_number, 0u);
}

// A version-3 file: every section has its version-3 layout (the sections
// write the fields of the version they are given) and the event list has 11
// slots. The version is handed to every section, so it loads into the same
// machine.
TEST_F(Savestate, Version3StateLoads) {
  headless_run_frames(2);
  std::string file = save_slot(22);
  std::vector<u8> image(SAVESTATE_IMAGE_SIZE);
  mem_file_struct stream = {nullptr, nullptr, 0, image.data(), image.data()};
  // No frame has run since slot 22 was saved, so this version 3 body describes the same machine as
  // that file, whose header is reused below.
  system_store_savestate(&nds_system, &stream, 3);
  std::string body(reinterpret_cast<char *>(image.data()), stream.buffer_ptr - image.data());
  ASSERT_LT(body.size(), file.size() - 64);
  // The body ends with an 81-byte event list and 18 bytes of counters. The list is one leading
  // byte, 16 one-byte entries and 16 four-byte entries: 1 + 16 + 64 = 81.
  size_t events = body.size() - 18 - 81;
  // Only 11 entries survive the cut below, so the list's leading byte must not exceed that.
  ASSERT_LE((u8)body[events], 11);
  // Cuts the list from 16 slots to 11: the leading byte, the first 11 one-byte entries, then from
  // events + 17, past all 16 of those, the first 11 four-byte entries (44 bytes). The list shrinks
  // from 81 to 56 bytes and the 18 bytes of counters follow unchanged.
  std::string old = file.substr(0, 64) + body.substr(0, events + 1) + body.substr(events + 1, 11) +
                    body.substr(events + 17, 44) + body.substr(body.size() - 18);
  savestate_file_set_word(old, 32, 3);
  // The copied header still holds the checksum of slot 22's body, which does not fit this shorter
  // one.
  savestate_file_clear_crc_flag(old);
  write_whole_file(savestate_file_slot_path(23), old);
  headless_run_frames(3);
  // Fields newer than version 3 take their defaults on the old load, so the
  // two loads are compared as a version-3 state sees the machine.
  ASSERT_EQ(load_state_index(&nds_system, 22, nullptr, nullptr, 0), 0);
  std::vector<u8> expected = machine_fingerprint(3);
  headless_run_frames(3);
  ASSERT_EQ(load_state_index(&nds_system, 23, nullptr, nullptr, 0), 0);
  EXPECT_TRUE(machine_fingerprint(3) == expected);
}

// With the recompiler the loaded pcs choose the blocks: Thumb state travels
// in pc bit 0, and the base blocks are translated again for those pcs.
TEST_F(Savestate, RecompilerLoadTranslatesTheSavedPcs) {
  cpu_struct *arm9 = &nds_system.cpu_arm9;
  cpu_struct *arm7 = &nds_system.cpu_arm7;
  nds_system.use_recompiler = 1;
  // Bit 0 marks Thumb code at 0x02000100, and the T bit (0x20) is set in cpsr to agree. After the
  // load the pc must still have bit 0 while the cpsr bit is clear, since the recompiler takes the
  // state from the pc.
  arm9->pc = 0x02000101;
  arm9->cpsr |= 0x20;
  arm7->pc = 0x037F8000;
  save_slot(25);
  // Other addresses, so that the saved ones can only come back through the load.
  arm9->pc = 0x02004000;
  arm7->pc = 0x02008000;
  testing::internal::CaptureStdout();
  s32 result = load_state_index(&nds_system, 25, nullptr, nullptr, 0);
  std::string out = testing::internal::GetCapturedStdout();
  // The machine is shared with the tests that follow, so the recompiler is switched off again
  // before the checks.
  nds_system.use_recompiler = 0;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(arm9->pc, 0x02000101u);
  EXPECT_EQ(arm7->pc, 0x037F8000u);
  EXPECT_EQ(arm9->cpsr & 0x20, 0u);
  EXPECT_NE(out.find("Performing recompiler base block translation (2000101 37f8000)."),
            std::string::npos)
      << out;
}

TEST_F(Savestate, MissingSlotFailsAndTimestampIsZero) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(load_state_index(&nds_system, 42, nullptr, nullptr, 0), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error: savestate " + savestate_file_slot_path(42) + " does not exist"),
            std::string::npos);
  EXPECT_EQ(savestate_index_timestamp(&nds_system, 42), 0u);
  save_slot(6);
  EXPECT_GT(savestate_index_timestamp(&nds_system, 6), 0u);
}

// A damaged or foreign file: refused with a message, the machine untouched.
struct damage_case {
  const char *name;
  // Decides the layout that the damage function gets: a plain body from offset 64, or a length
  // word at 64 with the deflated body from 68.
  u32 compressed;
  std::function<void(std::string &)> damage;
  const char *message;
};

// Each name becomes part of a gtest name, so it must be unique and made of letters and digits
// only. Where a case aims at a check inside the body, it clears the checksum flag first; otherwise
// the checksum would refuse the file before that check is reached.
const damage_case damage_cases[] = {
    {"MagicFirstByte", 0, [](std::string &f) { f[0] = 'k'; }, "Not a Kelvash savestate"},
    {"MagicLastByte", 1, [](std::string &f) { f[31] = '+'; }, "Not a Kelvash savestate"},
    {"HeaderCutShort", 0, [](std::string &f) { f.resize(40); }, "header is cut short"},
    {"BodyCutInHalf", 0, [](std::string &f) { f.resize(f.size() / 2); }, "cut short"},
    {"BodyMissingLastByte", 0, [](std::string &f) { f.resize(f.size() - 1); }, "cut short"},
    {"NoBodyAtAll", 0, [](std::string &f) { f.resize(64); }, "cut short"},
    {"BodyLargerThanTheImage", 0, [](std::string &f) { f.resize(SAVESTATE_IMAGE_SIZE + 16, '\0'); },
     "too large"},
    {"CompressedCutShort", 1, [](std::string &f) { f.resize(f.size() - 100); },
     "does not fit the file"},
    {"HugeCompressedLength", 1, [](std::string &f) { savestate_file_set_word(f, 64, 0xFFFFFFF0); },
     "does not fit the file"},
    {"CompressedLengthPastTheFile", 1,
     [](std::string &f) { savestate_file_set_word(f, 64, savestate_file_word(f, 64) + 1); },
     "does not fit the file"},
    {"CorruptDeflateStream", 1,
     [](std::string &f) {
       // Offsets 200 to 259 lie inside the deflated data. The length word at 64 is untouched, so
       // the file passes the length check and fails only when it is inflated.
       for (size_t i = 200; i < 260; i++) f[i] = (char)(f[i] ^ 0x5A);
     },
     "does not inflate"},
    // The sections' own checks, on states without a checksum (as written
    // before states carried one).
    {"EventTypeOutOfRange", 0,
     [](std::string &f) {
       f[f.size() - savestate_file_event_types_from_end] = 0x40;
       savestate_file_clear_crc_flag(f);
     },
     "Invalid event list"},
    {"EventTypeTwice", 0,
     [](std::string &f) {
       // Copies the first event type over the second, so that one type stands in the list twice.
       // Each value on its own is still in range.
       f[f.size() - savestate_file_event_types_from_end + 1] =
           f[f.size() - savestate_file_event_types_from_end];
       savestate_file_clear_crc_flag(f);
     },
     "Invalid event list"},
    {"ScanlineOutOfRange", 0,
     [](std::string &f) {
       // The last byte of the body belongs to the scanline.
       f[f.size() - 1] = (char)0xFF;
       savestate_file_clear_crc_flag(f);
     },
     "Invalid scanline"},
    // With the checksum any damaged body byte is found before it is used.
    {"EventTypeWithChecksum", 0,
     [](std::string &f) { f[f.size() - savestate_file_event_types_from_end] = 0x40; },
     "Savestate is damaged"},
    {"CompressedBodyWithChecksum", 1,
     [](std::string &f) {
       // Flips one bit of the body and compresses it again with a correct length, so the file fits
       // and inflates. Only the checksum in the header, left as it was, can tell that the body has
       // changed.
       std::string body = savestate_file_body(f);
       body[1000] = (char)(body[1000] ^ 1);
       std::vector<u8> packed(compressBound(body.size()));
       // Holds the room available when compress is called and the size really used afterwards.
       uLongf length = packed.size();
       compress(packed.data(), &length, reinterpret_cast<const Bytef *>(body.data()), body.size());
       f.resize(64);
       // Appends the low four bytes of the length on a little-endian host, which is the form of
       // the length word at offset 64.
       f.append(reinterpret_cast<const char *>(&length), 4);
       f.append(reinterpret_cast<const char *>(packed.data()), length);
     },
     "Savestate is damaged"},
    {"ChecksumField", 0,
     [](std::string &f) { savestate_file_set_word(f, 48, savestate_file_word(f, 48) ^ 0x100); },
     "Savestate is damaged"},
    {"AnotherGame", 1, [](std::string &f) { savestate_file_set_word(f, 52, 0x4A424F43); },
     "belongs to the game COBJ (code 4a424f43), not to the running game AMGE"},
    // Versions whose sections read another length than the body holds.
    {"VersionTwoOnThirteenBody", 0, [](std::string &f) { savestate_file_set_word(f, 32, 2); },
     "does not match its header"},
    {"VersionElevenOnThirteenBody", 1, [](std::string &f) { savestate_file_set_word(f, 32, 11); },
     "does not match its header"},
    // Values no CPU holds, in states without a checksum (offsets in the ARM9
    // section, which the machine starts with).
    {"CpuModeBitsInvalid", 0,
     [](std::string &f) {
       // Body offset 197 is the low byte of cpsr. The 32-bit ARM modes all have bit 4 set, so mode
       // bits of 0x05 name none of them.
       f[64 + 197] = 0x05;
       savestate_file_clear_crc_flag(f);
     },
     "ARM9 mode (cpsr"},
    {"CpuModeWordDisagrees", 0,
     [](std::string &f) {
       // The mode is stored twice: as a word at body offset 188 and in the low bits of cpsr at
       // 197. Here only the word changes, so the two disagree.
       savestate_file_set_word(f, 64 + 188, ARM_CPU_MODE_ABORT);
       savestate_file_clear_crc_flag(f);
     },
     "is no CPU mode"},
    {"CpuPcMisaligned", 0,
     [](std::string &f) {
       // With bit 0 clear the address means ARM code, which must be a multiple of 4; 0x02000002
       // leaves a remainder of 2.
       savestate_file_set_word(f, 64 + 193, 0x02000002);
       savestate_file_clear_crc_flag(f);
     },
     "ARM9 pc 02000002 is no instruction address"},
    {"CpuRunStateUnknown", 0,
     [](std::string &f) {
       f[64 + 192] = 0x40;
       savestate_file_clear_crc_flag(f);
     },
     "ARM9 run state 40 is unknown"},
    {"CpuCarriesMinutesOfCycles", 0,
     [](std::string &f) {
       // The largest signed 32-bit value, which the message prints in decimal as 2147483647.
       savestate_file_set_word(f, 64 + 265, 0x7FFFFFFF);
       savestate_file_clear_crc_flag(f);
     },
     "ARM9 carries 2147483647 cycles"},
    {"TimerPrescaler", 0,
     [](std::string &f) {
       // Body offset 285 lies past the ARM9 fields edited above and holds the prescaler shift of
       // the ARM7's timer 0.
       f[64 + 269 + 16] = 40;
       savestate_file_clear_crc_flag(f);
     },
     "ARM7 timer 0 has prescaler shift 40"},
    {"SnapshotFlagWithoutScreens", 0,
     [](std::string &f) {
       // The flag promises two screens of 256 x 192 pixels at 16 bits, 196608 bytes in all, but
       // only 1000 bytes of body remain. The checksum flag stays set, so the missing screens must
       // be reported ahead of the checksum.
       savestate_file_set_word(f, 36, savestate_file_word(f, 36) | SAVESTATE_EXTENSION_SNAPSHOT);
       f.resize(64 + 1000);
     },
     "screenshots are cut short"},
};

class Damaged : public Savestate, public ::testing::WithParamInterface<damage_case> {};

// Saves at frame 3 and tries the damaged copy at frame 7. A refused load must leave the counter at
// 7 and the fingerprint unchanged, and one more frame must then bring it to 8, which shows that
// the machine still runs.
TEST_P(Damaged, RefusedAndTheMachineGoesOnUntouched) {
  const damage_case &c = GetParam();
  headless_run_frames(3);
  // Has to be set before the save, since the damage functions count on the layout it gives.
  nds_system.config.compress_savestates = c.compressed;
  std::string file = save_slot(7);
  c.damage(file);
  write_whole_file(savestate_file_slot_path(8), file);
  // The machine moves on, so a partial load would show.
  headless_run_frames(4);
  std::vector<u8> before = machine_fingerprint();

  testing::internal::CaptureStdout();
  EXPECT_EQ(load_state_index(&nds_system, 8, nullptr, nullptr, 0), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(c.message), std::string::npos) << out;
  EXPECT_NE(out.find(" ERROR: Savestate load failed."), std::string::npos);
  EXPECT_TRUE(machine_fingerprint() == before);
  EXPECT_EQ(nds_system.frame_number, 7u);
  headless_run_frames(1);
  EXPECT_EQ(nds_system.frame_number, 8u);
}

INSTANTIATE_TEST_SUITE_P(Files, Damaged, ::testing::ValuesIn(damage_cases),
                         [](const ::testing::TestParamInfo<damage_case> &info) {
                           return std::string(info.param.name);
                         });

// A section that finds an index it cannot use refuses the whole state: an
// IPC FIFO position past the ring.
TEST_F(Savestate, BadFifoPositionRefusesTheState) {
  ipc_struct *fifo = &nds_system.memory.ipc_receive_arm7;
  u8 read_position = fifo->fifo_read_position;
  // The bad value is put into the running machine and saved from there, so the file's checksum is
  // right and the load gets as far as the section's own check. It is put back before any frame
  // runs, because the frames would use it.
  fifo->fifo_read_position = 200;
  save_slot(26);
  fifo->fifo_read_position = read_position;
  headless_run_frames(2);
  std::vector<u8> before = machine_fingerprint();
  testing::internal::CaptureStdout();
  EXPECT_EQ(load_state_index(&nds_system, 26, nullptr, nullptr, 0), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("IPC FIFO positions 200/"), std::string::npos) << out;
  EXPECT_NE(out.find(" ERROR: Savestate load failed."), std::string::npos);
  EXPECT_TRUE(machine_fingerprint() == before);
}

// States made with the replacement BIOS on a machine that runs the console's.
class BiosSwitch : public Savestate {
 protected:
  void TearDown() override {
    // Removes the replacement files and zeroes both images, which is how the blank machine's own
    // BIOS looks. Neither is covered by Savestate::TearDown, so a test that ends with the
    // replacement loaded would otherwise pass it on.
    unlink((machine_directory + "/system/kelvash_bios_arm9.bin").c_str());
    unlink((machine_directory + "/system/kelvash_bios_arm7.bin").c_str());
    memory_struct *memory = &nds_system.memory;
    memset(memory->arm9_bios, 0, 4096);
    memset(memory->arm7_bios, 0, 16384);
    memory->custom_bios_loaded = 0;
    Savestate::TearDown();
  }

  // A state whose header says it was made with the replacement BIOS.
  static void write_custom_bios_state(u32 slot, u32 damage_events) {
    std::string file = save_slot(9);
    // Only header flags are set and the body is an ordinary one. The checksum does not cover the
    // header, so the file stays valid.
    savestate_file_set_word(file, 36,
                            savestate_file_word(file, 36) | SAVESTATE_EXTENSION_CUSTOM_BIOS_ARM7 |
                                SAVESTATE_EXTENSION_CUSTOM_BIOS_ARM9);
    // The event list stands near the end of the body, so this damage is found late, when the BIOS
    // images have already been switched. The checksum flag is cleared because the checksum would
    // find it first.
    if (damage_events) {
      file[file.size() - savestate_file_event_types_from_end] = 0x40;
      savestate_file_clear_crc_flag(file);
    }
    write_whole_file(savestate_file_slot_path(slot), file);
  }
};

TEST_F(BiosSwitch, LoadsWithTheReplacementFilesAndSwitchesBack) {
  // The two fill values differ, so an image loaded into the wrong CPU's BIOS would show.
  write_system_file("kelvash_bios_arm9.bin", 4096, 0x19);
  write_system_file("kelvash_bios_arm7.bin", 16384, 0x17);
  write_custom_bios_state(10, 0);
  // Saved while the console's images are still in place, so slot 11 carries neither BIOS flag and
  // asks for the switch back.
  std::string console_state = save_slot(11);
  memory_struct *memory = &nds_system.memory;

  testing::internal::CaptureStdout();
  EXPECT_EQ(load_state_index(&nds_system, 10, nullptr, nullptr, 0), 0);
  std::string out = testing::internal::GetCapturedStdout();
  // 3 is one bit for each CPU: the state wants both replacements, none is loaded, so both have to
  // change.
  EXPECT_NE(out.find("custom BIOS in savestate: 3, current: 0, change: 3"), std::string::npos) << out;
  EXPECT_NE(out.find(" Switching from NDS ARM9 BIOS to custom ARM9 BIOS."), std::string::npos);
  EXPECT_NE(out.find(" Switching from NDS ARM7 BIOS to custom ARM7 BIOS."), std::string::npos);
  EXPECT_EQ(memory->custom_bios_loaded, 3);
  EXPECT_EQ(memory->arm9_bios[0], 0x19);
  EXPECT_EQ(memory->arm9_bios[4095], 0x19);
  EXPECT_EQ(memory->arm7_bios[16383], 0x17);

  // A state saved now carries the bits; the console state switches back.
  EXPECT_EQ(savestate_file_word(save_slot(12), 36) & 0xC, 0xCu);
  EXPECT_EQ(load_state_index(&nds_system, 11, nullptr, nullptr, 0), 0);
  EXPECT_EQ(memory->custom_bios_loaded, 0);
  EXPECT_EQ(memory->arm9_bios[0], 0);
  EXPECT_EQ(memory->arm7_bios[0], 0);
}

TEST_F(BiosSwitch, MissingReplacementImageChangesNothing) {
  struct missing_case {
    const char *present;
    size_t size;
    const char *message;
  };
  // Each case provides one of the two files, and the message must name the CPU whose file is
  // absent.
  const missing_case cases[] = {
      {"kelvash_bios_arm7.bin", 16384, "Error: Couldn't switch ARM9 BIOS for savestate."},
      {"kelvash_bios_arm9.bin", 4096, "Error: Couldn't switch ARM7 BIOS for savestate."},
  };
  for (const missing_case &c : cases) {
    SCOPED_TRACE(c.present);
    // Both files are removed on each round, or the second case would find the first one's image
    // and the switch would succeed.
    unlink((machine_directory + "/system/kelvash_bios_arm9.bin").c_str());
    unlink((machine_directory + "/system/kelvash_bios_arm7.bin").c_str());
    write_system_file(c.present, c.size, 0x33);
    write_custom_bios_state(10, 0);
    headless_run_frames(2);
    std::vector<u8> before = machine_fingerprint();
    testing::internal::CaptureStdout();
    // A BIOS that cannot be switched returns -2, as opposed to -1 for a file whose contents are
    // refused.
    EXPECT_EQ(load_state_index(&nds_system, 10, nullptr, nullptr, 0), -2);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_NE(out.find(" ERROR: Savestate load failed."), std::string::npos);
    // The fingerprint includes both BIOS images, so in the second case the ARM9 image must be the
    // old one even though its replacement file was there.
    EXPECT_TRUE(machine_fingerprint() == before);
  }
}

TEST_F(BiosSwitch, DamagedBodyPutsTheOldImagesBack) {
  write_system_file("kelvash_bios_arm9.bin", 4096, 0x19);
  write_system_file("kelvash_bios_arm7.bin", 16384, 0x17);
  write_custom_bios_state(10, 1);
  headless_run_frames(2);
  std::vector<u8> before = machine_fingerprint();
  testing::internal::CaptureStdout();
  EXPECT_EQ(load_state_index(&nds_system, 10, nullptr, nullptr, 0), -1);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(machine_fingerprint() == before);
  EXPECT_EQ(nds_system.memory.custom_bios_loaded, 0);
}

// Save memory in states: an 8 KB EEPROM with its ".dsv" file.
class SaveMemory : public Savestate {
 protected:
  void SetUp() override {
    // Must come first: it resets the machine and the configuration that the chip is then attached
    // to.
    Savestate::SetUp();
    dsv_path = machine_directory + "/backup_game.dsv";
    unlink(dsv_path.c_str());
    attach_chip(8192, 0x11);
  }

  // Replaces the card's chip by one of `size` bytes filled with `fill`. The buffer comes from
  // malloc because the structure owns it from here on and it is released with free, here or in
  // Savestate::TearDown.
  static void attach_chip(u32 size, u8 fill) {
    backup_struct *backup = card_backup();
    free(backup->data);
    memset(backup, 0, sizeof(*backup));
    u8 *data = static_cast<u8 *>(malloc(size));
    testing::internal::CaptureStdout();
    initialize_backup(backup, BACKUP_TYPE_EEPROM, data, size, dsv_path.c_str());
    testing::internal::GetCapturedStdout();
    memset(backup->data, fill, size);
    // With no dirty pages and a counter of 0 the chip has nothing waiting to be written, so a save
    // file that appears later can only come from the load under test.
    memset(backup->dirty_page_bitmap, 0, sizeof(backup->dirty_page_bitmap));
    backup->write_frame_counter = 0;
  }

  static std::string dsv_path;
};

std::string SaveMemory::dsv_path;

TEST_F(SaveMemory, StateCarriesTheChipAndLoadsItOnlyWhenAsked) {
  std::string file = save_slot(13);
  EXPECT_EQ(savestate_file_word(file, 36) & SAVESTATE_EXTENSION_BACKUP,
            (u32)SAVESTATE_EXTENSION_BACKUP);
  // The chip's contents stand at the start of the body: the type at file offset 64, then the
  // address mask, 8192 - 1 = 8191.
  EXPECT_EQ(savestate_file_word(file, 64), (u32)BACKUP_TYPE_EEPROM);
  EXPECT_EQ(savestate_file_word(file, 68), 8191u);
  backup_struct *backup = card_backup();

  // Off: the chip and the game's save file stay as they are.
  memset(backup->data, 0x22, 8192);
  nds_system.config.backup_in_savestates = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(load_state_index(&nds_system, 13, nullptr, nullptr, 0), 0);
  // Runs past the automatic save delay, so that a write wrongly scheduled by the load would have
  // produced the file by now.
  headless_run_frames(BACKUP_AUTO_SAVE_FRAMES + 2);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("backup_in_savestates is off"), std::string::npos);
  EXPECT_EQ(backup->data[100], 0x22);
  EXPECT_EQ(backup->write_frame_counter, 0u);
  EXPECT_NE(access(dsv_path.c_str(), F_OK), 0);

  // On: the chip takes the state's contents and the save file follows whole.
  nds_system.config.backup_in_savestates = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(load_state_index(&nds_system, 13, nullptr, nullptr, 0), 0);
  EXPECT_EQ(backup->data[100], 0x11);
  headless_run_frames(BACKUP_AUTO_SAVE_FRAMES + 2);
  testing::internal::GetCapturedStdout();
  std::string dsv = read_whole_file(dsv_path);
  ASSERT_GE(dsv.size(), 8192u);
  EXPECT_EQ(dsv.substr(0, 8192), std::string(8192, 0x11));
}

TEST_F(SaveMemory, ChipOfAnotherSizeIsReallocated) {
  save_slot(14);
  // The machine now has a 64 KB chip while slot 14 holds an 8 KB one. The load must take the mask
  // from 65535 to 8191 along with the contents.
  attach_chip(65536, 0x44);
  testing::internal::CaptureStdout();
  EXPECT_EQ(load_state_index(&nds_system, 14, nullptr, nullptr, 0), 0);
  testing::internal::GetCapturedStdout();
  backup_struct *backup = card_backup();
  EXPECT_EQ(backup->address_mask, 8191u);
  EXPECT_EQ(backup->data[8191], 0x11);
  // The buffer may have moved, so the game card's own pointer has to follow it or it would point
  // to freed memory.
  EXPECT_EQ(nds_system.gamecard.backup_data, backup->data);
}

TEST_F(SaveMemory, BadChipSizesAreRefused) {
  // 0xFFFFFFFE and 0xFFF0 are not one less than a power of two. The others stand for 32 MB, 4 MB,
  // 512 KB and 32 KB, none of which is the 8 KB that the body really holds.
  const u32 masks[] = {0xFFFFFFFE, 0x01FFFFFF, 0x3FFFFF, 0x7FFFF, 0x0FFF0, 0x7FFF};
  std::string good = save_slot(15);
  headless_run_frames(3);
  for (u32 mask : masks) {
    SCOPED_TRACE(mask);
    std::string file = good;
    savestate_file_set_word(file, 68, mask);
    write_whole_file(savestate_file_slot_path(16), file);
    std::vector<u8> before = machine_fingerprint();
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_state_index(&nds_system, 16, nullptr, nullptr, 0), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" ERROR: Savestate load failed."), std::string::npos);
    EXPECT_TRUE(machine_fingerprint() == before);
  }
}

TEST_F(SaveMemory, LargeChipsStayOutOfStates) {
  // 512 KB. The flag must stay clear although SetUp turned backup_in_savestates on.
  attach_chip(0x80000, 0x55);
  EXPECT_EQ(savestate_file_word(save_slot(17), 36) & SAVESTATE_EXTENSION_BACKUP, 0u);
}

TEST_F(Savestate, ScreenshotsReadBackWithoutLoading) {
  std::vector<u16> top(256 * 192), bottom(256 * 192);
  for (size_t i = 0; i < top.size(); i++) {
    top[i] = (u16)(i * 7);
    bottom[i] = (u16)(i * 13 + 1);
  }
  nds_system.config.compress_savestates = 1;
  std::string file = save_slot(18, top.data(), bottom.data());
  EXPECT_EQ(savestate_file_word(file, 36) & SAVESTATE_EXTENSION_SNAPSHOT,
            (u32)SAVESTATE_EXTENSION_SNAPSHOT);
  headless_run_frames(2);
  std::vector<u8> before = machine_fingerprint();

  std::vector<u16> read_top(256 * 192), read_bottom(256 * 192);
  // A last argument of 1 reads only the screenshots out of the file; the machine itself must not
  // change, which the fingerprint checks below.
  EXPECT_EQ(load_state_index(&nds_system, 18, read_top.data(), read_bottom.data(), 1), 0);
  EXPECT_TRUE(read_top == top);
  EXPECT_TRUE(read_bottom == bottom);
  EXPECT_TRUE(machine_fingerprint() == before);

  // Without screenshots in the state the buffers are left alone.
  nds_system.config.savestate_snapshot = 0;
  save_slot(19, top.data(), bottom.data());
  std::vector<u16> untouched(256 * 192, 0xBEEF);
  EXPECT_EQ(load_state_index(&nds_system, 19, untouched.data(), untouched.data(), 1), 0);
  EXPECT_EQ(untouched[0], 0xBEEF);
}

// The host as the input step sees it: one hotkey held for one frame.
u32 held_control;

void press_held_control(input_struct *input) {
  input->button_status = 1u << held_control;
}

// Puts press_held_control in place of the host input for a single update_input call and then sets
// the platform's function again, so later frames see no held key.
void press_hotkey(u32 control) {
  held_control = control;
  input_get_host_input = press_held_control;
  update_input(&nds_system.input);
  input_get_host_input = platform_get_input;
}

TEST_F(Savestate, HotkeysSaveWithScreenshotsAndLoad) {
  nds_system.config.savestate_number = 20;
  headless_run_frames(2);
  press_hotkey(CONTROL_INDEX_SAVE_STATE);
  savestate_wait_for_writer();
  std::string file = read_whole_file(savestate_file_slot_path(20));
  EXPECT_EQ(savestate_file_word(file, 36) & SAVESTATE_EXTENSION_SNAPSHOT,
            (u32)SAVESTATE_EXTENSION_SNAPSHOT);
  headless_run_frames(3);
  testing::internal::CaptureStdout();
  press_hotkey(CONTROL_INDEX_LOAD_STATE);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Loading state " + savestate_file_slot_path(20)), std::string::npos);
  // Saved at frame 2 and loaded at frame 5, so the counter must read 2 again.
  EXPECT_EQ(nds_system.frame_number, 2u);
}

void no_delay(u32 delay) {}

TEST_F(Savestate, BenchmarkPhaseStartsFromSlotZero) {
  headless_run_frames(2);
  save_slot(0);
  headless_run_frames(3);
  // The pacing services are global, so they are copied here and put back before the checks. The
  // defaults are set first because they would overwrite the replaced delay, which returns at once
  // so that the test does not sleep.
  pacing_services_struct saved = pacing_services;
  pacing_use_default_services();
  pacing_services.delay_us = no_delay;
  memset(&nds_system.benchmark, 0, sizeof(nds_system.benchmark));
  initialize_benchmark(&nds_system.benchmark, &nds_system, 5, 2);
  testing::internal::CaptureStdout();
  benchmark_step(&nds_system.benchmark);
  std::string out = testing::internal::GetCapturedStdout();
  pacing_services = saved;
  // Clears the benchmark started above, so that it does not go on in the tests that follow on the
  // shared machine.
  memset(&nds_system.benchmark, 0, sizeof(nds_system.benchmark));
  EXPECT_EQ(out.find("could not be loaded"), std::string::npos) << out;
  EXPECT_EQ(nds_system.frame_number, 2u);
}

// Quitting right after a save waits for the writer: tested on the program
// itself in input_session_test.cpp (a forked child of this threaded test
// process cannot start the writer thread under qemu-arm).

}  // namespace
