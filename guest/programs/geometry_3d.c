/* The geometry engine driven by real ARM9 stores, through the recompiler:
 * matrices through the direct command ports, a triangle through GXFIFO
 * words, a clipped quad through geometry-FIFO DMA, the result registers
 * (GXSTAT, RAM_COUNT, CLIPMTX_RESULT, VECMTX_RESULT, POS_RESULT,
 * VEC_RESULT), then SWAP_BUFFERS and the vertical blank that hands the page
 * over. values: GXSTAT at start, after three pushes, after the swap, after
 * the vertical blank; RAM_COUNT after the triangle, after the quad, after
 * the vertical blank; CLIPMTX_RESULT[12]; POS_RESULT x; VEC_RESULT x.
 * The host test reads the finished page itself. */
#include "kelvash_guest.h"

#define REG_POWCNT1 REG32(0x04000304)
#define REG_GXFIFO REG32(0x04000400)
#define REG_GXSTAT REG32(0x04000600)
#define REG_RAM_COUNT REG32(0x04000604)
#define REG_CLIPMTX_RESULT(i) REG32(0x04000640 + 4 * (i))
#define REG_VECMTX_RESULT(i) REG32(0x04000680 + 4 * (i))
#define REG_POS_RESULT(i) REG32(0x04000620 + 4 * (i))
#define REG_VEC_RESULT(i) REG16(0x04000630 + 2 * (i))
#define REG_DMA0SAD REG32(0x040000B0)
#define REG_DMA0DAD REG32(0x040000B4)
#define REG_DMA0CNT REG32(0x040000B8)
/* The command port of code c. */
#define GEOMETRY_PORT(c) REG32(0x04000400 + 4 * (c))

#define ONE 0x1000

static void command0(u32 code) { GEOMETRY_PORT(code) = 0; }

static void command1(u32 code, u32 parameter) { GEOMETRY_PORT(code) = parameter; }

static void check_value(u32 actual, u32 expected) {
  result_check(actual == expected);
  result_value(actual);
}

static u32 vertex_xy(s32 x, s32 y) { return (u16)x | (u32)(u16)y << 16; }

/* A quad from x = -2.0 to 2.0: clipped at both x planes. */
static u32 quad_words[] = {
    0x00402929, /* POLYGON_ATTR twice (the second wins), BEGIN_VTXS */
    0x001F00C0, 0x001F00C0, 1,
    0x23232323, /* four VTX_16 */
    0, 0, 0, 0, 0, 0, 0, 0,
    0x00000041, /* END_VTXS */
};

int main(void) {
  result_begin(KELVASH_PROGRAM_GEOMETRY_3D);
  REG_POWCNT1 |= 0x0C;
  /* Wait for a frame start so that everything runs in one frame. */
  while (REG_VCOUNT != 0)
    ;
  check_value(REG_GXSTAT, 0x06000000);

  /* Identity in every mode, a translation, three pushes. */
  for (u32 mode = 0; mode < 4; mode++) {
    command1(0x10, mode);
    command0(0x15);
  }
  command1(0x10, 1);
  GEOMETRY_PORT(0x1C) = ONE;
  GEOMETRY_PORT(0x1C) = 0;
  GEOMETRY_PORT(0x1C) = 0;
  /* Other result registers show the commands already run: GXSTAT runs them. */
  (void)REG_GXSTAT;
  check_value(REG_CLIPMTX_RESULT(12), ONE);
  check_value(REG_VECMTX_RESULT(4), ONE);
  GEOMETRY_PORT(0x71) = vertex_xy(1, 2);
  GEOMETRY_PORT(0x71) = 3;
  (void)REG_GXSTAT;
  check_value(REG_POS_RESULT(0), ONE + 1);
  command1(0x72, 0x1FF);
  (void)REG_GXSTAT;
  check_value(REG_VEC_RESULT(0), 0x0FF8);
  command0(0x11);
  command0(0x11);
  command0(0x11);
  check_value(REG_GXSTAT, 0x06000300);
  command1(0x12, 3);
  command0(0x15);

  /* A triangle through GXFIFO: POLYGON_ATTR, BEGIN_VTXS, two VTX_16, then a
   * word with one VTX_16. */
  command1(0x60, 0xBFFF0000);
  REG_GXFIFO = 0x23234029;
  REG_GXFIFO = 0x001F00C0;
  REG_GXFIFO = 0;
  REG_GXFIFO = vertex_xy(-ONE / 2, -ONE / 2);
  REG_GXFIFO = 0;
  REG_GXFIFO = vertex_xy(ONE / 2, -ONE / 2);
  REG_GXFIFO = 0;
  REG_GXFIFO = 0x23;
  REG_GXFIFO = vertex_xy(0, ONE / 2);
  REG_GXFIFO = 0;
  (void)REG_GXSTAT; /* runs the queue */
  check_value(REG_RAM_COUNT, 1 | 3 << 16);

  /* The quad through geometry-FIFO DMA. */
  quad_words[5] = vertex_xy(-2 * ONE, -ONE / 4);
  quad_words[7] = vertex_xy(2 * ONE, -ONE / 4);
  quad_words[9] = vertex_xy(2 * ONE, ONE / 4);
  quad_words[11] = vertex_xy(-2 * ONE, ONE / 4);
  /* The stores above must reach memory before the DMA reads it. */
  __asm__ volatile("" ::: "memory");
  REG_DMA0SAD = (u32)quad_words;
  REG_DMA0DAD = 0x04000400;
  REG_DMA0CNT = DMA_ENABLE | DMA_32BIT | (7u << 27) | (2u << 21) |
                (sizeof(quad_words) / sizeof(quad_words[0]));
  (void)REG_GXSTAT;
  check_value(REG_RAM_COUNT, 2 | 7 << 16);

  command1(0x50, 0);
  check_value(REG_GXSTAT, 0x0E000000);
  /* The vertical blank swaps the page. */
  while (REG_VCOUNT < 192)
    ;
  while (REG_VCOUNT >= 192)
    ;
  check_value(REG_GXSTAT, 0x06000000);
  check_value(REG_RAM_COUNT, 0);
  result_end();
  for (;;)
    bios_halt();
}
