// Phase 2 of a polygon flush for single polygons that cross the view
// volume: clipping against the six planes in turn and storing the result.
// Interpolation always runs from the inside vertex, so an edge shared by two
// polygons gives both the same new vertex.
#include "geometry_polygon.h"

namespace {

constexpr s64 geometry_clip_one = 1 << 18;

inline s32 geometry_clip_lerp(s32 inside, s32 outside, s64 t) {
  s64 delta = (s64)outside - inside;
  u32 step = delta >= 0 ? (u32)(u64)((t * delta) >> 18) : 0u - (u32)(u64)((t * -delta) >> 18);
  return (s32)((u32)inside + step);
}

void geometry_load_clipped_vertex(const geometry_primitive_queue_struct *queue, u32 slot,
                                  geometry_clipped_vertex_struct *vertex) {
  memcpy(vertex->coordinates, queue->transformed_coordinates + slot * 4, 16);
  vertex->uv = queue->uv[slot];
  vertex->color = queue->color[slot];
  vertex->clip_code = queue->clip_codes[slot];
}

// One plane: keeps the inside part of the outline. Returns the new vertex
// count, or 0 when nothing is left or the outline would not fit.
u32 geometry_clip_face(const geometry_clipped_vertex_struct *in, u32 count,
                       geometry_clipped_vertex_struct *out, u32 face) {
  u32 bit = 1u << face;
  u32 written = 0;
  for (u32 i = 0; i < count; i++) {
    const geometry_clipped_vertex_struct *current = &in[i];
    const geometry_clipped_vertex_struct *next = &in[i + 1 == count ? 0 : i + 1];
    u32 current_out = current->clip_code & bit, next_out = next->clip_code & bit;
    if (current_out && next_out) continue;
    if (written + 2 > GEOMETRY_CLIPPED_VERTEXES_SIZE) return 0;
    if (!current_out) {
      out[written++] = *current;
      if (next_out) geometry_clipped_vertex_interpolate_edge(&out[written++], current, next, face);
    } else {
      geometry_clipped_vertex_interpolate_edge(&out[written++], next, current, face);
    }
  }
  return written;
}

void geometry_submit_clipped_vertexes(geometry_submit_state_struct *state,
                                      const geometry_clipped_vertex_struct *vertexes, u32 count) {
  geometry_primitive_queue_struct *queue = &state->geometry->primitive_queue;
  geometry_vertex_list_struct *list = state->vertex_list;
  for (u32 j = 0; j < count; j++) {
    const geometry_clipped_vertex_struct *source = &vertexes[j];
    u32 index = queue->submit_index + j;
    queue->submit_x[index] = source->coordinates[0];
    queue->submit_y[index] = source->coordinates[1];
    queue->submit_z[index] = source->coordinates[2];
    queue->submit_w[index] = source->coordinates[3];
    geometry_vertex_struct *vertex = &list->vertexes[list->offset + j];
    vertex->w = (u32)source->coordinates[3];
    vertex->u = (s16)(u16)source->uv;
    vertex->v = (s16)(u16)(source->uv >> 16);
    vertex->color = source->color;
  }
  queue->submit_index += count;
  list->offset += count;
}

// A polygon record when the list has room, its vertexes whenever they fit;
// a polygon whose vertexes do not fit is dropped with them.
void geometry_submit_clipped_polygon(geometry_submit_state_struct *state,
                                     const geometry_polygon_batch_struct *batch,
                                     const geometry_clipped_vertex_struct *vertexes, u32 count,
                                     u32 last_slot, u32 facing) {
  u32 fits = count <= geometry_vertex_room(state);
  if (!fits || state->geometry->polygon_count >= GEOMETRY_POLYGON_LIST_SIZE)
    geometry_note_list_overflow(state->geometry);
  if (state->geometry->polygon_count < GEOMETRY_POLYGON_LIST_SIZE) {
    if (!fits) return;
    geometry_advance_texture_data(state, last_slot);
    geometry_store_polygon(state, batch->attribute, count | facing, state->vertex_list->offset);
  }
  if (fits) geometry_submit_clipped_vertexes(state, vertexes, count);
}

}  // namespace

void geometry_clipped_vertex_interpolate_edge(geometry_clipped_vertex_struct *dest,
                                              const geometry_clipped_vertex_struct *inside,
                                              const geometry_clipped_vertex_struct *outside,
                                              u32 face) {
  u32 axis = face / 2;
  u32 negative = face & 1;
  s32 inside_w = inside->coordinates[3], outside_w = outside->coordinates[3];
  // s × w, modulo 2^32 (the most negative w stays itself).
  u32 signed_inside_w = negative ? 0u - (u32)inside_w : (u32)inside_w;
  s32 inside_distance = (s32)((u32)inside->coordinates[axis] - signed_inside_w);
  s64 w_difference = (s64)outside_w - inside_w;
  s64 denominator = ((s64)inside->coordinates[axis] - outside->coordinates[axis]) +
                    (negative ? -w_difference : w_difference);
  s64 t = geometry_clip_one;
  if (denominator != 0) t = ((s64)inside_distance * geometry_clip_one + denominator - 1) / denominator;
  // Only wrapped distances of degenerate input leave 0..1; keeping t there
  // keeps every product below 2^51.
  if (t < 0) t = 0;
  if (t > geometry_clip_one) t = geometry_clip_one;

  for (u32 i = 0; i < 4; i++)
    dest->coordinates[i] = geometry_clip_lerp(inside->coordinates[i], outside->coordinates[i], t);
  u32 w = (u32)dest->coordinates[3];
  dest->coordinates[axis] = (s32)(negative ? 0u - w : w);

  s32 u = geometry_clip_lerp((s16)inside->uv, (s16)outside->uv, t);
  s32 v = geometry_clip_lerp((s16)(inside->uv >> 16), (s16)(outside->uv >> 16), t);
  dest->uv = ((u32)u & 0xFFFF) | ((u32)v << 16);
  u32 color = 0;
  for (u32 c = 0; c < 3; c++) {
    s32 value = geometry_clip_lerp((inside->color >> (5 * c)) & 0x1F,
                                   (outside->color >> (5 * c)) & 0x1F, t);
    color |= ((u32)value & 0x1F) << (5 * c);
  }
  dest->color = (u16)color;
  dest->clip_code = (u8)geometry_vertex_generate_clip_codes(
      dest->coordinates[0], dest->coordinates[1], dest->coordinates[2], dest->coordinates[3]);
}

void geometry_clip_polygon(geometry_submit_state_struct *state,
                           const geometry_polygon_batch_struct *batch) {
  const geometry_primitive_queue_struct *queue = &state->geometry->primitive_queue;
  geometry_clipped_vertex_struct clipped_vertexes_a[GEOMETRY_CLIPPED_VERTEXES_SIZE];
  geometry_clipped_vertex_struct clipped_vertexes_b[GEOMETRY_CLIPPED_VERTEXES_SIZE];
  u32 base = batch->vertex_base;
  u32 quad = batch->primitive_type == GEOMETRY_PRIMITIVE_TYPE_CLIP_QUAD;
  static const u8 orders[4][4] = {{0, 1, 2, 0}, {1, 0, 2, 0}, {0, 1, 2, 3}, {0, 1, 3, 2}};
  const u8 *order = orders[quad * 2 + (batch->flip_winding ? 1 : 0)];
  u32 count = quad ? 4 : 3;
  u32 beyond_far = 0;
  for (u32 i = 0; i < count; i++) {
    geometry_load_clipped_vertex(queue, base + order[i], &clipped_vertexes_a[i]);
    beyond_far |= clipped_vertexes_a[i].clip_code & GEOMETRY_CLIP_NEAR;
  }
  // A polygon crossing the far plane (z > w, the code's NEAR bit) is
  // clipped only when POLYGON_ATTR bit 12 asks for it, else hidden.
  if (beyond_far && !(batch->attribute & (1u << 12))) return;
  // A wireframe keeps the face of its vertexes before clipping (the clipped
  // outline runs the same way round).
  u32 facing = 0;
  if (((batch->attribute >> 16) & 31) == 0) {
    s32 first_three[12];
    for (u32 i = 0; i < 3; i++) memcpy(first_three + 4 * i, clipped_vertexes_a[i].coordinates, 16);
    facing = geometry_facing_flags(first_three, 16);
  }

  geometry_clipped_vertex_struct *in = clipped_vertexes_a, *out = clipped_vertexes_b;
  for (u32 face = 0; face < 6; face++) {
    // An outline with no vertex beyond this plane comes out of it unchanged
    // (as long as the copy fits, which geometry_clip_face tests).
    u32 codes = 0;
    for (u32 i = 0; i < count; i++) codes |= in[i].clip_code;
    if (!(codes & (1u << face)) && count < GEOMETRY_CLIPPED_VERTEXES_SIZE) continue;
    count = geometry_clip_face(in, count, out, face);
    if (count == 0) return;
    geometry_clipped_vertex_struct *swap = in;
    in = out;
    out = swap;
  }
  // A planar polygon never has more; anything beyond is a degenerate outline.
  if (count > GEOMETRY_CLIPPED_VERTEXES_MAX) return;
  geometry_submit_clipped_polygon(state, batch, in, count, base + (quad ? 3 : 2), facing);
}
