/* Kelvash demo: text and a moving sprite on both screens and a spinning 3D
 * triangle on the upper one. The d-pad moves
 * the sprite of the selected screen, A selects the other screen, B changes
 * the sprite's colour; the sprite of the other screen bounces by itself.
 * All graphics (font, sprite) are drawn by this program at start-up. The
 * ARM7 half plays a 440 Hz tone for the first half second. */
#include "kelvash_guest.h"

#ifdef KELVASH_ARM7

#define REG_SOUNDCNT REG32(0x04000500)
#define REG_SOUND8CNT REG32(0x04000480)
#define REG_SOUND8TMR REG16(0x04000488)
#define TONE_FRAMES 30
/* A square wave of 8 steps: 16756991 / (8 x 4774) Hz. */
#define TONE_TIMER (65536 - 4774)

int main(void) {
  result_begin(KELVASH_PROGRAM_DEMO);
  vblank_irq_start();
  REG_SOUNDCNT = 0x807F;
  REG_SOUND8TMR = TONE_TIMER;
  /* Start, tone, duty 3 (half high), pan 64, volume 64. */
  REG_SOUND8CNT = (1u << 31) | (3u << 29) | (3u << 24) | (64u << 16) | 64;
  for (u32 frame = 0; frame < TONE_FRAMES; frame++)
    bios_vblank_intr_wait();
  REG_SOUND8CNT = 0;
  result_end();
  for (;;)
    bios_vblank_intr_wait();
}

#else

#define REG_POWCNT1 REG16(0x04000304)
#define REG_VRAMCNT(bank) REG8(0x04000240 + (bank))
#define ENGINE_B 0x1000u

#define DISPCNT_MODE0_BG0_OBJ 0x00011110u /* graphics, BG0, OBJ, 1D tiles */
/* Engine A: the 3D layer as BG0 behind the text on BG1. */
#define DISPCNT_MODE0_3D_BG1_OBJ 0x00011318u
#define MAP_BASE_BLOCK 31

#define KEY_A (1 << 0)
#define KEY_B (1 << 1)
#define KEY_RIGHT (1 << 4)
#define KEY_LEFT (1 << 5)
#define KEY_UP (1 << 6)
#define KEY_DOWN (1 << 7)

/* Our 3x5 font, rows top to bottom, 3 bits a row (bit 2 = left column). */
static const char font_chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789:-/.* ";
static const u16 font_glyphs[] = {
  0x2BED, 0x6BAE, 0x3923, 0x6B6E, 0x79A7, 0x79A4, 0x396B, 0x5BED, 0x7497, 0x126A,
  0x5BAD, 0x4927, 0x5FED, 0x6B6D, 0x2B6A, 0x6BA4, 0x2B73, 0x6BAD, 0x388E, 0x7492,
  0x5B6F, 0x5B6A, 0x5BFD, 0x5AAD, 0x5A92, 0x72A7, 0x7B6F, 0x2C97, 0x62A7, 0x628E,
  0x5BC9, 0x798E, 0x39EF, 0x7292, 0x7BEF, 0x7BCE, 0x0410, 0x01C0, 0x12A4, 0x0002,
  0x0AA8, 0x0000};

#define GLYPH_COUNT (sizeof(font_glyphs) / sizeof(font_glyphs[0]))
#define SPACE_GLYPH (GLYPH_COUNT - 1)

/* Each character is a 16x16 cell of four tiles: the glyph doubled in both
 * directions (6x10 pixels) with a margin. */
static u32 font_tiles[GLYPH_COUNT * 4 * 8];
static u32 sprite_tiles[4 * 8];

static void set_pixel(u32 *tiles, u32 first_tile, u32 x, u32 y, u32 colour) {
  u32 tile = first_tile + (y / 8) * 2 + x / 8;
  u32 *row = &tiles[tile * 8 + (y % 8)];
  u32 shift = (x % 8) * 4;
  *row = (*row & ~(0xFu << shift)) | (colour << shift);
}

static void build_font(void) {
  for (u32 g = 0; g < GLYPH_COUNT; g++) {
    for (u32 row = 0; row < 5; row++) {
      for (u32 column = 0; column < 3; column++) {
        if (!(font_glyphs[g] & (1u << ((4 - row) * 3 + (2 - column)))))
          continue;
        for (u32 dy = 0; dy < 2; dy++)
          for (u32 dx = 0; dx < 2; dx++)
            set_pixel(font_tiles, g * 4, 5 + column * 2 + dx, 3 + row * 2 + dy, 1);
      }
    }
  }
}

static void build_sprite(void) {
  for (u32 y = 0; y < 16; y++) {
    for (u32 x = 0; x < 16; x++) {
      s32 dx = (s32)x * 2 - 15, dy = (s32)y * 2 - 15;
      u32 distance = dx * dx + dy * dy;
      set_pixel(sprite_tiles, 0, x, y, distance < 100 ? 2 : distance < 225 ? 1 : 0);
    }
  }
}

static u32 glyph_index(char c) {
  for (u32 i = 0; font_chars[i]; i++)
    if (font_chars[i] == c)
      return i;
  return SPACE_GLYPH;
}

/* Text grid of 16 x 12 cells per screen. */
static void draw_text(u32 engine, u32 cell_x, u32 cell_y, const char *text) {
  volatile u16 *map = (volatile u16 *)(0x06000000 + engine * 0x200 + MAP_BASE_BLOCK * 0x800);
  for (; *text && cell_x < 16; text++, cell_x++) {
    u32 tile = glyph_index(*text) * 4;
    u32 at = cell_y * 2 * 32 + cell_x * 2;
    map[at] = tile;
    map[at + 1] = tile + 1;
    map[at + 32] = tile + 2;
    map[at + 33] = tile + 3;
  }
}

static void format_number(char *out, u32 value, u32 digits) {
  for (u32 i = digits; i-- > 0; value /= 10)
    out[i] = '0' + value % 10;
}

static const u16 sprite_colours[4][2] = {
  {0x001F, 0x7FFF}, {0x03E0, 0x7FFF}, {0x7C00, 0x7FFF}, {0x03FF, 0x001F}};

static void set_sprite_palette(u32 engine, u32 colour) {
  volatile u16 *palette = (volatile u16 *)(0x05000200 + (engine ? 0x400 : 0));
  palette[1] = sprite_colours[colour][0];
  palette[2] = sprite_colours[colour][1];
}

static void set_up_engine(u32 engine, u16 backdrop, u16 text_colour) {
  volatile u16 *bg_palette = (volatile u16 *)(0x05000000 + (engine ? 0x400 : 0));
  bg_palette[0] = backdrop;
  bg_palette[1] = text_colour;
  if (engine == 0) {
    REG32(0x04000000) = DISPCNT_MODE0_3D_BG1_OBJ;
    REG16(0x04000008) = 1;                     /* BG0 (3D) behind the text */
    REG16(0x0400000A) = MAP_BASE_BLOCK << 8;   /* BG1: the text */
  } else {
    REG32(0x04000000 + engine) = DISPCNT_MODE0_BG0_OBJ;
    REG16(0x04000008 + engine) = MAP_BASE_BLOCK << 8;
  }
  u32 bg_vram = 0x06000000 + engine * 0x200;
  u32 obj_vram = 0x06400000 + engine * 0x200;
  bios_cpu_fast_set(font_tiles, (void *)bg_vram, sizeof(font_tiles) / 4);
  for (u32 y = 0; y < 12; y++)
    draw_text(engine, 0, y, "                ");
  bios_cpu_fast_set(sprite_tiles, (void *)obj_vram, sizeof(sprite_tiles) / 4);
  volatile u16 *oam = (volatile u16 *)(0x07000000 + engine / ENGINE_B * 0x400);
  for (u32 i = 0; i < 128; i++) {
    oam[i * 4] = 1 << 9;  /* hidden */
    oam[i * 4 + 1] = 0;
    oam[i * 4 + 2] = 0;
  }
}

static void place_sprite(u32 engine, s32 x, s32 y) {
  volatile u16 *oam = (volatile u16 *)(0x07000000 + engine / ENGINE_B * 0x400);
  oam[0] = (u16)(y & 0xFF);                  /* square, 16 colours */
  oam[1] = (u16)((x & 0x1FF) | (1u << 14));  /* 16x16 */
  oam[2] = 0;                                /* tile 0, palette 0 */
}

/* The 3D scene: one triangle with a colour at each corner, turned a little
 * every frame about (196, 140) on the upper screen. Positions are worked
 * out here and given to the geometry engine with identity matrices. */
#define GX(offset) REG32(0x04000400 + (offset))
static const s32 sine_table[16] = {0, 1567, 2896, 3784, 4096, 3784, 2896, 1567,
                                   0, -1567, -2896, -3784, -4096, -3784, -2896, -1567};

static s32 sine(u32 step) {
  /* 64 steps a turn: linear between the 16 table points. */
  u32 i = (step / 4) % 16, f = step % 4;
  s32 a = sine_table[i], b = sine_table[(i + 1) % 16];
  return a + (b - a) * (s32)f / 4;
}

static void set_up_3d(void) {
  REG16(0x04000060) = 0;                 /* DISP3DCNT: plain shading */
  REG32(0x04000350) = 0;                 /* clear: transparent */
  REG16(0x04000354) = 0x7FFF;
}

static void draw_3d(u32 frame) {
  static const u16 corner_colours[3] = {0x001F, 0x03E0, 0x7C00};
  GX(0x40) = 0;  /* MTX_MODE projection */
  GX(0x54) = 0;  /* MTX_IDENTITY */
  GX(0x40) = 2;  /* position and vector */
  GX(0x54) = 0;
  GX(0x180) = 255u << 16 | 191u << 24; /* VIEWPORT: the whole screen */
  GX(0xA4) = 3u << 6 | 31u << 16;      /* POLYGON_ATTR: both sides, opaque */
  GX(0x100) = 0;                       /* BEGIN_VTXS: triangles */
  for (u32 k = 0; k < 3; k++) {
    u32 step = frame + k * 64 / 3;
    s32 px = 196 + sine(step + 16) * 36 / 4096;
    s32 py = 140 + sine(step) * 36 / 4096;
    GX(0x80) = corner_colours[k];      /* COLOR */
    s32 x = px * 32 - 4096, y = 4096 - py * 8192 / 192;
    GX(0x8C) = (u32)(x & 0xFFFF) | (u32)y << 16; /* VTX_16 */
    GX(0x8C) = 0;
  }
  GX(0x104) = 0;                       /* END_VTXS */
  GX(0x140) = 0;                       /* SWAP_BUFFERS */
}

typedef struct sprite_struct {
  s32 x, y, dx, dy;
  u32 colour;
} sprite_struct;

int main(void) {
  result_begin(KELVASH_PROGRAM_DEMO);
  REG_POWCNT1 = 0x820F;      /* LCDs, both 2D engines, 3D, engine A on top */
  REG_VRAMCNT(0) = 0x81;     /* A: engine A backgrounds */
  REG_VRAMCNT(1) = 0x82;     /* B: engine A sprites */
  REG_VRAMCNT(2) = 0x84;     /* C: engine B backgrounds */
  REG_VRAMCNT(3) = 0x84;     /* D: engine B sprites */
  set_up_3d();
  build_font();
  build_sprite();
  set_up_engine(0, 0x2800, 0x7FFF);
  set_up_engine(ENGINE_B, 0x0014, 0x7FE0);
  draw_text(0, 2, 1, "KELVASH DEMO");
  draw_text(0, 1, 10, "D-PAD: MOVE");
  draw_text(ENGINE_B, 1, 1, "BOTTOM SCREEN");
  draw_text(ENGINE_B, 1, 9, "A: SWITCH");
  draw_text(ENGINE_B, 1, 10, "B: COLOUR");

  vblank_irq_start();

  sprite_struct sprites[2] = {{120, 88, 1, 1, 0}, {60, 100, -1, 1, 2}};
  u32 selected = 0;
  u16 held_before = 0;
  for (u32 frame = 0;; frame++) {
    draw_3d(frame);
    bios_vblank_intr_wait();
    u16 held = ~REG_KEYINPUT & 0x3FF;
    u16 pressed = held & ~held_before;
    held_before = held;
    if (pressed & KEY_A)
      selected ^= 1;
    if (pressed & KEY_B)
      sprites[selected].colour = (sprites[selected].colour + 1) % 4;
    for (u32 s = 0; s < 2; s++) {
      sprite_struct *sprite = &sprites[s];
      if (s == selected) {
        sprite->x += ((held & KEY_RIGHT) != 0) - ((held & KEY_LEFT) != 0);
        sprite->y += ((held & KEY_DOWN) != 0) - ((held & KEY_UP) != 0);
      } else {
        sprite->x += sprite->dx;
        sprite->y += sprite->dy;
        if (sprite->x <= 0 || sprite->x >= 240) sprite->dx = -sprite->dx;
        if (sprite->y <= 0 || sprite->y >= 176) sprite->dy = -sprite->dy;
      }
      sprite->x = sprite->x < 0 ? 0 : sprite->x > 240 ? 240 : sprite->x;
      sprite->y = sprite->y < 0 ? 0 : sprite->y > 176 ? 176 : sprite->y;
      u32 engine = s ? ENGINE_B : 0;
      place_sprite(engine, sprite->x, sprite->y);
      set_sprite_palette(engine, sprite->colour);
    }
    char line[] = "X:000 Y:000";
    format_number(line + 2, sprites[selected].x, 3);
    format_number(line + 8, sprites[selected].y, 3);
    draw_text(selected ? ENGINE_B : 0, 2, 5, line);
    draw_text(selected ? 0 : ENGINE_B, 2, 5, "           ");
    draw_text(0, 14, 1, selected ? " " : "*");
    draw_text(ENGINE_B, 15, 1, selected ? "*" : " ");
    result_progress(frame);
  }
}

#endif
