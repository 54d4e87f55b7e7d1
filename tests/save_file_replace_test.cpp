// Save files rewritten through a temporary file: a game name as long as a
// file name may be, a ".dsv.bak" that is only a link to the save, and a
// ".dsv" that is a link to the file that holds the save.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "backup.h"
#include "file_replace.h"
#include "storage_fixtures.h"

namespace {

const u32 chip_size = 0x80000;

byte_vector pattern(u32 size, u8 seed) {
  byte_vector data(size);
  for (u32 i = 0; i < size; i++) data[i] = (u8)(i ^ (i >> 8) ^ seed);
  return data;
}

// The names in a directory (readdir64: under qemu-arm plain readdir fails
// on 64-bit inode numbers).
std::vector<std::string> directory_names(const std::string &path) {
  std::vector<std::string> names;
  DIR *directory = opendir(path.c_str());
  if (!directory) return names;
  while (dirent64 *entry = readdir64(directory))
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  closedir(directory);
  std::sort(names.begin(), names.end());
  return names;
}

bool is_link(const std::string &path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

struct save_file_replace : ::testing::Test {
  scratch_directory directory;
  byte_vector chip = byte_vector(chip_size);
  static backup_struct backup;

  void load(const std::string &path) {
    memset(&backup, 0, sizeof(backup));
    stdout_capture capture;
    initialize_backup(&backup, BACKUP_TYPE_FLASH, chip.data(), chip_size, path.c_str());
    capture.finish();
  }
  void write_byte(u32 address, u8 value) { flash_write_byte(&backup, address, value); }
  s32 save() {
    stdout_capture capture;
    s32 result = backup_save(&backup);
    last_output = capture.finish();
    return result;
  }
  std::string last_output;
};
backup_struct save_file_replace::backup;

// A 250-character game name: "NAME.dsv" fits the 255-byte limit, but
// "NAME.dsv.tmp" would not, and every save was lost.
TEST_F(save_file_replace, a_save_whose_name_fills_the_limit_is_written) {
  std::string name = std::string(250, 'g') + ".dsv";
  std::string path = directory.file(name);
  load(path);
  write_byte(0x1234, 0x77);
  ASSERT_EQ(save(), 0) << last_output;
  byte_vector saved = read_file_bytes(path);
  ASSERT_EQ(saved.size(), chip_size + BACKUP_FOOTER_SIZE);
  EXPECT_EQ(saved[0x1234], 0x77);
  EXPECT_EQ(directory_names(directory.path()), std::vector<std::string>{name});
}

// Each temporary name fits whenever the final one does, and names of
// different files stay different.
TEST(file_replace_names, temporary_names_fit_and_differ) {
  for (size_t length : {1u, 200u, 251u, 252u, 255u}) {
    SCOPED_TRACE(length);
    for (char last : {'a', 'b'}) {
      std::string name = std::string(length - 1, 'n') + last;
      char temp[4200];
      ASSERT_EQ(file_replace_temp_path(("/saves/" + name).c_str(), temp, sizeof(temp)), 0);
      std::string temp_name = std::string(temp).substr(7);
      EXPECT_LE(temp_name.size(), 255u);
      EXPECT_NE(temp_name, name);
      if (length + 4 <= 255) EXPECT_EQ(temp_name, name + ".tmp");
    }
    char temp_a[4200], temp_b[4200];
    std::string stem = "/s/" + std::string(length - 1, 'n');
    file_replace_temp_path((stem + "a").c_str(), temp_a, sizeof(temp_a));
    file_replace_temp_path((stem + "b").c_str(), temp_b, sizeof(temp_b));
    EXPECT_STRNE(temp_a, temp_b);
  }
}

// A ".dsv.bak" that is a link to the save is no copy of it: a 700 KB save
// replaced by a 512 KB chip's file keeps its bytes in ".dsv.bak2".
TEST_F(save_file_replace, a_backup_name_that_links_to_the_save_is_no_copy) {
  std::string path = directory.file("game.dsv");
  byte_vector original = pattern(700 * 1024, 0x3C);
  ASSERT_TRUE(write_file_bytes(path, original));
  ASSERT_EQ(symlink("game.dsv", (path + ".bak").c_str()), 0);
  load(path);
  write_byte(0x10, 0x42);
  ASSERT_EQ(save(), 0) << last_output;
  EXPECT_EQ(read_file_bytes(path).size(), chip_size + BACKUP_FOOTER_SIZE);
  EXPECT_TRUE(is_link(path + ".bak"));
  EXPECT_FALSE(is_link(path + ".bak2"));
  EXPECT_EQ(read_file_bytes(path + ".bak2"), original);
  EXPECT_NE(last_output.find(path + ".bak2"), std::string::npos) << last_output;
}

// A ".dsv" that is a symbolic link: the save is written into the file it
// leads to, and the link stays a link.
TEST_F(save_file_replace, a_save_that_is_a_link_is_written_where_it_leads) {
  ASSERT_EQ(mkdir(directory.file("elsewhere").c_str(), 0755), 0);
  std::string target = directory.file("elsewhere/real.dsv");
  std::string path = directory.file("game.dsv");
  byte_vector image = pattern(chip_size, 0x11);
  ASSERT_TRUE(write_file_bytes(target, image));
  ASSERT_EQ(symlink("elsewhere/real.dsv", path.c_str()), 0);
  load(path);
  write_byte(0x2000, 0x99);
  ASSERT_EQ(save(), 0) << last_output;
  EXPECT_TRUE(is_link(path));
  byte_vector saved = read_file_bytes(target);
  ASSERT_EQ(saved.size(), chip_size + BACKUP_FOOTER_SIZE);
  EXPECT_EQ(saved[0x2000], 0x99);
  EXPECT_EQ(saved[0x2001], image[0x2001]);
  EXPECT_EQ(directory_names(directory.path() + "/elsewhere"), std::vector<std::string>{"real.dsv"});
  // A link that leads nowhere yet gets its file made.
  std::string dangling = directory.file("new.dsv");
  ASSERT_EQ(symlink("elsewhere/new_real.dsv", dangling.c_str()), 0);
  load(dangling);
  write_byte(0x10, 0x01);
  ASSERT_EQ(save(), 0) << last_output;
  EXPECT_TRUE(is_link(dangling));
  EXPECT_EQ(read_file_bytes(directory.file("elsewhere/new_real.dsv")).size(),
            chip_size + BACKUP_FOOTER_SIZE);
}

}  // namespace
