/* Which polygons of no area the face bits of POLYGON_ATTR (bits 6-7) hide.
 * A line segment is a polygon that closes on a vertex it already has, its
 * last vertex on its first or its second: it has no face and is drawn even
 * when neither face is to be drawn. A polygon whose first two vertexes
 * coincide, or whose vertexes lie apart on one line, is hidden then like a
 * polygon with an area. With either face bit set, no polygon of no area is
 * hidden. RAM_COUNT, read after each case, counts the polygons kept. */
#include "kelvash_guest.h"
#include "kelvash_guest_gx.h"

#define REG_GXSTAT REG32(0x04000600)
#define REG_RAM_COUNT REG32(0x04000604)
#define ONE 0x1000

enum { TRIANGLES = 0, QUADS = 1, TRIANGLE_STRIP = 2, QUAD_STRIP = 3 };

/* A and B end a line through C; D lies off it. */
static const int16_t points[4][2] = {
    {-ONE / 2, -ONE / 4}, {ONE / 2, ONE / 4}, {0, 0}, {0, ONE / 2}};
enum { A, B, C, D };

struct culling_case {
  u8 type;
  u8 faces; /* POLYGON_ATTR bits 6-7 */
  u8 kept;  /* polygons the list gains */
  u8 count;
  u8 vertexes[4];
};

static const struct culling_case cases[] = {
    /* Neither face drawn. */
    {TRIANGLES, 0, 0, 3, {A, A, B}},
    {TRIANGLES, 0, 1, 3, {A, B, A}},
    {TRIANGLES, 0, 1, 3, {A, B, B}},
    {TRIANGLES, 0, 0, 3, {B, B, A}},
    {TRIANGLES, 0, 1, 3, {B, A, B}},
    {TRIANGLES, 0, 0, 3, {A, C, B}},
    {TRIANGLES, 0, 1, 3, {A, A, A}},
    {TRIANGLES, 0, 0, 3, {A, B, D}},
    {QUADS, 0, 0, 4, {A, A, B, B}},
    {QUADS, 0, 1, 4, {A, B, B, A}},
    {QUADS, 0, 1, 4, {A, B, A, B}},
    {QUADS, 0, 0, 4, {A, C, C, B}},
    {QUADS, 0, 0, 4, {A, B, D, C}},
    /* Strip triangles A A B and A B B; the quad strip's outline is A B B A. */
    {TRIANGLE_STRIP, 0, 1, 4, {A, A, B, B}},
    {QUAD_STRIP, 0, 1, 4, {A, B, A, B}},
    /* A face bit set: no polygon of no area is hidden. */
    {TRIANGLES, 1, 1, 3, {A, A, B}},
    {TRIANGLES, 2, 1, 3, {A, A, B}},
    {TRIANGLES, 3, 1, 3, {A, A, B}},
    {TRIANGLES, 1, 1, 3, {A, C, B}},
    {QUADS, 2, 1, 4, {A, A, B, B}},
    {QUADS, 3, 1, 4, {A, C, C, B}},
    /* Polygons with an area still follow their facing. */
    {TRIANGLES, 3, 1, 3, {A, B, D}},
};

/* GXSTAT runs the commands still queued; RAM_COUNT then counts them. */
static u32 polygons_kept(void) {
  (void)REG_GXSTAT;
  return REG_RAM_COUNT & 0xFFF;
}

static void draw_case(const struct culling_case *c) {
  POLYGON_ATTR = (u32)c->faces << 6 | 31u << 16;
  BEGIN_VTXS = c->type;
  for (u32 i = 0; i < c->count; i++) {
    const int16_t *p = points[c->vertexes[i]];
    VTX_16 = (u32)(u16)p[0] | (u32)(u16)p[1] << 16;
    VTX_16 = 0;
  }
  END_VTXS = 0;
}

int main(void) {
  result_begin(KELVASH_PROGRAM_LINE_CULLING);
  REG_POWCNT1 = 0x820F;
  for (u32 mode = 0; mode < 3; mode++) {
    MTX_MODE = mode;
    MTX_IDENTITY = 0;
  }
  VIEWPORT = 0 | 0 << 8 | 255u << 16 | 191u << 24;
  COLOR = 0x7FFF;
  /* Everything below runs between two vertical blanks: no swap empties the
   * list meanwhile. */
  while (REG_VCOUNT != 0)
    ;
  for (u32 i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    u32 before = polygons_kept();
    draw_case(&cases[i]);
    u32 kept = polygons_kept() - before;
    result_check(kept == cases[i].kept);
    result_value(kept);
  }
  result_end();
  for (;;)
    ;
}
