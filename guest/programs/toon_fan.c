/* Lit, toon-shaded meshes of fans over a near-black clear colour, harder on
 * the fill rule than a plain grid. The rectangle is cut into cells; every
 * cell side carries zero, one or two points shared by the two cells it
 * bounds, and each cell is a fan of four to twelve triangles around one
 * inner point. All vertexes sit at random sub-pixel positions; side points
 * may lie a fraction of a pixel from a corner or from each other (edges
 * shorter than a pixel), and the fan's centre may sit next to the cell's
 * border (long thin triangles, shallow and steep edges meeting). The
 * triangles' edges are shared exactly, and the outer vertexes stay on the
 * rectangle, so the triangles together cover the rectangle whole: any pixel
 * inside it that shows the clear colour is a hole. Each frame draws one
 * mesh, captures the 3D layer into VRAM bank A and counts the pixels inside
 * the rectangle (one pixel in from its sides) with less blue than the
 * bands. The meshes are drawn plain, anti-aliased and edge-marked in turn;
 * the second (anti-aliased) is drawn again at the end and left on the
 * screen for the host to check at high resolution. PASS when no mesh has
 * any hole.
 * values: holes in all, then for the first its mesh, x, y and colour (~0
 * when none), then the count of each mesh, then the rectangle's left, top,
 * right and bottom. */
#include "kelvash_guest.h"
#include "kelvash_guest_toon_holes.h"

#define ONE 0x1000
#define MESHES 12
#define COLUMNS 10
#define ROWS 6
#define CELL 20
#define LEFT 28
#define TOP 36
#define RIGHT (LEFT + COLUMNS * CELL)
#define BOTTOM (TOP + ROWS * CELL)
#define SUB 16 /* positions in sixteenths of a pixel */

static u32 random_state;
static u32 random_next(void) {
  random_state = random_state * 1664525u + 1013904223u;
  return random_state >> 16;
}
/* -range .. range */
static s32 random_signed(s32 range) { return (s32)(random_next() % (u32)(2 * range + 1)) - range; }

typedef struct {
  s32 x, y, z; /* x, y in sixteenths of a pixel */
  u32 normal;
} point;

static point corners[ROWS + 1][COLUMNS + 1];
/* Points on the horizontal sides (top of each cell row, and the bottom)
 * and on the vertical ones, with how many each side carries. */
static point across[ROWS + 1][COLUMNS][2];
static u32 across_count[ROWS + 1][COLUMNS];
static point down[ROWS][COLUMNS + 1][2];
static u32 down_count[ROWS][COLUMNS + 1];
static point centres[ROWS][COLUMNS];

static void shade(point *p) {
  p->z = -ONE / 2 + random_signed(256);
  s32 nx = random_signed(200), ny = random_signed(200);
  p->normal = normal_field(nx) | normal_field(ny) << 10 | normal_field(-400) << 20;
}

/* A fraction along a side (in 1/256): anywhere, or a fraction of a pixel
 * from one end. */
static s32 side_fraction(void) {
  switch (random_next() % 4) {
    case 0: return 1 + (s32)(random_next() % 4);
    case 1: return 255 - (s32)(random_next() % 4);
    default: return 24 + (s32)(random_next() % 208);
  }
}

static point between(const point *a, const point *b, s32 fraction, s32 lean_x, s32 lean_y) {
  point p;
  p.x = a->x + (b->x - a->x) * fraction / 256 + lean_x;
  p.y = a->y + (b->y - a->y) * fraction / 256 + lean_y;
  shade(&p);
  return p;
}

/* Zero, one or two points on the side from a to b; on the rectangle's
 * border they stay on it. */
static u32 side_points(point out[2], const point *a, const point *b, u32 border, u32 vertical) {
  u32 count = random_next() % 3;
  s32 first = side_fraction(), second = side_fraction();
  if (count == 2 && first > second) {
    s32 t = first;
    first = second, second = t;
  }
  /* Two points now and then within a fraction of a pixel of each other. */
  if (count == 2 && random_next() % 3 == 0) second = first + 1 + (s32)(random_next() % 3);
  if (second > 255) second = 255;
  s32 lean = border ? 0 : 3 * SUB;
  for (u32 i = 0; i < count; i++) {
    s32 l = random_signed(lean);
    out[i] = between(a, b, i ? second : first, vertical ? l : 0, vertical ? 0 : l);
  }
  return count;
}

static void make_mesh(u32 seed) {
  random_state = seed * 2654435761u + 777u;
  for (u32 row = 0; row <= ROWS; row++)
    for (u32 column = 0; column <= COLUMNS; column++) {
      point *p = &corners[row][column];
      p->x = (LEFT + (s32)column * CELL) * SUB;
      p->y = (TOP + (s32)row * CELL) * SUB;
      s32 dx = random_signed(6 * SUB), dy = random_signed(6 * SUB);
      if (column > 0 && column < COLUMNS) p->x += dx;
      if (row > 0 && row < ROWS) p->y += dy;
      shade(p);
    }
  for (u32 row = 0; row <= ROWS; row++)
    for (u32 column = 0; column < COLUMNS; column++)
      across_count[row][column] = side_points(across[row][column], &corners[row][column],
                                              &corners[row][column + 1], row == 0 || row == ROWS, 0);
  for (u32 row = 0; row < ROWS; row++)
    for (u32 column = 0; column <= COLUMNS; column++)
      down_count[row][column] = side_points(down[row][column], &corners[row][column],
                                            &corners[row + 1][column],
                                            column == 0 || column == COLUMNS, 1);
  for (u32 row = 0; row < ROWS; row++)
    for (u32 column = 0; column < COLUMNS; column++) {
      const point *a = &corners[row][column], *c = &corners[row + 1][column + 1];
      /* Mostly near the middle; now and then hard by a corner, for long
       * thin triangles. */
      s32 fraction = random_next() % 3 == 0 ? 16 + (s32)(random_next() % 24) : 128;
      if (random_next() & 1) fraction = 256 - fraction;
      centres[row][column] = between(a, c, fraction, random_signed(2 * SUB), random_signed(2 * SUB));
    }
}

/* With the projection below one pixel is 32 units of x and 8192 / 192 of
 * y: a sixteenth is 2 units of x and 8 / 3 of y. */
static void vertex(const point *p) {
  NORMAL = p->normal;
  s32 x = p->x * 2 - 4096;
  s32 y = 4096 - (p->y * 8) / 3;
  VTX_16 = (u32)(x & 0xFFFF) | (u32)(y & 0xFFFF) << 16;
  VTX_16 = (u32)(p->z & 0xFFFF);
}

/* The cell's border, clockwise from its top left corner. */
static u32 cell_border(const point *border[16], u32 row, u32 column) {
  u32 n = 0;
  border[n++] = &corners[row][column];
  for (u32 i = 0; i < across_count[row][column]; i++) border[n++] = &across[row][column][i];
  border[n++] = &corners[row][column + 1];
  for (u32 i = 0; i < down_count[row][column + 1]; i++) border[n++] = &down[row][column + 1][i];
  border[n++] = &corners[row + 1][column + 1];
  for (u32 i = across_count[row + 1][column]; i-- > 0;) border[n++] = &across[row + 1][column][i];
  border[n++] = &corners[row + 1][column];
  for (u32 i = down_count[row][column]; i-- > 0;) border[n++] = &down[row][column][i];
  return n;
}

static void draw_mesh(void) {
  toon_holes_lit_view();
  BEGIN_VTXS = 0;
  for (u32 row = 0; row < ROWS; row++)
    for (u32 column = 0; column < COLUMNS; column++) {
      const point *border[16];
      u32 n = cell_border(border, row, column);
      /* Start the fan at a different border point in each cell, so that
       * the order in which neighbours are drawn varies. */
      u32 start = (row * 7 + column * 3) % n;
      for (u32 i = 0; i < n; i++) {
        vertex(&centres[row][column]);
        vertex(border[(start + i) % n]);
        vertex(border[(start + i + 1) % n]);
      }
    }
  END_VTXS = 0;
  SWAP_BUFFERS = 0;
}

int main(void) {
  result_begin(KELVASH_PROGRAM_TOON_FAN);
  toon_holes_start();

  u32 holes = 0, first_mesh = ~0u, first_x = ~0u, first_y = ~0u, first_colour = ~0u;
  u32 mesh_holes[MESHES];
  for (u32 mesh = 0; mesh < MESHES; mesh++) {
    make_mesh(mesh);
    REG_DISP3DCNT = (mesh % 3) << 4;
    draw_mesh();
    toon_holes_capture();
    u32 count = 0;
    for (u32 y = TOP + 1; y < BOTTOM - 1; y++)
      for (u32 x = LEFT + 1; x < RIGHT - 1; x++) {
        if (((VRAM_A[y * 256 + x] >> 10) & 31) >= TOON_BLUE) continue;
        if (first_mesh == ~0u)
          first_mesh = mesh, first_x = x, first_y = y, first_colour = VRAM_A[y * 256 + x];
        count++;
      }
    mesh_holes[mesh] = count;
    holes += count;
    result_progress(mesh + 1);
  }
  /* The second mesh again, anti-aliased, left on the screen. */
  make_mesh(1);
  REG_DISP3DCNT = 1u << 4;
  draw_mesh();
  toon_holes_capture();
  result_value(holes);
  result_value(first_mesh);
  result_value(first_x);
  result_value(first_y);
  result_value(first_colour);
  for (u32 mesh = 0; mesh < MESHES; mesh++) result_value(mesh_holes[mesh]);
  result_value(LEFT);
  result_value(TOP);
  result_value(RIGHT);
  result_value(BOTTOM);
  result_check(holes == 0);
  result_end();
  for (;;) bios_vblank_intr_wait();
}
