/* Busy 2D benchmark workload: both engines draw everything they can at once,
 * and the scene moves every frame. On each engine: mode 1 with three text
 * backgrounds (4 bpp, scrolling) and one affine background (8 bpp,
 * rotating), 128 sprites of 16x16 (plain, semi-transparent and affine
 * double size, at several priorities), WIN0 and WIN1 (engine B also the OBJ
 * window), alpha blending (engine A) or brightening (engine B), and master
 * brightness (down on A, up on B). The ARM7 idles.
 * progress = frames shown after set-up; PASS once the scene stands;
 * values[0] = the frame the scene was last moved to. The scene of frame N
 * depends only on N, so a picture test can compare any frame. */
#include "kelvash_guest.h"

#define REG_POWCNT1 REG16(0x04000304)
#define REG_VRAMCNT(bank) REG8(0x04000240 + (bank))

#define BG_TEXT_TILES 0x0000u   /* character base 0: 4 bpp tiles */
#define BG_MAP(n) (0x4000u + (n) * 0x800u) /* screen bases 8-10: BG0-BG2 */
#define BG_AFFINE_MAP 0x5800u   /* screen base 11: 16 x 16 entries */
#define BG_AFFINE_TILES 0x8000u /* character base 2: 8 bpp tiles */
#define SPRITES 128

static u16 rgb(u32 r, u32 g, u32 b) { return (u16)(r | g << 5 | b << 10); }

/* sin(2 pi i / 64) in 1.8 fixed point, for i = 0..15 (a quarter turn). */
static const short quarter_sine[17] = {0,   25,  50,  74,  98,  121, 142, 162, 181,
                                     198, 213, 226, 237, 245, 251, 255, 256};

static s32 sine(u32 step) {
  step &= 63;
  s32 value = quarter_sine[(step & 16) ? 16 - (step & 15) : (step & 15)];
  return step >= 32 ? -value : value;
}

static s32 cosine(u32 step) { return sine(step + 16); }

static void set_text_pixel(volatile u16 *tiles, u32 tile, u32 x, u32 y, u32 color) {
  volatile u16 *half = &tiles[tile * 16 + y * 2 + x / 4];
  u32 shift = (x % 4) * 4;
  *half = (u16)((*half & ~(0xFu << shift)) | color << shift);
}

/* Text tiles: 1 diagonal stripes, 2 a framed box, 3 a checker, 4 dots;
 * tile 0 is transparent. */
static void build_text_tiles(u32 base) {
  volatile u16 *tiles = (volatile u16 *)base;
  for (u32 i = 0; i < 5 * 16; i++) tiles[i] = 0;
  for (u32 y = 0; y < 8; y++) {
    for (u32 x = 0; x < 8; x++) {
      u32 stripe = (x + y) % 8;
      set_text_pixel(tiles, 1, x, y, stripe < 2 ? 1 : stripe < 4 ? 2 : 0);
      set_text_pixel(tiles, 2, x, y, (x == 0 || y == 0 || x == 7 || y == 7) ? 3 : 4);
      set_text_pixel(tiles, 3, x, y, ((x / 2 + y / 2) & 1) ? 5 : 0);
      set_text_pixel(tiles, 4, x, y, (x % 4 == 1 && y % 4 == 1) ? 6 : 0);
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

/* BG0 stripes and boxes over everything, BG1 a sparse checker, BG2 dots:
 * each layer leaves gaps, so every layer shows somewhere. */
static void build_maps(u32 base, u32 engine) {
  for (u32 layer = 0; layer < 3; layer++) {
    volatile u16 *map = (volatile u16 *)(base + BG_MAP(layer));
    for (u32 y = 0; y < 32; y++) {
      for (u32 x = 0; x < 32; x++) {
        u32 tile;
        if (layer == 0) tile = (x + y + engine) % 5 == 0 ? 2 : ((x ^ y) & 4) ? 1 : 0;
        else if (layer == 1) tile = ((x / 2 + y / 3) & 1) ? 3 : 0;
        else tile = 4;
        u32 palette = (y / 6 + layer) % 3;
        u32 flip = (x & 8) ? 0x400 : 0;
        map[y * 32 + x] = (u16)(tile | flip | palette << 12);
      }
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
    bg[bank * 16 + 5] = rgb(4 + bank * 9, 28, 14);
    bg[bank * 16 + 6] = rgb(30, 30, 8 + bank * 8);
  }
  bg[16] = rgb(31, 24, 0);
  bg[17] = rgb(0, 24, 8);
  bg[18] = rgb(8, 16, 31);
  bg[19] = rgb(28, 8, 28);
  bg[20] = rgb(4, 4, 4);
  for (u32 bank = 0; bank < 4; bank++) {
    obj[bank * 16 + 1] = rgb(31, 31, 10 + bank * 5);
    obj[bank * 16 + 2] = rgb(31, 4 + bank * 8, 4);
    obj[bank * 16 + 3] = rgb(4, 31 - bank * 6, 31);
  }
}

/* OBJ tiles (4 bpp, 1D): 0-3 a 16x16 ball, 4-7 a framed square, 8-11 a
 * diamond. */
static void build_sprites(u32 base) {
  volatile u16 *tiles = (volatile u16 *)base;
  for (u32 i = 0; i < 12 * 16; i++) tiles[i] = 0;
  for (u32 y = 0; y < 16; y++) {
    for (u32 x = 0; x < 16; x++) {
      s32 dx = (s32)x * 2 - 15, dy = (s32)y * 2 - 15;
      u32 distance = (u32)(dx * dx + dy * dy);
      u32 tile = (y / 8) * 2 + x / 8;
      u32 manhattan = (u32)((dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy));
      set_text_pixel(tiles, tile, x % 8, y % 8, distance < 81 ? 2 : distance < 225 ? 1 : 0);
      set_text_pixel(tiles, 4 + tile, x % 8, y % 8, (x < 2 || y < 2) ? 1 : 3);
      set_text_pixel(tiles, 8 + tile, x % 8, y % 8, manhattan < 10 ? 3 : manhattan < 16 ? 2 : 0);
    }
  }
}

/* Sprite i of engine e in frame n: a place on a moving lattice, a shape, a
 * priority and a palette; every 8th is semi-transparent, every 16th an
 * affine double-size sprite, and engine B's sprite 5 draws the OBJ window. */
static void place_sprite(volatile u16 *oam, u32 engine, u32 i, u32 frame) {
  u32 x = (i % 16) * 16 + (frame * (1 + i % 3) + engine * 7) % 16;
  u32 y = (i / 16) * 24 + (frame * (1 + i % 2) + i * 5) % 24;
  u32 attr0 = y & 0xFF;
  u32 attr1 = (x & 0x1FF) | 1 << 14; /* 16x16 */
  u32 attr2 = ((i % 3) * 4) | ((i % 4) << 10) | ((i % 4) << 12);
  if (i % 8 == 3) attr0 |= 1 << 10;                        /* semi-transparent */
  if (i % 16 == 9) attr0 |= 3 << 8, attr1 |= (i / 16) % 2 << 9; /* affine, double size */
  if (engine == 1 && i == 5) attr0 |= 2 << 10;              /* OBJ window */
  if (i % 32 == 17) attr1 |= 1 << 12;                       /* flipped */
  oam[i * 4] = (u16)attr0;
  oam[i * 4 + 1] = (u16)attr1;
  oam[i * 4 + 2] = (u16)attr2;
}

/* Affine group g turns with the frame and grows or shrinks a little. */
static void set_sprite_group(volatile u16 *oam, u32 group, u32 frame) {
  u32 angle = frame + group * 16;
  s32 scale = 256 + group * 32;
  oam[group * 16 + 3] = (u16)(cosine(angle) * 256 / scale);
  oam[group * 16 + 7] = (u16)(-sine(angle) * 256 / scale);
  oam[group * 16 + 11] = (u16)(sine(angle) * 256 / scale);
  oam[group * 16 + 15] = (u16)(cosine(angle) * 256 / scale);
}

/* Everything that moves: sprites, scrolling, the affine background's turn
 * and the windows. */
static void move_scene(u32 engine, u32 frame) {
  u32 io = 0x04000000 + engine * 0x1000;
  volatile u16 *oam = (volatile u16 *)(0x07000000 + engine * 0x400);
  for (u32 i = 0; i < SPRITES; i++) place_sprite(oam, engine, i, frame);
  for (u32 group = 0; group < 2; group++) set_sprite_group(oam, group, frame);
  REG16(io + 0x10) = (u16)(frame + engine * 11); /* BG0 right */
  REG16(io + 0x12) = (u16)(frame / 2);
  REG16(io + 0x14) = (u16)(-frame);               /* BG1 left */
  REG16(io + 0x16) = (u16)(frame);
  REG16(io + 0x18) = (u16)(frame / 3);            /* BG2 slowly */
  REG16(io + 0x1A) = (u16)(-frame / 2);
  /* BG3: turning about the middle of the screen, scaled by about 1.5. */
  u32 angle = frame + engine * 8;
  s32 pa = cosine(angle) * 170 / 256, pb = sine(angle) * 170 / 256;
  REG16(io + 0x30) = (u16)pa;
  REG16(io + 0x32) = (u16)(-pb);
  REG16(io + 0x34) = (u16)pb;
  REG16(io + 0x36) = (u16)pa;
  /* Reference point so that screen (128, 96) shows texel (64, 64). */
  REG32(io + 0x38) = (u32)(64 * 256 - 128 * pa + 96 * pb);
  REG32(io + 0x3C) = (u32)(64 * 256 - 128 * pb - 96 * pa);
  /* WIN0 slides right, WIN1 down. */
  u32 w0 = 16 + frame % 96, w1 = 20 + frame % 64;
  REG16(io + 0x40) = (u16)(w0 << 8 | (w0 + 80));
  REG16(io + 0x44) = (u16)(112 << 8 | 172);
  REG16(io + 0x42) = (u16)(140 << 8 | 236);
  REG16(io + 0x46) = (u16)(w1 << 8 | (w1 + 60));
}

static void set_up_engine(u32 engine) {
  u32 io = 0x04000000 + engine * 0x1000;
  u32 bg_vram = 0x06000000 + engine * 0x200000;
  build_text_tiles(bg_vram + BG_TEXT_TILES);
  build_affine_tiles(bg_vram + BG_AFFINE_TILES);
  build_maps(bg_vram, engine);
  build_palettes(engine);
  build_sprites(0x06400000 + engine * 0x200000);

  /* Graphics display, mode 1, BG0-BG3, OBJ 1D, WIN0 and WIN1; engine B
   * also the OBJ window. */
  REG32(io + 0x00) = 0x00017F11u | (engine ? 0x8000u : 0);
  REG16(io + 0x08) = 8 << 8 | 0 << 2 | 0;           /* BG0: map 8, tiles 0, priority 0 */
  REG16(io + 0x0A) = 9 << 8 | 0 << 2 | 1;           /* BG1: map 9, priority 1 */
  REG16(io + 0x0C) = 10 << 8 | 0 << 2 | 2;          /* BG2: map 10, priority 2 */
  REG16(io + 0x0E) = 0x2000 | 11 << 8 | 2 << 2 | 3; /* BG3: 128x128 wrapping, map 11, tiles 2 */
  /* Inside WIN0: BG1, BG3, OBJ; inside WIN1: BG0, BG2, OBJ, effects. */
  REG16(io + 0x48) = 0x001A | 0x0035 << 8;
  /* Outside: everything with effects; the OBJ window: BG0, BG3, no effects. */
  REG16(io + 0x4A) = 0x3F | 0x09 << 8;
  if (engine == 0) {
    REG16(io + 0x50) = 0x3C41; /* BG0 over BG2, BG3, OBJ or the backdrop */
    REG16(io + 0x52) = 9 | 7 << 8;
    REG16(io + 0x6C) = 0x8000 | 4; /* master brightness down, 4 */
  } else {
    REG16(io + 0x50) = 0x0086; /* brighten BG1 and BG2 */
    REG16(io + 0x54) = 5;
    REG16(io + 0x52) = 8 | 8 << 8;
    REG16(io + 0x6C) = 0x4000 | 3; /* master brightness up, 3 */
  }
  move_scene(engine, 0);
}

int main(void) {
  result_begin(KELVASH_PROGRAM_BENCH_2D);
  REG_POWCNT1 = 0x8203;  /* LCDs, both 2D engines, engine A on top */
  REG_VRAMCNT(0) = 0x81; /* A: engine A backgrounds */
  REG_VRAMCNT(1) = 0x82; /* B: engine A sprites */
  REG_VRAMCNT(2) = 0x84; /* C: engine B backgrounds */
  REG_VRAMCNT(3) = 0x84; /* D: engine B sprites */
  vblank_irq_start();
  bios_vblank_intr_wait();
  set_up_engine(0);
  set_up_engine(1);
  result_check(1);
  result_end();
  for (u32 frame = 1;; frame++) {
    bios_vblank_intr_wait();
    move_scene(0, frame);
    move_scene(1, frame);
    KELVASH_RESULT->values[0] = frame;
    result_progress(frame);
  }
}
