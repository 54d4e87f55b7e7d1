/*
 * Loads a BIOS image with its symbol listing and runs its functions natively inside the test
 * process. Loading fills the bytes and the name-to-offset table, mapping makes an executable copy,
 * and a call adds the symbol's offset to that copy's address. Calls therefore need both earlier
 * steps, and the copy lasts until it is unmapped.
 */
#include "bios_image.h"

#include <sys/mman.h>

namespace {

int read_whole(const std::string &path, std::vector<u8> *data) {
  FILE *file = fopen(path.c_str(), "rb");
  if (!file) {
    printf("bios_image: cannot open %s\n", path.c_str());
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

}  // namespace

int bios_image_load(int cpu, bios_image_struct *bios) {
  bios->cpu = cpu;
  bios->executable = nullptr;
  std::string name = std::string("kelvash_bios_arm") + (cpu == 9 ? "9" : "7");
  std::string binary_dir = KELVASH_BINARY_DIR;
  if (read_whole(binary_dir + "/system/" + name + ".bin", &bios->image))
    return -1;
  std::vector<u8> listing;
  if (read_whole(binary_dir + "/guest/" + name + ".sym", &listing))
    return -1;
  // The terminator lets the listing be parsed as a C string, and makes an empty one end the loop
  // at once.
  listing.push_back(0);
  // Listed addresses are absolute, so the base is taken off: for the ARM9, FFFF0100 becomes offset
  // 0x100.
  u32 base = cpu == 9 ? 0xFFFF0000u : 0;
  const char *line = reinterpret_cast<const char *>(listing.data());
  while (*line) {
    unsigned int address;
    char type;
    char symbol[128];
    // Lines without all three fields are skipped. The width of 127 leaves room for the terminator
    // in symbol.
    if (sscanf(line, "%x %c %127s", &address, &type, symbol) == 3)
      bios->symbols[symbol] = address - base;
    const char *end = strchr(line, '\n');
    if (!end)
      break;
    line = end + 1;
  }
  return 0;
}

u32 bios_image_symbol(const bios_image_struct *bios, const char *name) {
  auto found = bios->symbols.find(name);
  return found == bios->symbols.end() ? ~0u : found->second;
}

int bios_image_map(bios_image_struct *bios) {
  if (bios->executable)
    return 0;
  void *copy = mmap(nullptr, bios->image.size(), PROT_READ | PROT_WRITE | PROT_EXEC,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (copy == MAP_FAILED) {
    printf("bios_image: cannot map an executable copy\n");
    return -1;
  }
  memcpy(copy, bios->image.data(), bios->image.size());
  // ARM instruction fetches may not see freshly written data, so without this the CPU could run
  // stale bytes.
  __builtin___clear_cache(static_cast<char *>(copy),
                          static_cast<char *>(copy) + bios->image.size());
  bios->executable = static_cast<u8 *>(copy);
  return 0;
}

void bios_image_unmap(bios_image_struct *bios) {
  if (bios->executable)
    munmap(bios->executable, bios->image.size());
  // Clearing the pointer makes a second unmap harmless and lets the image be mapped again.
  bios->executable = nullptr;
}

bios_registers_struct bios_image_call(const bios_image_struct *bios, const char *name,
                                      bios_registers_struct in) {
  u32 offset = bios_image_symbol(bios, name);
  if (!bios->executable || offset == ~0u) {
    printf("bios_image: %s cannot be called\n", name);
    abort();
  }
  // Thumb functions would carry bit 0 in their symbol value; ours are ARM.
  u32 function = reinterpret_cast<uintptr_t>(bios->executable) + offset;
  register u32 r0 asm("r0") = in.r0;
  register u32 r1 asm("r1") = in.r1;
  register u32 r2 asm("r2") = in.r2;
  register u32 r3 asm("r3") = in.r3;
  // The four registers are both inputs and outputs. Since r4 to r11 are not listed as clobbered,
  // the called function must preserve them.
  asm volatile("blx %[function]"
               : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3)
               : [function] "r"(function)
               : "r12", "lr", "memory", "cc");
  return {r0, r1, r2, r3};
}
