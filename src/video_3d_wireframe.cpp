// Wireframe polygons: which pixels of each line's ends are the outline's
// own. A wireframe draws its top and bottom lines whole and, between them,
// the pixels each edge covers on the line, not the span's inside.
#include <algorithm>

#include "video_3d_internal.h"

namespace {

// A wireframe draws each edge's own pixels on a line: one for a steep or
// vertical edge, a shallow edge's whole run between the line's head and
// its foot (placed as edge_place_chain places them). runs[slot] takes that
// count for each line one chain's segments reach; other slots keep theirs.
void edge_chain_runs(const edge_outline_struct &outline, s32 direction, u32 first, u32 end,
                     u8 *runs) {
  edge_for_each_segment(
      outline, direction, first, end,
      [&](const geometry_vertex_struct *a, const geometry_vertex_struct *b, u32 dy, u32 t0,
          u32 slot0, u32 count) {
        s32 dx = edge_x_difference(a, b);
        if ((u32)(dx < 0 ? -dx : dx) <= dy) {
          for (u32 j = 0; j < count; j++) runs[slot0 + j] = 1;
          return;
        }
        s64 step = edge_x_shallow_step(reciprocal_table[dy], dx);
        s64 position = ((s64)a->x << 18) + (s64)t0 * step + (1 << 17);
        for (u32 j = 0; j < count; j++) {
          s64 head = position >> 18;
          position += step;
          s64 run = (position >> 18) - head;
          if (run < 0) run = -run;
          runs[slot0 + j] = (u8)std::clamp<s64>(run, 1, 255);
        }
      });
}

}  // namespace

// A wireframe's edge counts on the lines between its top and bottom ones:
// the run of the edge at each end of the line. Which chain ends up at the
// left end is decided as span set-up decides it (at full size, with the
// edge-marking widening), so it is read from the placed chains before
// set-up turns them into spans. left_runs and right_runs take the walked
// lines' counts.
void video_3d_wireframe_end_runs(const span_table_struct *table, const edge_outline_struct &outline,
                        s32 left_chain, u32 first, u32 end, u32 walk_lines, u32 skip_bits,
                        u8 *left_runs, u8 *right_runs) {
  u8 runs[2][SPAN_TABLE_SLOTS];
  std::fill_n(runs[0], SPAN_TABLE_SLOTS, 1);
  std::fill_n(runs[1], SPAN_TABLE_SLOTS, 1);
  edge_chain_runs(outline, 1, first, end, runs[0]);
  edge_chain_runs(outline, -1, first, end, runs[1]);
  for (u32 i = 0; i < walk_lines; i++) {
    u32 raw_l = table->side[0].x[i], raw_r = table->side[1].x[i];
    u32 l = raw_l & 0x7FFF, r = raw_r & 0x7FFF;
    if (l > r) {
      if (!(raw_l & skip_bits)) l++;
    } else if (!(raw_r & skip_bits)) {
      r++;
    }
    u32 left = l >= r ? 1 : 0;
    // Where the chains have crossed, each end's run lies beyond the line:
    // the line keeps the chains' own pixels alone.
    bool crossed = left_chain != 0 && left != (left_chain > 0 ? 0u : 1u);
    left_runs[i] = crossed ? 1 : runs[left][i];
    right_runs[i] = crossed ? 1 : runs[left ^ 1][i];
  }
}
