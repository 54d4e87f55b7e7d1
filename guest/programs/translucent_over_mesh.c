/* Dark translucent textured quads, each drawn as two triangles, with alpha
 * blending and anti-aliasing on (DISP3DCNT 0x19) over a light rear plane,
 * one cell per case: polygon alpha below 31, or texture alpha (A3I5) with
 * polygon alpha 31, beside quads with 1-bit texture alpha, which are
 * opaque. The top row's quads reach above the screen (clipped there); the
 * bottom row's lie over a light opaque quad of two triangles whose shared
 * edge, anti-aliased, runs under the dark quad's own. Nothing of either
 * edge may show through: the host test compares each quad's inside pixel
 * by pixel. */
#include "kelvash_guest.h"
#include "kelvash_guest_gx.h"

#define ATTR_BOTH_SIDES (3u << 6)
#define ATTR_ALPHA(a) ((u32)(a) << 16)
#define ATTR_ID(id) ((u32)(id) << 24)
#define ONE 0x1000

static u16 rgb(u32 r, u32 g, u32 b) { return (u16)(r | g << 5 | b << 10); }

static s32 to_x(s32 px) { return px * 32 - 4096; }
static s32 to_y(s32 py) { return 4096 - (py * 8192) / 192; }

static void vertex(s32 px, s32 py, s32 u, s32 v) {
  TEXCOORD = (u32)(u16)(u * 16) | (u32)(u16)(v * 16) << 16;
  VTX_16 = (u32)(to_x(px) & 0xFFFF) | (u32)to_y(py) << 16;
  VTX_16 = (u32)(-ONE / 2 & 0xFFFF);
}
/* The dark quads lie nearer than the light one under them. */
static void vertex_near(s32 px, s32 py, s32 u, s32 v) {
  TEXCOORD = (u32)(u16)(u * 16) | (u32)(u16)(v * 16) << 16;
  VTX_16 = (u32)(to_x(px) & 0xFFFF) | (u32)to_y(py) << 16;
  VTX_16 = (u32)(-ONE / 2 - 64) & 0xFFFF;
}

struct variant {
  u32 attr;
  u32 teximage;
  u32 placing;
};

#define DIRECT (7u << 26 | 0u)
#define A3I5 (1u << 26 | (0x100 >> 3))
#define A5I3 (6u << 26 | (0x200 >> 3))
#define PAL4 (2u << 26 | (0x300 >> 3) | 1u << 29)
#define REPEAT (1u << 16 | 1u << 17)
enum { OVER_MESH = 1, ABOVE_SCREEN = 2 };

static const struct variant variants[] = {
    {ATTR_ALPHA(12) | ATTR_ID(5), DIRECT, ABOVE_SCREEN},
    {ATTR_ALPHA(31) | ATTR_ID(5), A3I5, ABOVE_SCREEN},
    {ATTR_ALPHA(31) | ATTR_ID(5), PAL4, ABOVE_SCREEN},
    {ATTR_ALPHA(31) | ATTR_ID(5), DIRECT, ABOVE_SCREEN},
    {ATTR_ALPHA(12) | ATTR_ID(5), DIRECT, OVER_MESH},
    {ATTR_ALPHA(31) | ATTR_ID(5), A3I5, OVER_MESH},
    {ATTR_ALPHA(31) | ATTR_ID(5), PAL4, OVER_MESH},
    {ATTR_ALPHA(12) | ATTR_ID(5) | 1u << 11, DIRECT, OVER_MESH},
};

static void draw_scene(void) {
  gx_flat_view();
  COLOR = rgb(31, 31, 31);
  for (u32 i = 0; i < sizeof(variants) / sizeof(variants[0]); i++) {
    s32 x0 = 8 + (i % 4) * 62, y0 = 8 + (i / 4) * 90, x1 = x0 + 53, y1 = y0 + 70;
    if (variants[i].placing == ABOVE_SCREEN) y0 = -30;
    if (variants[i].placing == OVER_MESH) {
      POLYGON_ATTR = ATTR_BOTH_SIDES | ATTR_ALPHA(31) | ATTR_ID(9);
      TEXIMAGE_PARAM = 0;
      COLOR = rgb(28, 28, 28);
      BEGIN_VTXS = 0;
      vertex(x0 - 4, y0 - 4, 0, 0);
      vertex(x0 - 4, y1 + 4, 0, 0);
      vertex(x1 + 4, y0 - 4, 0, 0);
      vertex(x0 - 4, y1 + 4, 0, 0);
      vertex(x1 + 4, y1 + 4, 0, 0);
      vertex(x1 + 4, y0 - 4, 0, 0);
      END_VTXS = 0;
      COLOR = rgb(31, 31, 31);
    }
    POLYGON_ATTR = ATTR_BOTH_SIDES | variants[i].attr;
    TEXIMAGE_PARAM = variants[i].teximage | REPEAT;
    PLTT_BASE = 0;
    BEGIN_VTXS = 0;
    vertex_near(x0, y0, 0, 0);
    vertex_near(x0, y1, 0, 8);
    vertex_near(x1, y0, 8, 0);
    vertex_near(x0, y1, 0, 8);
    vertex_near(x1, y1, 8, 8);
    vertex_near(x1, y0, 8, 0);
    END_VTXS = 0;
  }
  SWAP_BUFFERS = 0;
}

int main(void) {
  result_begin(KELVASH_PROGRAM_TRANSLUCENT_OVER_MESH);
  REG_POWCNT1 = 0x820F;
  REG_VRAMCNT(0) = 0x80;
  for (u32 i = 0; i < 64; i++) REG16(0x06800000 + 2 * i) = 0x8000 | rgb(2, 2, 4);
  /* VRAM takes no byte stores: texels go in pairs. A3I5: alpha 4 of 7,
   * index 1; A5I3: alpha 16 of 31, index 1; 4-colour: index 1, colour 0
   * transparent. */
  for (u32 i = 0; i < 32; i++) REG16(0x06800100 + 2 * i) = (4 << 5 | 1) * 0x101;
  for (u32 i = 0; i < 32; i++) REG16(0x06800200 + 2 * i) = (16 << 3 | 1) * 0x101;
  for (u32 i = 0; i < 8; i++) REG16(0x06800300 + 2 * i) = 0x5555;
  REG_VRAMCNT(0) = 0x83;
  REG_VRAMCNT(4) = 0x80;
  REG16(0x06880000 + 0) = rgb(31, 0, 0);
  REG16(0x06880000 + 2) = rgb(2, 2, 4);
  REG_VRAMCNT(4) = 0x83;
  REG_DISPCNT = 0x00010108;
  REG_DISP3DCNT = 0x19;
  REG_CLEAR_COLOR = rgb(24, 24, 24) | 31u << 16 | 63u << 24;
  REG_CLEAR_DEPTH = 0x7FFF;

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
