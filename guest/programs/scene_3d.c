/* A known 3D scene on engine A's 3D layer: seven textured quads, one per
 * texture format (direct, 256, 16 and 4 colours, A3I5, A5I3, 4x4
 * compressed), a texel-exact sprite quad, a lit quad, a translucent quad
 * over an opaque one, a fogged quad far away, an edge-marked triangle and a
 * shadow volume over a floor. The host test compares the screen with
 * reference images at native and high resolution.
 * progress = frames drawn; PASS once the scene stands. */
#include "kelvash_guest.h"
#include "kelvash_guest_gx.h"

#define REG_DISPCNT REG32(0x04000000)
#define REG_BG0CNT REG16(0x04000008)
#define REG_ALPHA_TEST_REF REG8(0x04000340)
#define REG_TOON_TABLE(i) REG16(0x04000380 + 2 * (i))

#define ATTR_BOTH_SIDES (3u << 6)
#define ATTR_ALPHA(a) ((u32)(a) << 16)
#define ATTR_ID(i) ((u32)(i) << 24)
#define ATTR_FOG (1u << 15)
#define ATTR_SHADOW (3u << 4)
#define ATTR_LIGHT0 1u

static u16 rgb(u32 r, u32 g, u32 b) { return (u16)(r | g << 5 | b << 10); }

/* Texture memory (bank A as slot 0, bank B as slot 1) and palettes (bank
 * E), written through the LCDC view before they are mapped for textures. */
#define TEX_LCDC 0x06800000u
#define TEX1_LCDC 0x06820000u
#define PAL_LCDC 0x06880000u

static void tex16(u32 offset, u16 value) { REG16(TEX_LCDC + offset) = value; }
static void pal16(u32 offset, u16 value) { REG16(PAL_LCDC + offset) = value; }

/* Texture offsets in slot 0 and palette byte offsets. */
#define T_DIRECT 0x0000u
#define T_8BPP 0x0200u
#define T_4BPP 0x0300u
#define T_2BPP 0x0380u
#define T_A3I5 0x0400u
#define T_A5I3 0x0500u
#define T_COMP 0x0600u
#define P_8BPP 0x0000u
#define P_4BPP 0x0200u
#define P_2BPP 0x0220u
#define P_A3I5 0x0240u
#define P_A5I3 0x0280u
#define P_COMP 0x0300u

static void build_textures(void) {
  for (u32 y = 0; y < 16; y++)
    for (u32 x = 0; x < 16; x++) {
      u32 i = y * 16 + x;
      /* direct: a colour ramp with a transparent corner */
      tex16(T_DIRECT + i * 2, (x < 3 && y < 3) ? 0 : (u16)(0x8000 | rgb(x * 2, y * 2, 31 - x * 2)));
    }
  for (u32 i = 0; i < 256; i += 2) {
    u32 x = i % 16, y = i / 16;
    tex16(T_8BPP + i, (u16)((((x + y) * 16) & 0xFF) | ((((x + 1 + y) * 16) & 0xFF) << 8)));
    tex16(T_A3I5 + i, (u16)(((y / 2) << 5 | x) | (((y / 2) << 5 | (x + 1)) << 8)));
    tex16(T_A5I3 + i, (u16)((y * 2) << 3 | (x & 7) | (((y * 2) << 3 | ((x + 1) & 7)) << 8)));
  }
  for (u32 i = 0; i < 128; i += 2) {
    u32 y = i / 8;
    tex16(T_4BPP + i, (u16)(((y ^ (i & 6)) & 0xF) * 0x1111));
  }
  for (u32 i = 0; i < 64; i += 2) {
    u32 y = i / 4;
    tex16(T_2BPP + i, (y & 4) ? 0x1B1B : 0xE4E4);
  }
  /* Compressed: 16 blocks, texel bits cycling 0-3; the selectors pick the
   * four modes in turn with palette pairs 0, 2, 4, 6. */
  for (u32 block = 0; block < 16; block++) {
    tex16(T_COMP + block * 4, 0xE4E4);
    tex16(T_COMP + block * 4 + 2, 0x1B1B);
    REG16(TEX1_LCDC + T_COMP / 2 + block * 2) = (u16)((block % 4) << 14 | (block % 4) * 2);
  }
  for (u32 i = 0; i < 256; i++) pal16(P_8BPP + i * 2, rgb(i >> 3, 31 - (i >> 3), (i * 7) & 31));
  for (u32 i = 0; i < 16; i++) pal16(P_4BPP + i * 2, rgb(i * 2, 16, 31 - i * 2));
  pal16(P_2BPP + 0, rgb(31, 0, 0));
  pal16(P_2BPP + 2, rgb(0, 31, 0));
  pal16(P_2BPP + 4, rgb(0, 0, 31));
  pal16(P_2BPP + 6, rgb(31, 31, 0));
  for (u32 i = 0; i < 32; i++) pal16(P_A3I5 + i * 2, rgb(31 - i, i, 20));
  for (u32 i = 0; i < 8; i++) pal16(P_A5I3 + i * 2, rgb(i * 4, 31, i * 4));
  static const u16 comp_colors[16] = {
    0x001F, 0x03E0, 0x7C00, 0x7FFF, 0x7C1F, 0x03FF, 0x0000, 0x294A,
    0x4210, 0x1234, 0x7FE0, 0x0210, 0x5555, 0x2AAA, 0x7BDE, 0x0421};
  for (u32 i = 0; i < 16; i++) pal16(P_COMP + i * 2, comp_colors[i]);
}

/* Pixel position to a 4.12 coordinate with the identity matrices and a
 * full-screen viewport. */
static s32 to_x(s32 px) { return px * 32 - 4096; }
static s32 to_y(s32 py) { return 4096 - (py * 8192) / 192; }

static void vertex(s32 px, s32 py, s32 z) {
  VTX_16 = (u32)(to_x(px) & 0xFFFF) | (u32)to_y(py) << 16;
  VTX_16 = (u32)(z & 0xFFFF);
}

static void texcoord(u32 s, u32 t) { TEXCOORD = (s & 0xFFFF) | t << 16; }

/* A rectangle; texture coordinates span s_size x t_size texels. */
static void quad(s32 x, s32 y, s32 w, s32 h, s32 z, u32 s_size, u32 t_size) {
  BEGIN_VTXS = 1;
  texcoord(0, 0);
  vertex(x, y, z);
  texcoord(0, t_size * 16);
  vertex(x, y + h, z);
  texcoord(s_size * 16, t_size * 16);
  vertex(x + w, y + h, z);
  texcoord(s_size * 16, 0);
  vertex(x + w, y, z);
  END_VTXS = 0;
}

static u32 texture(u32 offset, u32 format, u32 transparent0) {
  return offset >> 3 | 1u << 20 | 1u << 23 | format << 26 | transparent0 << 29 | 3u << 16;
}

static void draw_scene(void) {
  MTX_MODE = 0;
  MTX_IDENTITY = 0;
  MTX_MODE = 2;
  MTX_IDENTITY = 0;
  VIEWPORT = 0 | 0 << 8 | 255u << 16 | 191u << 24;

  /* Row of textured quads, one per format, 28x28 pixels showing 16x16
   * texels. */
  static const u32 formats[7][4] = {
    {T_DIRECT, 7, 0, 0},          {T_8BPP, 4, P_8BPP / 16, 1}, {T_4BPP, 3, P_4BPP / 16, 1},
    {T_2BPP, 2, P_2BPP / 8, 0},   {T_A3I5, 1, P_A3I5 / 16, 0}, {T_A5I3, 6, P_A5I3 / 16, 0},
    {T_COMP, 5, P_COMP / 16, 0}};
  COLOR = rgb(31, 31, 31);
  for (u32 i = 0; i < 7; i++) {
    POLYGON_ATTR = ATTR_BOTH_SIDES | ATTR_ALPHA(31) | ATTR_ID(1 + i);
    TEXIMAGE_PARAM = texture(formats[i][0], formats[i][1], formats[i][3]);
    PLTT_BASE = formats[i][2];
    quad(4 + (s32)i * 36, 8, 28, 28, 0, 16, 16);
  }
  /* A texel-exact quad (the sprite path), tinted. */
  COLOR = rgb(31, 20, 10);
  POLYGON_ATTR = ATTR_BOTH_SIDES | ATTR_ALPHA(31) | ATTR_ID(9);
  TEXIMAGE_PARAM = texture(T_DIRECT, 7, 0);
  quad(8, 48, 16, 16, 0, 16, 16);

  /* A lit quad: light 0 from the front, red diffuse, dim ambient. */
  TEXIMAGE_PARAM = 0;
  LIGHT_VECTOR = (u32)(-256 & 0x3FF) << 20;             /* z = -0.5 */
  LIGHT_COLOR = rgb(31, 31, 31);
  DIF_AMB = rgb(28, 4, 4) | (u32)rgb(4, 4, 8) << 16;
  SPE_EMI = 0;
  POLYGON_ATTR = ATTR_BOTH_SIDES | ATTR_ALPHA(31) | ATTR_ID(10) | ATTR_LIGHT0;
  /* An empty block applies the light enable: the normal is lit with the
   * lights of the last BEGIN_VTXS. */
  BEGIN_VTXS = 1;
  END_VTXS = 0;
  NORMAL = (u32)(-511 & 0x3FF) << 20;
  quad(40, 48, 40, 30, 0x100, 0, 0);

  /* An opaque blue quad and a translucent yellow one over it. */
  POLYGON_ATTR = ATTR_BOTH_SIDES | ATTR_ALPHA(31) | ATTR_ID(11);
  COLOR = rgb(4, 8, 31);
  quad(96, 48, 40, 30, 0x200, 0, 0);
  POLYGON_ATTR = ATTR_BOTH_SIDES | ATTR_ALPHA(14) | ATTR_ID(12);
  COLOR = rgb(31, 31, 0);
  quad(116, 60, 40, 30, 0, 0, 0);

  /* Far away and fogged, beside a near one without fog. */
  POLYGON_ATTR = ATTR_BOTH_SIDES | ATTR_ALPHA(31) | ATTR_ID(13) | ATTR_FOG;
  COLOR = rgb(0, 31, 0);
  quad(170, 48, 36, 30, 0xC00, 0, 0);
  POLYGON_ATTR = ATTR_BOTH_SIDES | ATTR_ALPHA(31) | ATTR_ID(14);
  quad(212, 48, 36, 30, 0xC00, 0, 0);

  /* An edge-marked triangle (id 16: edge colour 2). */
  POLYGON_ATTR = ATTR_BOTH_SIDES | ATTR_ALPHA(31) | ATTR_ID(16);
  COLOR = rgb(20, 20, 20);
  BEGIN_VTXS = 0;
  vertex(20, 100, 0);
  vertex(70, 170, 0);
  vertex(4, 160, 0);
  END_VTXS = 0;

  /* A floor, a shadow mask box behind part of it and the shadow over all. */
  POLYGON_ATTR = ATTR_BOTH_SIDES | ATTR_ALPHA(31) | ATTR_ID(20);
  COLOR = rgb(24, 24, 16);
  quad(90, 100, 150, 80, 0, 0, 0);
  POLYGON_ATTR = ATTR_BOTH_SIDES | ATTR_ALPHA(10) | ATTR_ID(0) | ATTR_SHADOW;
  COLOR = rgb(0, 0, 0);
  quad(110, 110, 60, 50, 0x400, 0, 0);
  POLYGON_ATTR = ATTR_BOTH_SIDES | ATTR_ALPHA(20) | ATTR_ID(21) | ATTR_SHADOW;
  quad(90, 100, 150, 80, -0x400, 0, 0);

  SWAP_BUFFERS = 0;
}

int main(void) {
  result_begin(KELVASH_PROGRAM_SCENE_3D);
  REG_POWCNT1 = 0x820F; /* LCDs, 2D A, 3D rendering and geometry, top */
  REG_VRAMCNT(0) = 0x80; /* A, B, E in the LCDC view while written */
  REG_VRAMCNT(1) = 0x80;
  REG_VRAMCNT(4) = 0x80;
  build_textures();
  REG_VRAMCNT(0) = 0x83; /* A: texture slot 0 */
  REG_VRAMCNT(1) = 0x8B; /* B: texture slot 1 (compressed selectors) */
  REG_VRAMCNT(4) = 0x83; /* E: texture palettes */

  REG_DISPCNT = 0x00010108; /* mode 0, BG0 is the 3D layer */
  REG_BG0CNT = 0;
  /* Textures, alpha blending, edge marking, fog (shift 6). */
  REG_DISP3DCNT = 1u | 1u << 3 | 1u << 5 | 1u << 7 | 6u << 8;
  REG_CLEAR_COLOR = rgb(4, 6, 12) | 31u << 16;
  REG_CLEAR_DEPTH = 0x7FFF;
  for (u32 i = 0; i < 8; i++) REG_EDGE_COLOR(i) = rgb(31 - i * 4, i * 4, 31);
  REG_FOG_COLOR = rgb(28, 28, 28) | 31u << 16;
  REG_FOG_OFFSET = 0x4000;
  for (u32 i = 0; i < 32; i++) REG_FOG_TABLE(i) = (u8)(i * 4);
  for (u32 i = 0; i < 32; i++) REG_TOON_TABLE(i) = rgb(i, i, i);

  vblank_irq_start();
  for (u32 frame = 1; frame <= 6; frame++) {
    draw_scene();
    bios_vblank_intr_wait();
    result_progress(frame);
  }
  result_check(1);
  result_end();
  for (;;) {
    draw_scene();
    bios_vblank_intr_wait();
  }
}
