// The texture cache: lookup by texture parameters and palette base, lazy
// invalidation from the VRAM page masks, flush and reset, and the memory
// bound. The decoders are in texture_cache_convert.cpp.
#include "texture_cache.h"

#include "video.h"

// A memory_bound of zero selects the built-in TEXTURE_CACHE_MEMORY_BOUND, so zero never means an
// empty or unlimited cache.
static u32 texture_cache_bound(texture_cache_struct *texture_cache) {
  return texture_cache->memory_bound ? texture_cache->memory_bound : TEXTURE_CACHE_MEMORY_BOUND;
}

// Takes an element out of the two doubly linked lists it sits in: its bin's chain and the list of
// all elements. A null previous link marks a list's head, so then the head pointer moves on
// instead; bin_index must therefore still name the bin the element was inserted in.
static void texture_cache_unlink(texture_cache_struct *texture_cache,
                                 texture_cache_element_struct *element) {
  if (element->previous_bin)
    element->previous_bin->next_bin = element->next_bin;
  else
    texture_cache->bins[element->bin_index] = element->next_bin;
  if (element->next_bin) element->next_bin->previous_bin = element->previous_bin;

  if (element->previous_allocated)
    element->previous_allocated->next_allocated = element->next_allocated;
  else
    texture_cache->base_allocated = element->next_allocated;
  if (element->next_allocated) element->next_allocated->previous_allocated =
      element->previous_allocated;
}

// Also serves elements whose decode stopped half-way: free accepts the null pointers, and
// bytes_allocated holds just what was obtained so far. The element is gone afterwards, so a caller
// walking a list must fetch the next link first.
static void texture_cache_free_element(texture_cache_struct *texture_cache,
                                       texture_cache_element_struct *element) {
  texture_cache_unlink(texture_cache, element);
  texture_cache->texture_bytes_allocated -= element->bytes_allocated;
  texture_cache->elements_allocated--;
  free(element->data);
  free(element->palette);
  free(element);
}

// Frees elements that the frame being prepared has not looked up until
// `needed` more bytes fit under the bound (or nothing more can go).
// Elements of the current frame stay: polygons already binned point at them.
static void texture_cache_make_room(texture_cache_struct *texture_cache, u32 needed) {
  u32 bound = texture_cache_bound(texture_cache);
  texture_cache_element_struct *element = texture_cache->base_allocated;
  while (element && texture_cache->texture_bytes_allocated + needed > bound) {
    // Read before the element may be freed, since the link lies inside it.
    texture_cache_element_struct *next = element->next_allocated;
    if (element->last_used_frame != texture_cache->frame_counter)
      texture_cache_free_element(texture_cache, element);
    element = next;
  }
}

// Heap memory for decoded data, counted against the bound; null only when
// the host has no memory left even after the unused elements are gone.
static void *texture_cache_allocate(texture_cache_struct *texture_cache,
                                    texture_cache_element_struct *element, u32 size) {
  // The bound is soft: when the elements of the current frame alone exceed it, nothing more can be
  // freed and the allocation below goes ahead anyway.
  if (texture_cache->texture_bytes_allocated + size > texture_cache_bound(texture_cache))
    texture_cache_make_room(texture_cache, size);
  void *memory = malloc(size);
  if (memory == nullptr) {
    // The largest request whose sum with the current total does not wrap. With 0x100000 bytes held
    // it is 0xFFEFFFFF, so the sum starts at 0xFFFFFFFF and unused elements are freed even though
    // the total may lie well under the bound.
    texture_cache_make_room(texture_cache, 0xFFFFFFFFu - texture_cache->texture_bytes_allocated);
    memory = malloc(size);
    if (memory == nullptr) return nullptr;
  }
  texture_cache->texture_bytes_allocated += size;
  element->bytes_allocated += size;
  return memory;
}

static void texture_cache_free_data(texture_cache_struct *texture_cache,
                                    texture_cache_element_struct *element) {
  free(element->data);
  free(element->palette);
  element->data = nullptr;
  element->palette = nullptr;
  texture_cache->texture_bytes_allocated -= element->bytes_allocated;
  element->bytes_allocated = 0;
}

// The lowest alpha of the palette entries a texel's index can reach (every
// entry of a 256-entry palette for the compressed forms; entries no texel
// uses only lower it); 0 for textures of colour words, whose texels carry
// their own alpha.
static u8 texture_cache_alpha_floor(const texture_cache_element_struct *element) {
  // Tested first because a texture of colour words has no palette buffer to read.
  if (!element->paletted) return 0;
  static const u16 reach[9] = {256, 256, 4, 16, 256, 256, 256, 0, 256};
  if (reach[element->format] == 0) return 0;
  // 31 is the highest value of the 5-bit alpha in bits 24 to 28, so it survives only if every
  // reachable entry has it. Four entries with alphas 31, 31, 0 and 31 give 0.
  u32 floor = 31;
  for (u32 i = 0; i < reach[element->format]; i++) {
    u32 alpha = (element->palette[i] >> 24) & 31;
    if (alpha < floor) floor = alpha;
  }
  return (u8)floor;
}

// Decodes into the element; false when its buffer could not be allocated.
static bool texture_cache_decode(texture_cache_element_struct *element,
                                 texture_cache_struct *texture_cache, u32 texture_image_param,
                                 u32 palette_offset) {
  u32 format = (texture_image_param >> 26) & 7;
  if (element->data != nullptr && element->format != format)
    texture_cache_free_data(texture_cache, element);
  // A dirty element with data is decoded again into the same buffers. That fits because the lookup
  // key includes the size and format bits, so a matching element needs the same number of bytes.
  if (element->data == nullptr) {
    // Each size field is a 3-bit shift: 0 gives 8 texels, 3 gives 64 and 7 gives 1024.
    u32 width = 8u << ((texture_image_param >> 20) & 7);
    u32 height = 8u << ((texture_image_param >> 23) & 7);
    u32 size = width * height * texture_cache_bytes_per_dest_texel[format];
    // Palettes are allocated with the data so that a decode cannot fail
    // half-way: 256 entries cover every paletted form.
    u32 palette_bytes = format == TEXTURE_FORMAT_RGB_16BPP ? 0 : 256 * 4;
    element->data = texture_cache_allocate(texture_cache, element, size);
    if (element->data == nullptr) return false;
    if (palette_bytes) {
      element->palette = (u32 *)texture_cache_allocate(texture_cache, element, palette_bytes);
      // The data buffer is already set here, so a later decode would skip the allocation and run
      // without a palette. The caller must free the element when it gets false.
      if (element->palette == nullptr) return false;
      memset(element->palette, 0, palette_bytes);
    }
  }
  texture_cache_create(element, texture_cache, texture_image_param, palette_offset);
  // Has to follow the decode, as it reads the palette entries that belong to the decoded texture.
  element->alpha_floor = texture_cache_alpha_floor(element);
  return true;
}

// Finds the element for these parameters and palette base, or creates it, and decodes it if it is
// new or dirty. Null means that memory ran out; the element concerned has then been removed from
// the cache.
texture_cache_element_struct *texture_cache_lookup(texture_cache_struct *texture_cache,
                                                   u32 texture_image_param, u32 palette_offset) {
  // Bits 7 to 15 pick one of 512 bins. Different textures can share a bin, so the loop compares
  // the whole key and the palette base.
  u32 bin_index = (texture_image_param >> 7) & 0x1FF;
  // Drops bits 16 to 19 and 30 to 31, so textures that differ only there share one element:
  // 0x12345678 becomes 0x12305678.
  u32 key = texture_image_param & 0x3FF0FFFF;
  for (texture_cache_element_struct *element = texture_cache->bins[bin_index]; element;
       element = element->next_bin) {
    if (element->image_param != key || element->palette_offset != palette_offset) continue;
    // Stamped before the decode, whose allocations may make room: the stamp keeps this element
    // from being freed while it is being filled.
    element->last_used_frame = texture_cache->frame_counter;
    if (element->dirty &&
        !texture_cache_decode(element, texture_cache, texture_image_param & 0x3FFFFFFF,
                              palette_offset)) {
      texture_cache_free_element(texture_cache, element);
      return nullptr;
    }
    return element;
  }

  // The zeroed memory matters: null previous links mark the new element as head of both lists, and
  // null data makes the decode allocate its buffers.
  auto *element = (texture_cache_element_struct *)calloc(1, sizeof(texture_cache_element_struct));
  if (element == nullptr) return nullptr;
  element->bin_index = bin_index;
  element->last_used_frame = texture_cache->frame_counter;
  element->next_bin = texture_cache->bins[bin_index];
  if (element->next_bin) element->next_bin->previous_bin = element;
  texture_cache->bins[bin_index] = element;
  element->next_allocated = texture_cache->base_allocated;
  if (element->next_allocated) element->next_allocated->previous_allocated = element;
  texture_cache->base_allocated = element;
  texture_cache->elements_allocated++;
  element->bytes_allocated = sizeof(texture_cache_element_struct);
  texture_cache->texture_bytes_allocated += element->bytes_allocated;
  element->image_param = key;
  element->palette_offset = palette_offset;
  // By now the element is linked, counted and stamped, so making room spares it and a failed
  // decode can be undone by the ordinary free.
  if (!texture_cache_decode(element, texture_cache, texture_image_param & 0x3FFFFFFF,
                            palette_offset)) {
    texture_cache_free_element(texture_cache, element);
    return nullptr;
  }
  return element;
}

// Starts a new frame, which makes elements of earlier frames eligible for freeing, then applies
// the VRAM changes gathered since the last call. Returns how many elements it freed.
u32 update_texture_cache(texture_cache_struct *texture_cache) {
  texture_cache->frame_counter++;
  u32 slots_allocated = __atomic_load_n(&texture_cache->texture_slots_allocated,
                                        __ATOMIC_ACQUIRE);
  u32 palette_allocated = __atomic_load_n(&texture_cache->texture_palette_slots_allocated,
                                          __ATOMIC_ACQUIRE);
  // Fetches and clears the mask in one step, so a bit set by another thread is either seen now or
  // kept for the next call.
  u32 slots_dirty = __atomic_exchange_n(&texture_cache->texture_slots_dirty, 0, __ATOMIC_ACQ_REL);
  u32 palette_dirty =
      __atomic_exchange_n(&texture_cache->texture_palette_slots_dirty, 0, __ATOMIC_ACQ_REL);
  // A slot that was mapped or unmapped since the last call counts as changed even without a write:
  // 0011 before and 0110 now marks 0101.
  slots_dirty |= slots_allocated ^ texture_cache->texture_slots_allocated_last;
  palette_dirty |= palette_allocated ^ texture_cache->texture_palette_slots_allocated_last;
  texture_cache->texture_slots_allocated_last = slots_allocated;
  texture_cache->texture_palette_slots_allocated_last = palette_allocated;
  if ((slots_dirty | palette_dirty) == 0) return 0;

  u32 freed = 0;
  texture_cache_element_struct *element = texture_cache->base_allocated;
  while (element) {
    texture_cache_element_struct *next = element->next_allocated;
    if ((element->texture_slot_pages_allocated & slots_dirty) ||
        (element->texture_palette_pages_allocated & palette_dirty)) {
      // The first hit only marks the element and leaves the decoding to its next lookup. A further
      // hit while the mark still stands frees it, so textures no longer drawn do not linger.
      if (element->dirty) {
        texture_cache_free_element(texture_cache, element);
        freed++;
      } else {
        element->dirty = 1;
      }
    }
    element = next;
  }
  return freed;
}

// Frees the elements of the current frame too, so no pointer from a lookup may be used afterwards.
// Each free moves base_allocated on, which ends the loop.
void flush_texture_cache(texture_cache_struct *texture_cache) {
  while (texture_cache->base_allocated)
    texture_cache_free_element(texture_cache, texture_cache->base_allocated);
  // With no decoded texture left, pending changes have nothing to invalidate.
  texture_cache->texture_slots_dirty = 0;
  texture_cache->texture_palette_slots_dirty = 0;
}

// Clears the slot masks together with their last-seen copies; clearing just one side would show up
// as a mapping change in the next update.
void reset_texture_cache(texture_cache_struct *texture_cache) {
  flush_texture_cache(texture_cache);
  texture_cache->texture_slots_allocated = 0;
  texture_cache->texture_slots_allocated_last = 0;
  texture_cache->texture_palette_slots_allocated = 0;
  texture_cache->texture_palette_slots_allocated_last = 0;
}

// Drops the lists without freeing anything, so it suits a cache that holds no elements; one in use
// is emptied by a flush. The memory bound, the frame counter and the allocated-slot masks keep
// their values.
void initialize_texture_cache(texture_cache_struct *texture_cache, video_struct *video) {
  memset(texture_cache->bins, 0, sizeof(texture_cache->bins));
  texture_cache->base_allocated = nullptr;
  texture_cache->texture_slots_dirty = 0;
  texture_cache->texture_palette_slots_dirty = 0;
  texture_cache->texture_bytes_allocated = 0;
  texture_cache->elements_allocated = 0;
  texture_cache->video = video;
}
