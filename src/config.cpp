// Settings record: defaults, the text settings files and the input map.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <strings.h>
#include <unistd.h>

#include "config.h"
#include "file_replace.h"
#include "lua_hook.h"
#include "platform.h"
#include "text_scan.h"

const char *const config_control_names[CONTROL_INDEX_MAX] = {
  "CONTROL_INDEX_UP", "CONTROL_INDEX_DOWN", "CONTROL_INDEX_LEFT",
  "CONTROL_INDEX_RIGHT", "CONTROL_INDEX_A", "CONTROL_INDEX_B",
  "CONTROL_INDEX_X", "CONTROL_INDEX_Y", "CONTROL_INDEX_L", "CONTROL_INDEX_R",
  "CONTROL_INDEX_START", "CONTROL_INDEX_SELECT", "CONTROL_INDEX_HINGE",
  "CONTROL_INDEX_TOUCH_CURSOR_UP", "CONTROL_INDEX_TOUCH_CURSOR_DOWN",
  "CONTROL_INDEX_TOUCH_CURSOR_LEFT", "CONTROL_INDEX_TOUCH_CURSOR_RIGHT",
  "CONTROL_INDEX_TOUCH_CURSOR_PRESS", "CONTROL_INDEX_MENU",
  "CONTROL_INDEX_SAVE_STATE", "CONTROL_INDEX_LOAD_STATE",
  "CONTROL_INDEX_FAST_FORWARD", "CONTROL_INDEX_SWAP_SCREENS",
  "CONTROL_INDEX_SWAP_ORIENTATION_A", "CONTROL_INDEX_SWAP_ORIENTATION_B",
  "CONTROL_INDEX_LOAD_GAME", "CONTROL_INDEX_QUIT",
  "CONTROL_INDEX_DEBUG_BREAK_ARM9", "CONTROL_INDEX_DEBUG_BREAK_ARM7",
  "CONTROL_INDEX_LOG_TRANSLATION", "CONTROL_INDEX_UI_UP",
  "CONTROL_INDEX_UI_DOWN", "CONTROL_INDEX_UI_LEFT", "CONTROL_INDEX_UI_RIGHT",
  "CONTROL_INDEX_UI_SELECT", "CONTROL_INDEX_UI_EXIT", "CONTROL_INDEX_UI_BACK",
  "CONTROL_INDEX_UI_PAGE_UP", "CONTROL_INDEX_UI_PAGE_DOWN",
  "CONTROL_INDEX_UI_SWITCH",
};

namespace {

enum config_key_flags_enum {
  CONFIG_KEY_GLOBAL_ONLY = 0x1,  // never written into a game's own file
  CONFIG_KEY_READ_ONLY = 0x2,    // accepted when read, never written
  CONFIG_KEY_USERNAME = 0x4,     // the wide-character user name
};

struct config_key_struct {
  const char *name;
  size_t offset;
  u32 flags;
  // Values outside [lowest, highest] are refused with a message.
  s32 lowest;
  s32 highest;
};

#define CONFIG_KEY(name, field, flags) \
  {name, offsetof(config_struct, field), flags, INT32_MIN, INT32_MAX}
#define CONFIG_KEY_RANGE(name, field, lowest, highest) \
  {name, offsetof(config_struct, field), 0, lowest, highest}

// In the order the writer emits them; the read-only keys come last.
const config_key_struct config_keys[] = {
  CONFIG_KEY("frameskip_type", frameskip_type, 0),
  CONFIG_KEY("frameskip_value", frameskip_value, 0),
  CONFIG_KEY("show_frame_counter", show_frame_counter, 0),
  CONFIG_KEY("screen_orientation", screen_orientation, 0),
  CONFIG_KEY("screen_scaling", screen_scaling, 0),
  CONFIG_KEY("screen_swap", screen_swap, 0),
  // The slots the menu and the hotkeys offer; the number names the file.
  CONFIG_KEY_RANGE("savestate_number", savestate_number, 0, 9),
  CONFIG_KEY("fast_forward", fast_forward, 0),
  CONFIG_KEY("enable_sound", enable_sound, 0),
  CONFIG_KEY("clock_speed", clock_speed, 0),
  CONFIG_KEY("threaded_3d", threaded_3d, 0),
  CONFIG_KEY("mirror_touch", mirror_touch, 0),
  CONFIG_KEY("compress_savestates", compress_savestates, 0),
  CONFIG_KEY("savestate_snapshot", savestate_snapshot, 0),
  CONFIG_KEY("unzip_roms", unzip_roms, 0),
  CONFIG_KEY("backup_in_savestates", backup_in_savestates, 0),
  CONFIG_KEY("ignore_gamecard_limit", ignore_gamecard_limit, 0),
  CONFIG_KEY("frame_interval", frame_interval, 0),
  CONFIG_KEY("trim_roms", trim_roms, 0),
  CONFIG_KEY("fix_main_2d_screen", fix_main_2d_screen, 0),
  CONFIG_KEY("disable_edge_marking", disable_edge_marking, 0),
  CONFIG_KEY("hires_3d", hires_3d, 0),
  CONFIG_KEY("use_rtc_custom_time", use_rtc_custom_time, 0),
  CONFIG_KEY("rtc_custom_time", rtc_custom_time, 0),
  CONFIG_KEY("rtc_system_time", rtc_system_time, 0),
  CONFIG_KEY("firmware.username", firmware.username, CONFIG_KEY_USERNAME),
  CONFIG_KEY("firmware.language", firmware.language, 0),
  CONFIG_KEY("firmware.favorite_color", firmware.favorite_color, 0),
  CONFIG_KEY("firmware.birthday_month", firmware.birthday_month, 0),
  CONFIG_KEY("firmware.birthday_day", firmware.birthday_day, 0),
  CONFIG_KEY("enable_cheats", enable_cheats, CONFIG_KEY_GLOBAL_ONLY),
  CONFIG_KEY("batch_threads_3d_count", batch_threads_3d_count, CONFIG_KEY_READ_ONLY),
  CONFIG_KEY("bypass_3d", bypass_3d, CONFIG_KEY_READ_ONLY),
  CONFIG_KEY("lua_memory_limit_mb", lua_memory_limit_mb, CONFIG_KEY_READ_ONLY),
};

#undef CONFIG_KEY
#undef CONFIG_KEY_RANGE

const u32 config_key_count = sizeof(config_keys) / sizeof(config_keys[0]);

// The controls as they appear in a file. The hotkeys and menu controls are
// only in the global file, so a game's file never steals them; UI_BACK is
// written before UI_EXIT as it always has been. The debug-break and log
// hotkeys are developer controls that stay at their defaults.
const u8 config_control_order[] = {
  0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
  18, 19, 20, 21, 22, 23, 24, 25, 26, 30, 31, 32, 33, 34, 36, 35, 37, 38, 39,
};

const u32 config_control_order_count = sizeof(config_control_order);
const u32 config_control_first_global_only = 18;

u32 *config_key_field(config_struct *config, const config_key_struct *key) {
  return reinterpret_cast<u32 *>(reinterpret_cast<u8 *>(config) + key->offset);
}

void config_control_key_name(char *dest, size_t size, const char *table_name,
                             u32 control_index) {
  snprintf(dest, size, "%s[%s]", table_name, config_control_names[control_index]);
}

// A value is a whole decimal number that fits in 32 bits; anything else
// makes the line malformed.
bool config_parse_number(const char *value, s32 *result) {
  char *end;
  errno = 0;
  long number = strtol(value, &end, 10);
  // long is 64 bits on a 64-bit build machine: the range is checked here,
  // not left to ERANGE.
  if ((end == value) || (*end != 0) || (errno == ERANGE) || (number < INT32_MIN) ||
      (number > INT32_MAX))
    return false;
  *result = static_cast<s32>(number);
  return true;
}

bool config_valid_input_code(s32 code) {
  return ((code >= 0) && (code < CONFIG_INPUT_CODE_COUNT)) ||
         (code == CONFIG_INPUT_CODE_UNBOUND);
}

// Sets a binding from "controls_a[...]" or "controls_b[...]". Returns 1 when
// the key is a binding key (whatever became of its value), 0 otherwise.
u32 config_parse_control(config_struct *config, const char *key, const char *value,
                         const char *path, u32 line_number) {
  static const char *const table_names[2] = {"controls_a", "controls_b"};
  u16 *tables[2] = {config->controls_a, config->controls_b};
  char key_name[128];

  for (u32 table = 0; table < 2; table++) {
    for (u32 i = 0; i < config_control_order_count; i++) {
      u32 control_index = config_control_order[i];
      config_control_key_name(key_name, sizeof(key_name), table_names[table],
                              control_index);
      if (strcasecmp(key, key_name) != 0)
        continue;

      s32 code;
      if (!config_parse_number(value, &code)) {
        printf("WARNING: Skipping malformed line %u of config file %s.\n",
               line_number, path);
      } else if (!config_valid_input_code(code)) {
        printf("WARNING: Ignoring input code %d for %s in %s: codes stop at %d.\n",
               code, key_name, path, CONFIG_INPUT_CODE_COUNT - 1);
      } else {
        tables[table][control_index] = static_cast<u16>(code);
      }
      return 1;
    }
  }
  return 0;
}

void config_parse_setting(config_struct *config, const char *key, const char *value,
                          const char *path, u32 line_number) {
  for (u32 i = 0; i < config_key_count; i++) {
    const config_key_struct *entry = &config_keys[i];
    if (strcasecmp(key, entry->name) != 0)
      continue;

    if (entry->flags & CONFIG_KEY_USERNAME) {
      wchar_t username[11] = {};
      size_t length = mbstowcs(username, value, 10);
      if (length == static_cast<size_t>(-1)) {
        printf("WARNING: Skipping malformed line %u of config file %s.\n",
               line_number, path);
        return;
      }
      username[(length < 10) ? length : 10] = 0;
      memcpy(config->firmware.username, username, sizeof(username));
      return;
    }

    s32 number;
    if (!config_parse_number(value, &number)) {
      printf("WARNING: Skipping malformed line %u of config file %s.\n",
             line_number, path);
      return;
    }
    if (number < entry->lowest || number > entry->highest) {
      printf("WARNING: Ignoring %s = %d in %s: values go from %d to %d.\n", entry->name,
             number, path, entry->lowest, entry->highest);
      return;
    }
    *config_key_field(config, entry) = static_cast<u32>(number);
    return;
  }

  // Keys from other versions of the program are left alone.
  config_parse_control(config, key, value, path, line_number);
}

// Reads one line of at most 1,023 characters. A longer line is consumed
// whole and reported as too long, so that its tail is not taken for a line.
bool config_read_line(FILE *file, char *line, size_t size, bool *too_long) {
  if (fgets(line, static_cast<int>(size), file) == nullptr)
    return false;

  *too_long = false;
  size_t length = strlen(line);
  if ((length == size - 1) && (line[length - 1] != '\n') && !feof(file)) {
    int c;
    *too_long = true;
    do {
      c = fgetc(file);
    } while ((c != '\n') && (c != EOF));
  }
  return true;
}

// Only white space, ending the line or the file. A line that holds a NUL
// reads shorter than it is: its text stops before the line end.
bool config_line_is_blank(const char *line) {
  size_t length = strlen(line);
  if (length == 0) return false;
  for (size_t i = 0; i < length; i++) {
    if (!isspace(static_cast<unsigned char>(line[i]))) return false;
  }
  return true;
}

void config_parse_text_file(config_struct *config, FILE *file, const char *path) {
  char line[1024];
  u32 line_number = 0;
  bool too_long;

  while (config_read_line(file, line, sizeof(line), &too_long)) {
    line_number++;
    if (too_long) {
      printf("WARNING: Skipping malformed line %u of config file %s.\n",
             line_number, path);
      continue;
    }

    char *equals = strchr(line, '=');
    if (equals == nullptr) {
      // Blank lines are layout; anything else without '=' (binary junk, a
      // NUL that fgets stopped the text at) is a line that means nothing.
      if (!config_line_is_blank(line))
        printf("WARNING: Skipping malformed line %u of config file %s.\n",
               line_number, path);
      continue;
    }

    *equals = 0;
    char *key = skip_whitespace(line);
    char *value = skip_whitespace(equals + 1);
    chomp_whitespace(key);
    chomp_whitespace(value);
    config_parse_setting(config, key, value, path, line_number);
  }
}

// The name is converted character by character: one the current encoding
// cannot express becomes '?', where a failed whole-string conversion would
// drop the line's end and run it into the next setting.
void config_write_username(FILE *file, const char *key, const wchar_t *username) {
  char text[11 * MB_LEN_MAX + 1];
  size_t length = 0;
  mbstate_t state = {};

  for (u32 i = 0; (i < 10) && (username[i] != 0); i++) {
    size_t converted = wcrtomb(text + length, username[i], &state);
    if (converted == static_cast<size_t>(-1)) {
      state = mbstate_t{};
      text[length++] = '?';
    } else {
      length += converted;
    }
  }
  text[length] = 0;
  fprintf(file, "%s = %s\n", key, text);
}

void config_write_controls(FILE *file, const char *table_name, const u16 *controls,
                           u32 game_specific) {
  char key_name[128];
  for (u32 i = 0; i < config_control_order_count; i++) {
    u32 control_index = config_control_order[i];
    if (game_specific && (i >= config_control_first_global_only))
      break;
    config_control_key_name(key_name, sizeof(key_name), table_name, control_index);
    fprintf(file, "%s = %d\n", key_name, controls[control_index]);
  }
}

void config_write_text(config_struct *config, FILE *file, u32 game_specific) {
  for (u32 i = 0; i < config_key_count; i++) {
    const config_key_struct *entry = &config_keys[i];
    if (entry->flags & CONFIG_KEY_READ_ONLY)
      continue;
    if (game_specific && (entry->flags & CONFIG_KEY_GLOBAL_ONLY))
      continue;

    if (entry->flags & CONFIG_KEY_USERNAME)
      config_write_username(file, entry->name, config->firmware.username);
    else
      fprintf(file, "%s = %d\n", entry->name, *config_key_field(config, entry));
  }
  config_write_controls(file, "controls_a", config->controls_a, game_specific);
  config_write_controls(file, "controls_b", config->controls_b, game_specific);
}

}  // namespace

void config_setup_input_map(config_struct *config) {
  const u16 *tables[2] = {config->controls_a, config->controls_b};

  memset(config->controls_code_to_config_map, 0,
         sizeof(config->controls_code_to_config_map));
  for (u32 i = 0; i < CONTROL_INDEX_MAX; i++) {
    for (u32 table = 0; table < 2; table++) {
      u32 code = tables[table][i];
      if (code == CONFIG_INPUT_CODE_UNBOUND)
        continue;
      // The map has one entry per possible code; a wider code would land
      // outside it.
      if (code >= CONFIG_INPUT_CODE_COUNT) {
        printf("WARNING: Ignoring input code %u bound to %s: codes stop at %d.\n",
               code, config_control_names[i], CONFIG_INPUT_CODE_COUNT - 1);
        continue;
      }
      config->controls_code_to_config_map[code] |= 1ULL << i;
    }
  }
}

void config_update_settings(config_struct *config) {
  set_screen_orientation(config->screen_orientation);
  set_screen_scale_factor(config->screen_scaling);
  set_screen_swap(config->screen_swap);
  config_setup_input_map(config);
}

void config_default(config_struct *config) {
  puts("Setting default configuration.");

  config_firmware_struct *firmware = &config->firmware;
  memset(firmware->username, 0, sizeof(firmware->username));
  wcsncpy(firmware->username, L"Dr Kelvash", 10);
  firmware->language = 1;
  firmware->favorite_color = 0;
  firmware->birthday_month = 1;
  firmware->birthday_day = 1;

  config->frameskip_type = FRAMESKIP_TYPE_AUTO;
  config->frameskip_value = 4;
  config->show_frame_counter = 1;
  config->screen_orientation = 0;
  config->screen_scaling = 2;
  config->screen_swap = 0;
  config->fast_forward = 0;
  config->enable_sound = 1;
  config->clock_speed = 0;
  config->threaded_3d = 0;
  config->mirror_touch = 0;
  config->compress_savestates = 1;
  config->savestate_snapshot = 1;
  config->enable_cheats = 1;
  config->unzip_roms = 0;
  config->backup_in_savestates = 1;
  config->ignore_gamecard_limit = 0;
  config->frame_interval = 0;
  config->batch_threads_3d_count = 3;
  config->trim_roms = 0;
  config->fix_main_2d_screen = 0;
  config->disable_edge_marking = 0;
  config->hires_3d = 0;
  config->bypass_3d = 0;
  config->enable_lua = 1;
  config->lua_memory_limit_mb = LUA_DEFAULT_MEMORY_LIMIT_MB;
  config->use_rtc_custom_time = 0;
  config->rtc_custom_time = 0;
  config->rtc_system_time = 0;

  memset(config->controls_a, 0xFF, sizeof(config->controls_a));
  memset(config->controls_b, 0xFF, sizeof(config->controls_b));
  platform_set_default_controls(config->controls_a, config->controls_b);
  config_update_settings(config);
}

s32 config_load_file_path(config_struct *config, const char *path, u32 game_specific) {
  printf("Loading config file %s\n", path);

  FILE *file = fopen(path, "rb");
  if (file == nullptr) {
    printf("Config file %s does not exist.\n", path);
    return -1;
  }

  char header[16];
  if ((fread(header, 1, sizeof(header), file) == sizeof(header)) &&
      (memcmp(header, "KVCF", 4) == 0)) {
    fclose(file);
    // An old binary file is converted by the caller, which knows its name.
    return (config_load_binary_path(config, path, game_specific) == 0) ? 1 : -1;
  }

  rewind(file);
  config_parse_text_file(config, file, path);
  fclose(file);
  config_update_settings(config);
  return 0;
}

s32 config_save_file_path(config_struct *config, const char *path, u32 game_specific) {
  char target[PATH_MAX];
  char temp_path[PATH_MAX + 16];

  // Written beside the old file (where a symbolic link leads) and renamed
  // over it, so a failed write leaves the previous settings in place.
  if (file_replace_target(path, target, sizeof(target)) != 0 ||
      file_replace_temp_path(target, temp_path, sizeof(temp_path)) != 0) {
    printf("ERROR: Couldn't save config file %s.\n", path);
    return -1;
  }

  FILE *file = fopen(temp_path, "w");
  if (file == nullptr) {
    printf("ERROR: Couldn't save config file %s.\n", path);
    return -1;
  }

  printf("Saving config to %s\n", path);
  config_write_text(config, file, game_specific);

  bool failed = (ferror(file) != 0);
  if (fclose(file) != 0)
    failed = true;
  if (failed || file_replace_move(temp_path, target) != 0) {
    remove(temp_path);
    printf("ERROR: Couldn't save config file %s.\n", path);
    return -1;
  }
  return 0;
}
