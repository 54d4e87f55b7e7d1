/* Sprite mosaic on engine A (include/kelvash_guest_obj_mosaic.h): plain,
 * flipped, 256-colour, affine and double-size sprites of several sizes,
 * at the screen's edges and wrapping from line 255, most with their mosaic
 * bit, under one MOSAIC value per phase (set in a vertical blank, shown for
 * two frames). progress = the phase shown + 1; PASS after the last phase.
 * The host test compares each phase's screen with the picture it computes. */
#include "kelvash_guest.h"
#include "kelvash_guest_obj_mosaic.h"
#include "kelvash_guest_phases.h"

#define REG_POWCNT1 REG16(0x04000304)
#define REG_VRAMCNT(bank) REG8(0x04000240 + (bank))
#define REG_MOSAIC REG16(0x0400004C)

static void write_sprite_tiles(u32 n) {
  const kelvash_obj_mosaic_sprite_struct *s = &kelvash_obj_mosaic_sprites[n];
  u32 w = kelvash_obj_mosaic_sizes[s->shape][s->size][0];
  u32 h = kelvash_obj_mosaic_sizes[s->shape][s->size][1];
  u32 wide = (s->flags & KELVASH_OBJ_256) != 0;
  volatile u16 *data = (volatile u16 *)(0x06400000 + kelvash_obj_mosaic_tile(n) * 32);
  u32 tile_bytes = wide ? 64 : 32;
  for (u32 y = 0; y < h; y++) {
    for (u32 x = 0; x < w; x += wide ? 2 : 4) {
      u32 tile = (y / 8) * (w / 8) + x / 8;
      u32 byte = tile * tile_bytes + (y % 8) * (wide ? 8 : 4) + (x % 8) / (wide ? 1 : 2);
      u32 value;
      if (wide)
        value = kelvash_obj_mosaic_texel(n, x, y) | kelvash_obj_mosaic_texel(n, x + 1, y) << 8;
      else
        value = kelvash_obj_mosaic_texel(n, x, y) | kelvash_obj_mosaic_texel(n, x + 1, y) << 4 |
                kelvash_obj_mosaic_texel(n, x + 2, y) << 8 | kelvash_obj_mosaic_texel(n, x + 3, y) << 12;
      data[byte / 2] = (u16)value;
    }
  }
}

static void write_oam(void) {
  volatile u16 *oam = (volatile u16 *)0x07000000;
  for (u32 i = 0; i < 128; i++) {
    oam[i * 4] = 0x0200; /* hidden */
    oam[i * 4 + 1] = 0;
    oam[i * 4 + 2] = 0;
  }
  for (u32 n = 0; n < KELVASH_OBJ_MOSAIC_SPRITES; n++) {
    const kelvash_obj_mosaic_sprite_struct *s = &kelvash_obj_mosaic_sprites[n];
    u32 a0 = s->y | (u32)s->shape << 14;
    u32 a1 = ((u32)s->x & 0x1FF) | (u32)s->size << 14;
    if (s->flags & KELVASH_OBJ_AFFINE) {
      a0 |= 0x100;
      if (s->flags & KELVASH_OBJ_DOUBLE) a0 |= 0x200;
      a1 |= (u32)s->group << 9;
    } else {
      if (s->flags & KELVASH_OBJ_HFLIP) a1 |= 1u << 12;
      if (s->flags & KELVASH_OBJ_VFLIP) a1 |= 1u << 13;
    }
    if (s->flags & KELVASH_OBJ_MOSAIC) a0 |= 1u << 12;
    if (s->flags & KELVASH_OBJ_256) a0 |= 1u << 13;
    oam[n * 4] = (u16)a0;
    oam[n * 4 + 1] = (u16)a1;
    oam[n * 4 + 2] = (u16)(kelvash_obj_mosaic_tile(n) | (u32)s->palette << 12);
  }
  for (u32 g = 0; g < 2; g++)
    for (u32 i = 0; i < 4; i++) oam[g * 16 + i * 4 + 3] = (u16)kelvash_obj_mosaic_groups[g][i];
}

static void set_phase(u32 phase) { REG_MOSAIC = kelvash_obj_mosaic_phases[phase]; }

int main(void) {
  result_begin(KELVASH_PROGRAM_OBJ_MOSAIC);
  REG_POWCNT1 = 0x8203; /* LCDs, both 2D engines, engine A on top */
  REG_VRAMCNT(1) = 0x82; /* B: engine A sprites */
  volatile u16 *palette = (volatile u16 *)0x05000000;
  for (u32 i = 0; i < 512; i++) palette[i] = kelvash_obj_mosaic_color(i);
  for (u32 n = 0; n < KELVASH_OBJ_MOSAIC_SPRITES; n++) write_sprite_tiles(n);
  write_oam();
  REG_DISPCNT = 0x00011010u; /* graphics, mode 0, sprites only, 1D tiles */
  show_phases(KELVASH_OBJ_MOSAIC_PHASES, set_phase);
}
