// Builds and checks .nds game images: the 512-byte card header with both
// checksums, the icon/title banner and the two program binaries. Used by the
// build (through the kelvash_make_nds tool, for our guest programs) and by
// tests that need a game image as a fixture. Depends only on the standard
// library so the tool can be built without the emulator.
#ifndef NDS_BUILDER_H
#define NDS_BUILDER_H

#include "common.h"
#include <string>
#include <vector>

#define NDS_HEADER_SIZE 0x200
#define NDS_LOGO_OFFSET 0xC0
#define NDS_LOGO_SIZE 0x9C
#define NDS_LOGO_CRC_OFFSET 0x15C
#define NDS_HEADER_CRC_OFFSET 0x15E
#define NDS_BANNER_SIZE 0xA00
#define NDS_BANNER_CRC_END 0x840

// One CPU's program: its bytes, where they are loaded and where it starts.
struct nds_builder_binary_struct {
  std::vector<u8> data;
  u32 load_address;
  u32 entry_address;
};

struct nds_builder_struct {
  std::string title;       // up to 12 characters
  std::string game_code;   // 4 characters
  std::string maker_code;  // 2 characters
  u8 unit_code;
  u8 rom_version;
  nds_builder_binary_struct arm9;
  nds_builder_binary_struct arm7;
  std::string banner_title;  // ASCII, up to 127 characters, '\n' allowed
  u8 icon_pixels[32 * 32];   // palette indexes 0-15, rows top to bottom
  u16 icon_palette[16];      // BGR555
};

// Fills a builder with our defaults: homebrew codes, our icon, empty binaries.
void nds_builder_init(nds_builder_struct *builder);

// Lays out header, ARM9 binary (at 0x8000: no secure area), ARM7 binary and
// banner. Returns 0, or -1 after printing a line when a field does not fit.
int nds_builder_build(const nds_builder_struct *builder, std::vector<u8> *image);

// CRC-16 with the reflected polynomial 0xA001, as the console computes it.
u16 nds_crc16(const u8 *data, size_t size, u16 crc);

// Our own 156 logo bytes (not the console maker's bitmap).
void nds_builder_logo(u8 *logo);

// Checks an image's header: size, both checksums, binaries inside the image
// and in loadable RAM, banner checksum when there is one. Returns 0, or -1
// with the reason in message (at least 256 bytes).
int nds_header_check(const u8 *image, size_t size, char *message);

u16 nds_read16(const u8 *data, u32 offset);
u32 nds_read32(const u8 *data, u32 offset);

#endif
