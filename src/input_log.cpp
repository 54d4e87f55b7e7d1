// Input recordings (".ir"): the ten-byte records, loading a file for
// playback and handing its records out frame by frame. Kept apart from the
// per-frame step so that the reader builds without the machine.
#include "input.h"

// Where a loaded recording ends, so that playback never reads records past
// what the file held. Kept beside the machine record: it describes the
// buffer's contents, not emulated state.
u32 input_playback_size;

void input_entry_write(u8 *entry, u32 frame, u32 bits, u32 x, u32 y) {
  for (u32 i = 0; i < 4; i++) {
    entry[i] = frame >> (i * 8);
    entry[4 + i] = bits >> (i * 8);
  }
  entry[8] = x;
  entry[9] = y;
}

static u32 input_entry_read32(const u8 *bytes) {
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<u32>(bytes[3]) << 24);
}

void input_playback_step(input_struct *input, u64 frame_number) {
  u32 offset = input->capture_ptr - input->capture_buffer;
  if (offset + INPUT_LOG_ENTRY_SIZE > input_playback_size)
    return;

  // A record takes effect at the first frame at or after its own: a state
  // load can move the frame number past records, which must still play (one
  // a frame, in order, so that none is lost).
  const u8 *entry = input->capture_ptr;
  if (frame_number < input_entry_read32(entry))
    return;

  u32 bits = input_entry_read32(entry + 4);
  input->button_status = bits & 0x7FFFFFFF;
  input->touch_status = bits >> 31;
  input->touch_x = entry[8];
  input->touch_y = entry[9];
  input->capture_ptr += INPUT_LOG_ENTRY_SIZE;
}

s32 input_log_load(input_struct *input, const char *file_name) {
  FILE *file = fopen(file_name, "rb");
  if (file == nullptr) {
    printf("Couldn't open %s for input playback.\n", file_name);
    return -1;
  }

  fseek(file, 0, SEEK_END);
  long file_size = ftell(file);
  fseek(file, 0, SEEK_SET);
  size_t size = (file_size < 0) ? 0 : static_cast<size_t>(file_size);
  if (size > INPUT_CAPTURE_PLAYBACK_LIMIT)
    size = INPUT_CAPTURE_PLAYBACK_LIMIT;
  size = fread(input->capture_buffer, 1, size, file);
  fclose(file);

  printf("Playing back input from %s (%d input events).\n", file_name,
         static_cast<int>(size / INPUT_LOG_ENTRY_SIZE));
  memset(input->capture_buffer + size, 0, 4);
  input_playback_size = size;
  input->log_mode = INPUT_LOG_PLAYBACK;
  return 0;
}
