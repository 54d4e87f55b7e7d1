// The pieces of one polygon flush, shared by the culling, submission,
// clipping and perspective units.
#ifndef GEOMETRY_POLYGON_H
#define GEOMETRY_POLYGON_H

#include "geometry_engine.h"

#pragma GCC visibility push(hidden)
// Split batches: at most one per polygon of the flush, plus slack.
#define GEOMETRY_SPLIT_BATCHES_SIZE 196
// Per-polygon working arrays, with room for the four-at-a-time kernels.
#define GEOMETRY_POLYGONS_SIZE 196
// The clipper's buffers; a planar polygon never needs more than 10 entries.
#define GEOMETRY_CLIPPED_VERTEXES_SIZE 16
#define GEOMETRY_CLIPPED_VERTEXES_MAX 10

struct geometry_clipped_vertex_struct {
  s32 coordinates[4];
  u32 uv;
  u16 color;
  u8 clip_code;
};

// State of one flush's submission phase.
struct geometry_submit_state_struct {
  geometry_struct *geometry;
  geometry_vertex_list_struct *vertex_list;
  u32 texture_image_param;
  u32 texture_palette_offset;
  // The first list entry this flush stores.
  u32 first_vertex;
};

extern const u8 face_mask_flip_table[4];

// A polygon or vertexes the page had no room for: DISP3DCNT bit 13 tells
// the program until it acknowledges.
void geometry_note_list_overflow(geometry_struct *geometry);

// Phase 1: culls and splits one recorded batch into `split`; returns the
// number of split batches written.
u32 geometry_split_polygon_batch(geometry_struct *geometry, geometry_polygon_batch_struct *batch,
                                 s32 vertex_count, geometry_polygon_batch_struct *split);

// Phase 2.
void geometry_submit_batch(geometry_submit_state_struct *state,
                           const geometry_polygon_batch_struct *batch);
void geometry_clip_polygon(geometry_submit_state_struct *state,
                           const geometry_polygon_batch_struct *batch);
void geometry_clipped_vertex_interpolate_edge(geometry_clipped_vertex_struct *dest,
                                              const geometry_clipped_vertex_struct *inside,
                                              const geometry_clipped_vertex_struct *outside,
                                              u32 face);
// `count` transformed vertexes from slot `slot` into the submission arrays
// from `index` on (w as |w|) and into the list records `records`: w,
// colour and texture coordinates (the screen values come later). The NEON
// form stores four a step and the last ones through the twin.
void geometry_submit_vertex_block(geometry_primitive_queue_struct *queue,
                                  geometry_vertex_struct *records, u32 slot, u32 index,
                                  u32 count);
void geometry_submit_vertex_block_generic(geometry_primitive_queue_struct *queue,
                                          geometry_vertex_struct *records, u32 slot, u32 index,
                                          u32 count);
// The texture parameters of the polygon whose last vertex is slot `slot`.
void geometry_advance_texture_data(geometry_submit_state_struct *state, u32 slot);
// Appends one polygon record to the list its alpha and texture format call
// for.
void geometry_store_polygon(geometry_submit_state_struct *state, u32 attribute, u32 flags,
                            u32 vertex_base);
// The number of list entries this flush may still store: the page's room
// and the room of the submission arrays.
u32 geometry_vertex_room(const geometry_submit_state_struct *state);

// Face codes: 1 back, 2 front, 0xFF zero area, per polygon.
// The fast forms decide with 32- or 64-bit sums where the values allow (the
// NEON form four polygons at a time, the scalar form one); the generic form
// always sums in 96 bits and is their test oracle.
void geometry_backface_test(const s32 *coordinates, u32 count, u32 stride, u32 third_offset,
                            u8 *face_codes);
void geometry_backface_test_scalar(const s32 *coordinates, u32 count, u32 stride,
                                   u32 third_offset, u8 *face_codes);
void geometry_backface_test_generic(const s32 *coordinates, u32 count, u32 stride,
                                    u32 third_offset, u8 *face_codes);
// GEOMETRY_POLYGON_FLAGS_CLOCKWISE, _ANTICLOCKWISE or 0 for the face of the
// outline vertexes at `first`, the next slot and `third_offset` bytes after
// that (clip-space x, y, z, w words).
u32 geometry_facing_flags(const s32 *first, u32 third_offset);

// Phase 3.
struct geometry_viewport_struct {
  s64 x;
  s64 top;  // the viewport's first row (rows count from the top)
  u32 width;
  u32 height;
};
geometry_viewport_struct geometry_viewport(const geometry_struct *geometry);
// Screen x, y and depth of the submitted vertexes from their reciprocals;
// `scale` is 0 at normal and 1 at double resolution (every shift one less,
// the origin doubled). The NEON form works four at a time and writes up to
// three entries past the count (the arrays hold whole groups of four).
void geometry_perspective_apply(geometry_struct *geometry, const u32 *reciprocals,
                                const u32 *shifts, u32 scale);
void geometry_perspective_apply_generic(geometry_struct *geometry, const u32 *reciprocals,
                                        const u32 *shifts, u32 scale);
void geometry_perspective_divide_vertexes(geometry_submit_state_struct *state);
// The screen values of the submitted vertexes `start` to `count` - 1 into
// records `start` on of `vertexes`: x, y and depth kept to 16 bits, w whole;
// colour and texture coordinates stay. The NEON form stores four records a
// step and the last ones through the twin.
void geometry_store_screen_vertexes(geometry_vertex_struct *vertexes,
                                    const geometry_primitive_queue_struct *queue, u32 start,
                                    u32 count);
void geometry_store_screen_vertexes_generic(geometry_vertex_struct *vertexes,
                                            const geometry_primitive_queue_struct *queue,
                                            u32 start, u32 count);
void geometry_perspective_apply_normal(geometry_struct *geometry, const u32 *reciprocals,
                                       const u32 *shifts);
void geometry_perspective_apply_hires(geometry_struct *geometry, const u32 *reciprocals,
                                      const u32 *shifts);

#pragma GCC visibility pop
#endif
