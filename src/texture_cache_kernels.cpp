// Plain C++ forms of the texture unpacking kernels: the build without NEON
// and the oracle of the NEON forms in arm/texture_cache_arm_neon.cpp.
#include "texture_cache.h"

// Unpacks packed texels into one index byte each, and turns 16-bit colours into 3D colour words.
// The loops are the `_generic` functions; in a build without NEON the plain names the decoders
// call simply forward to them. Nothing is kept between calls, and a size of zero writes nothing.
void texture_cache_convert_2bpp_generic(u8 *texture_dest, const u8 *texture_source,
                                        u32 texture_size) {
  for (u32 i = 0; i < texture_size; i++) {
    u32 byte = texture_source[i];
    // The lowest bits are the leftmost texel: byte 0xE4 gives 0, 1, 2, 3. The destination needs
    // four bytes per source byte.
    for (u32 k = 0; k < 4; k++) texture_dest[i * 4 + k] = (byte >> (2 * k)) & 3;
  }
}

void texture_cache_convert_4bpp_generic(u8 *texture_dest, const u8 *texture_source,
                                        u32 texture_size) {
  for (u32 i = 0; i < texture_size; i++) {
    // Low nibble first, so byte 0x21 gives 1 and then 2.
    texture_dest[i * 2] = texture_source[i] & 0xF;
    texture_dest[i * 2 + 1] = texture_source[i] >> 4;
  }
}

void texture_cache_convert_8bpp_generic(u8 *texture_dest, const u8 *texture_source,
                                        u32 texture_size) {
  memcpy(texture_dest, texture_source, texture_size);
}

void texture_cache_convert_direct_generic(u32 *texture_dest, const u16 *texture_source,
                                          u32 texels) {
  for (u32 i = 0; i < texels; i++)
    texture_dest[i] = texture_cache_build_pixel_embedded_alpha(texture_source[i]);
}

void texture_cache_convert_palette_entries_generic(u32 *dest, const u16 *palette, u32 entries,
                                                   u32 alpha) {
  for (u32 i = 0; i < entries; i++)
    dest[i] = texture_cache_build_pixel_custom_alpha(palette[i], alpha);
}

#ifndef __ARM_NEON
void texture_cache_convert_2bpp(u8 *texture_dest, const u8 *texture_source, u32 texture_size) {
  texture_cache_convert_2bpp_generic(texture_dest, texture_source, texture_size);
}
void texture_cache_convert_4bpp(u8 *texture_dest, const u8 *texture_source, u32 texture_size) {
  texture_cache_convert_4bpp_generic(texture_dest, texture_source, texture_size);
}
void texture_cache_convert_8bpp(u8 *texture_dest, const u8 *texture_source, u32 texture_size) {
  texture_cache_convert_8bpp_generic(texture_dest, texture_source, texture_size);
}
void texture_cache_convert_direct(u32 *texture_dest, const u16 *texture_source, u32 texels) {
  texture_cache_convert_direct_generic(texture_dest, texture_source, texels);
}
void texture_cache_convert_palette_entries(u32 *dest, const u16 *palette, u32 entries, u32 alpha) {
  texture_cache_convert_palette_entries_generic(dest, palette, entries, alpha);
}
#endif
