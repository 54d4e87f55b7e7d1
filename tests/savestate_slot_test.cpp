// Slot files that cannot take a state, and files that only look like one:
// a failed save is reported (on the console, and on screen from the menu)
// and leaves no temporary file; an empty file or a directory in a slot's
// place is neither shown nor loaded as a state.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "blank_game_machine.h"
#include "full_file_system.h"
#include "headless_runner.h"
#include "menu.h"
#include "menu_script.h"
#include "menu_surface.h"
#include "platform.h"
#include "savestate.h"
#include "savestate_file.h"
#include "scratch_directory.h"
#include "screen.h"

namespace {

std::string machine_directory;

std::string temp_path() { return machine_directory + "/savestates/_savestate_temp.kss"; }

bool is_directory(const std::string &path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Sets or clears the immutable flag; false where the file system or the
// process cannot.
bool set_immutable(const std::string &path, bool immutable) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return done;
}

class SavestateSlot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    machine_directory = headless_start_blank_game();
  }

  void SetUp() override {
    headless_reset();
    nds_system.config.compress_savestates = 0;
    nds_system.config.savestate_snapshot = 1;
  }

  void TearDown() override { savestate_wait_for_writer(); }
};

// What stands in the slot's place, and how to tell that it is untouched.
struct blocked_slot_case {
  const char *name;
  std::function<bool(const std::string &)> make;  // false: cannot be made here
  std::function<bool(const std::string &)> intact;
  std::function<void(const std::string &)> undo;
};

const std::string kept_text = "a file of the player's own";

const blocked_slot_case blocked_slot_cases[] = {
    {"directory holding a file",
     [](const std::string &path) {
       mkdir(path.c_str(), 0755);
       write_whole_file(path + "/keep.txt", kept_text);
       return true;
     },
     [](const std::string &path) { return read_whole_file(path + "/keep.txt") == kept_text; },
     [](const std::string &path) {
       unlink((path + "/keep.txt").c_str());
       rmdir(path.c_str());
     }},
    {"empty directory", [](const std::string &path) { return mkdir(path.c_str(), 0755) == 0; },
     [](const std::string &path) { return is_directory(path); },
     [](const std::string &path) { rmdir(path.c_str()); }},
    {"immutable file",
     [](const std::string &path) {
       write_whole_file(path, kept_text);
       return set_immutable(path, true);
     },
     [](const std::string &path) { return read_whole_file(path) == kept_text; },
     [](const std::string &path) {
       set_immutable(path, false);
       unlink(path.c_str());
     }},
};

TEST_F(SavestateSlot, SlotThatCannotBeReplacedIsReportedAndTheTemporaryFileRemoved) {
  u32 slot = 30;
  for (const blocked_slot_case &test : blocked_slot_cases) {
    SCOPED_TRACE(test.name);
    std::string path = savestate_file_slot_path(slot);
    if (!test.make(path)) {
      test.undo(path);
      printf("Skipping \"%s\": it cannot be made on this file system.\n", test.name);
      continue;
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(save_state_index(&nds_system, slot, nullptr, nullptr), 0);
    char failure[96] = "";
    s32 result = savestate_writer_result(failure, sizeof(failure));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(std::string(failure), "could not replace game_30.kss");
    EXPECT_NE(out.find("ERROR: Couldn't replace savestate " + path), std::string::npos) << out;
    EXPECT_NE(out.find("the state was not saved"), std::string::npos) << out;
    EXPECT_NE(access(temp_path().c_str(), F_OK), 0) << "the temporary file is gone";
    EXPECT_TRUE(test.intact(path));
    EXPECT_EQ(savestate_index_timestamp(&nds_system, slot), 0u);
    test.undo(path);

    // The next save into the freed slot works and says so.
    EXPECT_EQ(save_state_index(&nds_system, slot, nullptr, nullptr), 0);
    EXPECT_EQ(savestate_writer_result(failure, sizeof(failure)), 0);
    EXPECT_GT(read_whole_file(path).size(), 64u);
    unlink(path.c_str());
  }
}

// A slot that is a symbolic link to a file on another file system gets the
// state through a copy there. When that file system is full the copy fails,
// and the state saved before must still be there, whole and loadable: the
// old state is never removed to make room for the new one.
TEST_F(SavestateSlot, FullFileSystemBehindALinkKeepsTheOldState) {
  u32 slot = 32;
  std::string path = savestate_file_slot_path(slot);
  std::string elsewhere = machine_directory + "/full_disk";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  full_file_system disk(elsewhere, 24 << 20);
  if (!disk.mounted()) {
    rmdir(elsewhere.c_str());
    GTEST_SKIP() << disk.why_not();
  }
  // The old state: saved at frame `old_frame`, moved where the link leads.
  headless_run_frames(3);
  u64 old_frame = nds_system.frame_number;
  ASSERT_EQ(save_state_index(&nds_system, slot, nullptr, nullptr), 0);
  ASSERT_EQ(savestate_writer_result(nullptr, 0), 0);
  const std::string old_state = read_whole_file(path);
  ASSERT_GT(old_state.size(), 64u);
  unlink(path.c_str());
  std::string target = elsewhere + "/kept.kss";
  write_whole_file(target, old_state);
  ASSERT_EQ(read_whole_file(target), old_state);
  ASSERT_TRUE(disk.fill());

  const struct {
    const char *name;
    std::vector<std::pair<std::string, std::string>> links;  // link, where it leads
  } cases[] = {
      {"absolute link", {{path, target}}},
      {"relative link", {{path, "../full_disk/kept.kss"}}},
      {"link to a link", {{path, path + ".via"}, {path + ".via", target}}},
  };
  for (const auto &test : cases) {
    SCOPED_TRACE(test.name);
    for (const auto &link : test.links) ASSERT_EQ(symlink(link.second.c_str(), link.first.c_str()), 0);
    headless_run_frames(2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(save_state_index(&nds_system, slot, nullptr, nullptr), 0);
    char failure[96] = "";
    s32 result = savestate_writer_result(failure, sizeof(failure));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, -1) << out;
    EXPECT_NE(out.find("ERROR: Couldn't replace savestate " + path + " (No space left on device); "
                       "the state was not saved."),
              std::string::npos)
        << out;
    EXPECT_NE(access(temp_path().c_str(), F_OK), 0) << "the temporary file is gone";
    EXPECT_EQ(read_whole_file(target), old_state) << "the old state is kept whole";

    // And it still loads, through the link, as the state of its frame.
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_state_index(&nds_system, slot, nullptr, nullptr, 0), 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(nds_system.frame_number, old_frame) << out;
    for (const auto &link : test.links) unlink(link.first.c_str());
  }
}

// A save killed after the temporary file was made leaves it empty; an empty
// file or a directory under a slot's name holds no state either. None is
// shown in the menu's preview or loaded, and the machine goes on as it was.
struct not_a_state_case {
  const char *name;
  bool empty_temp_file;
  const char *slot_entry;  // "file": an empty slot file, "directory", or none
  const char *message;
};

TEST_F(SavestateSlot, EmptyFilesAndDirectoriesAreNotStates) {
  const not_a_state_case cases[] = {
      {"empty temporary file only", true, nullptr, "does not exist"},
      {"empty slot file", false, "file", "is empty"},
      {"directory as the slot", true, "directory", "is not a file"},
  };
  u32 slot = 31;
  for (const not_a_state_case &test : cases) {
    SCOPED_TRACE(test.name);
    std::string path = savestate_file_slot_path(slot);
    if (test.empty_temp_file) write_whole_file(temp_path(), "");
    if (test.slot_entry && std::string(test.slot_entry) == "file") write_whole_file(path, "");
    if (test.slot_entry && std::string(test.slot_entry) == "directory") {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    headless_run_frames(2);
    u64 frame = nds_system.frame_number;

    EXPECT_EQ(savestate_index_timestamp(&nds_system, slot), 0u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_state_index(&nds_system, slot, nullptr, nullptr, 0), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error: savestate " + path + " " + test.message), std::string::npos)
        << out;
    EXPECT_EQ(nds_system.frame_number, frame);

    unlink(temp_path().c_str());
    unlink(path.c_str());
    rmdir(path.c_str());
  }
}

// Text pixels (white) in the line under the menu's screens.
u32 notice_pixels(const picture_image &image) {
  u32 count = 0;
  for (u32 y = 440; y < 450; y++)
    for (u32 x = 472; x < 800; x++) count += menu_surface_pixel(image, x, y) == 0xFFFF;
  return count;
}

// From the menu the failure is shown under the screens; a save that works
// shows nothing there.
TEST_F(SavestateSlot, MenuShowsAFailedSave) {
  config_struct config = nds_system.config;
  testing::internal::CaptureStdout();
  menu_script_setup();
  nds_system.config = config;
  nds_system.config.savestate_number = 9;
  std::string path = savestate_file_slot_path(9);
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  u32 failed_pixels = 0, saved_pixels = ~0u;
  std::vector<menu_script_step> steps = menu_keys(SDLK_DOWN, 5);  // Save state
  steps.push_back(menu_key(SDLK_RETURN));
  steps.push_back(menu_check([&] {
    picture_image image = menu_script_surface();
    failed_pixels = notice_pixels(image);
    std::string screens = std::string(KELVASH_BINARY_DIR) + "/screens";
    mkdir(screens.c_str(), 0755);
    png_image_write(screens + "/menu_save_state_failed.png", image);
    rmdir(path.c_str());
  }));
  steps.push_back(menu_key(SDLK_RETURN));
  steps.push_back(menu_check([&] { saved_pixels = notice_pixels(menu_script_surface()); }));
  steps.push_back(menu_key(SDLK_ESCAPE));
  menu_script_start(steps);
  menu(&nds_system, 0);
  std::string out = testing::internal::GetCapturedStdout();
  set_screen_menu_off();
  nds_system.config = config;
  EXPECT_EQ(menu_script_remaining(), 0u);
  EXPECT_GT(failed_pixels, 100u) << out;
  EXPECT_EQ(saved_pixels, 0u);
  EXPECT_GT(read_whole_file(path).size(), 64u) << "the second save landed";
  unlink(path.c_str());
}

}  // namespace
