// Input recordings (".ir") played back: a file of any length and contents
// is loaded, and its records are handed out one a frame. Each record takes
// effect at its own frame and not before, carries exactly the file's bytes,
// and playback never reads past what the file held.
#include <vector>

#include "fuzz_support.h"
#include "input.h"

extern u32 input_playback_size;

namespace {

input_struct input;

void check(bool condition, const char *what) {
  if (condition) return;
  fprintf(stderr, "%s\n", what);
  abort();
}

u32 read32(const uint8_t *bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | (u32)bytes[3] << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  memset(&input, 0, sizeof(input));
  const char *path = fuzz_write_input("game.ir", data, size);
  check(input_log_load(&input, path) == 0, "a file that exists was not loaded");
  check(input.log_mode == INPUT_LOG_PLAYBACK, "not in playback");
  check(input_playback_size <= INPUT_CAPTURE_PLAYBACK_LIMIT && input_playback_size <= size,
        "more played back than the file held");
  input.capture_ptr = input.capture_buffer;

  u32 records = input_playback_size / INPUT_LOG_ENTRY_SIZE;
  for (u32 i = 0; i < records; i++) {
    const uint8_t *record = data + i * INPUT_LOG_ENTRY_SIZE;
    u32 frame = read32(record);
    u8 *before = input.capture_ptr;
    if (frame > 0) {
      input_playback_step(&input, frame - 1);
      check(input.capture_ptr == before, "a record played before its frame");
    }
    input_playback_step(&input, frame);
    check(input.capture_ptr == before + INPUT_LOG_ENTRY_SIZE, "a record did not play at its frame");
    u32 bits = read32(record + 4);
    check(input.button_status == (bits & 0x7FFFFFFF) && input.touch_status == bits >> 31 &&
              input.touch_x == record[8] && input.touch_y == record[9],
          "the record played is not the file's");
  }
  // Past the end nothing more plays, however late it is.
  u8 *last = input.capture_ptr;
  input_playback_step(&input, ~0ull);
  check(input.capture_ptr == last, "a record played past the file's end");
  return 0;
}
