// Decoding of the seven DS texture formats into the cache's two forms: index
// bytes with a palette of 3D colour words, or 3D colour words. Conversions
// run on one thread at a time, so the scratch tables below are shared.
#include "texture_cache.h"

#include "video.h"

// Turns the VRAM bytes of one texture into the form the renderer draws from, filling buffers that
// `element` must already own. `texture_cache_create` splits the parameter word into size, format
// and address, records the VRAM pages the result depends on, and then takes one of two routes.
// Compressed textures are decoded block by block to colour words and packed down to index bytes
// when their colours are few enough. The other formats first locate their palette and then run one
// converter, once for each texture slot the data touches. Between compressed decodes
// `unique_color_map` must be all zero, since a zero there means a colour not seen yet.
const u8 texture_cache_texels_per_hword_shift[9] = {0, 1, 3, 2, 1, 3, 1, 0, 0};
// Bytes per decoded texel: 1 for an index, 4 for a colour word. Entry 5 is the compressed form
// before it is packed to indexes, entry 8 the form after.
const u8 texture_cache_bytes_per_dest_texel[9] = {0, 1, 1, 1, 1, 4, 1, 4, 1};
// Counted in 16-bit entries, not bytes. Formats 5 and 7 have 0 because neither reads its colours
// through `texture_cache_find_palette`.
const u16 texture_cache_palette_sizes[9] = {0, 32, 4, 16, 256, 0, 8, 0, 0};

#define PALETTE_SLOT_ENTRIES 8192u
#define TEXTURE_SLOT_SIZE 0x20000u

// Holds the largest palette, 256 entries. Its content lasts only until the next palette is
// gathered, so a decode must finish with it first.
static u16 copy_palette[256];
// Maps an 18-bit `color_key` to the palette index given to that colour, 0 meaning none yet.
static u8 unique_color_map[1 << 18];
// The four entries beyond 256 are needed: a block may start with `unique_colors` at 256 and still
// add four colours, writing entries 256 to 259 before the count is tested again.
static u32 quantized_palette[260];

u32 texture_cache_convert_palette(texture_cache_element_struct *element, const u16 *palette,
                                  u32 color0_transparent, u32 entries) {
  element->paletted = 1;
  // Entry 0 is written here as opaque and then replaced below, so the two steps must stay in this
  // order.
  texture_cache_convert_palette_entries(element->palette, palette, entries, 31);
  element->palette[0] = texture_cache_build_pixel_custom_alpha(palette[0],
                                                               color0_transparent ? 0 : 31);
  return entries;
}

// The data slot is unmapped: every texel is index 0, so only entry 0 counts.
u32 texture_cache_convert_palette_null(texture_cache_element_struct *element, const u16 *palette,
                                       u32 color0_transparent, u32 entries) {
  // Only entry 0 is written; the others keep what the buffer held, which is harmless because no
  // texel of an unmapped source selects them.
  element->paletted = 1;
  element->palette[0] = texture_cache_build_pixel_custom_alpha(palette[0],
                                                               color0_transparent ? 0 : 31);
  return entries;
}

// A3I5: texel bits 5-7 are a 3-bit alpha, bits 0-4 the colour; entry
// a * 32 + i holds colour i with alpha a widened to 5 bits.
u32 texture_cache_convert_palette_alpha_3bpp(texture_cache_element_struct *element,
                                             const u16 *palette) {
  element->paletted = 1;
  // The texel byte itself serves as the index, so the texels need only a plain copy. Byte 0xE5 is
  // 229 = 7 * 32 + 5, colour 5 with alpha 7. Alpha widens as a * 4 + a / 2, giving 0, 4, 9, 13,
  // 18, 22, 27, 31, so both ends of the range are reached exactly.
  for (u32 alpha = 0; alpha < 8; alpha++)
    texture_cache_convert_palette_entries(element->palette + alpha * 32, palette, 32,
                                          alpha * 4 + alpha / 2);
  return 256;
}

// A5I3: texel bits 3-7 are the alpha, bits 0-2 the colour.
u32 texture_cache_convert_palette_alpha_5bpp(texture_cache_element_struct *element,
                                             const u16 *palette) {
  element->paletted = 1;
  // The alpha already has 5 bits and is used as it is: byte 0x8B is 139 = 17 * 8 + 3, colour 3
  // with alpha 17.
  for (u32 alpha = 0; alpha < 32; alpha++)
    texture_cache_convert_palette_entries(element->palette + alpha * 8, palette, 8, alpha);
  return 256;
}

// Decodes one contiguous run of `texture_size` source bytes. A null `texture_source` stands for an
// unmapped slot and decodes as zero texels, and `palette` must be valid for every format but
// direct colour. When a texture is split over slots this runs once per part with the same element,
// so whatever it writes to the element must not depend on the part.
void texture_cache_convert(texture_cache_element_struct *element, void *texture_dest,
                           const u8 *texture_source, const u16 *palette, u32 texture_format,
                           u32 texture_size, u32 color0_transparent) {
  u8 *dest8 = (u8 *)texture_dest;
  switch (texture_format) {
    case TEXTURE_FORMAT_PALETTED_2BPP:
    case TEXTURE_FORMAT_PALETTED_4BPP:
    case TEXTURE_FORMAT_PALETTED_8BPP: {
      u32 entries = texture_cache_palette_sizes[texture_format];
      // Source bytes to texels, by way of halfwords: 16 bytes give 64 texels at 2bpp, 32 at 4bpp
      // and 16 at 8bpp.
      u32 texels = (texture_size << texture_cache_texels_per_hword_shift[texture_format]) >> 1;
      if (texture_source == nullptr) {
        texture_cache_convert_palette_null(element, palette, color0_transparent, entries);
        memset(dest8, 0, texels);
        return;
      }
      texture_cache_convert_palette(element, palette, color0_transparent, entries);
      if (texture_format == TEXTURE_FORMAT_PALETTED_2BPP)
        texture_cache_convert_2bpp(dest8, texture_source, texture_size);
      else if (texture_format == TEXTURE_FORMAT_PALETTED_4BPP)
        texture_cache_convert_4bpp(dest8, texture_source, texture_size);
      else
        texture_cache_convert_8bpp(dest8, texture_source, texture_size);
      return;
    }
    case TEXTURE_FORMAT_ALPHA_3BPP_PALETTED_5BPP:
    case TEXTURE_FORMAT_ALPHA_5BPP_PALETTED_3BPP:
      if (texture_source == nullptr) {
        // Index 0 of both alpha formats has alpha 0 whatever bit 29 says.
        texture_cache_convert_palette_null(element, palette, 1, 256);
        memset(dest8, 0, texture_size);
        return;
      }
      if (texture_format == TEXTURE_FORMAT_ALPHA_3BPP_PALETTED_5BPP)
        texture_cache_convert_palette_alpha_3bpp(element, palette);
      else
        texture_cache_convert_palette_alpha_5bpp(element, palette);
      texture_cache_convert_8bpp(dest8, texture_source, texture_size);
      return;
    case TEXTURE_FORMAT_RGB_16BPP:
      if (texture_source == nullptr)
        memset(texture_dest, 0, (texture_size / 2) * 4);
      else
        texture_cache_convert_direct((u32 *)texture_dest, (const u16 *)texture_source,
                                     texture_size / 2);
      return;
    default:
      return;
  }
}

// Texture data running over the end of its 128 KB slot continues at the
// start of the next slot, wrapping round the four slots.
void texture_cache_convert_split(texture_cache_struct *texture_cache,
                                 texture_cache_element_struct *element, void *texture_data,
                                 u32 texture_size, const u16 *palette, u32 texture_slot,
                                 u32 texture_slot_offset, u32 texture_format,
                                 u32 color0_transparent) {
  u8 **slots = texture_cache->video->texture_slots;
  u32 shift = texture_cache_texels_per_hword_shift[texture_format];
  u32 dest_bytes = texture_cache_bytes_per_dest_texel[texture_format];
  // The caller guarantees that the data reaches at least the slot's end; otherwise `remaining`
  // would wrap below zero to a huge unsigned value. It is 0 when the data ends exactly there, and
  // the loop is then skipped.
  u32 split_size = TEXTURE_SLOT_SIZE - texture_slot_offset;
  u32 remaining = texture_size - split_size;
  // Where the second part lands in the decoded buffer, in texels. A 256x256 4bpp texture takes
  // 0x8000 bytes; at slot offset 0x1C000 the first 0x4000 bytes fill texels 0 to 32767 and the
  // rest starts at texel 32768.
  u32 texel_position = (split_size << shift) >> 1;
  u32 slot = (texture_slot + 1) & 3;
  // The later parts first, then the first part: the palette converters run
  // once more for each part and leave the same palette.
  while (remaining > 0) {
    u32 part = remaining > TEXTURE_SLOT_SIZE ? TEXTURE_SLOT_SIZE : remaining;
    // A null slot is passed on as it is, since an offset added to it would hide that it is
    // unmapped. Such a part rewrites palette entry 0 alone, with the value the mapped parts also
    // give it.
    texture_cache_convert(element, (u8 *)texture_data + texel_position * dest_bytes, slots[slot],
                          palette, texture_format, part, color0_transparent);
    texel_position += (part << shift) >> 1;
    remaining -= part;
    slot = (slot + 1) & 3;
  }
  const u8 *source = slots[texture_slot] ? slots[texture_slot] + texture_slot_offset : nullptr;
  texture_cache_convert(element, texture_data, source, palette, texture_format, split_size,
                        color0_transparent);
}

// Where the palette of formats 1-4 and 6 is read: in place in its slot, or
// gathered into `copy_palette` when it crosses a slot end or the slot is
// unmapped. Records the palette slots the element depends on.
static const u16 *texture_cache_find_palette(texture_cache_struct *texture_cache,
                                             texture_cache_element_struct *element,
                                             u32 texture_format, u32 palette_offset) {
  u16 **palette_slots = texture_cache->video->texture_palette_slots;
  u32 palette_size = texture_cache_palette_sizes[texture_format];
  // The base counts steps of 4 entries for 2bpp and of 8 entries for the other formats, and is
  // turned into an entry number here.
  u32 entry = palette_offset << (texture_format == TEXTURE_FORMAT_PALETTED_2BPP ? 2 : 3);
  u32 palette_slot = entry >> 13;
  if (palette_slot > 5) {
    printf("weird palette slot (%d)!\n", palette_slot);
    palette_slot -= 6;
  }
  // Despite its name this is the position of the first entry inside its slot.
  u32 len = entry & 0x1FFF;
  // For example, an 8bpp palette with base 1008 starts at entry 8064 of slot 0: 128 entries come
  // from there and the other 128 from the start of slot 1, and both slots are recorded.
  if (len + palette_size > PALETTE_SLOT_ENTRIES) {
    u32 next_slot = palette_slot == 5 ? 0 : palette_slot + 1;
    u32 first = PALETTE_SLOT_ENTRIES - len;
    if (palette_slots[palette_slot])
      memcpy(copy_palette, palette_slots[palette_slot] + len, first * 2);
    else
      memset(copy_palette, 0, first * 2);
    if (palette_slots[next_slot])
      memcpy(copy_palette + first, palette_slots[next_slot], (palette_size - first) * 2);
    else
      memset(copy_palette + first, 0, (palette_size - first) * 2);
    element->texture_palette_pages_allocated = (1u << palette_slot) | (1u << next_slot);
    return copy_palette;
  }
  // Recorded before the slot is tested, so the element depends on the slot even while it is
  // unmapped.
  element->texture_palette_pages_allocated = 1u << palette_slot;
  if (palette_slots[palette_slot]) return palette_slots[palette_slot] + len;
  memset(copy_palette, 0, palette_size * 2);
  return copy_palette;
}

static void texture_cache_create_compressed(texture_cache_element_struct *element,
                                            texture_cache_struct *texture_cache,
                                            u32 texture_offset, u32 texture_size,
                                            u32 palette_offset) {
  u8 **slots = texture_cache->video->texture_slots;
  u32 texture_slot = texture_offset >> 17;
  u32 texture_slot_offset = texture_offset & 0x1FFFF;
  // Each 4-byte block has a 2-byte selector, so selectors advance at half the rate of the texels.
  // Texture offset 0x41000 is slot 2 at 0x1000, which gives 0x800 + 0x10000 = 0x10800.
  u32 index_offset = (texture_slot_offset >> 1) + texture_slot * 0x8000;
  // The converter reads slot 1 without a null test, so this check has to stay ahead of it. When it
  // fails, the texture becomes transparent and keeps the four-byte form.
  if (slots[texture_slot] && slots[1]) {
    texture_cache_convert_compressed(element, slots, texture_offset, index_offset,
                                     palette_offset << 3,
                                     texture_cache->video->texture_palette_slots);
  } else {
    memset(element->data, 0, element->width * element->height * 4);
  }
  if (element->format == TEXTURE_FORMAT_COMPRESSED_PALETTED) {
    // One byte per texel now: give the rest of the buffer back.
    u32 old_size = element->width * element->height * 4;
    u32 new_size = old_size / 4;
    // The block may move, so `element->data` has to be taken again afterwards. If the call fails
    // the old, larger block is still valid and in use, and the byte counts stay as they were.
    void *shrunk = realloc(element->data, new_size);
    if (shrunk) {
      element->data = shrunk;
      element->bytes_allocated -= old_size - new_size;
      texture_cache->texture_bytes_allocated -= old_size - new_size;
    }
  }
  element->texture_palette_pages_allocated = 15;
  // Selectors live in slot 1, hence the 0x20000. Their pages are added to the texel pages the
  // caller has already recorded, so a change to either makes the texture stale.
  u32 index_address = 0x20000 + index_offset;
  u32 first = index_address >> 14;
  u32 last = (index_address + texture_size - 1) >> 14;
  for (u32 page = first; page <= last && page < 32; page++)
    element->texture_slot_pages_allocated |= 1u << page;
}

void texture_cache_create(texture_cache_element_struct *element,
                          texture_cache_struct *texture_cache, u32 texture_image_param,
                          u32 palette_offset) {
  // Clears bits 16-19, which take no part in decoding; the fields read below all come from other
  // bits.
  element->image_param = texture_image_param & ~0x000F0000u;
  element->palette_offset = palette_offset;
  element->dirty = 0;
  u32 texture_format = (texture_image_param >> 26) & 7;
  u32 height = 8u << ((texture_image_param >> 23) & 7);
  u32 width = 8u << ((texture_image_param >> 20) & 7);
  element->height = height;
  element->width = width;
  element->format = texture_format;
  element->paletted = 0;
  // Size in source bytes, at two bytes per halfword: 256x256 at 4bpp is 65536 * 2 >> 2 = 32768.
  u32 texture_size = (width * height * 2) >> texture_cache_texels_per_hword_shift[texture_format];

  // The address field counts 8-byte units, so the offset stays below 512 KB and the slot number
  // taken from it is 0 to 3.
  u32 texture_offset = (texture_image_param & 0xFFFF) << 3;
  u32 first_page = texture_offset >> 14;
  u32 last_page = (texture_offset + texture_size - 1) >> 14;
  element->texture_slot_pages_allocated = 0;
  for (u32 page = first_page; page <= last_page && page < 32; page++)
    element->texture_slot_pages_allocated |= 1u << page;

  if (texture_format == TEXTURE_FORMAT_COMPRESSED) {
    texture_cache_create_compressed(element, texture_cache, texture_offset, texture_size,
                                    palette_offset);
    return;
  }
  u32 texture_slot = texture_offset >> 17;
  u32 texture_slot_offset = texture_offset & 0x1FFFF;
  u32 color0_transparent = (texture_image_param >> 29) & 1;
  const u16 *palette = nullptr;
  if (texture_format == TEXTURE_FORMAT_RGB_16BPP)
    element->texture_palette_pages_allocated = 0;
  else
    palette = texture_cache_find_palette(texture_cache, element, texture_format, palette_offset);

  // Data that ends exactly at the slot's end also goes this way, and is converted there as a
  // single part.
  if (texture_size + texture_slot_offset > 0x1FFFF) {
    texture_cache_convert_split(texture_cache, element, element->data, texture_size, palette,
                                texture_slot, texture_slot_offset, texture_format,
                                color0_transparent);
    return;
  }
  u8 *slot = texture_cache->video->texture_slots[texture_slot];
  texture_cache_convert(element, element->data, slot ? slot + texture_slot_offset : nullptr,
                        palette, texture_format, texture_size, color0_transparent);
}

// Compressed textures ------------------------------------------------------

static u32 compressed_palette_entry(u16 *const *palette_slots, u32 entry) {
  // Entries past palette slot 5 fold back by six slots like the general
  // formats; an unmapped slot reads as black.
  u32 slot = (entry >> 13) % 6;
  const u16 *memory = palette_slots[slot];
  return memory ? memory[entry & 0x1FFF] : 0;
}

static u32 compressed_load_block(u8 *const *texture_slots, u32 address) {
  // Wraps the address inside the four slots, 512 KB, and keeps it on a word boundary so that a
  // block cannot straddle two slots.
  address &= 0x7FFFC;
  const u8 *slot = texture_slots[address >> 17];
  // Zero makes all 16 texels select entry 0 of the block's palette, so they take that colour and
  // are not transparent.
  if (slot == nullptr) return 0;
  u32 word;
  memcpy(&word, slot + (address & 0x1FFFF), 4);
  return word;
}

static void compressed_block_palette(u32 *block_palette, u16 *const *palette_slots,
                                     u32 palette_offset, u32 palette_select) {
  // The low 14 bits of the selector count pairs of entries from the texture's palette base; the
  // top two bits choose how entries 2 and 3 are made.
  u32 base = palette_offset + (palette_select & 0x3FFF) * 2;
  u32 c[4];
  for (u32 k = 0; k < 4; k++) c[k] = compressed_palette_entry(palette_slots, base + k);
  const u32 opaque = 31u << 24;
  u32 e0 = texture_cache_expand_pixel(c[0]);
  u32 e1 = texture_cache_expand_pixel(c[1]);
  block_palette[0] = texture_cache_double_pixel(e0) | opaque;
  block_palette[1] = texture_cache_double_pixel(e1) | opaque;
  switch (palette_select >> 14) {
    case 0:
      block_palette[2] = texture_cache_build_pixel(c[2]) | opaque;
      // A whole zero word marks the transparent entry. Opaque black differs from it by its alpha
      // bits, and the colour counting and the index packing both rely on that.
      block_palette[3] = 0;
      break;
    case 1:
      // Mixes all three components at once. Sums stay within a byte, 62 at most, and the mask
      // removes the bit shifted in from the byte above. The mix is done on 5-bit values and
      // widened afterwards.
      block_palette[2] = texture_cache_double_pixel(((e0 + e1) >> 1) & 0x1F1F1F) | opaque;
      block_palette[3] = 0;
      break;
    case 2:
      block_palette[2] = texture_cache_build_pixel(c[2]) | opaque;
      block_palette[3] = texture_cache_build_pixel(c[3]) | opaque;
      break;
    default:
      // Weights of 5/8 and 3/8; 31 * 8 = 248 still fits a byte. Components 31 and 0 give 155 >> 3
      // = 19 here and 93 >> 3 = 11 for entry 3, widened to 39 and 23.
      block_palette[2] =
          texture_cache_double_pixel(((e0 * 5 + e1 * 3) >> 3) & 0x1F1F1F) | opaque;
      block_palette[3] =
          texture_cache_double_pixel(((e0 * 3 + e1 * 5) >> 3) & 0x1F1F1F) | opaque;
      break;
  }
}

// Squeezes the three 6-bit components into 18 bits and drops the alpha. Opaque and transparent
// black therefore share key 0, so callers must sort out the zero word before using a key.
static u32 color_key(u32 color) {
  return (color & 0x3F) | ((color >> 2) & 0xFC0) | ((color >> 4) & 0x3F000);
}

void texture_cache_convert_compressed(texture_cache_element_struct *element,
                                      u8 *const *texture_slots, u32 texture_offset,
                                      u32 index_offset, u32 palette_offset,
                                      u16 *const *palette_slots) {
  u32 width = element->width;
  u32 height = element->height;
  u32 *dest = (u32 *)element->data;
  const u8 *index_slot = texture_slots[1];
  // Starts at 1 because index 0 is kept for transparent texels, so a value of 256 means 255 opaque
  // colours.
  u32 unique_colors = 1;
  u32 block_palette[4];
  u32 block = 0;
  for (u32 block_y = 0; block_y < height; block_y += 4) {
    for (u32 block_x = 0; block_x < width; block_x += 4, block++) {
      u32 texels = compressed_load_block(texture_slots, texture_offset + block * 4);
      u32 index_address = (index_offset + block * 2) & 0x1FFFE;
      u32 palette_select = index_slot[index_address] | (index_slot[index_address + 1] << 8);
      compressed_block_palette(block_palette, palette_slots, palette_offset, palette_select);
      // Once the limit is passed the counting stops for good and the texture stays in colour
      // words. Colours are counted from the block palettes, whether or not a texel uses them.
      if (unique_colors <= 256) {
        u32 count = block_palette[3] ? 4 : 3;
        for (u32 k = 0; k < count; k++) {
          u32 key = color_key(block_palette[k]);
          if (unique_color_map[key] == 0) {
            // Index 256 is stored as 0 and so looks unseen again. That can only count a colour
            // twice after the limit is already passed, when the indexes are no longer used.
            unique_color_map[key] = (u8)unique_colors;
            quantized_palette[unique_colors] = block_palette[k];
            unique_colors++;
          }
        }
      }
      for (u32 y = 0; y < 4; y++) {
        u32 *row = dest + (block_y + y) * width + block_x;
        // Two bits per texel, lowest bits first, row by row: the low byte of the word is the
        // block's top row.
        for (u32 x = 0; x < 4; x++) row[x] = block_palette[(texels >> (2 * (4 * y + x))) & 3];
      }
    }
  }
  if (unique_colors <= 256) {
    quantized_palette[0] = 0;
    u8 *indexes = (u8 *)element->data;
    // Packs in place, which works only in ascending order: index i goes to byte i while colour i
    // is read from byte 4 * i, so no unread colour is overwritten.
    for (u32 i = 0; i < width * height; i++) {
      u32 color = dest[i];
      indexes[i] = color == 0 ? 0 : unique_color_map[color_key(color)];
    }
    // Copies at most 256 entries, including the transparent entry 0.
    memcpy(element->palette, quantized_palette, unique_colors * 4);
    element->format = TEXTURE_FORMAT_COMPRESSED_PALETTED;
    element->paletted = 1;
  }
  // Only the entries this decode set are cleared, leaving the map all zero.
  for (u32 i = 1; i < unique_colors; i++) unique_color_map[color_key(quantized_palette[i])] = 0;
}
