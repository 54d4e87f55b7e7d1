// Settings record, settings files and control bindings.
#ifndef CONFIG_H
#define CONFIG_H

#include <cwchar>

#include "common.h"

#pragma GCC visibility push(hidden)
struct system_struct;

enum control_index_enum {
  CONTROL_INDEX_UP = 0,
  CONTROL_INDEX_DOWN,
  CONTROL_INDEX_LEFT,
  CONTROL_INDEX_RIGHT,
  CONTROL_INDEX_A,
  CONTROL_INDEX_B,
  CONTROL_INDEX_X,
  CONTROL_INDEX_Y,
  CONTROL_INDEX_L,
  CONTROL_INDEX_R,
  CONTROL_INDEX_START,
  CONTROL_INDEX_SELECT,
  CONTROL_INDEX_HINGE,
  CONTROL_INDEX_TOUCH_CURSOR_UP,
  CONTROL_INDEX_TOUCH_CURSOR_DOWN,
  CONTROL_INDEX_TOUCH_CURSOR_LEFT,
  CONTROL_INDEX_TOUCH_CURSOR_RIGHT,
  CONTROL_INDEX_TOUCH_CURSOR_PRESS,
  CONTROL_INDEX_MENU,
  CONTROL_INDEX_SAVE_STATE,
  CONTROL_INDEX_LOAD_STATE,
  CONTROL_INDEX_FAST_FORWARD,
  CONTROL_INDEX_SWAP_SCREENS,
  CONTROL_INDEX_SWAP_ORIENTATION_A,
  CONTROL_INDEX_SWAP_ORIENTATION_B,
  CONTROL_INDEX_LOAD_GAME,
  CONTROL_INDEX_QUIT,
  CONTROL_INDEX_DEBUG_BREAK_ARM9,
  CONTROL_INDEX_DEBUG_BREAK_ARM7,
  CONTROL_INDEX_LOG_TRANSLATION,
  CONTROL_INDEX_UI_UP,
  CONTROL_INDEX_UI_DOWN,
  CONTROL_INDEX_UI_LEFT,
  CONTROL_INDEX_UI_RIGHT,
  CONTROL_INDEX_UI_SELECT,
  CONTROL_INDEX_UI_EXIT,
  CONTROL_INDEX_UI_BACK,
  CONTROL_INDEX_UI_PAGE_UP,
  CONTROL_INDEX_UI_PAGE_DOWN,
  CONTROL_INDEX_UI_SWITCH,
  CONTROL_INDEX_MAX
};

enum frameskip_type_enum {
  FRAMESKIP_TYPE_NONE = 0,
  FRAMESKIP_TYPE_MANUAL = 1,
  FRAMESKIP_TYPE_AUTO = 2
};

// Host input codes: keyboard symbols below 0x400, joystick inputs above; the
// reverse map covers every code a binding may hold.
#define CONFIG_INPUT_CODE_COUNT 2048
#define CONFIG_INPUT_CODE_UNBOUND 0xFFFF

struct config_firmware_struct {
  wchar_t username[11];
  u32 language;
  u32 favorite_color;
  u32 birthday_month;
  u32 birthday_day;
};

struct config_struct {
  config_firmware_struct firmware;
  char rom_directory[1024];
  u32 file_list_display_type;
  u32 frameskip_type;
  u32 frameskip_value;
  u32 show_frame_counter;
  u32 screen_orientation;
  u32 screen_scaling;
  u32 screen_swap;
  u32 savestate_number;
  u32 fast_forward;
  u32 enable_sound;
  u32 clock_speed;
  u32 threaded_3d;
  u32 mirror_touch;
  u32 compress_savestates;
  u32 savestate_snapshot;
  u32 enable_cheats;
  u32 unzip_roms;
  u32 backup_in_savestates;
  u32 ignore_gamecard_limit;
  u32 frame_interval;
  u32 batch_threads_3d_count;
  u32 trim_roms;
  u32 fix_main_2d_screen;
  u32 disable_edge_marking;
  u32 hires_3d;
  u32 bypass_3d;
  u32 enable_lua;
  // The most memory a Lua script may hold, in megabytes.
  u32 lua_memory_limit_mb;
  u32 use_rtc_custom_time;
  // A 32-bit time value, as the clock and the old binary files hold it.
  s32 rtc_custom_time;
  u32 rtc_system_time;
  u16 controls_a[CONTROL_INDEX_MAX];
  u16 controls_b[CONTROL_INDEX_MAX];
  u64 controls_code_to_config_map[CONFIG_INPUT_CODE_COUNT];
};

extern const char *const config_control_names[CONTROL_INDEX_MAX];

void config_default(config_struct *config);
void config_update_settings(config_struct *config);
void config_setup_input_map(config_struct *config);
void config_setup_path(system_struct *system, char *dest, const char *file_name);
s32 load_config_file(system_struct *system, const char *file_name, u32 game_specific);
s32 save_config_file(system_struct *system, const char *file_name, u32 game_specific);
s32 load_config_file_binary(system_struct *system, const char *file_name,
                            u32 game_specific);
s32 load_directory_config_file(system_struct *system, const char *file_name);
s32 save_directory_config_file(system_struct *system, const char *file_name);

// The readers and writers behind those, on a whole path and the settings
// record alone (they need no machine record, so the host build has them).
// config_load_file_path returns 1 when it read an old binary file that the
// caller should write back as text.
s32 config_load_file_path(config_struct *config, const char *path, u32 game_specific);
s32 config_save_file_path(config_struct *config, const char *path, u32 game_specific);
s32 config_load_binary_path(config_struct *config, const char *path, u32 game_specific);
s32 config_load_directory_path(config_struct *config, const char *path);
s32 config_save_directory_path(config_struct *config, const char *path);

#pragma GCC visibility pop
#endif
