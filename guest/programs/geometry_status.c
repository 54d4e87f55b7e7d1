/* The geometry engine's status bits and test results as a program reads
 * them: the matrix stack levels and their error flag in GXSTAT (with its
 * acknowledge), the FIFO interrupt mode bits in word, halfword and byte
 * reads, DISP3DCNT's polygon list overflow flag, VEC_TEST's overflow at
 * 1.0, and POS_TEST leaving its coordinates as the current vertex. It also
 * leaves a page for the host test: a lit triangle, a triangle whose normal
 * was given before BEGIN_VTXS with other light enables pending, and a
 * triangle whose last vertex is a VTX_DIFF of 0 after a POS_TEST.
 * values: one per check, in order. */
#include "kelvash_guest.h"
#include "kelvash_guest_gx.h"

#define REG_GXSTAT REG32(0x04000600)
#define REG_GXSTAT_HIGH REG16(0x04000602)
#define REG_GXSTAT_BYTE(i) REG8(0x04000600 + (i))
#define REG_RAM_COUNT REG32(0x04000604)
#define REG_VEC_RESULT(i) REG16(0x04000630 + 2 * (i))
#define REG_POS_RESULT(i) REG32(0x04000620 + 4 * (i))
#define REG_DISP3DCNT_HIGH REG8(0x04000061)

#define MTX_PUSH GX(0x44)
#define MTX_POP GX(0x48)
#define MTX_STORE GX(0x4C)
#define MTX_RESTORE GX(0x50)
#define VTX_DIFF GX(0xA0)
#define POS_TEST GX(0x1C4)
#define VEC_TEST GX(0x1C8)

#define ONE 0x1000
#define STACK_LEVEL(gxstat) (((gxstat) >> 8) & 0x3F)
#define STACK_ERROR (1u << 15)
#define PROJECTION_LEVEL (1u << 13)

static void check_value(u32 actual, u32 expected) {
  result_check(actual == expected);
  result_value(actual);
}

/* GXSTAT with the queue run; bits 8-15 only. */
static u32 stack_bits(void) { return (REG_GXSTAT >> 8) & 0xFF; }

static void acknowledge(void) { REG_GXSTAT = STACK_ERROR; }

static u32 vertex_xy(s32 x, s32 y) { return (u16)x | (u32)(u16)y << 16; }

static void vertex(s32 x, s32 y) {
  VTX_16 = vertex_xy(x, y);
  VTX_16 = 0;
}

static void check_position_stack(void) {
  MTX_MODE = 1;
  for (u32 i = 0; i < 30; i++) MTX_PUSH = 0;
  check_value(stack_bits(), 30); /* level 30, no error */
  MTX_PUSH = 0;                  /* into entry 30: the last valid one */
  check_value(stack_bits(), 31);
  MTX_PUSH = 0; /* into entry 31: error; the level shows 5 bits of 32 */
  check_value(stack_bits(), 0 | STACK_ERROR >> 8);
  acknowledge();
  check_value(stack_bits(), 0);
  MTX_POP = 2; /* back to 30 */
  check_value(stack_bits(), 30);
  MTX_POP = 30; /* to 0 */
  check_value(stack_bits(), 0);
  MTX_POP = 1; /* below 0: level 63, error */
  check_value(stack_bits(), 31 | STACK_ERROR >> 8);
  MTX_POP = 0x3F; /* -1: back to 0, the error stays */
  check_value(stack_bits(), 0 | STACK_ERROR >> 8);
  acknowledge();
  MTX_STORE = 30;
  MTX_RESTORE = 30;
  check_value(stack_bits(), 0);
  MTX_STORE = 31;
  check_value(stack_bits(), STACK_ERROR >> 8);
  acknowledge();
  MTX_RESTORE = 31;
  check_value(stack_bits(), STACK_ERROR >> 8);
  acknowledge();
}

static void check_projection_stack(void) {
  MTX_MODE = 0;
  MTX_PUSH = 0;
  check_value(stack_bits(), PROJECTION_LEVEL >> 8);
  MTX_PUSH = 0; /* into entry 1: error, the level wraps to 0 */
  check_value(stack_bits(), STACK_ERROR >> 8);
  MTX_PUSH = 0;
  check_value(stack_bits(), (STACK_ERROR | PROJECTION_LEVEL) >> 8);
  /* The acknowledge also clears the projection level. */
  acknowledge();
  check_value(stack_bits(), 0);
  MTX_POP = 0; /* from level 0: error, level 1 */
  check_value(stack_bits(), (STACK_ERROR | PROJECTION_LEVEL) >> 8);
  /* Writing 0 to bit 15 acknowledges nothing. */
  REG_GXSTAT = 0;
  check_value(stack_bits(), (STACK_ERROR | PROJECTION_LEVEL) >> 8);
  REG_GXSTAT_BYTE(1) = 0x80;
  check_value(stack_bits(), 0);
  MTX_MODE = 1;
}

/* Bits 30-31 hold the FIFO interrupt mode; every width reads them. */
static void check_irq_mode_bits(void) {
  REG_GXSTAT = 2u << 30;
  u32 word = REG_GXSTAT;
  check_value(word >> 30, 2);
  check_value(REG_GXSTAT_HIGH, (u16)(word >> 16));
  check_value(REG_GXSTAT_BYTE(3), (u8)(word >> 24));
  check_value(REG_GXSTAT_BYTE(3), 0x86); /* mode 2, FIFO empty and under half */
  check_value(REG_GXSTAT_BYTE(2), 0);    /* no FIFO entries */
  REG_GXSTAT = 0;
  REG_IF = 1u << 21;
  MTX_MODE = 0;
  MTX_PUSH = 0;
  check_value(REG_GXSTAT_BYTE(1), PROJECTION_LEVEL >> 8);
  MTX_POP = 0;
  check_value(REG_GXSTAT_BYTE(3), 0x06);
  MTX_MODE = 1;
}

/* A strip of 2,200 triangles: the page takes 2,048 and says it dropped
 * some; writing 1 to the flag clears it, writing 0 does not. */
static void check_list_overflow(void) {
  check_value(REG_DISP3DCNT_HIGH & 0x30, 0);
  POLYGON_ATTR = 0xC0 | 31u << 16;
  BEGIN_VTXS = 2;
  for (s32 i = 0; i < 2202; i++) vertex(-ONE / 2 + (i & 63) * 64, (i & 1) ? ONE / 8 : 0);
  END_VTXS = 0;
  (void)REG_GXSTAT; /* runs the queue */
  check_value(REG_RAM_COUNT & 0xFFF, 2048);
  check_value(REG_DISP3DCNT_HIGH & 0x30, 0x20);
  REG_DISP3DCNT = REG_DISP3DCNT & ~0x3000;
  check_value(REG_DISP3DCNT_HIGH & 0x30, 0x20);
  REG_DISP3DCNT_HIGH = 0x20;
  check_value(REG_DISP3DCNT_HIGH & 0x30, 0);
  /* A new page for the triangles the host test reads. */
  SWAP_BUFFERS = 0;
  while (REG_VCOUNT < 192)
    ;
  while (REG_VCOUNT >= 192)
    ;
  check_value(REG_RAM_COUNT, 0);
}

/* The direction matrix doubles: 0.5 gives 1.0, which reads as -1.0. */
static void check_vector_test(void) {
  static const s32 doubled[16] = {2 * ONE, 0, 0, 0, 0, 2 * ONE, 0, 0, 0, 0, 2 * ONE, 0, 0, 0, 0, ONE};
  MTX_MODE = 2;
  for (u32 i = 0; i < 16; i++) MTX_LOAD_4x4 = (u32)doubled[i];
  VEC_TEST = 0x100 | (u32)(-0x100 & 0x3FF) << 10 | 0x80u << 20;
  (void)REG_GXSTAT;
  check_value(REG_VEC_RESULT(0), 0xF000);
  check_value(REG_VEC_RESULT(1), 0xF000);
  check_value(REG_VEC_RESULT(2), 0x0800);
  MTX_IDENTITY = 0;
}

/* Light 0 from the front; the first triangle's normal is lit inside its
 * block, the second's is given with no vertex recorded, before the
 * BEGIN_VTXS that applies a polygon attribute turning the light off. It is
 * lit with the light on: both triangles must get the same colour. */
static void draw_lit_triangles(void) {
  MTX_MODE = 2;
  MTX_IDENTITY = 0;
  LIGHT_VECTOR = (u32)(-256 & 0x3FF) << 20;
  LIGHT_COLOR = 0x7FFF;
  DIF_AMB = 0x7FFF;
  SPE_EMI = 0;
  POLYGON_ATTR = 0xC1 | 31u << 16;
  BEGIN_VTXS = 0;
  NORMAL = 511u << 20; /* towards the viewer, against the light */
  vertex(-ONE / 2, 0);
  vertex(0, ONE / 2);
  vertex(-ONE / 2, ONE / 2);
  END_VTXS = 0;
  MTX_IDENTITY = 0; /* runs the recorded vertexes: the next block starts empty */
  POLYGON_ATTR = 0xC0 | 31u << 16;
  NORMAL = 511u << 20; /* towards the viewer, against the light */
  BEGIN_VTXS = 0;
  vertex(0, 0);
  vertex(ONE / 2, ONE / 2);
  vertex(0, ONE / 2);
  END_VTXS = 0;
}

/* POS_TEST's coordinates become the current vertex: a VTX_DIFF of 0 puts
 * the third vertex there. */
static void draw_pos_test_triangle(void) {
  COLOR = 0x001F;
  BEGIN_VTXS = 0;
  vertex(-ONE / 2, -ONE / 2);
  vertex(0, -ONE / 2);
  POS_TEST = vertex_xy(ONE / 4, -ONE / 4);
  POS_TEST = 0;
  VTX_DIFF = 0;
  END_VTXS = 0;
  (void)REG_GXSTAT;
  check_value(REG_POS_RESULT(0), ONE / 4);
  check_value(REG_POS_RESULT(1), (u32)(-ONE / 4));
  check_value(REG_RAM_COUNT, 3 | 9u << 16);
}

int main(void) {
  result_begin(KELVASH_PROGRAM_GEOMETRY_STATUS);
  REG_POWCNT1 |= 0x0C;
  while (REG_VCOUNT != 0)
    ;
  REG_DISP3DCNT = 1;
  MTX_MODE = 0;
  MTX_IDENTITY = 0;
  MTX_MODE = 2;
  MTX_IDENTITY = 0;
  VIEWPORT = 0xBFFF0000;
  check_value(stack_bits(), 0);
  check_position_stack();
  check_projection_stack();
  check_irq_mode_bits();
  check_list_overflow();
  check_vector_test();
  draw_lit_triangles();
  draw_pos_test_triangle();
  SWAP_BUFFERS = 0;
  while (REG_VCOUNT < 192)
    ;
  while (REG_VCOUNT >= 192)
    ;
  result_end();
  for (;;)
    bios_halt();
}
