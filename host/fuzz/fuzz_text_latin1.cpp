// The browser's UTF-8 to Latin-1 conversion of file names: the first input
// byte is the room given, the rest the name. The result always ends inside
// the room, holds no zero before its end, never has more characters than
// the name has bytes, and a name of plain ASCII comes back unchanged.
#include <cstdlib>
#include <cstring>
#include <string>

#include "text_latin1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  u32 room = data[0];
  std::string name(reinterpret_cast<const char *>(data + 1), size - 1);
  name = name.substr(0, strlen(name.c_str()));
  char out[257];
  memset(out, 0x55, sizeof(out));
  u32 written = text_utf8_to_latin1(out, room, name.c_str());
  if (room == 0) {
    if (written != 0 || out[0] != 0x55) abort();
    return 0;
  }
  if (written >= room || out[written] != '\0' || strlen(out) != written) abort();
  if (written > name.size()) abort();
  bool ascii = true;
  for (char c : name) ascii = ascii && (unsigned char)c < 0x80;
  if (ascii && std::string(out) != name.substr(0, room - 1)) abort();
  return 0;
}
