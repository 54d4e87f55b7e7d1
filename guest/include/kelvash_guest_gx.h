/* The 3D engine's registers and the geometry command ports (GBATEK "DS 3D
 * I/O Map"), for programs that draw 3D scenes. */
#ifndef KELVASH_GUEST_GX_H
#define KELVASH_GUEST_GX_H

#include "kelvash_guest.h"

#define REG_POWCNT1 REG16(0x04000304)
#define REG_VRAMCNT(bank) REG8(0x04000240 + (bank))
#define REG_DISP3DCNT REG16(0x04000060)
#define REG_EDGE_COLOR(i) REG16(0x04000330 + 2 * (i))
#define REG_CLEAR_COLOR REG32(0x04000350)
#define REG_CLEAR_DEPTH REG16(0x04000354)
#define REG_FOG_COLOR REG32(0x04000358)
#define REG_FOG_OFFSET REG16(0x0400035C)
#define REG_FOG_TABLE(i) REG8(0x04000360 + (i))

#define GX(offset) REG32(0x04000400 + (offset))
#define MTX_MODE GX(0x40)
#define MTX_IDENTITY GX(0x54)
#define MTX_LOAD_4x4 GX(0x58)
#define MTX_MULT_3x3 GX(0x68)
#define MTX_TRANS GX(0x70)
#define COLOR GX(0x80)
#define NORMAL GX(0x84)
#define TEXCOORD GX(0x88)
#define VTX_16 GX(0x8C)
#define POLYGON_ATTR GX(0xA4)
#define TEXIMAGE_PARAM GX(0xA8)
#define PLTT_BASE GX(0xAC)
#define DIF_AMB GX(0xC0)
#define SPE_EMI GX(0xC4)
#define LIGHT_VECTOR GX(0xC8)
#define LIGHT_COLOR GX(0xCC)
#define BEGIN_VTXS GX(0x100)
#define END_VTXS GX(0x104)
#define SWAP_BUFFERS GX(0x140)
#define VIEWPORT GX(0x180)

/* The view the flat test scenes use: a projection that takes x and y in
 * [-1, 1] (16-bit vertexes of +-0x1000 scaled by 4) straight to the screen
 * and z as it is, an identity position matrix and the whole-screen
 * viewport. */
static inline void gx_flat_view(void) {
  static const s32 projection[16] = {0x4000, 0, 0, 0, 0, 0x4000, 0, 0,
                                     0,      0, 0x1000, 0, 0, 0, 0, 0x4000};
  MTX_MODE = 0;
  for (u32 i = 0; i < 16; i++) MTX_LOAD_4x4 = (u32)projection[i];
  MTX_MODE = 2;
  MTX_IDENTITY = 0;
  VIEWPORT = 0 | 0 << 8 | 255u << 16 | 191u << 24;
}

#endif
