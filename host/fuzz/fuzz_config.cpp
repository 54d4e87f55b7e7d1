// The settings readers: the text settings file (or an old binary one) and
// the directory configuration. What loaded is written as text and must read
// back as the same record.
#include <cstdlib>
#include <unistd.h>

#include "config.h"
#include "fuzz_support.h"

namespace {

config_struct config;
config_struct again;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = fuzz_write_input("kelvash.cfg", data, size);
  u32 game_specific = size & 1;
  // The defaults leave the directory fields alone: start from zero each time.
  memset(&config, 0, sizeof(config));
  memset(&again, 0, sizeof(again));
  config_default(&config);
  if (config_load_file_path(&config, path, game_specific) >= 0) {
    const char *saved = fuzz_path("saved.cfg");
    if (config_save_file_path(&config, saved, 0) == 0) {
      config_default(&again);
      if (config_load_file_path(&again, saved, 0) != 0) abort();
      // A name character the "C" locale cannot write becomes '?', and the
      // read-only keys are never written.
      memcpy(again.firmware.username, config.firmware.username, sizeof(config.firmware.username));
      again.batch_threads_3d_count = config.batch_threads_3d_count;
      again.bypass_3d = config.bypass_3d;
      if (memcmp(&config, &again, sizeof(config)) != 0) {
        fprintf(stderr, "Saved settings did not read back the same:");
        const u8 *a = reinterpret_cast<const u8 *>(&config), *b = reinterpret_cast<const u8 *>(&again);
        for (size_t i = 0; i < sizeof(config); i++)
          if (a[i] != b[i]) fprintf(stderr, " byte %zu: %02x became %02x;", i, a[i], b[i]);
        fprintf(stderr, "\n");
        abort();
      }
    }
  }

  // The directory configuration changes into its directory: come back.
  char cwd[4096];
  if (!getcwd(cwd, sizeof(cwd))) abort();
  config_load_directory_path(&config, path);
  if (chdir(cwd) != 0) abort();
  return 0;
}
