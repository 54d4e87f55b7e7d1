// Stand-ins for services of modules that are still being built; each block
// goes when its module lands.
#include <cctype>
#include <sys/time.h>
#include <unistd.h>

#include "cpu_block.h"
#include "lua.h"
#include "menu.h"
#include "platform.h"
#include "savestate.h"
#include "screen.h"
#include "system.h"

// System core (machine record, exit, text helpers).
void quit(system_struct *system) {
  fflush(stdout);
  exit(0);
}

char *skip_whitespace(char *str) {
  while (isspace(static_cast<unsigned char>(*str)))
    str++;
  return str;
}

char *skip_to_whitespace(char *str) {
  while ((*str != 0) && !isspace(static_cast<unsigned char>(*str)) && (*str != '/') &&
         (*str != '>'))
    str++;
  return str;
}

s32 chomp_whitespace(char *str) {
  size_t length = strlen(str);
  while ((length > 0) && isspace(static_cast<unsigned char>(str[length - 1])))
    str[--length] = 0;
  return 0;
}

// CPU state (debugger fields).
void set_debug_mode(debug_struct *debug, u32 debug_mode) {
  debug->mode = debug_mode;
  debug->previous_mode = debug_mode;
}

// Host platform (clock, sleep, screen layout, host input).
void get_ticks_us(u64 *ticks) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  *ticks = static_cast<u64>(now.tv_sec) * 1000000 + now.tv_usec;
}

void delay_us(u32 delay) {
  if (delay != 0)
    usleep(delay);
}

void screen_wait_for_vsync() {}
void set_screen_orientation(u32 orientation) {}
void set_screen_scale_factor(u32 scale) {}
void set_screen_swap(u32 swap) {}
void platform_get_input(input_struct *input) {}
void platform_set_default_controls(u16 *controls_a, u16 *controls_b) {}
void platform_initialize_input() {}

// Sound (host audio output).
u32 audio_buffer_state(audio_struct *audio) {
  return AUDIO_BUFFER_STATE_OK;
}

void audio_buffer_force_feed(audio_struct *audio) {}

// SPI devices (touchscreen controller).
void touchscreen_set_position(touchscreen_struct *touchscreen, u32 x, u32 y) {
  touchscreen->channel_data[5] = x * 16;
  touchscreen->channel_data[1] = y * 16;
}

// Save states.
s32 save_state_index(system_struct *system, u32 index, u16 *snapshot_top,
                     u16 *snapshot_bottom) {
  puts("ERROR: Save states are not available in this build.");
  return -1;
}

s32 load_state_index(system_struct *system, u32 index, u16 *snapshot_top,
                     u16 *snapshot_bottom, u32 snapshot_only) {
  puts("ERROR: Save states are not available in this build.");
  return -1;
}

// Front end (menu, screen copies, scripting hook).
void menu(system_struct *system, u32 start_file_dialog) {}
void screen_copy16(u16 *dest, u32 screen_number) {
  memset(dest, 0, 256 * 192 * sizeof(u16));
}
u32 lua_is_active() {
  return 0;
}
void lua_on_frame_update() {}

// Recompiler (block log).
void cpu_block_log_all(system_struct *system, const char *file_name) {}
