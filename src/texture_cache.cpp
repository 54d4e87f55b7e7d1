// Cache of decoded textures. Nothing is decoded until the 3D renderer exists.
#include "texture_cache.h"

void initialize_texture_cache(texture_cache_struct *texture_cache, video_struct *video) {
  memset(texture_cache, 0, sizeof(*texture_cache));
  texture_cache->video = video;
}

void reset_texture_cache(texture_cache_struct *texture_cache) {
  texture_cache->texture_bytes_allocated = 0;
  texture_cache->elements_allocated = 0;
}

void flush_texture_cache(texture_cache_struct *texture_cache) {
  reset_texture_cache(texture_cache);
  texture_cache->texture_slots_dirty = 0;
  texture_cache->texture_palette_slots_dirty = 0;
}

// Each 5-bit component c widens to 6 bits as (c << 1) | (c != 0).
static u32 texture_cache_widen(u32 component) {
  return (component << 1) | (component != 0);
}

u32 texture_cache_build_pixel_custom_alpha(u32 pixel, u32 alpha) {
  u32 red = texture_cache_widen(pixel & 0x1F);
  u32 green = texture_cache_widen((pixel >> 5) & 0x1F);
  u32 blue = texture_cache_widen((pixel >> 10) & 0x1F);
  return red | (green << 8) | (blue << 16) | ((alpha & 0x1F) << 24);
}
