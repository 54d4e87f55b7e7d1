/* Lit, toon-shaded meshes of many small triangles that share their
 * vertexes, over a near-black clear colour. Each mesh covers a rectangle
 * whole: its outer vertexes lie on the rectangle's sides, the inner ones are
 * moved by pseudo-random amounts in x, y and depth, so that edges of every
 * slope and length meet at the inner vertexes (four to eight triangles at
 * each) and, where two triangles share an edge, the later one is nearer at
 * some pixels and hidden at others. The toon bands share one blue; the
 * meshes are drawn plain, anti-aliased and edge-marked in turn. Each frame
 * draws one mesh, captures the 3D layer into VRAM bank A and counts the
 * pixels inside the rectangle (one pixel in from its sides) with less blue
 * than the bands: holes between triangles, or pixels blended with the
 * clear colour. PASS when no mesh has any.
 * values: such pixels in all, then for the first its mesh, x and y (~0 when
 * none), then the count of each mesh. */
#include "kelvash_guest.h"
#include "kelvash_guest_toon_holes.h"

#define ONE 0x1000
#define MESHES 12
#define COLUMNS 12
#define ROWS 8
#define CELL 16
#define LEFT 32
#define TOP 32
#define RIGHT (LEFT + COLUMNS * CELL)
#define BOTTOM (TOP + ROWS * CELL)

static u32 random_state;
static u32 random_next(void) {
  random_state = random_state * 1664525u + 1013904223u;
  return random_state >> 16;
}

/* Screen position of each grid vertex; normals as 10-bit fields. */
static s32 vertex_x[ROWS + 1][COLUMNS + 1], vertex_y[ROWS + 1][COLUMNS + 1];
static s32 vertex_z[ROWS + 1][COLUMNS + 1];
static u32 vertex_normal[ROWS + 1][COLUMNS + 1];

static void make_mesh(u32 seed) {
  random_state = seed * 2654435761u + 12345u;
  for (u32 row = 0; row <= ROWS; row++)
    for (u32 column = 0; column <= COLUMNS; column++) {
      s32 x = LEFT + column * CELL, y = TOP + row * CELL;
      /* Inner vertexes move up to 7 pixels each way; outer ones stay on the
       * rectangle (moving only along its side). */
      s32 dx = (s32)(random_next() % 15) - 7, dy = (s32)(random_next() % 15) - 7;
      if (column > 0 && column < COLUMNS) x += dx;
      if (row > 0 && row < ROWS) y += dy;
      vertex_x[row][column] = x;
      vertex_y[row][column] = y;
      /* Bumps in depth too: where two triangles share an edge, the one
       * drawn later is nearer at some pixels and hidden at others. */
      vertex_z[row][column] = -ONE / 2 + (s32)(random_next() % 512) - 256;
      /* A bumpy surface: normals lean by position, so that the light falls
       * into several toon bands. */
      s32 nx = (s32)(random_next() % 400) - 200, ny = (s32)(random_next() % 400) - 200;
      vertex_normal[row][column] =
          normal_field(nx) | normal_field(ny) << 10 | normal_field(-400) << 20;
    }
}

/* With the projection below one pixel is 32 units of x and 8192 / 192 of y. */
static void vertex(u32 row, u32 column) {
  NORMAL = vertex_normal[row][column];
  s32 x = vertex_x[row][column] * 32 - 4096;
  s32 y = 4096 - (vertex_y[row][column] * 8192) / 192;
  VTX_16 = (u32)(x & 0xFFFF) | (u32)(y & 0xFFFF) << 16;
  VTX_16 = (u32)(vertex_z[row][column] & 0xFFFF);
}

static void draw_mesh(void) {
  toon_holes_lit_view();
  /* Separate triangles, each cell cut along one diagonal or the other. */
  BEGIN_VTXS = 0;
  for (u32 row = 0; row < ROWS; row++)
    for (u32 column = 0; column < COLUMNS; column++) {
      if ((row + column) & 1) {
        vertex(row, column), vertex(row + 1, column), vertex(row, column + 1);
        vertex(row, column + 1), vertex(row + 1, column), vertex(row + 1, column + 1);
      } else {
        vertex(row, column), vertex(row + 1, column + 1), vertex(row, column + 1);
        vertex(row, column), vertex(row + 1, column), vertex(row + 1, column + 1);
      }
    }
  END_VTXS = 0;
  SWAP_BUFFERS = 0;
}

int main(void) {
  result_begin(KELVASH_PROGRAM_TOON_MESH);
  toon_holes_start();

  u32 holes = 0, first_mesh = ~0u, first_x = ~0u, first_y = ~0u;
  u32 mesh_holes[MESHES];
  for (u32 mesh = 0; mesh < MESHES; mesh++) {
    make_mesh(mesh);
    REG_DISP3DCNT = (mesh % 3) << 4;
    draw_mesh();
    toon_holes_capture();
    u32 count = 0;
    /* One pixel in from the rectangle's sides, which the fill rules may
     * leave out. */
    for (u32 y = TOP + 1; y < BOTTOM - 1; y++)
      for (u32 x = LEFT + 1; x < RIGHT - 1; x++) {
        if (((VRAM_A[y * 256 + x] >> 10) & 31) >= TOON_BLUE) continue;
        if (first_mesh == ~0u) first_mesh = mesh, first_x = x, first_y = y;
        count++;
      }
    mesh_holes[mesh] = count;
    holes += count;
    result_progress(mesh + 1);
  }
  result_value(holes);
  result_value(first_mesh);
  result_value(first_x);
  result_value(first_y);
  for (u32 mesh = 0; mesh < MESHES; mesh++) result_value(mesh_holes[mesh]);
  result_check(holes == 0);
  result_end();
  for (;;) bios_vblank_intr_wait();
}
