// Access to our built BIOS images for tests: the bytes, the symbol offsets
// from the build's symbol listing, and native calls of the BIOS functions
// from an executable copy of the image (the test process is an ARM CPU, and
// the function bodies use only pc-relative references to the image).
#ifndef BIOS_IMAGE_H
#define BIOS_IMAGE_H

#include "common.h"
#include <map>
#include <string>
#include <vector>

struct bios_image_struct {
  int cpu;                            // 9 or 7
  std::vector<u8> image;
  std::map<std::string, u32> symbols; // name -> offset in the image
  u8 *executable;                     // executable copy, null until mapped
};

// Reads system/kelvash_bios_arm{9,7}.bin and guest/kelvash_bios_arm{9,7}.sym
// from the build directory. Returns 0 or -1 after printing a line.
int bios_image_load(int cpu, bios_image_struct *bios);

// Offset of a symbol; ~0 when it is missing.
u32 bios_image_symbol(const bios_image_struct *bios, const char *name);

// Maps an executable copy (once). Returns 0 or -1.
int bios_image_map(bios_image_struct *bios);
void bios_image_unmap(bios_image_struct *bios);

struct bios_registers_struct {
  u32 r0, r1, r2, r3;
};

// Calls the named function with r0-r3 and returns r0-r3 after it. The
// function must already be mapped.
bios_registers_struct bios_image_call(const bios_image_struct *bios, const char *name,
                                      bios_registers_struct in);

#endif
