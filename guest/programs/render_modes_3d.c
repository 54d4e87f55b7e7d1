/* Rendering modes drawn in colours the host test checks exactly:
 * - DISP3DCNT with texture mapping off: a quad with a red texture shows its
 *   white vertex colour;
 * - highlight shading on untextured polygons: the vertex red selects the
 *   toon entry and is, in every component, the colour that entry is added
 *   to;
 * - the "equal" depth test against the rear plane's depth: it passes
 *   within 0x200 of the stored 24-bit depth, one step of a vertex depth,
 *   and fails two steps away.
 * The projection keeps w at 4.0 so that one step of a vertex z is one step
 * of the 15-bit depth. */
#include "kelvash_guest.h"
#include "kelvash_guest_gx.h"

#define REG_TOON_TABLE(i) REG16(0x04000380 + 2 * (i))

#define ATTR_BOTH_SIDES (3u << 6)
#define ATTR_ALPHA(a) ((u32)(a) << 16)
#define ATTR_ID(id) ((u32)(id) << 24)
#define ATTR_HIGHLIGHT_MODE (2u << 4)
#define ATTR_DEPTH_EQUAL (1u << 14)

#define ONE 0x1000
/* The rear plane's depth: the 15-bit depth of z = 0 with w = 4.0 (half of
 * the depth range, which ends at 0x7FFF). */
#define REAR_DEPTH 0x3FFF

static u16 rgb(u32 r, u32 g, u32 b) { return (u16)(r | g << 5 | b << 10); }

static s32 to_x(s32 px) { return px * 32 - 4096; }
static s32 to_y(s32 py) { return 4096 - (py * 8192) / 192; }

static void vertex(s32 px, s32 py, s32 z) {
  VTX_16 = (u32)(to_x(px) & 0xFFFF) | (u32)to_y(py) << 16;
  VTX_16 = (u32)(z & 0xFFFF);
}

static void quad(s32 x, s32 y, s32 w, s32 h, s32 z) {
  BEGIN_VTXS = 1;
  vertex(x, y, z);
  vertex(x, y + h, z);
  vertex(x + w, y + h, z);
  vertex(x + w, y, z);
  END_VTXS = 0;
}

static void draw_scene(void) {
  gx_flat_view();

  /* A red 8x8 direct-colour texture on a white quad. */
  COLOR = rgb(31, 31, 31);
  POLYGON_ATTR = ATTR_BOTH_SIDES | ATTR_ALPHA(31) | ATTR_ID(1);
  TEXIMAGE_PARAM = 7u << 26;
  TEXCOORD = 0;
  quad(16, 16, 48, 48, -ONE / 2);
  TEXIMAGE_PARAM = 0;

  /* Highlight shading, untextured. */
  COLOR = rgb(20, 31, 31);
  POLYGON_ATTR = ATTR_BOTH_SIDES | ATTR_ALPHA(31) | ATTR_ID(2) | ATTR_HIGHLIGHT_MODE;
  quad(80, 16, 48, 48, -ONE / 2);

  /* Depth "equal" at -2 to +2 steps from the rear plane. */
  COLOR = rgb(0, 31, 0);
  POLYGON_ATTR = ATTR_BOTH_SIDES | ATTR_ALPHA(31) | ATTR_ID(3) | ATTR_DEPTH_EQUAL;
  for (s32 step = -2; step <= 2; step++) quad(144 + (step + 2) * 20, 16, 16, 48, step);

  SWAP_BUFFERS = 0;
}

int main(void) {
  result_begin(KELVASH_PROGRAM_RENDER_MODES_3D);
  REG_POWCNT1 = 0x820F; /* LCDs, 2D A, 3D rendering and geometry, top */
  REG_VRAMCNT(0) = 0x80; /* A in the LCDC view while written */
  for (u32 i = 0; i < 64; i++) REG16(0x06800000 + 2 * i) = 0x801F;
  REG_VRAMCNT(0) = 0x83; /* A: texture slot 0 */

  REG_DISPCNT = 0x00010108; /* mode 0, BG0 is the 3D layer */
  /* Texture mapping off, highlight shading. */
  REG_DISP3DCNT = 1u << 1;
  REG_CLEAR_COLOR = rgb(0, 0, 8) | 31u << 16;
  REG_CLEAR_DEPTH = REAR_DEPTH;
  for (u32 i = 0; i < 32; i++) REG_TOON_TABLE(i) = rgb(31, 0, 31);
  REG_TOON_TABLE(20) = rgb(2, 4, 6);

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
