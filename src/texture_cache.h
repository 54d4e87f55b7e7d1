// Cache of textures decoded from VRAM for the 3D renderer. Every textured
// polygon is drawn from a decoded copy held here: one palette index byte per
// texel with a palette of 3D colour words, or one 3D colour word per texel.
// A decoded texture is keyed by its TEXIMAGE_PARAM (without repeat, flip and
// transform bits) and its palette base, and is thrown away lazily when the
// VRAM bank controller reports that the 16 KB pages it came from changed.
#ifndef TEXTURE_CACHE_H
#define TEXTURE_CACHE_H

#include "common.h"
#include "texture_cache_pixel.h"

#pragma GCC visibility push(hidden)
struct video_struct;

enum texture_format_enum {
  TEXTURE_FORMAT_NONE = 0,
  TEXTURE_FORMAT_ALPHA_3BPP_PALETTED_5BPP = 1,
  TEXTURE_FORMAT_PALETTED_2BPP = 2,
  TEXTURE_FORMAT_PALETTED_4BPP = 3,
  TEXTURE_FORMAT_PALETTED_8BPP = 4,
  TEXTURE_FORMAT_COMPRESSED = 5,
  TEXTURE_FORMAT_ALPHA_5BPP_PALETTED_3BPP = 6,
  TEXTURE_FORMAT_RGB_16BPP = 7,
  // Only inside the cache: a compressed texture with at most 255 opaque
  // colours, stored as index bytes and a palette.
  TEXTURE_FORMAT_COMPRESSED_PALETTED = 8
};

struct texture_cache_element_struct {
  u32 image_param;
  u32 texture_slot_pages_allocated;
  u32 texture_palette_pages_allocated;
  void *data;
  u32 *palette;
  texture_cache_element_struct *next_bin;
  texture_cache_element_struct *previous_bin;
  texture_cache_element_struct *next_allocated;
  texture_cache_element_struct *previous_allocated;
  u16 width;
  u16 height;
  u16 bin_index;
  u16 palette_offset;
  u8 dirty;
  u8 format;
  u8 paletted;
  // The lowest alpha (0-31) a texel of this texture can have, or lower:
  // where it lies above the alpha test's reference the renderer skips the
  // test.
  u8 alpha_floor;
  // Bookkeeping of the memory bound: the update count of the frame that last
  // looked the element up, and the bytes its data and palette hold.
  u32 last_used_frame;
  u32 bytes_allocated;
};

// Decoded data beyond this many bytes is made room for by freeing elements
// that the frame being prepared does not use; a 32-bit board has little
// memory to spare and games that stream textures would otherwise grow the
// cache without end.
#define TEXTURE_CACHE_MEMORY_BOUND (24u * 1024 * 1024)

struct texture_cache_struct {
  video_struct *video;
  texture_cache_element_struct *bins[4096];
  texture_cache_element_struct *base_allocated;
  u32 texture_slots_dirty;
  u32 texture_palette_slots_dirty;
  u32 texture_slots_allocated;
  u32 texture_slots_allocated_last;
  u32 texture_palette_slots_allocated;
  u32 texture_palette_slots_allocated_last;
  // Read by the crash report.
  u32 texture_bytes_allocated;
  u32 elements_allocated;
  // Counts the frames `update_texture_cache` has run for; elements stamped
  // with the current value are in use by the frame being prepared.
  u32 frame_counter;
  u32 memory_bound;
};

void initialize_texture_cache(texture_cache_struct *texture_cache, video_struct *video);
void reset_texture_cache(texture_cache_struct *texture_cache);
void flush_texture_cache(texture_cache_struct *texture_cache);
u32 update_texture_cache(texture_cache_struct *texture_cache);
texture_cache_element_struct *texture_cache_lookup(texture_cache_struct *texture_cache,
                                                   u32 texture_image_param, u32 palette_offset);
void texture_cache_create(texture_cache_element_struct *element,
                          texture_cache_struct *texture_cache, u32 texture_image_param,
                          u32 palette_offset);

// Decoders (texture_cache_convert.cpp).
extern const u8 texture_cache_texels_per_hword_shift[9];
extern const u8 texture_cache_bytes_per_dest_texel[9];
extern const u16 texture_cache_palette_sizes[9];

void texture_cache_convert(texture_cache_element_struct *element, void *texture_dest,
                           const u8 *texture_source, const u16 *palette, u32 texture_format,
                           u32 texture_size, u32 color0_transparent);
void texture_cache_convert_split(texture_cache_struct *texture_cache,
                                 texture_cache_element_struct *element, void *texture_data,
                                 u32 texture_size, const u16 *palette, u32 texture_slot,
                                 u32 texture_slot_offset, u32 texture_format,
                                 u32 color0_transparent);
// Reads its 4x4 blocks from byte `texture_offset` of the texture space and
// their palette selectors from byte `index_offset` of texture slot 1, both
// wrapping inside mapped memory; `palette_offset` counts palette entries.
void texture_cache_convert_compressed(texture_cache_element_struct *element,
                                      u8 *const *texture_slots, u32 texture_offset,
                                      u32 index_offset, u32 palette_offset,
                                      u16 *const *palette_slots);
u32 texture_cache_convert_palette(texture_cache_element_struct *element, const u16 *palette,
                                  u32 color0_transparent, u32 entries);
u32 texture_cache_convert_palette_null(texture_cache_element_struct *element, const u16 *palette,
                                       u32 color0_transparent, u32 entries);
u32 texture_cache_convert_palette_alpha_3bpp(texture_cache_element_struct *element,
                                             const u16 *palette);
u32 texture_cache_convert_palette_alpha_5bpp(texture_cache_element_struct *element,
                                             const u16 *palette);

// Host SIMD kernels (arm/texture_cache_arm_neon.cpp) with their plain C++
// twins (`_generic`, texture_cache_kernels.cpp), which are the build without
// NEON and the oracle the NEON forms are tested against. Both read and write
// exactly the sizes given (decoded buffers have no slack).
void texture_cache_convert_2bpp(u8 *texture_dest, const u8 *texture_source, u32 texture_size);
void texture_cache_convert_4bpp(u8 *texture_dest, const u8 *texture_source, u32 texture_size);
void texture_cache_convert_8bpp(u8 *texture_dest, const u8 *texture_source, u32 texture_size);
void texture_cache_convert_direct(u32 *texture_dest, const u16 *texture_source, u32 texels);
// dest[i] = build_pixel(palette[i]) | alpha << 24 for `entries` entries.
void texture_cache_convert_palette_entries(u32 *dest, const u16 *palette, u32 entries, u32 alpha);
void texture_cache_convert_2bpp_generic(u8 *texture_dest, const u8 *texture_source,
                                        u32 texture_size);
void texture_cache_convert_4bpp_generic(u8 *texture_dest, const u8 *texture_source,
                                        u32 texture_size);
void texture_cache_convert_8bpp_generic(u8 *texture_dest, const u8 *texture_source,
                                        u32 texture_size);
void texture_cache_convert_direct_generic(u32 *texture_dest, const u16 *texture_source,
                                          u32 texels);
void texture_cache_convert_palette_entries_generic(u32 *dest, const u16 *palette, u32 entries,
                                                   u32 alpha);

#pragma GCC visibility pop
#endif
