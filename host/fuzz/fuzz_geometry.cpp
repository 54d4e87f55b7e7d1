// The geometry engine under any command stream: the input is a script of
// port stores, GXFIFO words, DMA runs, register reads and frame steps (and,
// behind a marker, a save-state section to load first). Nothing it does
// may read or write outside the engine's record; the address and
// undefined-behaviour checks watch every step.
#include <vector>

#include "geometry.h"
#include "mem_file.h"

extern u32 host_geometry_swap_stalls;
extern u32 host_geometry_hires;

namespace {

geometry_struct *engine() {
  static geometry_struct *geometry = static_cast<geometry_struct *>(calloc(1, sizeof(geometry_struct)));
  return geometry;
}

u32 read_word(const uint8_t *&data, const uint8_t *end) {
  u32 word = 0;
  for (u32 i = 0; i < 4 && data < end; i++) word |= (u32)*data++ << (8 * i);
  return word;
}

// A few well-formed starts make the fuzzer reach the deep steps sooner.
void fuzz_prepare(geometry_struct *geometry) {
  for (u32 mode = 0; mode < 4; mode++) {
    queue_geometry_command(geometry, GEOMETRY_COMMAND_MTX_MODE, mode);
    queue_geometry_command(geometry, GEOMETRY_COMMAND_MTX_IDENTITY, 0);
  }
  queue_geometry_command(geometry, GEOMETRY_COMMAND_VIEWPORT, 0xBFFF0000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  geometry_struct *geometry = engine();
  memset(geometry, 0, sizeof(*geometry));
  initialize_geometry(geometry, nullptr, nullptr);
  reset_geometry(geometry);
  const uint8_t *end = data + size;
  if (size < 2) return 0;
  host_geometry_swap_stalls = data[0] & 1;
  host_geometry_hires = (data[0] >> 1) & 1;
  if (data[0] & 4) fuzz_prepare(geometry);
  if (data[0] & 8) {
    // A section of any version from the input, padded to its full size.
    static std::vector<u8> section(600000);
    u32 version = 1 + data[1] % 13;
    size_t length = size - 2 < section.size() ? size - 2 : section.size();
    memset(section.data(), 0, section.size());
    memcpy(section.data(), data + 2, length);
    mem_file_struct file = {};
    file.buffer = file.buffer_ptr = section.data();
    geometry_load_savestate(geometry, &file, version);
    update_frame_geometry(geometry);
    return 0;
  }
  data += 2;
  static u32 words[4096];
  while (data < end) {
    u32 operation = *data++;
    switch (operation & 7) {
      case 0:
      case 1:
      case 2: {
        u32 code = data < end ? *data++ : 0;
        queue_geometry_command(geometry, code, read_word(data, end));
        break;
      }
      case 3:
        queue_geometry_command_packed(geometry, read_word(data, end));
        break;
      case 4: {
        u32 count = (operation >> 3) * 32 + 1;
        for (u32 i = 0; i < count; i++) words[i] = read_word(data, end);
        queue_geometry_command_packed_multi_cycles(geometry, words, count);
        break;
      }
      case 5:
        if (operation & 8)
          geometry_load_polygon_count(geometry);
        else
          geometry_load_gxstat(geometry);
        break;
      case 6:
        geometry_load_clip_matrix_element(geometry, operation >> 3);
        geometry_load_direction_matrix_element(geometry, operation >> 3);
        break;
      default:
        update_frame_geometry(geometry);
        break;
    }
  }
  update_frame_geometry(geometry);
  return 0;
}
