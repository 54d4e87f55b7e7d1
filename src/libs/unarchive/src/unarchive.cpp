// Shared pieces of the archive reader: extraction progress and name matching.
#include "unarchive.h"

#include <strings.h>

u64 g_current_unpack_size = 0;
u64 g_current_unpack_done = 0;

u32 unarchive_get_progress() {
  if (g_current_unpack_size == 0) return 0;
  return (u32)(g_current_unpack_done * 100 / g_current_unpack_size);
}

bool unarchive_extension_matches(const char *name, const char *match) {
  const char *dot = strrchr(name, '.');
  return dot != nullptr && strcasecmp(dot + 1, match) == 0;
}
