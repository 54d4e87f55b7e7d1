// Shared pieces of the archive reader: extraction progress, name matching
// and the size bound.
#include "unarchive.h"

#include <strings.h>

// Keeps the progress counters and the size bound that the zip, 7z and RAR extractors share, with
// the small checks they have in common. An extractor sets the total and clears the done count
// before it writes data, so the counters describe one extraction at a time.
u64 g_current_unpack_size = 0;
u64 g_current_unpack_done = 0;
u32 unarchive_game_size_limit = UNARCHIVE_GAME_SIZE_LIMIT;

u32 unarchive_get_progress() {
  // Before the first extraction, or for an empty entry, the total is 0 and the division must not
  // run.
  if (g_current_unpack_size == 0) return 0;
  return (u32)(g_current_unpack_done * 100 / g_current_unpack_size);
}

bool unarchive_extension_matches(const char *name, const char *match) {
  // Taking the last dot makes "a.b.nds" match "nds"; `match` is given without its dot, and a name
  // with no dot does not match.
  const char *dot = strrchr(name, '.');
  return dot != nullptr && strcasecmp(dot + 1, match) == 0;
}

s32 unarchive_check_entry_size(const char *path, u64 size) {
  if (size <= unarchive_game_size_limit) return 0;
  printf("ERROR: %s holds a game of %llu bytes, more than a DS game card can hold (%u bytes); "
         "it is not extracted.\n",
         path, (unsigned long long)size, unarchive_game_size_limit);
  return -1;
}

void unarchive_remove_partial(const char *dest_file_name) {
  if (dest_file_name != nullptr && remove(dest_file_name) == 0)
    printf("Removed the unfinished %s.\n", dest_file_name);
}
