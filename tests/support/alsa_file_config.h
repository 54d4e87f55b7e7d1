// Points ALSA's "default" playback device at the `file` plugin (over a null
// slave) through a .asoundrc in a fresh HOME, so that tests hear what the
// emulator plays. "hw:0,1", the microphone, reads a file of our own. Call
// before the process first opens an ALSA device.
#ifndef ALSA_FILE_CONFIG_H
#define ALSA_FILE_CONFIG_H

#include <string>

struct alsa_file_config {
  std::string home;
  // Raw interleaved s16 stereo of everything played.
  std::string output_path;
  // Raw interleaved s16 stereo that the capture device delivers.
  std::string capture_path;
};

alsa_file_config alsa_use_file_config(const std::string &capture_contents = std::string());

#endif
