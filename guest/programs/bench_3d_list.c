/* 3D display-list benchmark workload: a lit, textured, anti-aliased round
 * pot of 1968 vertexes and 1920 triangles (24 triangle strips), kept as one
 * packed display list built at start-up and sent every frame by a DMA in
 * geometry-FIFO mode (the usual "call list" way), then SWAP_BUFFERS.
 *
 * Built four ways: BENCH_LIST_WAIT 1 waits for VBlank after each swap; 0
 * loops at once, as programs do that leave the pacing to the geometry
 * engine (the swap holds the engine until the frame ends, the full FIFO
 * holds the CPU). BENCH_LIST_NORMAL 1 takes the texture coordinates from
 * the normals through the texture matrix (TEXGEN normal mode), 0 from the
 * TEXCOORD of each vertex. The scene does not move, so each way shows the
 * same picture whether the loop waits or not. BENCH_LIST_POLL_LITERAL 1
 * waits for the DMA with a Thumb loop that takes DMA0CNT's address from a
 * literal pool on every pass and tests for the end before its branch back
 * (as code built without optimisation does) instead of the compiler's
 * loop, which keeps the address in a register.
 *
 * progress = loop passes; values[0] = vertexes in the list, values[1] =
 * its words, values[2] = VBlank interrupts when the first pass ended;
 * PASS after the first pass. */
#include "kelvash_guest.h"
#include "kelvash_guest_gx.h"

typedef int64_t s64;

#define REG_BG0CNT REG16(0x04000008)

#ifndef BENCH_LIST_WAIT
#define BENCH_LIST_WAIT 1
#endif
#ifndef BENCH_LIST_NORMAL
#define BENCH_LIST_NORMAL 0
#endif
#ifndef BENCH_LIST_POLL_LITERAL
#define BENCH_LIST_POLL_LITERAL 0
#endif

#define REG_DMA0SAD REG32(0x040000B0)
#define REG_DMA0DAD REG32(0x040000B4)
#define REG_DMA0CNT REG32(0x040000B8)
#define DMA_DEST_FIXED (2u << 21)
#define DMA_START_GXFIFO (7u << 27)
#define GXFIFO_ADDRESS 0x04000400u

#define CMD_NORMAL 0x21u
#define CMD_TEXCOORD 0x22u
#define CMD_VTX_16 0x23u
#define CMD_BEGIN_VTXS 0x40u
#define CMD_END_VTXS 0x41u

#define RINGS 24    /* strips from the top to the bottom */
#define SEGMENTS 40 /* quads around a strip */
#define STRIP_VERTEXES ((SEGMENTS + 1) * 2)
#define VERTEXES (RINGS * STRIP_VERTEXES)
#define WORDS_PER_VERTEX 5 /* packed NORMAL, TEXCOORD, VTX_16; 4 parameters */
#define STRIP_WORDS (2 + STRIP_VERTEXES * WORDS_PER_VERTEX + 1)
#define LIST_WORDS (RINGS * STRIP_WORDS)

#define ATTR_LIGHT0 1u
#define ATTR_FRONT (1u << 7)
#define ATTR_ALPHA(a) ((u32)(a) << 16)

static u32 display_list[LIST_WORDS];

/* cos and sin of k * 2 pi / (2 * SEGMENTS) in 2.30, k < 2 * SEGMENTS + 1,
 * by repeated rotation (integer arithmetic only). */
#define STEPS (2 * SEGMENTS)
static s32 cosine[STEPS + 1], sine[STEPS + 1];

static void build_circle(void) {
  /* cos and sin of pi / 40 in 2.30. */
  const s64 c = 1070431836, s = 84244813;
  s64 x = 1 << 30, y = 0;
  for (u32 k = 0; k <= STEPS; k++) {
    cosine[k] = (s32)x;
    sine[k] = (s32)y;
    s64 nx = (x * c - y * s) >> 30;
    s64 ny = (x * s + y * c) >> 30;
    x = nx;
    y = ny;
  }
}

static u16 rgb(u32 r, u32 g, u32 b) { return (u16)(r | g << 5 | b << 10); }

static u32 pack_normal(s32 x, s32 y, s32 z) {
  return (u32)(x & 0x3FF) | (u32)(y & 0x3FF) << 10 | (u32)(z & 0x3FF) << 20;
}

/* 2.30 to a 1.0.9 normal component, kept inside -511..511. */
static s32 normal_part(s32 value) { return (s32)(((s64)value * 511) >> 30); }

/* The vertex at ring edge `edge` (0 top .. RINGS bottom) and segment `k`:
 * a sphere of radius 1.5 squashed to 0.75 of its height, with the normals
 * of the sphere; the angle down from the top takes half the circle. */
static u32 *put_vertex(u32 *w, u32 edge, u32 k) {
  s32 down_cos = cosine[edge * SEGMENTS / RINGS];
  s32 down_sin = sine[edge * SEGMENTS / RINGS];
  s32 around_cos = cosine[k * 2 % STEPS], around_sin = sine[k * 2 % STEPS];
  s32 ring = (s32)(((s64)down_sin * around_cos) >> 30);
  s32 depth = (s32)(((s64)down_sin * around_sin) >> 30);
  *w++ = CMD_NORMAL | CMD_TEXCOORD << 8 | CMD_VTX_16 << 16;
  *w++ = pack_normal(normal_part(ring), normal_part(down_cos), normal_part(depth));
  *w++ = (u32)(k * 16 * 16 / SEGMENTS * 2) | (u32)(edge * 16 * 16 / RINGS) << 16;
  s32 x = (s32)(((s64)ring * 6144) >> 30), z = (s32)(((s64)depth * 6144) >> 30);
  s32 y = (s32)(((s64)down_cos * 4608) >> 30);
  *w++ = (u32)(x & 0xFFFF) | (u32)(y & 0xFFFF) << 16;
  *w++ = (u32)(z & 0xFFFF);
  return w;
}

static void build_list(void) {
  u32 *w = display_list;
  for (u32 ring = 0; ring < RINGS; ring++) {
    *w++ = CMD_BEGIN_VTXS;
    *w++ = 2; /* triangle strip */
    for (u32 k = 0; k <= SEGMENTS; k++) {
      w = put_vertex(w, ring, k);
      w = put_vertex(w, ring + 1, k);
    }
    *w++ = CMD_END_VTXS;
  }
}

/* Texture: 16 x 16 texels of 256 colours in bank A, a checker of two
 * shades with a line; the palette (bank E) runs from blue to white. */
static void build_texture(void) {
  for (u32 i = 0; i < 256; i += 2) {
    u32 texel[2];
    for (u32 k = 0; k < 2; k++) {
      u32 x = (i + k) % 16, y = (i + k) / 16;
      texel[k] = (x == 0 || y == 0) ? 255 : ((x / 4 + y / 4) & 1) * 64 + x * 2 + y;
    }
    REG16(0x06800000 + i) = (u16)(texel[0] | texel[1] << 8);
  }
  for (u32 i = 0; i < 256; i++) {
    u32 t = i & 127;
    REG16(0x06880000 + i * 2) = i == 255 ? rgb(4, 4, 8) : rgb(8 + t / 6, 10 + t / 6, 31 - t / 16);
  }
}

static void send_matrices(void) {
  /* Perspective: 60 degrees vertical, 4:3, near 0.5, far 16 (4.12). */
  static const s32 projection[16] = {5321, 0, 0, 0, 0, 7094, 0, 0,
                                     0, 0, -4360, -4096, 0, 0, -4228, 0};
  MTX_MODE = 0;
  MTX_IDENTITY = 0;
  for (u32 i = 0; i < 16; i++) MTX_LOAD_4x4 = (u32)projection[i];
#if BENCH_LIST_NORMAL
  /* Texture matrix: the normal's x and y (1.0.9) give up to 8 texels
   * either way of the vertex's own coordinates. */
  MTX_MODE = 3;
  MTX_IDENTITY = 0;
  static const s32 texture[9] = {128 * 4096, 0, 0, 0, 128 * 4096, 0, 0, 0, 4096};
  for (u32 i = 0; i < 9; i++) MTX_MULT_3x3 = (u32)texture[i];
#endif
  MTX_MODE = 2;
  MTX_IDENTITY = 0;
  MTX_TRANS = 0;
  MTX_TRANS = 0;
  MTX_TRANS = (u32)(-5 * 4096);
  /* Tilted 30 degrees towards the viewer, turned 20 degrees. */
  static const s32 tilt[9] = {4096, 0, 0, 0, 3547, 2048, 0, -2048, 3547};
  static const s32 turn[9] = {3849, 0, -1401, 0, 4096, 0, 1401, 0, 3849};
  for (u32 i = 0; i < 9; i++) MTX_MULT_3x3 = (u32)tilt[i];
  for (u32 i = 0; i < 9; i++) MTX_MULT_3x3 = (u32)turn[i];
}

#if BENCH_LIST_POLL_LITERAL
/* Polls DMA0CNT bit 31 in Thumb code, loading the register's address from
 * the literal pool on every pass and testing for the end before the branch
 * back (the shape of code built without optimisation). */
void wait_dma0_literal(void);
__asm__(
    "   .text\n"
    "   .thumb\n"
    "   .align 2\n"
    "   .global wait_dma0_literal\n"
    "   .type wait_dma0_literal, %function\n"
    "   .thumb_func\n"
    "wait_dma0_literal:\n"
    "1: ldr r0, 2f\n"
    "   ldr r1, [r0]\n"
    "   cmp r1, #0\n"
    "   bge 3f\n"
    "   b 1b\n"
    "   .align 2\n"
    "2: .word 0x040000B8\n"
    "3: bx lr\n"
    "   .arm\n");
#endif

static void draw_frame(void) {
  send_matrices();
  VIEWPORT = 0 | 0 << 8 | 255u << 16 | 191u << 24;
  LIGHT_VECTOR = pack_normal(-200, -400, -200);
  LIGHT_COLOR = rgb(31, 31, 28);
  DIF_AMB = rgb(26, 26, 24) | (u32)rgb(8, 8, 10) << 16;
  SPE_EMI = rgb(12, 12, 12);
  TEXIMAGE_PARAM = 0u | 3u << 16 | 1u << 20 | 1u << 23 | 4u << 26 | (u32)BENCH_LIST_NORMAL << 31;
  PLTT_BASE = 0;
  POLYGON_ATTR = ATTR_LIGHT0 | ATTR_FRONT | ATTR_ALPHA(31);
  REG_DMA0SAD = (u32)display_list;
  REG_DMA0DAD = GXFIFO_ADDRESS;
  REG_DMA0CNT = DMA_ENABLE | DMA_32BIT | DMA_DEST_FIXED | DMA_START_GXFIFO | LIST_WORDS;
#if BENCH_LIST_POLL_LITERAL
  wait_dma0_literal();
#else
  while (REG_DMA0CNT & DMA_ENABLE) {
  }
#endif
  SWAP_BUFFERS = 0;
#if BENCH_LIST_WAIT
  bios_vblank_intr_wait();
#endif
}

int main(void) {
  result_begin(KELVASH_PROGRAM_BENCH_3D_LIST);
  REG_POWCNT1 = 0x820F; /* LCDs, both 2D engines, 3D rendering and geometry, A on top */
  REG_VRAMCNT(0) = 0x80; /* A, E in the LCDC view while written */
  REG_VRAMCNT(4) = 0x80;
  build_texture();
  REG_VRAMCNT(0) = 0x83; /* A: texture slot 0 */
  REG_VRAMCNT(4) = 0x83; /* E: texture palettes */
  build_circle();
  build_list();

  REG_DISPCNT = 0x00010108; /* mode 0, BG0 is the 3D layer */
  REG_BG0CNT = 0;
  REG_DISP3DCNT = 1u | 1u << 4; /* textures, anti-aliasing */
  REG_CLEAR_COLOR = rgb(6, 8, 12) | 31u << 16;
  REG_CLEAR_DEPTH = 0x7FFF;

  vblank_irq_start();
  result_value(VERTEXES);
  result_value(LIST_WORDS);
  draw_frame();
  result_value(vblank_count);
  result_progress(1);
  result_end();
  for (u32 pass = 2;; pass++) {
    draw_frame();
    result_progress(pass);
  }
}
