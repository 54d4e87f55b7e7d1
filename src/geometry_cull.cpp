// Phase 1 of a polygon flush: frustum and back-face culling of one recorded
// batch and its split into runs that need no clipping and single polygons
// that do.
#include "geometry_polygon.h"

const u8 face_mask_flip_table[4] = {0, 3, 3, 0};

namespace {

// Slots per polygon and, for the back-face test, the polygon stride and the
// offset of the third outline vertex after the second (in bytes).
struct geometry_primitive_layout_struct {
  u32 step;
  u32 stride;
  u32 third_offset;
};

const geometry_primitive_layout_struct geometry_primitive_layouts[4] = {
    {3, 48, 16}, {4, 64, 16}, {1, 16, 16}, {2, 32, 32}};

// Polygons of a batch of `vertex_count` vertexes; signed, a batch with too
// few vertexes has none.
s32 geometry_batch_polygon_count(u32 type, s32 vertex_count) {
  switch (type & 3) {
    case GEOMETRY_PRIMITIVE_TYPE_TRIANGLES: return vertex_count / 3;
    case GEOMETRY_PRIMITIVE_TYPE_QUADS: return vertex_count / 4;
    case GEOMETRY_PRIMITIVE_TYPE_TRIANGLE_STRIP: return vertex_count - 2;
    default: return vertex_count / 2 - 1;
  }
}

// AND (culled when not 0) and OR (needs clipping when not 0) of the clip
// codes of each polygon's vertexes. Polygon k's outline slots are always
// `size` consecutive slots from base + step × k (a quad strip's outline
// takes its four slots in another order, which neither result sees).
void geometry_frustum_cull_test(const u8 *clip_codes, u32 type, u32 base, u32 count, u8 *cull,
                                u8 *clip_any) {
  static const u8 steps[4] = {3, 4, 1, 2};
  u32 step = steps[type & 3];
  const u8 *codes = clip_codes + base;
  if ((type & 1) == 0) {
    for (u32 k = 0; k < count; k++, codes += step) {
      cull[k] = (u8)(codes[0] & codes[1] & codes[2]);
      clip_any[k] = (u8)(codes[0] | codes[1] | codes[2]);
    }
  } else {
    for (u32 k = 0; k < count; k++, codes += step) {
      cull[k] = (u8)(codes[0] & codes[1] & codes[2] & codes[3]);
      clip_any[k] = (u8)(codes[0] | codes[1] | codes[2] | codes[3]);
    }
  }
}

// Exact sign of w2(x0 y1 - y0 x1) + w0(x1 y2 - y1 x2) - w1(x0 y2 - y0 x2):
// the cross products fit in 64 bits, their products with w are summed in
// three 32-bit limbs (the value is up to 96 bits wide).
struct geometry_wide_sum_struct {
  s64 high;
  u64 middle;
  u64 low;
};

void geometry_wide_add_product(geometry_wide_sum_struct *sum, s64 cross, s64 w) {
  s64 cross_high = cross >> 32;
  s64 cross_low = (s64)(u32)cross;
  s64 upper = cross_high * w;       // |.| <= 2^62
  s64 lower = cross_low * w;        // |.| < 2^63
  s64 folded = upper + (lower >> 32);
  sum->high += folded >> 32;
  sum->middle += (u32)folded;
  sum->low += (u32)lower;
}

s32 geometry_wide_sign(geometry_wide_sum_struct sum) {
  sum.middle += sum.low >> 32;
  sum.low &= 0xFFFFFFFF;
  sum.high += (s64)(sum.middle >> 32);
  sum.middle &= 0xFFFFFFFF;
  if (sum.high != 0) return sum.high < 0 ? -1 : 1;
  return (sum.middle | sum.low) != 0;
}

}  // namespace

void geometry_backface_test_generic(const s32 *coordinates, u32 count, u32 stride,
                                    u32 third_offset, u8 *face_codes) {
  const u8 *base = reinterpret_cast<const u8 *>(coordinates);
  for (u32 p = 0; p < count; p++) {
    const s32 *v0 = reinterpret_cast<const s32 *>(base + p * stride);
    const s32 *v1 = v0 + 4;
    const s32 *v2 = reinterpret_cast<const s32 *>(reinterpret_cast<const u8 *>(v1) + third_offset);
    s64 c01 = (s64)v0[0] * v1[1] - (s64)v0[1] * v1[0];
    s64 c12 = (s64)v1[0] * v2[1] - (s64)v1[1] * v2[0];
    s64 c02 = (s64)v0[0] * v2[1] - (s64)v0[1] * v2[0];
    geometry_wide_sum_struct sum = {0, 0, 0};
    geometry_wide_add_product(&sum, c01, v2[3]);
    geometry_wide_add_product(&sum, c12, v0[3]);
    geometry_wide_add_product(&sum, c02, -(s64)v1[3]);
    s32 sign = geometry_wide_sign(sum);
    face_codes[p] = sign < 0 ? 1 : (sign > 0 ? 2 : 0xFF);
  }
}

namespace {

// |value| - 1 for negative values, value otherwise: below 2^k exactly when
// -2^k <= value < 2^k.
inline u32 geometry_magnitude(s32 value) { return (u32)(value ^ (value >> 31)); }

inline u8 geometry_face_code(s64 sum) { return sum < 0 ? 1 : (sum > 0 ? 2 : 0xFF); }

}  // namespace

// The same sign without the wide sum where the values allow: with x and y
// in [-2^15, 2^15) every cross product fits 32 bits, and with w in
// [-2^30, 2^30) the three products with w sum below 2^63; with all nine
// values in [-2^20, 2^20) the cross products are below 2^41 and their
// products with w below 2^61, so 64 bits hold the sum. Otherwise the wide
// sum decides.
void geometry_backface_test_scalar(const s32 *coordinates, u32 count, u32 stride,
                                   u32 third_offset, u8 *face_codes) {
  const u8 *base = reinterpret_cast<const u8 *>(coordinates);
  for (u32 p = 0; p < count; p++) {
    const s32 *v0 = reinterpret_cast<const s32 *>(base + p * stride);
    const s32 *v1 = v0 + 4;
    const s32 *v2 = reinterpret_cast<const s32 *>(reinterpret_cast<const u8 *>(v1) + third_offset);
    u32 xy = geometry_magnitude(v0[0]) | geometry_magnitude(v0[1]) | geometry_magnitude(v1[0]) |
             geometry_magnitude(v1[1]) | geometry_magnitude(v2[0]) | geometry_magnitude(v2[1]);
    u32 w = geometry_magnitude(v0[3]) | geometry_magnitude(v1[3]) | geometry_magnitude(v2[3]);
    if (xy < (1u << 15) && w < (1u << 30)) {
      s32 c01 = v0[0] * v1[1] - v0[1] * v1[0];
      s32 c12 = v1[0] * v2[1] - v1[1] * v2[0];
      s32 c02 = v0[0] * v2[1] - v0[1] * v2[0];
      s64 sum = (s64)c01 * v2[3] + (s64)c12 * v0[3] - (s64)c02 * v1[3];
      face_codes[p] = geometry_face_code(sum);
    } else if ((xy | w) < (1u << 20)) {
      s64 c01 = (s64)v0[0] * v1[1] - (s64)v0[1] * v1[0];
      s64 c12 = (s64)v1[0] * v2[1] - (s64)v1[1] * v2[0];
      s64 c02 = (s64)v0[0] * v2[1] - (s64)v0[1] * v2[0];
      face_codes[p] = geometry_face_code(c01 * v2[3] + c12 * v0[3] - c02 * v1[3]);
    } else {
      geometry_backface_test_generic(v0, 1, stride, third_offset, face_codes + p);
    }
  }
}

u32 geometry_facing_flags(const s32 *first, u32 third_offset) {
  u8 code;
  geometry_backface_test_scalar(first, 1, 0, third_offset, &code);
  // A back face turns clockwise on the screen (y grows downwards there).
  return code == 1 ? GEOMETRY_POLYGON_FLAGS_CLOCKWISE
                   : code == 2 ? GEOMETRY_POLYGON_FLAGS_ANTICLOCKWISE : 0;
}

#ifndef __ARM_NEON
void geometry_backface_test(const s32 *coordinates, u32 count, u32 stride, u32 third_offset,
                            u8 *face_codes) {
  geometry_backface_test_scalar(coordinates, count, stride, third_offset, face_codes);
}
#endif

namespace {

inline u32 geometry_load_word(const u8 *bytes) {
  u32 word;
  memcpy(&word, bytes, sizeof(word));
  return word;
}

// Marks the polygons whose face `face_mask` hides (cull[k] |= 1); a strip's
// mask changes by `flip` from one polygon to the next. A polygon of no area
// (a line segment, code 0xFF) has no face to hide: with a mask of 1 or 2 its
// code never gives 0, so four codes are tested as one word, each byte's
// (code & mask) in 0-2 and 0 exactly when neither of its two low bits is set.
// With a mask of 0 see geometry_cull_all_faces.
void geometry_cull_back_faces(const u8 *face_codes, u32 count, u32 face_mask, u32 flip,
                              u8 *cull) {
  u32 k = 0;
  u32 next = face_mask ^ flip;
  u32 masks = (face_mask | next << 8) * 0x00010001u;
  for (; k + 4 <= count; k += 4) {
    u32 t = geometry_load_word(face_codes + k) & masks;
    u32 hidden = ~(t | t >> 1) & 0x01010101u;
    u32 word = geometry_load_word(cull + k) | hidden;
    memcpy(cull + k, &word, sizeof(word));
  }
  for (; k < count; k++) {
    if ((face_codes[k] & face_mask) == 0 && face_codes[k] != 0xFF) cull[k] |= 1;
    face_mask ^= flip;
  }
}

// The same point on the screen: x / w and y / w equal (x, y, z, w words).
bool geometry_same_screen_point(const s32 *a, const s32 *b) {
  return (s64)a[0] * b[3] == (s64)b[0] * a[3] && (s64)a[1] * b[3] == (s64)b[1] * a[3];
}

// With neither face to be drawn every polygon with an area is hidden. A
// polygon of no area is a line segment drawn whatever the face bits say
// only in the form the console takes for one, a polygon that closes on a
// vertex it already has: its last outline vertex lies on its first or its
// second. Others of no area (the first two vertexes on one point, three
// distinct points on a line) have a face of no size and are hidden with
// the rest. Slot offsets of the first, second and last outline vertex:
// triangles and triangle strips 0, 1, 2; quads 0, 1, 3; quad strips 0, 1,
// 2 (their outline runs 0, 1, 3, 2).
bool geometry_zero_area_drawn_without_faces(const s32 *coordinates, u32 last_slot) {
  const s32 *first = coordinates, *second = coordinates + 4, *last = coordinates + 4 * last_slot;
  return geometry_same_screen_point(last, first) || geometry_same_screen_point(last, second);
}

void geometry_cull_all_faces(const s32 *coordinates, const u8 *face_codes, u32 count, u32 type,
                             u8 *cull) {
  static const u8 last_slots[4] = {2, 3, 2, 2};
  static const u8 steps[4] = {3, 4, 1, 2};
  u32 last_slot = last_slots[type & 3], step = steps[type & 3];
  for (u32 k = 0; k < count; k++)
    if (face_codes[k] != 0xFF ||
        !geometry_zero_area_drawn_without_faces(coordinates + 4 * step * k, last_slot))
      cull[k] |= 1;
}

}  // namespace

u32 geometry_split_polygon_batch(geometry_struct *geometry, geometry_polygon_batch_struct *batch,
                                 s32 vertex_count, geometry_polygon_batch_struct *split) {
  geometry_primitive_queue_struct *queue = &geometry->primitive_queue;
  u32 type = batch->primitive_type & 7;
  u32 base = batch->vertex_base;
  s32 signed_count = geometry_batch_polygon_count(type, vertex_count);
  // Polygons must lie inside the transformed slots.
  u32 count = signed_count > 0 ? (u32)signed_count : 0;
  if (count > GEOMETRY_POLYGONS_SIZE - 4) count = GEOMETRY_POLYGONS_SIZE - 4;
  batch->polygon_count = (u8)count;
  if (count == 0 || type == GEOMETRY_PRIMITIVE_TYPE_CLIP_TRIANGLE ||
      type == GEOMETRY_PRIMITIVE_TYPE_CLIP_QUAD) {
    // A continued strip with no new polygon still ends on its own vertexes.
    if (type >= GEOMETRY_PRIMITIVE_TYPE_PARTIAL_TRIANGLE_STRIP) queue->batch_splits_strip = 0;
    return 0;
  }
  if ((type & 3) == GEOMETRY_PRIMITIVE_TYPE_QUAD_STRIP) batch->flip_winding = 1;
  u32 face_mask = (batch->attribute >> 6) & 3;
  u32 strip = (type & 3) == GEOMETRY_PRIMITIVE_TYPE_TRIANGLE_STRIP;
  if (strip && batch->flip_winding) face_mask ^= face_mask_flip_table[face_mask];

  u8 cull[GEOMETRY_POLYGONS_SIZE], clip_any[GEOMETRY_POLYGONS_SIZE];
  u8 face_codes[GEOMETRY_POLYGONS_SIZE];
  geometry_frustum_cull_test(queue->clip_codes, type, base, count, cull, clip_any);
  u32 any_left = 0;
  for (u32 k = 0; k < count; k++) any_left |= cull[k] == 0;
  if (!any_left) {
    queue->batch_splits_strip = 1;
    return 0;
  }

  const geometry_primitive_layout_struct &layout = geometry_primitive_layouts[type & 3];
  if (face_mask != 3) {
    geometry_backface_test(queue->transformed_coordinates + base * 4, count, layout.stride,
                           layout.third_offset, face_codes);
    if (face_mask == 0)
      geometry_cull_all_faces(queue->transformed_coordinates + base * 4, face_codes, count, type,
                              cull);
    else
      geometry_cull_back_faces(face_codes, count, face_mask,
                               strip ? face_mask_flip_table[face_mask] : 0, cull);
  }

  u32 run_type = type & 3;
  u32 clip_type = (run_type == GEOMETRY_PRIMITIVE_TYPE_TRIANGLES ||
                   run_type == GEOMETRY_PRIMITIVE_TYPE_TRIANGLE_STRIP)
                      ? GEOMETRY_PRIMITIVE_TYPE_CLIP_TRIANGLE
                      : GEOMETRY_PRIMITIVE_TYPE_CLIP_QUAD;
  auto flip_for = [&](u32 start) -> u8 {
    if (run_type == GEOMETRY_PRIMITIVE_TYPE_QUAD_STRIP) return 1;
    if (strip) return (u8)(batch->flip_winding ^ (start & 1));
    return batch->flip_winding;
  };
  u32 emitted = 0;
  auto emit = [&](u32 emit_type, u32 start, u32 polygons) {
    split[emitted++] = {batch->attribute, (u8)emit_type, (u8)(base + start * layout.step),
                        (u8)polygons, flip_for(start)};
  };
  u32 inside = 1, run_start = 0;
  for (u32 k = 0; k < count; k++) {
    if (inside) {
      // Four at a time through a run of polygons drawn whole.
      while (k + 4 <= count &&
             (geometry_load_word(cull + k) | geometry_load_word(clip_any + k)) == 0)
        k += 4;
      if (k == count) break;
      if (!cull[k] && !clip_any[k]) continue;
      if (k > run_start) emit(run_type, run_start, k - run_start);
      if (!cull[k]) emit(clip_type, k, 1);
      inside = 0;
    } else if (!cull[k]) {
      if (clip_any[k]) {
        emit(clip_type, k, 1);
      } else {
        inside = 1;
        run_start = k;
      }
    }
  }
  if (inside) emit(run_type, run_start, count - run_start);
  queue->batch_splits_strip = !inside;
  // A run that opens a continued strip stays a continued strip.
  if (emitted != 0 && split[0].vertex_base == base && split[0].primitive_type == run_type)
    split[0].primitive_type = (u8)type;
  return emitted;
}
