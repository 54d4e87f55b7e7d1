/* A known 2D scene on both engines: a text background of striped tiles, a
 * rotated affine background of coloured blocks, sprites (plain, semi-
 * transparent, affine double size, and one in the OBJ window on engine B),
 * WIN0 hiding the text layer in a rectangle, alpha blending of the text
 * layer over the others on engine A, darkening and master brightness on
 * engine B. The host test compares both screens with reference images.
 * progress = frames shown after set-up; PASS once the scene stands. */
#include "kelvash_guest.h"

#define REG_POWCNT1 REG16(0x04000304)
#define REG_VRAMCNT(bank) REG8(0x04000240 + (bank))

#define BG_TEXT_TILES 0x0000u  /* character base 0 */
#define BG_TEXT_MAP 0x4000u    /* screen base 8 */
#define BG_AFFINE_MAP 0x4800u  /* screen base 9: 16 x 16 entries */
#define BG_AFFINE_TILES 0x8000u /* character base 2 */

static u16 rgb(u32 r, u32 g, u32 b) { return (u16)(r | g << 5 | b << 10); }

static void set_text_pixel(volatile u16 *tiles, u32 tile, u32 x, u32 y, u32 color) {
  volatile u16 *half = &tiles[tile * 16 + y * 2 + x / 4];
  u32 shift = (x % 4) * 4;
  *half = (u16)((*half & ~(0xFu << shift)) | color << shift);
}

/* Text tiles: 1 diagonal stripes (colours 1 and 2), 2 a framed box (3 on 4). */
static void build_text_tiles(u32 base) {
  volatile u16 *tiles = (volatile u16 *)base;
  for (u32 i = 0; i < 48; i++) tiles[i] = 0;
  for (u32 y = 0; y < 8; y++) {
    for (u32 x = 0; x < 8; x++) {
      u32 stripe = (x + y) % 8;
      set_text_pixel(tiles, 1, x, y, stripe < 2 ? 1 : stripe < 4 ? 2 : 0);
      u32 edge = x == 0 || y == 0 || x == 7 || y == 7;
      set_text_pixel(tiles, 2, x, y, edge ? 3 : 4);
    }
  }
}

/* Affine tiles (8 bpp): 1-4 blocks of colours 16-19 with a border of 20. */
static void build_affine_tiles(u32 base) {
  volatile u16 *tiles = (volatile u16 *)base;
  for (u32 i = 0; i < 32; i++) tiles[i] = 0;
  for (u32 tile = 1; tile < 5; tile++) {
    for (u32 y = 0; y < 8; y++) {
      for (u32 x = 0; x < 8; x += 2) {
        u32 left = (y == 0 || x == 0) ? 20 : 15 + tile;
        u32 right = y == 0 ? 20 : 15 + tile;
        tiles[tile * 32 + y * 4 + x / 2] = (u16)(left | right << 8);
      }
    }
  }
}

static void build_maps(u32 base, u32 engine) {
  volatile u16 *text = (volatile u16 *)(base + BG_TEXT_MAP);
  for (u32 y = 0; y < 32; y++) {
    for (u32 x = 0; x < 32; x++) {
      u32 tile = (x + y + engine) % 3 == 0 ? 2 : ((x ^ y) & 2) ? 1 : 0;
      u32 palette = (y / 6) % 3;
      u32 flip = (x & 4) ? 0x400 : 0;
      text[y * 32 + x] = (u16)(tile | flip | palette << 12);
    }
  }
  volatile u16 *affine = (volatile u16 *)(base + BG_AFFINE_MAP);
  for (u32 i = 0; i < 128; i++) {
    u32 x0 = (2 * i) % 16, y = (2 * i) / 16;
    u32 a = (x0 + y) % 5, b = (x0 + 1 + y) % 5;
    affine[i] = (u16)(a | b << 8);
  }
}

static void build_palettes(u32 engine) {
  volatile u16 *bg = (volatile u16 *)(0x05000000 + engine * 0x400);
  volatile u16 *obj = bg + 256;
  bg[0] = engine ? rgb(2, 6, 4) : rgb(3, 3, 8);
  for (u32 bank = 0; bank < 3; bank++) {
    bg[bank * 16 + 1] = rgb(31, 10 + bank * 8, 4);
    bg[bank * 16 + 2] = rgb(24, 4, 12 + bank * 6);
    bg[bank * 16 + 3] = rgb(31, 31, 31);
    bg[bank * 16 + 4] = rgb(6, 12 + bank * 6, 20);
  }
  bg[16] = rgb(31, 24, 0);
  bg[17] = rgb(0, 24, 8);
  bg[18] = rgb(8, 16, 31);
  bg[19] = rgb(28, 8, 28);
  bg[20] = rgb(4, 4, 4);
  obj[1] = rgb(31, 31, 10);
  obj[2] = rgb(31, 4, 4);
  obj[3] = rgb(4, 31, 31);
  obj[16 + 1] = rgb(10, 31, 10);
  obj[16 + 2] = rgb(2, 10, 2);
}

/* OBJ tiles (4 bpp, 1D): 0-3 a 16x16 ball, 4-7 a 16x16 square. */
static void build_sprites(u32 base) {
  volatile u16 *tiles = (volatile u16 *)base;
  for (u32 i = 0; i < 8 * 16; i++) tiles[i] = 0;
  for (u32 y = 0; y < 16; y++) {
    for (u32 x = 0; x < 16; x++) {
      s32 dx = (s32)x * 2 - 15, dy = (s32)y * 2 - 15;
      u32 distance = (u32)(dx * dx + dy * dy);
      u32 tile = (y / 8) * 2 + x / 8;
      set_text_pixel(tiles, tile, x % 8, y % 8, distance < 81 ? 2 : distance < 225 ? 1 : 0);
      set_text_pixel(tiles, 4 + tile, x % 8, y % 8, (x < 2 || y < 2) ? 1 : 3);
    }
  }
}

static void set_oam(volatile u16 *oam, u32 index, u16 a0, u16 a1, u16 a2) {
  oam[index * 4] = a0;
  oam[index * 4 + 1] = a1;
  oam[index * 4 + 2] = a2;
}

static void build_oam(u32 engine) {
  volatile u16 *oam = (volatile u16 *)(0x07000000 + engine * 0x400);
  for (u32 i = 0; i < 128; i++) set_oam(oam, i, 0x0200, 0, 0); /* hidden */
  u32 shift = engine * 24;
  set_oam(oam, 0, 30, (u16)((40 + shift) | 1 << 14), 0);                 /* ball */
  set_oam(oam, 1, 0x0400 | 80, (u16)((120 - shift) | 1 << 14), 4);       /* semi-transparent square */
  set_oam(oam, 2, 0x0300 | 110, (u16)((180 - shift) | 1 << 14), 1 << 12); /* affine double size */
  set_oam(oam, 3, 150, (u16)((228 - shift) | 1 << 14 | 1 << 12), 4 | 1 << 10); /* flipped, behind text */
  if (engine == 1) set_oam(oam, 4, 0x0800 | 20, 140 | 2 << 14, 0);     /* OBJ window: 32x32 */
  /* Group 0: rotated by about 30 degrees and grown by 4/3. */
  oam[3] = 166;
  oam[7] = (u16)-96;
  oam[11] = 96;
  oam[15] = 166;
}

static void set_up_engine(u32 engine) {
  u32 io = 0x04000000 + engine * 0x1000;
  u32 bg_vram = 0x06000000 + engine * 0x200000;
  build_text_tiles(bg_vram + BG_TEXT_TILES);
  build_affine_tiles(bg_vram + BG_AFFINE_TILES);
  build_maps(bg_vram, engine);
  build_palettes(engine);
  build_sprites(0x06400000 + engine * 0x200000);
  build_oam(engine);

  /* Mode 1, BG0 text, BG3 affine, OBJ 1D, WIN0; engine B also the OBJ window. */
  REG32(io + 0x00) = 0x00013911u | (engine ? 0x8000u : 0);
  REG16(io + 0x08) = 8 << 8 | 0 << 2 | 1;           /* BG0: map 8, tiles 0, priority 1 */
  REG16(io + 0x0E) = 0x0000 | 9 << 8 | 2 << 2 | 2;  /* BG3: 128x128, map 9, tiles 2, priority 2 */
  REG16(io + 0x10) = (u16)(5 + engine * 11);        /* BG0 scroll */
  REG16(io + 0x12) = (u16)(3 + engine * 7);
  /* BG3: rotated by about -20 degrees, scaled, centred near the screen. */
  REG16(io + 0x30) = 240;
  REG16(io + 0x32) = 88;
  REG16(io + 0x34) = (u16)-88;
  REG16(io + 0x36) = 240;
  REG32(io + 0x38) = (u32)(-40 * 256 + engine * 10 * 256);
  REG32(io + 0x3C) = (u32)(10 * 256);
  /* WIN0: x 16-96, y 112-172: BG3 and OBJ only, no effects. */
  REG16(io + 0x40) = 16 << 8 | 96;
  REG16(io + 0x44) = 112 << 8 | 172;
  REG16(io + 0x48) = 0x0018;
  /* Outside: everything with effects; the OBJ window: BG0 and effects. */
  REG16(io + 0x4A) = 0x3F | 0x21 << 8;
  if (engine == 0) {
    REG16(io + 0x50) = 0x2841; /* BG0 over BG3 or the backdrop */
    REG16(io + 0x52) = 10 | 6 << 8;
    REG16(io + 0x6C) = 0;
  } else {
    REG16(io + 0x50) = 0x00C8; /* darken BG3 */
    REG16(io + 0x54) = 6;
    REG16(io + 0x52) = 8 | 8 << 8;
    REG16(io + 0x6C) = 0x4000 | 3; /* master brightness up, 3 */
  }
}

int main(void) {
  result_begin(KELVASH_PROGRAM_SCENE_2D);
  REG_POWCNT1 = 0x8203; /* LCDs, both 2D engines, engine A on top */
  REG_VRAMCNT(0) = 0x81; /* A: engine A backgrounds */
  REG_VRAMCNT(1) = 0x82; /* B: engine A sprites */
  REG_VRAMCNT(2) = 0x84; /* C: engine B backgrounds */
  REG_VRAMCNT(3) = 0x84; /* D: engine B sprites */
  vblank_irq_start();
  bios_vblank_intr_wait();
  set_up_engine(0);
  set_up_engine(1);
  for (u32 frame = 1; frame <= 4; frame++) {
    bios_vblank_intr_wait();
    result_progress(frame);
  }
  result_check(1);
  result_end();
  for (;;) bios_vblank_intr_wait();
}
