// kelvash_make_nds: writes a .nds image from an ARM9 and an ARM7 binary.
//   kelvash_make_nds --out FILE --arm9 FILE --arm7 FILE [--arm9-load ADDR]
//     [--arm9-entry ADDR] [--arm7-load ADDR] [--arm7-entry ADDR]
//     [--title TEXT] [--game-code CODE] [--banner-title TEXT]
// Entry addresses default to the load addresses.
#include "nds_builder.h"

namespace {

// Returns 0, or -1 after printing a message when the file won't open; in that case the vector
// keeps its old contents, since it is cleared only after the open.
int read_file(const char *path, std::vector<u8> *data) {
  FILE *file = fopen(path, "rb");
  if (!file) {
    printf("kelvash_make_nds: cannot open %s\n", path);
    return -1;
  }
  data->clear();
  u8 buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0)
    data->insert(data->end(), buffer, buffer + got);
  fclose(file);
  return 0;
}

int write_file(const char *path, const std::vector<u8> &data) {
  FILE *file = fopen(path, "wb");
  if (!file) {
    printf("kelvash_make_nds: cannot create %s\n", path);
    return -1;
  }
  size_t put = fwrite(data.data(), 1, data.size(), file);
  // Buffered bytes may reach the disk only at close, so its result counts as much as the fwrite
  // count. The file is closed before the test so that a failed one can be removed and no truncated
  // image stays behind.
  int closed = fclose(file);
  if (put != data.size() || closed != 0) {
    printf("kelvash_make_nds: short write to %s\n", path);
    remove(path);
    return -1;
  }
  return 0;
}

// Base 0 lets the prefix choose the radix: "0x100" gives 256, "256" the same, and "0400" is read
// as octal, also 256. On failure the output is left unchanged.
bool parse_address(const char *text, u32 *value) {
  char *end;
  unsigned long parsed = strtoul(text, &end, 0);
  // Empty text leaves end at its terminator and would pass the second test alone; "12x" stops at
  // the x and fails it.
  if (*text == 0 || *end != 0)
    return false;
  *value = parsed;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  nds_builder_struct builder;
  nds_builder_init(&builder);
  const char *out = nullptr, *arm9 = nullptr, *arm7 = nullptr;
  bool arm9_entry_set = false, arm7_entry_set = false;
  for (int i = 1; i < argc; i++) {
    const char *option = argv[i];
    // Every option takes a value, so this check comes before the name is looked at: an unknown
    // option in last place is reported as lacking a value.
    if (i + 1 >= argc) {
      printf("kelvash_make_nds: %s needs a value\n", option);
      return 1;
    }
    const char *value = argv[++i];
    bool ok = true;
    if (!strcmp(option, "--out")) out = value;
    else if (!strcmp(option, "--arm9")) arm9 = value;
    else if (!strcmp(option, "--arm7")) arm7 = value;
    else if (!strcmp(option, "--title")) builder.title = value;
    else if (!strcmp(option, "--game-code")) builder.game_code = value;
    else if (!strcmp(option, "--banner-title")) builder.banner_title = value;
    else if (!strcmp(option, "--arm9-load")) ok = parse_address(value, &builder.arm9.load_address);
    else if (!strcmp(option, "--arm7-load")) ok = parse_address(value, &builder.arm7.load_address);
    else if (!strcmp(option, "--arm9-entry"))
      ok = arm9_entry_set = parse_address(value, &builder.arm9.entry_address);
    else if (!strcmp(option, "--arm7-entry"))
      ok = arm7_entry_set = parse_address(value, &builder.arm7.entry_address);
    else {
      printf("kelvash_make_nds: unknown option %s\n", option);
      return 1;
    }
    if (!ok) {
      printf("kelvash_make_nds: bad address %s for %s\n", value, option);
      return 1;
    }
  }
  if (!out || !arm9 || !arm7) {
    printf("kelvash_make_nds: --out, --arm9 and --arm7 are required\n");
    return 1;
  }
  // Defaults wait until all options are read, so an entry option may come before or after its load
  // option. The flag, not a zero test, keeps an explicit entry of 0.
  if (!arm9_entry_set) builder.arm9.entry_address = builder.arm9.load_address;
  if (!arm7_entry_set) builder.arm7.entry_address = builder.arm7.load_address;
  std::vector<u8> image;
  if (read_file(arm9, &builder.arm9.data) || read_file(arm7, &builder.arm7.data) ||
      nds_builder_build(&builder, &image) || write_file(out, image))
    return 1;
  return 0;
}
