/* 3D benchmark workload: every frame the ARM9 sends the geometry engine a
 * lit, textured, fogged terrain of 1920 triangles (30 triangle strips seen
 * in perspective, one polygon id per strip so that edge marking finds the
 * strips' outlines) and 64 translucent textured panes floating over it,
 * 1984 polygons a frame, near the 2048 the console keeps. Engine A shows
 * the 3D layer on the top screen, engine B a text background on the lower
 * one. Everything the frame sends is computed once at start-up, so the
 * frame's guest work is the stores to the geometry ports. Built with
 * BENCH_3D_ANTIALIAS=1 it draws the same scene with anti-aliasing on as
 * well (DISP3DCNT bit 4).
 * progress = frames drawn; values[0] = vertices sent a frame, values[1] =
 * polygons sent a frame; PASS after the first frame. */
#include "kelvash_guest.h"
#include "kelvash_guest_gx.h"

#define REG_DISPCNT REG32(0x04000000)
#define REG_BG0CNT REG16(0x04000008)
#define REG_DISPCNT_B REG32(0x04001000)
#define REG_BG0CNT_B REG16(0x04001008)
#define PALETTE_B(i) REG16(0x05000400 + 2 * (i))

#define ATTR_LIGHT0 1u
#define ATTR_FRONT (1u << 7)
#define ATTR_BOTH_SIDES (3u << 6)
#define ATTR_FOG (1u << 15)
#define ATTR_ALPHA(a) ((u32)(a) << 16)
#define ATTR_ID(i) ((u32)(i) << 24)

#ifndef BENCH_3D_ANTIALIAS
#define BENCH_3D_ANTIALIAS 0u
#endif

#define GRID_COLUMNS 32 /* quads across a strip */
#define GRID_ROWS 30    /* strips */
#define GRID_STEP 1024  /* 0.25 in 4.12 */
#define PANES 64

static u16 rgb(u32 r, u32 g, u32 b) { return (u16)(r | g << 5 | b << 10); }

/* One vertex as the frame sends it: NORMAL, TEXCOORD and VTX_16's two
 * words. */
typedef struct vertex_words {
  u32 normal, texcoord, xy, z;
} vertex_words;

static vertex_words strips[GRID_ROWS][(GRID_COLUMNS + 1) * 2];
static vertex_words panes[PANES][4];
static s32 heights[GRID_ROWS + 3][GRID_COLUMNS + 3];

static u32 isqrt(u32 n) {
  u32 root = 0;
  for (u32 bit = 1u << 30; bit != 0; bit >>= 2) {
    if (n >= root + bit) {
      n -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
  }
  return root;
}

/* A triangle wave of period 1024 between -512 and 511. */
static s32 wave(s32 phase) {
  s32 p = phase & 1023;
  return p < 512 ? p - 256 : 767 - p;
}

/* Terrain height (4.12) at grid point (column, row), rows and columns
 * counted from -1 so that the normals have neighbours at the rim. */
static s32 height_at(s32 column, s32 row) {
  return wave(column * 97 + row * 41) + wave(column * 29 - row * 83) / 2;
}

static u32 pack_normal(s32 x, s32 y, s32 z) {
  return (u32)(x & 0x3FF) | (u32)(y & 0x3FF) << 10 | (u32)(z & 0x3FF) << 20;
}

static u32 pack_xy(s32 x, s32 y) { return (u32)(x & 0xFFFF) | (u32)(y & 0xFFFF) << 16; }

static u32 pack_texcoord(s32 s, s32 t) { return (u32)(s & 0xFFFF) | (u32)(t & 0xFFFF) << 16; }

static vertex_words grid_vertex(s32 column, s32 row) {
  /* The surface normal from the neighbours' heights, scaled to 1.0.9. */
  s32 gx = heights[row + 1][column + 2] - heights[row + 1][column];
  s32 gz = heights[row + 2][column + 1] - heights[row][column + 1];
  s32 up = 2 * GRID_STEP;
  u32 length = isqrt((u32)(gx * gx + up * up + gz * gz));
  vertex_words v;
  v.normal = pack_normal(-gx * 511 / (s32)length, up * 511 / (s32)length,
                         -gz * 511 / (s32)length);
  v.texcoord = pack_texcoord(column * 16 * 16, row * 16 * 16);
  v.xy = pack_xy(column * GRID_STEP - GRID_COLUMNS * GRID_STEP / 2,
                 heights[row + 1][column + 1]);
  v.z = (u32)((row * GRID_STEP - GRID_ROWS * GRID_STEP / 2) & 0xFFFF);
  return v;
}

static void build_terrain(void) {
  for (s32 row = 0; row < GRID_ROWS + 3; row++)
    for (s32 column = 0; column < GRID_COLUMNS + 3; column++)
      heights[row][column] = height_at(column - 1, row - 1);
  /* Each strip runs along a row of quads: the far edge's vertex, then
   * the near edge's, column after column. */
  for (s32 row = 0; row < GRID_ROWS; row++)
    for (s32 column = 0; column <= GRID_COLUMNS; column++) {
      strips[row][column * 2] = grid_vertex(column, row);
      strips[row][column * 2 + 1] = grid_vertex(column, row + 1);
    }
}

/* Panes, in view space 6 units ahead: an 8 x 8 block of rectangles above
 * the terrain, each 0.75 wide on a 0.5 pitch and 0.4 high on a 0.2 pitch
 * so that neighbours overlap, the odd rows nearer than the even ones. */
static void build_panes(void) {
  for (s32 i = 0; i < PANES; i++) {
    s32 x0 = (i % 8) * 2048 - 8 * 1024 + (i / 8 % 2) * 1024;
    s32 y0 = 2048 + (i / 8) * 819;
    s32 z = (i / 8 % 2) * 1638;
    static const s32 corner[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (u32 k = 0; k < 4; k++) {
      s32 x = x0 + corner[k][0] * 3072, y = y0 + corner[k][1] * 1638;
      panes[i][k].normal = pack_normal(0, 0, 511);
      panes[i][k].texcoord = pack_texcoord(corner[k][0] * 16 * 16, corner[k][1] * 8 * 16);
      panes[i][k].xy = pack_xy(x, y);
      panes[i][k].z = (u32)(z & 0xFFFF);
    }
  }
}

/* Texture: 16 x 16 texels of 256 colours in bank A (slot 0), a mottled
 * pattern with a grid line; the palette (bank E) runs from green to
 * brown. */
static void build_texture(void) {
  for (u32 i = 0; i < 256; i += 2) {
    u32 texel[2];
    for (u32 k = 0; k < 2; k++) {
      u32 x = (i + k) % 16, y = (i + k) / 16;
      u32 noise = ((x * 7 + y * 13) ^ (x * y)) & 63;
      texel[k] = (x == 0 || y == 0) ? 255 : 64 + noise + (y * 4);
    }
    REG16(0x06800000 + i) = (u16)(texel[0] | texel[1] << 8);
  }
  for (u32 i = 0; i < 256; i++) {
    u32 t = i & 63;
    REG16(0x06880000 + i * 2) = i == 255 ? rgb(6, 4, 2) : rgb(8 + t / 4, 31 - t / 3, 4 + t / 8);
  }
}

/* Engine B: a 4-bit text background of two tiles in a diagonal pattern. */
static void build_lower_screen(void) {
  volatile u16 *tiles = (volatile u16 *)0x06200000;
  for (u32 i = 0; i < 48; i++) tiles[i] = 0;
  for (u32 y = 0; y < 8; y++) {
    tiles[16 + y * 2] = (u16)(y < 4 ? 0x1111 : 0x2222);
    tiles[16 + y * 2 + 1] = (u16)(y < 4 ? 0x2222 : 0x1111);
    tiles[32 + y * 2] = 0x3333;
    tiles[32 + y * 2 + 1] = (u16)(y == 0 || y == 7 ? 0x3333 : 0x3444);
  }
  volatile u16 *map = (volatile u16 *)0x06204000;
  for (u32 i = 0; i < 32 * 32; i++) map[i] = (u16)((i / 32 + i) % 3 == 0 ? 2 : 1);
  PALETTE_B(0) = rgb(2, 2, 8);
  PALETTE_B(1) = rgb(20, 8, 8);
  PALETTE_B(2) = rgb(8, 20, 8);
  PALETTE_B(3) = rgb(28, 28, 28);
  PALETTE_B(4) = rgb(4, 8, 24);
  REG_BG0CNT_B = 8u << 8; /* character base 0, screen base 8 */
  REG_DISPCNT_B = 0x00010100;
}

static void send_matrices(void) {
  /* Perspective: 60 degrees vertical, 4:3, near 0.5, far 16 (4.12). */
  static const s32 projection[16] = {5321, 0, 0, 0, 0, 7094, 0, 0,
                                     0, 0, -4360, -4096, 0, 0, -4228, 0};
  MTX_MODE = 0;
  MTX_IDENTITY = 0;
  for (u32 i = 0; i < 16; i++) MTX_LOAD_4x4 = (u32)projection[i];
  MTX_MODE = 2;
  MTX_IDENTITY = 0;
  MTX_TRANS = 0;
  MTX_TRANS = (u32)(-1229);
  MTX_TRANS = (u32)(-26 * 1024);
  /* The terrain tilted 45 degrees towards the viewer about the x axis,
   * then (applied first) turned about 20 degrees about the vertical axis
   * (cos 3849, sin 1401). */
  static const s32 tilt[9] = {4096, 0, 0, 0, 2896, 2896, 0, -2896, 2896};
  static const s32 turn[9] = {3849, 0, -1401, 0, 4096, 0, 1401, 0, 3849};
  for (u32 i = 0; i < 9; i++) MTX_MULT_3x3 = (u32)tilt[i];
  for (u32 i = 0; i < 9; i++) MTX_MULT_3x3 = (u32)turn[i];
}

static void draw_terrain(void) {
  TEXIMAGE_PARAM = 0u | 3u << 16 | 1u << 20 | 1u << 23 | 4u << 26;
  PLTT_BASE = 0;
  DIF_AMB = rgb(28, 28, 24) | (u32)rgb(8, 8, 10) << 16;
  SPE_EMI = 0;
  for (u32 row = 0; row < GRID_ROWS; row++) {
    POLYGON_ATTR = ATTR_LIGHT0 | ATTR_FRONT | ATTR_FOG | ATTR_ALPHA(31) | ATTR_ID(1 + row / 3);
    BEGIN_VTXS = 2; /* triangle strip */
    const vertex_words *v = strips[row];
    for (u32 k = 0; k < (GRID_COLUMNS + 1) * 2; k++, v++) {
      NORMAL = v->normal;
      TEXCOORD = v->texcoord;
      VTX_16 = v->xy;
      VTX_16 = v->z;
    }
    END_VTXS = 0;
  }
}

static void draw_panes(void) {
  MTX_IDENTITY = 0;
  MTX_TRANS = 0;
  MTX_TRANS = 0;
  MTX_TRANS = (u32)(-6 * 4096);
  DIF_AMB = rgb(20, 24, 31) | (u32)rgb(10, 10, 14) << 16 | 1u << 15;
  for (u32 i = 0; i < PANES; i++) {
    POLYGON_ATTR = ATTR_LIGHT0 | ATTR_BOTH_SIDES | ATTR_ALPHA(10 + (i % 3) * 5) |
                   ATTR_ID(40 + (i / 8 % 2) * 8 + i % 8);
    BEGIN_VTXS = 1; /* quads */
    for (u32 k = 0; k < 4; k++) {
      NORMAL = panes[i][k].normal;
      TEXCOORD = panes[i][k].texcoord;
      VTX_16 = panes[i][k].xy;
      VTX_16 = panes[i][k].z;
    }
    END_VTXS = 0;
  }
}

static void draw_frame(void) {
  send_matrices();
  VIEWPORT = 0 | 0 << 8 | 255u << 16 | 191u << 24;
  LIGHT_VECTOR = pack_normal(-200, -400, -200);
  LIGHT_COLOR = rgb(31, 31, 28);
  COLOR = rgb(31, 31, 31);
  draw_terrain();
  draw_panes();
  SWAP_BUFFERS = 0;
}

int main(void) {
  result_begin(KELVASH_PROGRAM_BENCH_3D);
  REG_POWCNT1 = 0x820F; /* LCDs, both 2D engines, 3D rendering and geometry, A on top */
  REG_VRAMCNT(0) = 0x80; /* A, E in the LCDC view while written */
  REG_VRAMCNT(4) = 0x80;
  build_texture();
  REG_VRAMCNT(0) = 0x83; /* A: texture slot 0 */
  REG_VRAMCNT(4) = 0x83; /* E: texture palettes */
  REG_VRAMCNT(2) = 0x84; /* C: engine B backgrounds */
  build_lower_screen();
  build_terrain();
  build_panes();

  REG_DISPCNT = 0x00010108; /* mode 0, BG0 is the 3D layer */
  REG_BG0CNT = 0;
  /* Textures, alpha blending, edge marking, fog (shift 3: the table spans
   * depths 0x7000-0x7FFF), and anti-aliasing when asked for. */
  REG_DISP3DCNT = 1u | 1u << 3 | 1u << 5 | 1u << 7 | 3u << 8 | BENCH_3D_ANTIALIAS << 4;
  REG_CLEAR_COLOR = rgb(12, 16, 26) | 31u << 16 | 63u << 24;
  REG_CLEAR_DEPTH = 0x7FFF;
  for (u32 i = 0; i < 8; i++) REG_EDGE_COLOR(i) = rgb(4 + i * 3, 4, 2);
  REG_FOG_COLOR = rgb(12, 16, 26) | 31u << 16;
  REG_FOG_OFFSET = 0x7000;
  for (u32 i = 0; i < 32; i++) REG_FOG_TABLE(i) = (u8)(i * 4);

  vblank_irq_start();
  result_value((GRID_COLUMNS + 1) * 2 * GRID_ROWS + PANES * 4);
  result_value(GRID_COLUMNS * 2 * GRID_ROWS + PANES);
  draw_frame();
  bios_vblank_intr_wait();
  result_progress(1);
  result_end();
  for (u32 frame = 2;; frame++) {
    draw_frame();
    bios_vblank_intr_wait();
    result_progress(frame);
  }
}
