// Sprite lists: OAM turned into one record per sprite and, per screen line,
// the sprites of each priority and of the OBJ window that touch it; and the
// full-screen bitmap made of twelve 64x64 bitmap sprites, read straight from
// its VRAM bank.
#include "video.h"

#include "video_2d_obj.h"

#include <cstddef>

const u8 obj_size_table[16][2] = {
    {8, 8},   {16, 16}, {32, 32}, {64, 64}, {16, 8}, {32, 8}, {32, 16}, {64, 32},
    {8, 16},  {8, 32},  {16, 32}, {32, 64}, {0, 0},  {0, 0},  {0, 0},   {0, 0}};

#define OBJ_BASE_ENGINE_A 0x400000u
#define OBJ_BASE_ENGINE_B 0x600000u

static u32 obj_base(video_2d_struct *video_2d) {
  return video_2d->engine_number ? OBJ_BASE_ENGINE_B : OBJ_BASE_ENGINE_A;
}

// Tile and bitmap offsets wrap inside the engine's OBJ VRAM (256 KB for A,
// 128 KB for B), so that no OAM entry reads outside the engine's area.
static u32 obj_vram_mask(video_2d_struct *video_2d) {
  return video_2d->engine_number ? 0x1FFFFu : 0x3FFFFu;
}

// Settings from DISPCNT for one rebuild.
struct obj_settings_struct {
  u32 tile_shift;
  u32 mapping_1d;
  u32 bitmap_1d;
  u32 bitmap_1d_shift;
  u32 bitmap_2d_wide;
  u32 extended_palette;
  // The engine's OBJ VRAM, its wrap mask, and the palettes.
  u8 *vram_base;
  u32 vram_mask;
  u16 *obj_palette;
  u16 *extended_obj_palette;
};

static obj_settings_struct obj_settings(u32 display_control) {
  obj_settings_struct settings;
  settings.mapping_1d = (display_control >> 4) & 1;
  settings.tile_shift = settings.mapping_1d ? 5 + ((display_control >> 20) & 3) : 5;
  settings.bitmap_1d = (display_control >> 6) & 1;
  settings.bitmap_1d_shift = (display_control & (1u << 22)) ? 8 : 7;
  settings.bitmap_2d_wide = (display_control >> 5) & 1;
  settings.extended_palette = display_control >> 31;
  return settings;
}

static u32 obj_bitmap_offset(const obj_settings_struct &settings, u32 tile, u32 width,
                             u32 *pitch) {
  if (settings.bitmap_1d) {
    *pitch = width * 2;
    return tile << settings.bitmap_1d_shift;
  }
  if (settings.bitmap_2d_wide) {
    *pitch = 512;
    return ((tile & 0x1F) | (tile >> 5) << 8) * 16;
  }
  *pitch = 256;
  return ((tile & 0xF) | (tile >> 4) << 7) * 16;
}

// The direct bitmap layer: twelve alpha-15 64x64 bitmap sprites tiling the
// screen as one 256x192 bitmap in a bank mapped at the OBJ base. Returns
// the OAM indexes it uses as a bit set over 128 (empty when there is none).
static void obj_find_direct_layer(video_2d_struct *video_2d, u32 *used) {
  video_2d_obj_set_struct *obj_set = &video_2d->obj_set;
  u16 *oam = video_2d->oam;
  memset(used, 0, 16);
  if (((video_2d->display_control >> 5) & 3) != 1) return;

  auto qualifies = [&](u32 index) {
    u16 *entry = oam + index * 4;
    u32 y = entry[0] & 0xFF;
    return (entry[0] >> 8) == 0x0C && (entry[1] & 0xFE00) == 0xC000 && entry[2] >= 0xF000 &&
           (entry[1] & 0x13F) == 0 && (y & 63) == 0 && y < 192;
  };
  auto base_of = [&](u32 index) {
    u16 *entry = oam + index * 4;
    u32 column = (entry[1] & 0x1FF) / 64, row = (entry[0] & 0xFF) / 64;
    return ((entry[2] & 0x3FF) - (256 * row + 8 * column)) & 0xFFFF;
  };
  u32 reference_base = 0, reference_priority = 0;
  if (qualifies(0)) {
    reference_base = base_of(0);
    reference_priority = (oam[2] >> 10) & 3;
  }
  u32 coverage = 0;
  u32 cells[12];
  for (u32 index = 0; index < 128; index++) {
    if (!qualifies(index)) continue;
    u16 *entry = oam + index * 4;
    if (base_of(index) != reference_base || ((entry[2] >> 10) & 3) != reference_priority) continue;
    u32 cell = (entry[1] & 0x1FF) / 64 + 4 * ((entry[0] & 0xFF) / 64);
    if (coverage & (1u << cell)) continue;
    coverage |= 1u << cell;
    cells[cell] = index;
  }
  if (coverage != 0xFFF) return;

  video_struct *video = video_2d->video;
  u32 base_page = obj_base(video_2d) / VRAM_PAGE_SIZE;
  s32 bank = -1;
  for (u32 candidate = 0; candidate < 4; candidate++) {
    vram_bank_map_struct *map = &video->vram_bank_maps[candidate];
    if (map->address_space_type == VRAM_ADDRESS_SPACE_ARM9 && map->region_offset == base_page)
      bank = candidate;
  }
  if (bank < 0) return;

  u32 offset = ((reference_base & 0x1F) | (reference_base >> 5) << 8) * 16;
  offset &= obj_vram_mask(video_2d);
  obj_set->obj_layer_ptr = reinterpret_cast<u16 *>(video_2d->vram_map + obj_base(video_2d) + offset);
  obj_set->obj_layer_priority = reference_priority;
  capture_settings_struct *capture = &video->capture_settings;
  u32 first_chunk = offset >> 14;
  u32 chunks = 0x3Fu << first_chunk;
  if (offset <= 32768 && capture->hires_bank_ptrs[bank] != nullptr &&
      (capture->hires_valid[bank] & chunks) == chunks) {
    obj_set->obj_layer_hires_ptr = reinterpret_cast<u16 *>(
        reinterpret_cast<u8 *>(capture->hires_bank_ptrs[bank]) + 3 * offset);
  }
  for (u32 cell = 0; cell < 12; cell++) used[cells[cell] >> 5] |= 1u << (cells[cell] & 31);
}

// Affine set-up; returns 0 when the sprite ends up off-screen.
static u32 obj_setup_affine(video_2d_struct *video_2d, video_2d_obj_struct *obj, u16 *entry,
                            s32 *x, s32 *y, u32 w, u32 h, u32 *box_width, u32 *box_height,
                            u32 *plain) {
  u32 group = (entry[1] >> 9) & 0x1F;
  u16 *parameters = video_2d->oam + group * 16;
  s16 pa = parameters[3], pb = parameters[7], pc = parameters[11], pd = parameters[15];
  u32 double_size = (entry[0] >> 9) & 1;
  if (pa == 256 && pb == 0 && pc == 0 && pd == 256) {
    // The identity draws the texture unscaled, centred in the box.
    *plain = 1;
    if (double_size) {
      *x += w / 2;
      *y += h / 2;
      *box_width = w;
      *box_height = h;
      if (*y >= 192 && *y + (s32)h <= 255) return 0;
      if (*x > 255 || *x + (s32)w <= 0) return 0;
    }
    return 1;
  }
  s32 mx = *box_width / 2, my = *box_height / 2;
  obj->dx = pa;
  obj->dy = pc;
  obj->dmx = pb;
  obj->dmy = pd;
  obj->max_x = w * 256 - 1;
  obj->max_y = h * 256 - 1;
  obj->source_x = (s32)(w / 2) * 256 - pa * mx;
  obj->source_y = (s32)(h / 2) * 256 - pc * mx;
  obj->y = *y + my;
  *plain = 0;
  return 1;
}

// Colour sprites (modes 0-2): palette, data start and row pitch; returns
// the mode bits they add.
static u32 obj_setup_tiles(const obj_settings_struct &settings, video_2d_obj_struct *obj, u32 attr0,
                           u32 attr2, u32 w, u32 hflip) {
  u32 colors_256 = (attr0 >> 13) & 1;
  u32 tile = attr2 & 0x3FF;
  u32 palette_number = attr2 >> 12;
  u32 mode_bits = 0;
  if (colors_256) {
    obj->palette = settings.obj_palette;
    if (settings.extended_obj_palette != nullptr)
      obj->palette = settings.extended_obj_palette + palette_number * 256;
    mode_bits = OBJ_MODE_8BPP;
    if (!settings.mapping_1d) tile &= ~1u;
  } else {
    obj->palette = settings.obj_palette + palette_number * 16;
  }
  u32 tile_bytes = colors_256 ? 64 : 32;
  u32 offset = tile << settings.tile_shift;
  obj->row_pitch = settings.mapping_1d ? (w / 8) * tile_bytes : 1024;
  if (hflip) offset += (w / 8 - 1) * tile_bytes;
  obj->base_ptr = settings.vram_base + (offset & settings.vram_mask);
  return mode_bits;
}

// Appends the sprite to its list on every screen line it touches.
// Lines first to end - 1 (within 0-191) of one list.
// Inlined: as a call its set-up and arguments cost some 10 instructions a
// sprite.
__attribute__((always_inline)) static inline void obj_list_line_range(
    video_2d_obj_set_struct *obj_set, u32 index, u32 list, u32 first, u32 end, u32 line_flag) {
  u8 *count = obj_set->scanline_priority_counts[list] + first;
  u8 *row = obj_set->scanline_priority_list[list][first];
  u32 lines = end - first;
  // Four lines a step: their counts read and stepped as one word (a count
  // never exceeds 128, so no byte carries into the next).
  u8 *count_end = count + (lines & ~3u);
  for (; count != count_end; count += 4, row += 4 * 128) {
    u32 four;
    memcpy(&four, count, 4);
    row[four & 0xFF] = index;
    row[128 + ((four >> 8) & 0xFF)] = index;
    row[256 + ((four >> 16) & 0xFF)] = index;
    row[384 + (four >> 24)] = index;
    four += 0x01010101u;
    memcpy(count, &four, 4);
  }
  for (u32 left = lines & 3; left != 0; left--, count++, row += 128) row[(*count)++] = index;
  if (line_flag == 0) return;
  // The flags four lines a step too.
  u8 *flags = obj_set->scanline_flags + first;
  u8 *flags_end = flags + (lines & ~3u);
  for (; flags != flags_end; flags += 4) {
    u32 four;
    memcpy(&four, flags, 4);
    four |= line_flag * 0x01010101u;
    memcpy(flags, &four, 4);
  }
  for (u32 left = lines & 3; left != 0; left--, flags++) *flags |= line_flag;
}

// The box's lines wrap at 256; those from 192 on are not on the screen.
// Inlined into both decodings like the range.
__attribute__((always_inline)) static inline void obj_list_lines(video_2d_obj_set_struct *obj_set, u32 index, u32 list, s32 top,
                           u32 height, u32 line_flag) {
  u32 start = (u32)top & 0xFF;
  u32 end = start + height;
  if (start < 192) obj_list_line_range(obj_set, index, list, start, end < 192 ? end : 192, line_flag);
  if (end > 256) obj_list_line_range(obj_set, index, list, 0, end - 256 < 192 ? end - 256 : 192, line_flag);
}

// The walk's kind of a plain 16-wide 4 bpp row (row_kind 3 to 6: plain or
// flipped, opaque or semi-transparent), wholly on the screen (inside) or
// at x 241-255 (its pixels past 255 cut: 7 to 10). The plain opaque row
// (3) flipped vertically is 11, so that 3 needs no test of the flip.
__attribute__((always_inline)) static inline u32 obj_row_16_kind(u32 row_kind, bool vflip,
                                                                 bool inside) {
  if (!inside) return row_kind + 4;
  return row_kind == 3 && vflip ? 11 : row_kind;
}

// One OAM entry to a record and its lines. The entry's halfwords are read
// once into locals and the record's fields built there: stores to the
// record could alias OAM, so reading through the pointer reloads them.
static void obj_add(video_2d_struct *video_2d, const obj_settings_struct &settings, u32 index,
                    u16 *last_origin) {
  u16 *entry = video_2d->oam + index * 4;
  u32 attr0 = entry[0], attr1 = entry[1], attr2 = entry[2];
  // Many identical sprites parked at (0, 0) draw as one (OAM left cleared
  // is 128 of them every frame). Only an entry that got past every test
  // below is kept as the last one parked, and the rebuild's loop passes
  // an equal entry over before any other test.
  u32 shape = attr0 >> 14;
  u32 affine = (attr0 >> 8) & 1;
  if (shape == 3 || ((attr0 >> 8) & 3) == 2) return;
  u32 w = obj_size_table[shape * 4 + (attr1 >> 14)][0];
  u32 h = obj_size_table[shape * 4 + (attr1 >> 14)][1];
  u32 double_size = affine && ((attr0 >> 9) & 1);
  u32 box_height = double_size ? 2 * h : h;
  u32 box_width = double_size ? 2 * w : w;
  s32 y = attr0 & 0xFF;
  if (y >= 192 && y + (s32)box_height <= 255) return;
  u32 raw_x = attr1 & 0x1FF;
  if (raw_x == 0 && y == 0) {
    last_origin[0] = attr0;
    last_origin[1] = attr1;
    last_origin[2] = attr2;
    last_origin[3] = 1;
  }
  if (raw_x >= 256 && raw_x + box_width < 512) return;
  s32 x = ((s32)(raw_x << 23)) >> 23;

  video_2d_obj_struct *obj = &video_2d->obj_set.obj[index];
  u32 mode = (attr0 >> 10) & 3;
  u32 list = (attr2 >> 10) & 3;
  u32 line_flag = 0;
  u32 mode_bits = 0;
  u32 alpha = 0;
  u32 vflip = 0;
  s32 obj_y = y;
  u32 hflip = 0;
  if (affine) {
    u32 plain = 1;
    if (!obj_setup_affine(video_2d, obj, entry, &x, &y, w, h, &box_width, &box_height, &plain))
      return;
    if (plain)
      obj_y = y;
    else {
      mode_bits = OBJ_MODE_AFFINE;
      obj_y = obj->y;
    }
  } else {
    hflip = (attr1 >> 12) & 1;
    if (hflip) mode_bits = OBJ_MODE_HFLIP;
    if ((attr1 >> 13) & 1) {
      obj_y = y + box_height - 1;
      vflip = 1;
    }
  }

  if (mode == 3) {
    alpha = attr2 >> 12;
    if (alpha == 0) return;
    alpha = 2 * alpha + 1;
    u32 pitch;
    u32 offset = obj_bitmap_offset(settings, attr2 & 0x3FF, w, &pitch);
    obj->row_pitch = pitch;
    if (hflip) offset += w * 2 - 2;
    obj->base_ptr = settings.vram_base + (offset & settings.vram_mask);
    obj->palette = nullptr;
    mode_bits |= OBJ_MODE_16BPP;
    line_flag = OBJ_SCANLINE_FLAG_CONTAINS_TRANSLUCENT_ALPHA;
  } else {
    if (mode == 1) {
      alpha = 0x80;
      line_flag = OBJ_SCANLINE_FLAG_CONTAINS_TRANSLUCENT;
    } else if (mode == 2) {
      list = 4;
    }
    mode_bits |= obj_setup_tiles(settings, obj, attr0, attr2, w, hflip);
  }
  // Sprites with mosaic never take a direct row form.
  if ((attr0 >> 12) & 1) mode_bits |= OBJ_MODE_MOSAIC;
  u32 direct_row = 0;
  u32 row_kind = 3 + hflip + (alpha != 0 ? 2 : 0);
  u32 plain_16 = (mode_bits & ~OBJ_MODE_HFLIP) == OBJ_MODE_4BPP && box_width == 16 &&
                 (alpha == 0 || alpha == 0x80);
  if (box_width <= 32 && x >= 0 && x + (s32)box_width <= 256) {
    if ((mode_bits & ~OBJ_MODE_HFLIP) == OBJ_MODE_4BPP)
      direct_row = plain_16 ? obj_row_16_kind(row_kind, vflip, true) : 1;
    if (mode_bits == (OBJ_MODE_4BPP | OBJ_MODE_AFFINE)) direct_row = 2;
  } else if (plain_16 && x > 240) {
    direct_row = obj_row_16_kind(row_kind, vflip, false);
  }
  if (y >= 192) {
    y -= 256;
    obj_y -= 256;
  }
  obj->mode = mode_bits;
  obj->alpha = alpha;
  obj->vflip = vflip;
  obj->y = obj_y;
  obj->width = box_width;
  obj->x = x;
  obj->direct_row = direct_row;
  obj->height = box_height;
  obj_list_lines(&video_2d->obj_set, index, list, y, box_height, line_flag);
}

static_assert(offsetof(video_2d_obj_struct, x) == offsetof(video_2d_obj_struct, row_pitch) + 2);
static_assert(offsetof(video_2d_obj_struct, alpha) == offsetof(video_2d_obj_struct, mode) + 1);
static_assert(offsetof(video_2d_obj_struct, vflip) == offsetof(video_2d_obj_struct, mode) + 2);
static_assert(offsetof(video_2d_obj_struct, width) == offsetof(video_2d_obj_struct, mode) + 3);
static_assert(offsetof(video_2d_obj_struct, height) == offsetof(video_2d_obj_struct, direct_row) + 1);

// Most sprites are plain tile sprites of 16 colours: not affine nor
// disabled, normal or semi-transparent, no mosaic, not parked at (0, 0).
// Their record and lines take this path, which leaves every field as
// obj_add does with fewer tests and its values kept in registers (obj_add
// spills most of them). Returns 0 for any other entry, which obj_add takes.
__attribute__((always_inline)) static inline u32 obj_add_plain(
    video_2d_obj_set_struct *obj_set, const obj_settings_struct &settings, u32 index, u32 attr0,
    u32 attr1, u32 attr2) {
  // Bits 8-9 (affine, disabled), 11 (OBJ window or bitmap), 12 (mosaic),
  // 13 (256 colours) clear; shape 3 is never drawn (adding 0x4000 carries
  // out of the halfword for shape 3 alone, leaving bits 8-13 as they are).
  if (((attr0 + 0x4000) & 0x13B00) != 0) return 0;
  u32 y = attr0 & 0xFF;
  u32 raw_x = attr1 & 0x1FF;
  if ((y | raw_x) == 0) return 0;
  const u8 *size = obj_size_table[(attr0 >> 14) * 4 + (attr1 >> 14)];
  u32 w = size[0], h = size[1];
  if (y >= 192 && y + h <= 255) return 1;
  if (raw_x >= 256 && raw_x + w < 512) return 1;
  s32 x = ((s32)(raw_x << 23)) >> 23;
  u32 hflip = (attr1 >> 12) & 1;
  u32 translucent = (attr0 >> 10) & 1;

  video_2d_obj_struct *obj = &obj_set->obj[index];
  obj->palette = settings.obj_palette + (attr2 >> 12) * 16;
  u32 offset = (attr2 & 0x3FF) << settings.tile_shift;
  // A row of 16-colour tiles is w / 8 tiles of 32 bytes.
  if (hflip) offset += w * 4 - 32;
  obj->base_ptr = settings.vram_base + (offset & settings.vram_mask);
  // The record's fields in words: row_pitch and x; mode, alpha, vflip and
  // width; direct_row and height (one compare for 0 <= x <= 256 - w).
  u32 pitch_x = (settings.mapping_1d ? w * 4 : 1024) | (u32)x << 16;
  memcpy(&obj->row_pitch, &pitch_x, 4);
  u32 direct_row = 0;
  u32 row_kind = 3 + hflip + 2 * translucent;
  u32 vflip_bit = (attr1 << 3) & 0x10000;
  if ((u32)x <= 256 - w)
    direct_row = w == 16 ? obj_row_16_kind(row_kind, vflip_bit, true) : w <= 32;
  else if (w == 16 && x > 240)
    direct_row = obj_row_16_kind(row_kind, vflip_bit, false);
  u16 direct_height = direct_row | h << 8;
  memcpy(&obj->direct_row, &direct_height, 2);
  u32 mode_word = hflip * OBJ_MODE_HFLIP | translucent << 15 | vflip_bit | w << 24;
  memcpy(&obj->mode, &mode_word, 4);
  s32 obj_y = vflip_bit ? y + h - 1 : y;
  if (y >= 192) obj_y -= 256;
  obj->y = obj_y;
  u32 list = (attr2 >> 10) & 3;
  if (y + h > 192) {
    obj_list_lines(obj_set, index, list, y, h,
                   translucent ? OBJ_SCANLINE_FLAG_CONTAINS_TRANSLUCENT : 0);
    return 1;
  }
  // The whole box on the screen: h (8 to 64) lines from y, eight a step.
  u8 *count = obj_set->scanline_priority_counts[list] + y;
  u8 *count_end = count + h;
  u8 *row = obj_set->scanline_priority_list[list][y];
  do {
    u32 four;
    memcpy(&four, count, 4);
    row[four & 0xFF] = index;
    row[128 + ((four >> 8) & 0xFF)] = index;
    row[256 + ((four >> 16) & 0xFF)] = index;
    row[384 + (four >> 24)] = index;
    four += 0x01010101u;
    memcpy(count, &four, 4);
    memcpy(&four, count + 4, 4);
    row[512 + (four & 0xFF)] = index;
    row[640 + ((four >> 8) & 0xFF)] = index;
    row[768 + ((four >> 16) & 0xFF)] = index;
    row[896 + (four >> 24)] = index;
    four += 0x01010101u;
    memcpy(count + 4, &four, 4);
    count += 8;
    row += 8 * 128;
  } while (count != count_end);
  if (translucent) {
    u8 *flags = obj_set->scanline_flags + y;
    u8 *flags_end = flags + h;
    do {
      u32 eight[2];
      memcpy(eight, flags, 8);
      eight[0] |= OBJ_SCANLINE_FLAG_CONTAINS_TRANSLUCENT * 0x01010101u;
      eight[1] |= OBJ_SCANLINE_FLAG_CONTAINS_TRANSLUCENT * 0x01010101u;
      memcpy(flags, eight, 8);
      flags += 8;
    } while (flags != flags_end);
  }
  return 1;
}

// An entry the run of plain entries takes: obj_add_plain's (which skips
// one whose box ends left of pixel 0).
static bool obj_plain_on_screen(u32 attr0, u32 attr1) {
  if (((attr0 + 0x4000) & 0x13B00) != 0) return false;
  return ((attr0 & 0xFF) | (attr1 & 0x1FF)) != 0;
}

// From entry `index` on, the entries obj_plain_on_screen takes through
// obj_add_plain; returns the index of the first other entry (128 when
// there is none). The twin of the assembly form, which also takes affine
// 16-colour entries (here obj_add's, with the same records and lines).
static u32 obj_add_plain_entries_generic(video_2d_obj_set_struct *obj_set,
                                         const obj_settings_struct &settings, const u16 *oam,
                                         u32 index) {
  for (; index < 128; index++) {
    const u16 *entry = oam + index * 4;
    if (!obj_plain_on_screen(entry[0], entry[1])) break;
    obj_add_plain(obj_set, settings, index, entry[0], entry[1], entry[2]);
  }
  return index;
}

// Whether the assembly run may take the entry: it stops at once at shape
// 3, an entry at (0, 0), a hidden one and the kinds it leaves to obj_add.
// Asked before each call, so that a table of parked or hidden entries (a
// program showing no sprites) does not pay a call an entry.
static inline bool obj_run_may_start(u32 attr0, u32 attr1) {
  if (attr0 >= 0xC000 || ((attr0 & 0xFF) | (attr1 & 0x1FF)) == 0) return false;
  return (attr0 & 0x3800) == 0 && (attr0 & 0x300) != 0x200;
}

#if defined(__ARM_NEON)
// The assembly form (video_2d_obj_lists.S) reads the sets and the settings
// at these offsets.
extern "C" u32 video_2d_obj_add_plain_entries(video_2d_obj_set_struct *obj_set,
                                              const obj_settings_struct *settings,
                                              const u16 *oam, u32 index);
static_assert(offsetof(video_2d_obj_set_struct, scanline_priority_list) == 5632);
static_assert(offsetof(video_2d_obj_set_struct, scanline_priority_counts) == 128512);
static_assert(offsetof(video_2d_obj_set_struct, scanline_flags) == 128512 + 960);
static_assert(offsetof(obj_settings_struct, tile_shift) == 0);
static_assert(offsetof(obj_settings_struct, mapping_1d) == 4);
static_assert(offsetof(obj_settings_struct, vram_base) == 24);
static_assert(offsetof(obj_settings_struct, vram_mask) == 28);
static_assert(offsetof(obj_settings_struct, obj_palette) == 32);
#endif

// The lists from OAM; `plain_path` 0 sends every entry through obj_add (the
// tests' reference for obj_add_plain), 1 takes runs of plain entries
// through the C form, 2 through the assembly one.
template <u32 plain_path>
static void obj_rebuild(video_2d_struct *video_2d) {
  video_2d_obj_set_struct *obj_set = &video_2d->obj_set;
  memset(obj_set->scanline_priority_counts, 0, sizeof(obj_set->scanline_priority_counts));
  memset(obj_set->scanline_flags, 0, sizeof(obj_set->scanline_flags));
  obj_set->obj_layer_ptr = nullptr;
  obj_set->obj_layer_hires_ptr = nullptr;
  obj_set->obj_layer_priority = 0;
  video_2d->oam_dirty = 0;

  obj_settings_struct settings = obj_settings(video_2d->display_control);
  settings.vram_base = video_2d->vram_map + obj_base(video_2d);
  settings.vram_mask = obj_vram_mask(video_2d);
  settings.obj_palette = video_2d->palette + 256;
  settings.extended_obj_palette =
      settings.extended_palette ? video_2d->extended_obj_palette : nullptr;
  u32 used[4];
  obj_find_direct_layer(video_2d, used);
  u16 last_origin[4] = {0, 0, 0, 0};
  const u16 *oam = video_2d->oam;
  for (u32 index = 0; index < 128; index++) {
#if defined(__ARM_NEON)
    if (plain_path == 2 && obj_run_may_start(oam[index * 4], oam[index * 4 + 1]))
      index = video_2d_obj_add_plain_entries(obj_set, &settings, oam, index);
#endif
    if (plain_path == 1) index = obj_add_plain_entries_generic(obj_set, settings, oam, index);
    if (index == 128) break;
    // An entry equal to the last one parked at (0, 0) first (compared
    // inline, where a library call per entry would dominate). The direct
    // layer's sprites are bitmap sprites, which the plain path never takes:
    // only the others are looked up in `used`.
    const u16 *entry = oam + index * 4;
    u32 attr0 = entry[0], attr1 = entry[1], attr2 = entry[2];
    if (last_origin[3] && last_origin[0] == attr0 && last_origin[1] == attr1 &&
        last_origin[2] == attr2)
      continue;
    if (plain_path && obj_add_plain(obj_set, settings, index, attr0, attr1, attr2)) continue;
    if (used[index >> 5] & (1u << (index & 31))) continue;
    obj_add(video_2d, settings, index, last_origin);
  }
}

#if defined(__ARM_NEON)
void video_2d_reorder_obj(video_2d_struct *video_2d) { obj_rebuild<2>(video_2d); }
#else
void video_2d_reorder_obj(video_2d_struct *video_2d) { obj_rebuild<1>(video_2d); }
#endif

void video_2d_reorder_obj_generic(video_2d_struct *video_2d) { obj_rebuild<1>(video_2d); }

void video_2d_reorder_obj_general(video_2d_struct *video_2d) { obj_rebuild<0>(video_2d); }
