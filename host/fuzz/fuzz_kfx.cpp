// The effect-file reader (".kfx") and the shader files, texture files and
// includes it names: the input is up to four files, split at lines holding
// only "#--file--": the effect "effect.kfx", then "a.shader", "t.raw" and
// "inc.txt" beside it. The effect is loaded, sized for a screen layout,
// drawn once and unloaded through a stand-in driver that reads what a real
// one would; nothing may read or write outside what was allocated, and an
// effect that loads leaves its passes pointing at slots it declared.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "gles_fx.h"

void get_ticks_us(u64 *ticks) { *ticks = 0; }

namespace {

const char *const file_names[] = {"effect.kfx", "a.shader", "t.raw", "inc.txt"};
constexpr char separator[] = "\n#--file--\n";

void check(bool condition, const char *what) {
  if (condition) return;
  fprintf(stderr, "%s\n", what);
  abort();
}

void write_files(const uint8_t *data, size_t size) {
  const char *cursor = reinterpret_cast<const char *>(data);
  const char *end = cursor + size;
  for (const char *name : file_names) {
    const char *found = static_cast<const char *>(
        memmem(cursor, end - cursor, separator, sizeof(separator) - 1));
    const char *stop = found ? found : end;
    fuzz_write_input(name, reinterpret_cast<const uint8_t *>(cursor), stop - cursor);
    cursor = found ? found + sizeof(separator) - 1 : end;
  }
}

void check_loaded(const gles_fx_struct *fx) {
  for (const gles_fx_pass_struct *pass = fx->passes; pass != nullptr; pass = pass->next_pass) {
    check(pass->scale >= 1, "a pass with no scale");
    check(pass->sampler_count <= GLES_FX_MAX_SAMPLERS, "too many samplers");
    for (u32 i = 0; i < pass->sampler_count; i++) {
      s32 index = pass->samplers[i].texture_index;
      check(index >= 0 && index < fx->texture_count, "a sampler outside the texture table");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  write_files(data, size);
  static gles_fx_struct fx;
  std::string path = std::string(fuzz_directory()) + "/effect.kfx";
  if (gles_fx_load(path.c_str(), &fx, 0, 48) == 0) {
    check_loaded(&fx);
    // The layouts the presenter asks for: one screen at 1x, both at 2x.
    gles_fx_set_resolution(&fx, 256, 192, 0, 0, 800, 480);
    gles_fx_render(&fx, 7, 0, 6, 800, 480);
    gles_fx_set_resolution(&fx, 512, 384, 10, 20, 400, 300);
    gles_fx_render(&fx, 7, 0, 6, 400, 300);
  }
  gles_fx_unload(&fx, 1);
  return 0;
}
