/* Small 3D scenes on engine A's 3D layer, one per build (SCENE_CASE):
 *   1 a fogged rear plane (clear colour with the fog flag) behind an
 *     unfogged quad and a small fogged one: every rear-plane pixel of the
 *     screen is fogged, not only the rows near the fog polygon; built a
 *     second time with edge marking on (SCENE_EDGES);
 *   2 two large quads that clipping turns into 10 and 9 vertexes (cut by
 *     the four side planes, then at one or two corners by the far and near
 *     planes), each in its own viewport;
 *   3 lines, dots and wireframes: line segments (triangles with a repeated
 *     vertex) horizontal, slanted and vertical, one with both faces
 *     hidden; 1-dot polygons in front of, behind and (with POLYGON_ATTR
 *     bit 13) regardless of DISP_1DOT_DEPTH; alpha-0 polygons drawn as
 *     their outline; a quad crossing the far plane hidden without
 *     POLYGON_ATTR bit 12 and drawn clipped with it.
 * The host test compares the screen with reference images.
 * progress = frames drawn; PASS once the scene stands. */
#include "kelvash_guest.h"
#include "kelvash_guest_gx.h"

#define REG_DISPCNT REG32(0x04000000)
#define REG_BG0CNT REG16(0x04000008)
#define REG_DISP_1DOT_DEPTH REG16(0x04000610)

#define ATTR_BOTH_SIDES (3u << 6)
#define ATTR_FAR_PLANE (1u << 12)
#define ATTR_DOT_ALWAYS (1u << 13)
#define ATTR_FOG (1u << 15)
#define ATTR_ALPHA(a) ((u32)(a) << 16)
#define ATTR_ID(i) ((u32)(i) << 24)
#define ATTR_OPAQUE (ATTR_BOTH_SIDES | ATTR_ALPHA(31))

static u16 rgb(u32 r, u32 g, u32 b) { return (u16)(r | g << 5 | b << 10); }

/* Pixel position to a 4.12 coordinate with the identity matrices and a
 * full-screen viewport. */
static s32 to_x(s32 px) { return px * 32 - 4096; }
static s32 to_y(s32 py) { return 4096 - (py * 8192) / 192; }

static void vertex_raw(s32 x, s32 y, s32 z) {
  VTX_16 = (u32)(x & 0xFFFF) | (u32)y << 16;
  VTX_16 = (u32)(z & 0xFFFF);
}

static void vertex(s32 px, s32 py, s32 z) { vertex_raw(to_x(px), to_y(py), z); }

static void quad(s32 x, s32 y, s32 w, s32 h, s32 z) {
  BEGIN_VTXS = 1;
  vertex(x, y, z);
  vertex(x, y + h, z);
  vertex(x + w, y + h, z);
  vertex(x + w, y, z);
  END_VTXS = 0;
}

/* A triangle whose last two vertexes are the same point: a line segment. */
static void line(s32 x0, s32 y0, s32 x1, s32 y1) {
  BEGIN_VTXS = 0;
  vertex(x0, y0, 0);
  vertex(x1, y1, 0);
  vertex(x1, y1, 0);
  END_VTXS = 0;
}

static void dot(s32 x, s32 y) { line(x, y, x, y); }

static void identity_matrices(void) {
  MTX_MODE = 0;
  MTX_IDENTITY = 0;
  MTX_MODE = 2;
  MTX_IDENTITY = 0;
}

/* Projection scaled by s (4.12) in every row: the same screen positions,
 * w multiplied by s. */
static void projection_scale(s32 s) {
  MTX_MODE = 0;
  for (u32 i = 0; i < 16; i++) MTX_LOAD_4x4 = (i % 5 == 0) ? (u32)s : 0;
  MTX_MODE = 2;
}

#if SCENE_CASE == 1
static void draw_scene(void) {
  identity_matrices();
  VIEWPORT = 0 | 0 << 8 | 255u << 16 | 191u << 24;
  /* Near and unfogged across the middle bins. */
  POLYGON_ATTR = ATTR_OPAQUE | ATTR_ID(1);
  COLOR = rgb(31, 8, 8);
  quad(40, 60, 80, 70, -0x800);
  /* Far, fogged, in the first bin only. */
  POLYGON_ATTR = ATTR_OPAQUE | ATTR_ID(2) | ATTR_FOG;
  COLOR = rgb(8, 8, 31);
  quad(160, 2, 60, 12, 0xC00);
  SWAP_BUFFERS = 0;
}

static void setup(void) {
  u32 edges = 0;
#ifdef SCENE_EDGES
  edges = 1u << 5;
  for (u32 i = 0; i < 8; i++) REG_EDGE_COLOR(i) = rgb(31, 31, 0);
#endif
  /* Fog on (colour and alpha), shift 6. */
  REG_DISP3DCNT = 1u << 7 | 6u << 8 | edges;
  REG_CLEAR_COLOR = rgb(0, 10, 20) | 1u << 15 | 31u << 16;
  REG_CLEAR_DEPTH = 0x7FFF;
  REG_FOG_COLOR = rgb(31, 31, 31) | 31u << 16;
  REG_FOG_OFFSET = 0x6000;
  /* Half fog at every depth. */
  for (u32 i = 0; i < 32; i++) REG_FOG_TABLE(i) = 64;
}
#elif SCENE_CASE == 2
/* A diamond of half-diagonal 1.5 (clip units), its depth z = a x + b y + c
 * (a, b, c in 4.12): the side planes make it an octagon, and the depth
 * slope lets the far plane (and the near plane) cut one corner each. */
static void diamond(s32 a, s32 b, s32 c, u16 color0, u16 color1) {
  static const s32 corners[4][2] = {{0, 6144}, {-6144, 0}, {0, -6144}, {6144, 0}};
  BEGIN_VTXS = 1;
  for (u32 i = 0; i < 4; i++) {
    s32 x = corners[i][0], y = corners[i][1];
    COLOR = (i & 1) ? color1 : color0;
    vertex_raw(x, y, ((a * x + b * y) >> 12) + c);
  }
  END_VTXS = 0;
}

static void draw_scene(void) {
  identity_matrices();
  POLYGON_ATTR = ATTR_OPAQUE | ATTR_FAR_PLANE | ATTR_ID(1);
  /* Left half: cut at both corners, 10 vertexes. */
  VIEWPORT = 4 | 20u << 8 | 123u << 16 | 171u << 24;
  diamond(3686, 1229, 0, rgb(31, 4, 4), rgb(4, 31, 4));
  /* Right half: cut at the far corner only, 9 vertexes. */
  VIEWPORT = 132 | 20u << 8 | 251u << 16 | 171u << 24;
  diamond(3686, 1229, 410, rgb(31, 31, 4), rgb(4, 4, 31));
  SWAP_BUFFERS = 0;
}

static void setup(void) {
  REG_DISP3DCNT = 0;
  REG_CLEAR_COLOR = rgb(2, 2, 6) | 31u << 16;
  REG_CLEAR_DEPTH = 0x7FFF;
}
#else
static void draw_scene(void) {
  identity_matrices();
  VIEWPORT = 0 | 0 << 8 | 255u << 16 | 191u << 24;

  /* Line segments: horizontal, slanted (more across than down), steep,
   * vertical, and one with both faces hidden (lines have none). */
  POLYGON_ATTR = ATTR_OPAQUE | ATTR_ID(1);
  COLOR = rgb(31, 31, 31);
  line(8, 10, 58, 10);
  line(8, 20, 78, 34);
  line(90, 12, 100, 60);
  line(110, 12, 110, 60);
  POLYGON_ATTR = ATTR_ALPHA(31) | ATTR_ID(1);
  COLOR = rgb(31, 31, 0);
  line(78, 40, 8, 54);

  /* Dots: w 1.0 within DISP_1DOT_DEPTH (1.5); w 2.0 beyond it, hidden
   * unless bit 13 says always. */
  POLYGON_ATTR = ATTR_OPAQUE | ATTR_ID(2);
  COLOR = rgb(0, 31, 31);
  dot(130, 12);
  projection_scale(0x2000);
  dot(140, 12);
  POLYGON_ATTR = ATTR_OPAQUE | ATTR_ID(2) | ATTR_DOT_ALWAYS;
  dot(150, 12);
  identity_matrices();

  /* Wireframes: a quad and a triangle with alpha 0, the quad over an
   * opaque one that shows through its inside. */
  POLYGON_ATTR = ATTR_OPAQUE | ATTR_ID(3);
  COLOR = rgb(6, 6, 20);
  quad(20, 80, 60, 40, 0x200);
  POLYGON_ATTR = ATTR_BOTH_SIDES | ATTR_ALPHA(0) | ATTR_ID(4);
  COLOR = rgb(31, 16, 0);
  quad(10, 70, 50, 40, 0);
  BEGIN_VTXS = 0;
  COLOR = rgb(0, 31, 0);
  vertex(120, 80, 0);
  COLOR = rgb(31, 0, 31);
  vertex(100, 150, 0);
  vertex(170, 130, 0);
  END_VTXS = 0;

  /* Crossing the far plane: hidden without bit 12, clipped with it. */
  COLOR = rgb(31, 0, 0);
  POLYGON_ATTR = ATTR_OPAQUE | ATTR_ID(5);
  BEGIN_VTXS = 1;
  vertex(190, 20, 0);
  vertex(190, 80, 0);
  vertex(250, 80, 0x1800);
  vertex(250, 20, 0x1800);
  END_VTXS = 0;
  POLYGON_ATTR = ATTR_OPAQUE | ATTR_ID(5) | ATTR_FAR_PLANE;
  BEGIN_VTXS = 1;
  vertex(190, 100, 0);
  vertex(190, 160, 0);
  vertex(250, 160, 0x1800);
  vertex(250, 100, 0x1800);
  END_VTXS = 0;
  SWAP_BUFFERS = 0;
}

static void setup(void) {
  REG_DISP3DCNT = 0;
  REG_CLEAR_COLOR = rgb(2, 2, 6) | 31u << 16;
  REG_CLEAR_DEPTH = 0x7FFF;
  REG_DISP_1DOT_DEPTH = 0x000C; /* 1.5 */
}
#endif

int main(void) {
  result_begin(KELVASH_PROGRAM_SCENE_3D_CASES);
  REG_POWCNT1 = 0x820F; /* LCDs, 2D A, 3D rendering and geometry, top */
  REG_DISPCNT = 0x00010108; /* mode 0, BG0 is the 3D layer */
  REG_BG0CNT = 0;
  setup();
  vblank_irq_start();
  for (u32 frame = 1; frame <= 4; frame++) {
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
