// Per-frame input: host controls to the DS keys, touch, lid, hotkeys, recording.
#ifndef INPUT_H
#define INPUT_H

#include <cstdio>

#include "common.h"

#pragma GCC visibility push(hidden)
struct system_struct;

enum input_log_mode_enum {
  INPUT_LOG_NONE = 0,
  INPUT_LOG_RECORD = 1,
  INPUT_LOG_PLAYBACK = 2
};

// One record of an input recording (".ir" files hold them back to back,
// little-endian): the frame at which the input took this value, the control
// bits 0-30 with bit 31 set while the stylus touches, and the stylus
// position.
#define INPUT_LOG_ENTRY_SIZE 10
#define INPUT_CAPTURE_BUFFER_SIZE 524288
// Recording stops adding records here; playback loads at most this much and
// puts a 32-bit zero after it.
#define INPUT_CAPTURE_RECORD_LIMIT 524268
#define INPUT_CAPTURE_PLAYBACK_LIMIT 524238

struct input_struct {
  u8 capture_buffer[INPUT_CAPTURE_BUFFER_SIZE];
  u8 *capture_ptr;
  system_struct *system;
  u32 button_status;
  u32 touch_x;
  u32 touch_y;
  u8 hinge_closed;
  u8 touch_status;
  u8 touch_pressure;
  u32 last_button_status;
  u32 last_touch_x;
  u32 last_touch_y;
  u8 last_touch_status;
  FILE *log_file;
  u8 log_mode;
};

// Where the per-frame step takes the host's pending input from: the host
// platform's `platform_get_input`, or a stand-in in tests.
extern void (*input_get_host_input)(input_struct *input);

void initialize_input(input_struct *input, system_struct *system);
void reset_input(input_struct *input);
void update_input(input_struct *input);
void input_log_record(input_struct *input, const char *file_name);
void input_log_playback(input_struct *input, const char *file_name);
void input_log_close(input_struct *input);
// Reads a recording into the capture buffer for playback; -1 when the file
// cannot be opened.
s32 input_log_load(input_struct *input, const char *file_name);
// Applies the next record when its frame has come (at most one a call).
void input_playback_step(input_struct *input, u64 frame_number);
// Writes one ten-byte record.
void input_entry_write(u8 *entry, u32 frame, u32 bits, u32 x, u32 y);
// Writes the input recorded so far to "input_capture_crash.ir" in the root
// directory; safe to call from the fault handler.
void input_log_write_crash(input_struct *input);

#pragma GCC visibility pop
#endif
