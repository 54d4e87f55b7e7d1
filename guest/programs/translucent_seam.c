/* Dark translucent textured quads with alpha blending and anti-aliasing on
 * (DISP3DCNT 0x19) over a light rear plane: one quad drawn as two separate
 * triangles, one as a triangle strip, both of one polygon ID. The edge the
 * two triangles share must not show: a translucent pixel is not blended
 * over a translucent pixel of its own polygon ID, and anti-aliasing leaves
 * translucent polygons alone, so every pixel inside a quad takes the same
 * colour. The host test compares the insides pixel by pixel. */
#include "kelvash_guest.h"
#include "kelvash_guest_gx.h"

#define ATTR_BOTH_SIDES (3u << 6)
#define ATTR_ALPHA(a) ((u32)(a) << 16)
#define ATTR_ID(id) ((u32)(id) << 24)
#define ONE 0x1000

static u16 rgb(u32 r, u32 g, u32 b) { return (u16)(r | g << 5 | b << 10); }

/* With the projection below one screen pixel is 32 units of x and 8192/192
 * of y; the quads' corners lie on whole pixels. */
static s32 to_x(s32 px) { return px * 32 - 4096; }
static s32 to_y(s32 py) { return 4096 - (py * 8192) / 192; }

static void vertex(s32 px, s32 py) {
  TEXCOORD = 0;
  VTX_16 = (u32)(to_x(px) & 0xFFFF) | (u32)to_y(py) << 16;
  VTX_16 = (u32)(-ONE / 2 & 0xFFFF);
}

static void draw_scene(void) {
  gx_flat_view();

  COLOR = rgb(31, 31, 31);
  POLYGON_ATTR = ATTR_BOTH_SIDES | ATTR_ALPHA(12) | ATTR_ID(5);
  /* 8x8 direct-colour texels, repeating. */
  TEXIMAGE_PARAM = 7u << 26 | 1u << 16 | 1u << 17;
  /* Two triangles sharing the edge (16, 100)-(116, 40). */
  BEGIN_VTXS = 0;
  vertex(16, 40);
  vertex(16, 100);
  vertex(116, 40);
  vertex(16, 100);
  vertex(116, 100);
  vertex(116, 40);
  END_VTXS = 0;
  /* A strip: triangles v0 v1 v2 and v1 v2 v3 share (140, 100)-(240, 40). */
  BEGIN_VTXS = 2;
  vertex(140, 40);
  vertex(140, 100);
  vertex(240, 40);
  vertex(240, 100);
  END_VTXS = 0;
  SWAP_BUFFERS = 0;
}

int main(void) {
  result_begin(KELVASH_PROGRAM_TRANSLUCENT_SEAM);
  REG_POWCNT1 = 0x820F;
  REG_VRAMCNT(0) = 0x80; /* A in the LCDC view while written */
  for (u32 i = 0; i < 64; i++) REG16(0x06800000 + 2 * i) = 0x8000 | rgb(2, 2, 4);
  REG_VRAMCNT(0) = 0x83; /* A: texture slot 0 */
  REG_DISPCNT = 0x00010108; /* mode 0, BG0 is the 3D layer */
  REG_DISP3DCNT = 0x19;     /* textures, alpha blending, anti-aliasing */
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
