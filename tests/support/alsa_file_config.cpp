/*
 * Builds a throwaway home directory whose ALSA configuration sends playback to one raw file and
 * feeds recording from another, then makes it this process's HOME.
 */
#include "alsa_file_config.h"

#include <cstdlib>

#include "headless_runner.h"
#include "scratch_directory.h"

alsa_file_config alsa_use_file_config(const std::string &capture_contents) {
  alsa_file_config config;
  config.home = headless_temporary_directory();
  config.output_path = config.home + "/played.raw";
  config.capture_path = config.home + "/microphone.raw";
  write_whole_file(config.capture_path, capture_contents);
  // The exclamation marks replace existing definitions of these devices instead of merging with
  // them.
  write_whole_file(config.home + "/.asoundrc",
                   "pcm.!default {\n"
                   "  type file\n"
                   "  slave.pcm \"null\"\n"
                   "  file \"" + config.output_path + "\"\n"
                   "  format \"raw\"\n"
                   "}\n"
                   "pcm.!hw {\n"
                   "  @args [ CARD DEV ]\n"
                   "  @args.CARD { type string }\n"
                   "  @args.DEV { type integer }\n"
                   "  type file\n"
                   "  slave.pcm \"null\"\n"
                   "  file \"/dev/null\"\n"
                   "  infile \"" + config.capture_path + "\"\n"
                   "  format \"raw\"\n"
                   "}\n");
  setenv("HOME", config.home.c_str(), 1);
  // This variable would replace ALSA's main configuration, through which the .asoundrc is normally
  // read.
  unsetenv("ALSA_CONFIG_PATH");
  return config;
}
