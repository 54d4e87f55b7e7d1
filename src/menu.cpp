// The menu loop: opening (settings copies, screen copies, logo, the tree),
// the loop of draw, input and answer, closing (settings folded back, reset),
// the background behind every menu and the BIOS warning screen.
//
// A reset out of the menu jumps to the run loop's reset point. Every frame
// between there and here holds plain data only, and so does the menu: its
// state is a trivially destructible record and the tree, copies and logo are
// malloc'ed and freed before the jump.
#include "menu.h"

#include <csetjmp>
#include <ctime>
#include <type_traits>

#include "audio.h"
#include "gamecard.h"
#include "menu_browser.h"
#include "platform.h"
#include "savestate.h"
#include "screen.h"
#include "system.h"

static_assert(std::is_trivially_destructible_v<menu_state_struct>);
static_assert(std::is_trivially_destructible_v<gui_input_struct>);

#define MENU_LOGO_WIDTH 400
#define MENU_LOGO_HEIGHT 150
#define MENU_SCREEN_PIXELS (256 * 192)

static u16 *menu_load_logo(system_struct *system) {
  char path[1024 + 64];
  s32 length = snprintf(path, sizeof(path), "%s%ckelvash_logo_%d.raw", system->root_path,
                        dir_separator, (int)(time(nullptr) & 1));
  if (length < 0 || (size_t)length >= sizeof(path)) return nullptr;
  FILE *file = fopen(path, "rb");
  if (file == nullptr) return nullptr;
  size_t size = MENU_LOGO_WIDTH * MENU_LOGO_HEIGHT * sizeof(u16);
  u16 *logo = (u16 *)malloc(size);
  if (logo != nullptr && fread(logo, 1, size, file) != size) {
    free(logo);
    logo = nullptr;
  }
  fclose(file);
  return logo;
}

static u32 menu_speed_override_index(u32 frame_interval) {
  for (u32 i = 1; i < 8; i++) {
    if (5000000 / speed_override_values[i] == frame_interval) return i;
  }
  return 0;
}

static void menu_open(menu_state_struct *menu_state, system_struct *system) {
  config_struct *config = &system->config;
  memset(menu_state, 0, sizeof(*menu_state));
  menu_state->system = system;
  menu_state->config = config;
  menu_state->screen_orientation = config->screen_orientation == 3 ? 2 : config->screen_orientation;
  for (u32 i = 0; i < 10; i++) menu_state->config_username[i] = (char)config->firmware.username[i];
  menu_state->config_username[10] = '\0';
  menu_state->speed_override = menu_speed_override_index(config->frame_interval);

  if (system->gamecard_name[0] != '\0') {
    menu_state->game_loaded_on_entry = 1;
    menu_state->ds_screen_top = (u16 *)calloc(MENU_SCREEN_PIXELS, sizeof(u16));
    menu_state->ds_screen_bottom = (u16 *)calloc(MENU_SCREEN_PIXELS, sizeof(u16));
    if (menu_state->ds_screen_top) screen_copy16(menu_state->ds_screen_top, 0);
    if (menu_state->ds_screen_bottom) screen_copy16(menu_state->ds_screen_bottom, 1);
  }
  menu_state->kelvash_logo = menu_load_logo(system);
  menu_state->current_menu = create_menu_main(menu_state);
}

// Forgets the game whose file is closed: with its names cleared the menu
// knows no game is loaded and cannot return to it.
static void menu_forget_closed_game(system_struct *system) {
  system->gamecard_path[0] = '\0';
  system->gamecard_filename[0] = '\0';
  system->gamecard_name[0] = '\0';
}

void menu_load_game_from_browser(menu_state_struct *menu_state) {
  system_struct *system = menu_state->system;
  char file_name[1024];
  if (load_file(menu_state, nds_ext, file_name) != 0) return;
  if (load_nds(&system->gamecard, file_name) >= 0) {
    menu_state->game_reset = 1;
    menu_state->exit_menu = 1;
    menu_state->screen_orientation = system->config.screen_orientation;
    return;
  }
  // Loading closes the previous game before it opens the new file; when
  // the new one fails neither is open any more.
  if (system->gamecard.nds_file == nullptr) menu_forget_closed_game(system);
}

void select_load_game(menu_state_struct *menu_state, menu_option_struct *option) {
  menu_load_game_from_browser(menu_state);
}

static void menu_run(menu_state_struct *menu_state) {
  system_struct *system = menu_state->system;
  gui_input_struct gui_input = {CURSOR_NONE, 0};
  while (!(menu_state->exit_menu && menu_game_loaded(menu_state))) {
    SDL_input_clock.delay_us(10000);
    if (system->microphone_status == MICROPHONE_STATUS_ENABLED)
      audio_capture_flush(&system->spu.audio);
    draw_menu_bg(menu_state);
    set_font_wide();
    draw_menu(menu_state, menu_state->current_menu);
    update_screen_menu();
    if (!menu_state->capturing_input) gui_wait_for_input(&system->input, &gui_input);

    menu_struct *current = menu_state->current_menu;
    if (current->num_options == 0) continue;
    menu_option_struct *option = current->options[current->current_option];
    u32 answer = gui_input.action_type;
    if (option->action_function) answer = option->action_function(menu_state, option, &gui_input);
    menu_navigate(menu_state, answer);
  }
}

// Closes the menu; returns 1 when the run loop must restart at its reset
// point.
static u32 menu_close(menu_state_struct *menu_state, menu_struct *main_menu, u32 pause_state) {
  system_struct *system = menu_state->system;
  config_struct *config = menu_state->config;
  gui_input_struct gui_input;

  audio_revert_pause_state(&system->spu.audio, pause_state);
  while (get_gui_input(&system->input, &gui_input) != CURSOR_NONE) {
  }
  clear_gui_actions();
  destroy_menu(menu_state, main_menu);

  if (menu_state->screen_orientation == 2)
    config->screen_orientation |= 2;
  else
    config->screen_orientation = menu_state->screen_orientation;
  u32 speed = speed_override_values[menu_state->speed_override & 7];
  config->frame_interval = speed ? 5000000 / speed : 0;
  menu_update_username(menu_state);
  config_update_settings(config);

  set_screen_menu_off();
  free(menu_state->kelvash_logo);
  menu_state->kelvash_logo = nullptr;
  if (menu_state->game_reset) reset_system(system);
  if (!menu_state->game_loaded_on_entry) return 0;
  free(menu_state->ds_screen_top);
  free(menu_state->ds_screen_bottom);
  menu_state->ds_screen_top = menu_state->ds_screen_bottom = nullptr;
  return menu_state->game_reset;
}

void menu(system_struct *system, u32 start_file_dialog) {
  menu_state_struct menu_state;
  menu_open(&menu_state, system);
  menu_struct *main_menu = menu_state.current_menu;
  u32 pause_state = audio_pause(&system->spu.audio);
  set_screen_menu_on();
  if (start_file_dialog) menu_load_game_from_browser(&menu_state);
  menu_run(&menu_state);
  if (menu_close(&menu_state, main_menu, pause_state)) {
    printf("Performing long jmp to reset.\n");
    longjmp(system->reset_jmp, 1);
  }
}

// The background.

static bool menu_shows_savestate_preview(menu_state_struct *menu_state) {
  menu_struct *menu = menu_state->current_menu;
  if (menu->parent_menu != nullptr || menu->num_options == 0) return false;
  const char *name = menu->options[menu->current_option]->name;
  return strcmp(name, "Load state   ") == 0 || strcmp(name, "Save state   ") == 0;
}

static void draw_savestate_preview(menu_state_struct *menu_state) {
  system_struct *system = menu_state->system;
  u32 slot = system->config.savestate_number;
  // "Save state" hands the file to the writer thread and the menu draws at
  // once: wait for the file, or the preview would show the slot as it was
  // until the next key.
  savestate_wait_for_writer();
  u64 timestamp = savestate_index_timestamp(system, slot);
  set_font_narrow_small();
  if (timestamp == 0) {
    print_string("(No savestate)", MENU_COLOR_TEXT, MENU_COLOR_BACKGROUND, 544, 233);
  } else {
    u16 *top = (u16 *)calloc(MENU_SCREEN_PIXELS, sizeof(u16));
    u16 *bottom = (u16 *)calloc(MENU_SCREEN_PIXELS, sizeof(u16));
    if (top && bottom) {
      load_state_index(system, slot, top, bottom, 1);
      blit_screen_menu(top, 472, 48, 256, 192);
      blit_screen_menu(bottom, 472, 240, 256, 192);
    }
    free(top);
    free(bottom);
    time_t seconds = (time_t)timestamp;
    char text[64] = "";
    const char *when = ctime(&seconds);
    if (when) snprintf(text, sizeof(text), "%s", when);
    char *newline = strchr(text, '\n');
    if (newline) *newline = '\0';
    print_string(text, MENU_COLOR_TEXT, MENU_COLOR_BACKGROUND, 476, 412);
  }
  set_font_wide();
}

void draw_menu_bg(menu_state_struct *menu_state) {
  u32 with_game = menu_state->game_loaded_on_entry;
  clear_screen_menu(MENU_COLOR_BACKGROUND);
  if (menu_state->kelvash_logo)
    blit_screen_menu(menu_state->kelvash_logo, with_game ? 36 : 200, 40, MENU_LOGO_WIDTH,
                     MENU_LOGO_HEIGHT);
  set_font_narrow_small();
  print_string("Version " KELVASH_VERSION, MENU_COLOR_TEXT, MENU_COLOR_BACKGROUND,
               with_game ? 352 : 516, 201);
  if (menu_state->notice[0] != 0)
    print_string(menu_state->notice, MENU_COLOR_TEXT, MENU_COLOR_BACKGROUND, 472, 440);
  set_font_wide();
  if (!with_game) return;
  if (menu_shows_savestate_preview(menu_state)) {
    draw_savestate_preview(menu_state);
    return;
  }
  blit_screen_menu(menu_state->ds_screen_top, 472, 48, 256, 192);
  blit_screen_menu(menu_state->ds_screen_bottom, 472, 240, 256, 192);
}

// The BIOS warning screen.

void menu_bios_warning(system_struct *system) {
  char text[2048 + 512];
  snprintf(text, sizeof(text),
           "Could not load system files.\n"
           "\n"
           "Kelvash requires the following files in the system directory\n"
           "(%.1024s%csystem):\n"
           "\n"
           "nds_bios_arm9.bin            4KB\n"
           "nds_bios_arm7.bin            16KB\n"
           "\n"
           "These files can be extracted from a Nintendo DS, by using a\n"
           "flash cart with homebrew such as the following:\n",
           system->root_path, dir_separator);
  set_font_narrow();
  set_screen_menu_on();
  print_string(text, MENU_COLOR_TEXT, MENU_COLOR_BACKGROUND, 100, 150);
  set_font_wide();
  print_string("https://www.gamebrew.org/wiki/List_of_NDS_homebrew_applications", MENU_COLOR_TEXT,
               MENU_COLOR_BACKGROUND, 100, 330);
  update_screen_menu();
  gui_input_struct gui_input;
  gui_wait_for_input(&system->input, &gui_input);
  set_screen_menu_off();
}
