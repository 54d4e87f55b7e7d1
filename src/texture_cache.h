// Cache of textures decoded from VRAM for the 3D renderer.
#ifndef TEXTURE_CACHE_H
#define TEXTURE_CACHE_H

#include "common.h"

struct video_struct;

struct texture_cache_struct {
  u32 texture_slots_dirty;
  u32 texture_palette_slots_dirty;
  u32 texture_slots_allocated;
  u32 texture_palette_slots_allocated;
  u32 texture_bytes_allocated;
  u32 elements_allocated;
  video_struct *video;
};

void initialize_texture_cache(texture_cache_struct *texture_cache, video_struct *video);
void reset_texture_cache(texture_cache_struct *texture_cache);
void flush_texture_cache(texture_cache_struct *texture_cache);
u32 texture_cache_build_pixel_custom_alpha(u32 pixel, u32 alpha);

#endif
