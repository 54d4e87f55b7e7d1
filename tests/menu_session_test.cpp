// Scripted menu sessions on the headless screen layer: keys pushed into
// SDL's queue one at a time on a fake clock, settings files written into a
// temporary root, pictures of the menu surface for a person to look at
// (build/screens) compared with their references.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config.h"
#include "menu.h"
#include "menu_script.h"
#include "menu_surface.h"
#include "platform.h"
#include "scratch_directory.h"
#include "screen.h"
#include "system.h"

namespace {

class MenuSession : public testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    menu_script_setup();
    testing::internal::GetCapturedStdout();
    snprintf(nds_system.root_path, sizeof(nds_system.root_path), "%s", root.path().c_str());
    snprintf(nds_system.user_root_path, sizeof(nds_system.user_root_path), "%s",
             root.path().c_str());
    mkdir(root.file("config").c_str(), 0755);
    nds_system.gamecard_name[0] = '\0';
    nds_system.gamecard_filename[0] = '\0';
    nds_system.gamecard.system = &nds_system;
    nds_system.gamecard.dldi_file_fd = -1;
    // Both logo files the same picture: which one shows depends on the clock.
    std::string logo = read_whole_file(std::string(KELVASH_SOURCE_DIR) + "/data/kelvash_logo_0.raw");
    write_whole_file(root.file("kelvash_logo_0.raw"), logo);
    write_whole_file(root.file("kelvash_logo_1.raw"), logo);
  }
  void TearDown() override { nds_system.gamecard_name[0] = '\0'; }

  void run_menu(u32 start_file_dialog, const std::vector<menu_script_step> &steps) {
    menu_script_start(steps);
    menu(&nds_system, start_file_dialog);
    EXPECT_EQ(menu_script_remaining(), 0u);
  }

  static void append(std::vector<menu_script_step> *steps,
                     const std::vector<menu_script_step> &more) {
    steps->insert(steps->end(), more.begin(), more.end());
  }

  scratch_directory root;
};

std::vector<menu_script_step> concat(std::vector<menu_script_step> a,
                                     const std::vector<menu_script_step> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The picture compared with a reference, without the version line (which
// changes with every release): both of its places are blanked.
u32 compare_without_version(picture_image image, const std::string &name) {
  for (u32 y = 201; y < 211; y++)
    for (u32 x = 352; x < 470; x++) memset(&image.rgb[(y * 800 + x) * 3], 0, 3);
  for (u32 y = 201; y < 211; y++)
    for (u32 x = 516; x < 700; x++) memset(&image.rgb[(y * 800 + x) * 3], 0, 3);
  return menu_surface_compare_reference(image, name);
}

// Every pixel of the rectangle is one of the two colours, and both occur.
void expect_text_on(const picture_image &image, u32 x, u32 y, u32 w, u32 h, u16 fg, u16 bg) {
  u32 fg_count = 0, bg_count = 0, other = 0;
  for (u32 r = y; r < y + h; r++)
    for (u32 c = x; c < x + w; c++) {
      u16 p = menu_surface_pixel(image, c, r);
      if (p == fg) fg_count++;
      else if (p == bg) bg_count++;
      else other++;
    }
  EXPECT_GT(fg_count, 0u) << x << "," << y;
  EXPECT_GT(bg_count, 0u) << x << "," << y;
  EXPECT_EQ(other, 0u) << x << "," << y;
}

TEST_F(MenuSession, OrientationSavedForAllGames) {
  strcpy(nds_system.gamecard_name, "game");
  nds_system.config.screen_orientation = 0;
  std::vector<menu_script_step> steps = {menu_key(SDLK_RETURN)};  // Change Options
  append(&steps, menu_keys(SDLK_DOWN, 2));                         // Screen orientation
  steps.push_back(menu_key(SDLK_RIGHT));                           // horizontal
  steps.push_back(menu_check([] {
    picture_image image = menu_script_surface();
    // "Screen orientation     " + "   horizontal" on line 33, game loaded:
    // column 92, selected.
    expect_text_on(image, 92, 264, 36 * 8, 8, 0xFFFF, 0x0017);
    EXPECT_EQ(compare_without_version(image, "menu_options_game"), 0u);
  }));
  append(&steps, menu_keys(SDLK_UP, 5));  // Exit: save for all games
  steps.push_back(menu_key(SDLK_RETURN));
  steps.push_back(menu_key(SDLK_ESCAPE));  // leaves the main menu: a game is loaded
  run_menu(0, steps);

  std::string saved = read_whole_file(root.file("config/kelvash.cfg"));
  EXPECT_NE(saved.find("screen_orientation"), std::string::npos) << saved;
  config_struct reread;
  testing::internal::CaptureStdout();
  config_default(&reread);
  ASSERT_EQ(config_load_file_path(&reread, root.file("config/kelvash.cfg").c_str(), 0), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(reread.screen_orientation, 1u);
  EXPECT_EQ(nds_system.config.screen_orientation, 1u);
}

TEST_F(MenuSession, SaveForThisGameWithoutAGameWritesNothing) {
  std::vector<menu_script_step> steps = {menu_key(SDLK_RETURN)};  // Change Options
  append(&steps, menu_keys(SDLK_UP, 2));                           // Exit: save for this game
  steps.push_back(menu_key(SDLK_RETURN));
  steps.push_back(menu_check([] {
    // Back in the main menu, centred with no game: "Change Options"
    // selected at column 344, line 35.
    picture_image image = menu_script_surface();
    expect_text_on(image, 344, 280, 14 * 8, 8, 0xFFFF, 0x0017);
    expect_text_on(image, 344, 288, 18 * 8, 8, 0xFFFF, 0x0000);
    EXPECT_EQ(compare_without_version(image, "menu_main_no_game"), 0u);
  }));
  // With no game nothing closes the menu: Escape, Return to game and
  // Restart game do nothing.
  steps.push_back(menu_key(SDLK_ESCAPE));
  append(&steps, menu_keys(SDLK_DOWN, 8));  // Return to game
  steps.push_back(menu_key(SDLK_RETURN));
  steps.push_back(menu_check([] {
    picture_image image = menu_script_surface();
    expect_text_on(image, 344, 46 * 8, 14 * 8, 8, 0xFFFF, 0x0017);
    // A game appears (as if loaded) so the script can leave.
    strcpy(nds_system.gamecard_name, "game");
  }));
  steps.push_back(menu_key(SDLK_ESCAPE));
  run_menu(0, steps);

  struct stat status;
  EXPECT_NE(stat(root.file("config/kelvash.cfg").c_str(), &status), 0);
  EXPECT_NE(stat(root.file("config/.cfg").c_str(), &status), 0);
  EXPECT_NE(stat(root.file("config/game.cfg").c_str(), &status), 0);
}

TEST_F(MenuSession, MainMenuWithAGameShowsTheScreensBesideIt) {
  strcpy(nds_system.gamecard_name, "game");
  // The last frame: the upper screen red, the lower one blue.
  set_screen_menu_off();
  u32 *top = static_cast<u32 *>(get_screen_ptr(0));
  u32 *bottom = static_cast<u32 *>(get_screen_ptr(1));
  for (u32 i = 0; i < 256 * 192; i++) {
    top[i] = 0x0000FF;
    bottom[i] = 0xFF0000;
  }
  std::vector<menu_script_step> steps = {menu_check([] {
    picture_image image = menu_script_surface();
    expect_text_on(image, 180, 280, 14 * 8, 8, 0xFFFF, 0x0017);
    EXPECT_EQ(menu_surface_pixel(image, 600, 100), 0xF800);
    EXPECT_EQ(menu_surface_pixel(image, 600, 300), 0x001F);
    EXPECT_EQ(compare_without_version(image, "menu_main_game"), 0u);
  })};
  append(&steps, menu_keys(SDLK_DOWN, 4));  // Load state: the preview
  steps.push_back(menu_check([] {
    picture_image image = menu_script_surface();
    // No state in slot 0.
    expect_text_on(image, 544, 233, 14 * 6, 10, 0xFFFF, 0x0000);
    EXPECT_EQ(menu_surface_pixel(image, 600, 100), 0x0000);
  }));
  steps.push_back(menu_key(SDLK_ESCAPE));
  run_menu(0, steps);
}

TEST_F(MenuSession, SettingsCopiesFoldBackOnClosing) {
  struct {
    u32 orientation, frame_interval;
    std::vector<menu_script_step> keys;
    u32 expected_orientation, expected_interval;
  } cases[] = {
      // Single screen B shows as "single" and stays 3.
      {3, 0, {}, 3, 0},
      // From horizontal to single: B; from vertical: A.
      {1, 0, {menu_key(SDLK_DOWN), menu_key(SDLK_DOWN), menu_key(SDLK_RIGHT)}, 3, 0},
      {0, 0, {menu_key(SDLK_DOWN), menu_key(SDLK_DOWN), menu_key(SDLK_LEFT)}, 2, 0},
      // 16666 is 300%; one step right gives 350%.
      {0, 16666, concat(menu_keys(SDLK_UP, 9), {menu_key(SDLK_RIGHT)}), 0, 14285},
      // An interval that is not in the table opens as "none".
      {0, 12345, {}, 0, 0},
  };
  for (auto &c : cases) {
    strcpy(nds_system.gamecard_name, "game");
    nds_system.config.screen_orientation = c.orientation;
    nds_system.config.frame_interval = c.frame_interval;
    std::vector<menu_script_step> steps = {menu_key(SDLK_RETURN)};
    append(&steps, c.keys);
    steps.push_back(menu_key(SDLK_ESCAPE));  // options without saving
    steps.push_back(menu_key(SDLK_ESCAPE));  // close
    run_menu(0, steps);
    EXPECT_EQ(nds_system.config.screen_orientation, c.expected_orientation) << c.orientation;
    EXPECT_EQ(nds_system.config.frame_interval, c.expected_interval) << c.frame_interval;
  }
}

TEST_F(MenuSession, FirmwareUserNameAndSwatch) {
  strcpy(nds_system.gamecard_name, "game");
  wcsncpy(nds_system.config.firmware.username, L"Ab\x141", 11);
  nds_system.config.firmware.favorite_color = 3;
  std::vector<menu_script_step> steps = {menu_key(SDLK_DOWN), menu_key(SDLK_DOWN),
                                         menu_key(SDLK_RETURN)};  // Configure Firmware
  steps.push_back(menu_key(SDLK_RIGHT));
  steps.push_back(menu_key(SDLK_z));
  steps.push_back(menu_check([] {
    picture_image image = menu_script_surface();
    // The swatch: white frame, favourite colour 3 inside.
    EXPECT_EQ(menu_surface_pixel(image, 92 + 280, 296), 0xFFFF);
    EXPECT_EQ(menu_surface_pixel(image, 92 + 285, 299), 0xD55B);
    EXPECT_EQ(compare_without_version(image, "menu_firmware_game"), 0u);
  }));
  steps.push_back(menu_key(SDLK_ESCAPE));
  steps.push_back(menu_key(SDLK_ESCAPE));
  run_menu(0, steps);
  // Only the low byte of each character is kept.
  EXPECT_EQ(std::wstring(nds_system.config.firmware.username), std::wstring(L"AzbA"));
}

TEST_F(MenuSession, BiosWarningWaitsForAnyAction) {
  std::vector<menu_script_step> steps = {menu_check([] {
    picture_image image = menu_script_surface();
    expect_text_on(image, 100, 150, 9 * 28, 15, 0xFFFF, 0x0000);
  })};
  steps.push_back(menu_key(SDLK_RETURN));
  menu_script_start(steps);
  set_screen_menu_on();
  clear_screen_menu(0);
  menu_bios_warning(&nds_system);
  EXPECT_EQ(menu_script_remaining(), 0u);
}

TEST_F(MenuSession, CheatListTogglesOpensFoldersAndSeeks) {
  strcpy(nds_system.gamecard_name, "game");
  static u8 enables[4], expand;
  memset(enables, 0, sizeof(enables));
  expand = 0;
  static char hp[] = "Infinite HP", fast[] = "Fast", faster[] = "Faster", moon[] = "Moon Jump";
  static char speed[] = "Speed", note[] = "Run quicker";
  static cheat_folder_struct folders[1];
  static cheat_struct cheats[4];
  folders[0] = {speed, note, 2, &expand, 0, 0};
  char *names[4] = {hp, fast, faster, moon};
  u32 folder_ids[4] = {0xFFFFFFFF, 0, 0, 0xFFFFFFFF};
  for (u32 i = 0; i < 4; i++) {
    cheats[i] = {};
    cheats[i].name = names[i];
    cheats[i].folder_id = folder_ids[i];
    cheats[i].enable_ptr = &enables[i];
  }
  cheat_directory_struct *directory = &nds_system.gamecard.cheat_directory;
  memset(directory, 0, sizeof(*directory));
  snprintf(directory->cheat_database_path, sizeof(directory->cheat_database_path), "%s",
           root.file("usrcheat.dat").c_str());
  directory->directory_loaded = 1;
  directory->listing_loaded = 1;
  directory->current_listing.cheats = cheats;
  directory->current_listing.folders = folders;
  directory->current_listing.num_cheats = 4;
  directory->current_listing.num_folders = 1;

  std::vector<menu_script_step> steps = menu_keys(SDLK_DOWN, 3);  // Configure Cheats
  steps.push_back(menu_key(SDLK_RETURN));
  steps.push_back(menu_key(SDLK_RETURN));                      // Infinite HP on
  steps.push_back(menu_key(SDLK_DOWN));
  steps.push_back(menu_key(SDLK_RETURN));                      // open Speed
  steps.push_back(menu_key(SDLK_DOWN));
  steps.push_back(menu_key(SDLK_RETURN));                      // Fast on
  steps.push_back(menu_key(SDLK_m));
  steps.push_back(menu_key(SDLK_o));                           // Moon Jump
  steps.push_back(menu_key(SDLK_RETURN));
  append(&steps, menu_keys(SDLK_UP, 3));                       // the folder: its note
  steps.push_back(menu_check([] {
    picture_image image = menu_script_surface();
    // The folder holds an enabled cheat: its name in 0x9603, selected.
    expect_text_on(image, 10, 35, 5 * 9, 15, 0x9603, 0x0017);
    // " Faster" is disabled: grey name, "disabled" at 650 in 0x80A1.
    expect_text_on(image, 650, 65, 8 * 9, 15, 0x80A1, 0x0000);
    EXPECT_EQ(compare_without_version(image, "menu_cheats"), 0u);
  }));
  steps.push_back(menu_key(SDLK_ESCAPE));                      // back to the main menu
  steps.push_back(menu_key(SDLK_ESCAPE));                      // close
  run_menu(0, steps);
  EXPECT_EQ(enables[0], 1);
  EXPECT_EQ(enables[1], 1);
  EXPECT_EQ(enables[2], 0);
  EXPECT_EQ(enables[3], 1);
  EXPECT_EQ(expand, 1);
  // The active list was rebuilt from the enabled cheats.
  EXPECT_EQ(directory->num_active_cheats, 3u);
  free(directory->active_cheats);
  memset(directory, 0, sizeof(*directory));
}

// SIGTERM, Ctrl+C and the window's close button reach the program as SDL's
// quit event. Wherever the menu waits for input, with or without a game,
// that event ends the process as "Exit Kelvash" does: status 0 and the
// directory settings written.
struct quit_case {
  const char *name;
  bool game;
  u32 start_file_dialog;
  std::vector<menu_script_step> keys;
};

std::vector<quit_case> quit_cases() {
  return {
      {"browser_without_game", false, 1, {}},
      {"main_menu_without_game", false, 0, {}},
      {"main_menu_with_game", true, 0, {}},
      {"options_menu", false, 0, {menu_key(SDLK_RETURN)}},
      // Configure Controls, D-Pad Up: the binding capture waits for a key.
      {"binding_capture", true, 0, {menu_key(SDLK_DOWN), menu_key(SDLK_RETURN),
                                    menu_key(SDLK_RETURN)}},
      // Configure Firmware, Username: the text input.
      {"text_input", false, 0, {menu_key(SDLK_DOWN), menu_key(SDLK_DOWN), menu_key(SDLK_RETURN),
                                menu_key(SDLK_RETURN)}},
      // Load new game: the browser opened from the menu.
      {"browser_from_menu", true, 0, concat(menu_keys(SDLK_DOWN, 6), {menu_key(SDLK_RETURN)})},
  };
}

menu_script_step menu_quit_event() {
  return menu_check([] {
    SDL_Event event = {};
    event.type = SDL_QUIT;
    SDL_PushEvent(&event);
  });
}

TEST_F(MenuSession, AQuitEventEndsTheProgramFromEveryMenu) {
  for (const quit_case &c : quit_cases()) {
    SCOPED_TRACE(c.name);
    std::string settings = root.file("config/kelvash.cf2");
    unlink(settings.c_str());
    EXPECT_EXIT(
        {
          // The browser lists the working directory.
          if (chdir(root.path().c_str()) != 0) _exit(3);
          if (c.game) strcpy(nds_system.gamecard_name, "game");
          std::vector<menu_script_step> steps = c.keys;
          steps.push_back(menu_quit_event());
          menu_script_start(steps);
          menu(&nds_system, c.start_file_dialog);
          _exit(2);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_whole_file(settings).substr(0, 4), "KVC2");
  }
  // And the screen that reports missing system files.
  EXPECT_EXIT(
      {
        menu_script_start({menu_quit_event()});
        set_screen_menu_on();
        menu_bios_warning(&nds_system);
        _exit(2);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
