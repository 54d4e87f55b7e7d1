/* What the two hole-checking mesh programs share: lit, toon-shaded opaque
 * triangles over a near-black clear colour, every toon band of one blue, so
 * that a pixel with less blue than the bands is a hole between triangles or
 * a pixel blended with the clear colour; each frame's 3D layer is captured
 * into VRAM bank A (LCDC) to be counted. */
#ifndef KELVASH_GUEST_TOON_HOLES_H
#define KELVASH_GUEST_TOON_HOLES_H

#include "kelvash_guest.h"
#include "kelvash_guest_gx.h"

#define REG_DISPCAPCNT REG32(0x04000064)
#define REG_TOON_TABLE(i) REG16(0x04000380 + 2 * (i))
#define VRAM_A ((volatile u16 *)0x06800000)

#define CLEAR_RGB 0x0421 /* red 1, green 1, blue 1 */
#define TOON_BLUE 28

#define ATTR_LIGHT0 1u
#define ATTR_TOON (2u << 4)
#define ATTR_BOTH_SIDES (3u << 6)
#define ATTR_OPAQUE (31u << 16)

static inline u16 rgb(u32 r, u32 g, u32 b) { return (u16)(r | g << 5 | b << 10); }

static inline u32 normal_field(s32 v) { return (u32)v & 0x3FF; }

/* Power, bank A for the captures, the 3D layer on BG0, the toon bands,
 * light outlines (the mesh's border, with edge marking on), the clear
 * colour and the VBlank interrupt. */
static inline void toon_holes_start(void) {
  REG_POWCNT1 = 0x820F;
  REG_VRAMCNT(0) = 0x80;
  REG_DISPCNT = 0x00010108; /* mode 0, BG0 is the 3D layer */
  REG_DISP3DCNT = 0;
  for (u32 i = 0; i < 32; i++) REG_TOON_TABLE(i) = rgb(6 + (i & ~3u) * 3 / 4, 4 + i / 2, TOON_BLUE);
  for (u32 i = 0; i < 8; i++) REG_EDGE_COLOR(i) = rgb(31, 31, 31);
  REG_CLEAR_COLOR = CLEAR_RGB | 31u << 16 | 63u << 24;
  REG_CLEAR_DEPTH = 0x7FFF;
  vblank_irq_start();
}

/* The flat view, one white light from the front left and the material and
 * attributes of every mesh triangle. */
static inline void toon_holes_lit_view(void) {
  gx_flat_view();
  LIGHT_VECTOR = normal_field(-150) | normal_field(-200) << 10 | normal_field(400) << 20;
  LIGHT_COLOR = rgb(31, 31, 31);
  DIF_AMB = rgb(24, 24, 24) | (u32)rgb(6, 6, 6) << 16;
  SPE_EMI = 0;
  POLYGON_ATTR = ATTR_LIGHT0 | ATTR_TOON | ATTR_BOTH_SIDES | ATTR_OPAQUE;
}

/* The mesh just sent: the swap at the next VBlank, one frame drawn, then
 * the 3D layer alone captured (source A = 3D, 256 x 192, bank A). */
static inline void toon_holes_capture(void) {
  bios_vblank_intr_wait();
  bios_vblank_intr_wait();
  REG_DISPCAPCNT = 1u << 31 | 1u << 24 | 3u << 20;
  while (REG_DISPCAPCNT & (1u << 31)) {
  }
}

#endif
