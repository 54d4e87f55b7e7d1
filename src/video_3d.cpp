// The 3D frame driver: decides once per frame whether the page the geometry
// engine finished must be rendered, bins it, has up to four render targets
// draw and resolve the 12 bins, and hands the image to the 2D compositor
// line by line. In threaded mode the frame is prepared (texture cache,
// binning, copies of the tables it reads) on the emulation thread when it
// is requested and drawn on the 3D frame thread, so the image never depends
// on what the emulation thread does while it is drawn.
#include "video_3d_internal.h"

#include "config.h"

// Both tables are filled by initialize_reciprocal_tables for divisors 1 to 512; entry 0 and the
// entries above 512 stay zero, so a divisor must be range-checked before the lookup.
u32 reciprocal_table[1024];
u32 reciprocal_table_u[1024];
// One buffer shared by every averaged line: a pointer to it from render_scanline_3d holds its line
// only until the next averaged line is made.
alignas(16) static u32 scanline_3d_downsampled[256];
static pthread_t video_3d_thread;

static config_struct *video_3d_config(video_struct *video) { return video->config; }

static u32 batch_threads(video_struct *video) {
  // The settings file can hold any number; every value 1-4 divides the 12
  // bins among existing render targets.
  u32 count = video_3d_config(video)->batch_threads_3d_count;
  // The count is unsigned, so only 0 needs lifting to 1; anything too large is cut to the number
  // of render targets. With 3, target 1 draws bins 1, 4, 7 and 10.
  if (count < 1) return 1;
  return count > VIDEO_3D_RENDER_TARGETS ? VIDEO_3D_RENDER_TARGETS : count;
}

// Fixes the control word and alpha reference for the frame, so drawing does not follow later
// changes to the geometry engine's values. With alpha testing off (bit 2 clear) the reference is
// 0.
void video_3d_setup_state(video_3d_struct *video_3d, geometry_struct *geometry) {
  video_3d->display_3d_control = geometry->display_3d_control;
  video_3d->alpha_test_reference =
      (geometry->display_3d_control & (1u << 2)) ? geometry->alpha_test_reference : 0;
}

// The copies a frame reads instead of the geometry engine's live tables
// and texture memory.
static void video_3d_snapshot_frame(video_struct *video) {
  video_3d_struct *video_3d = &video->video_3d;
  geometry_struct *geometry = &video->geometry;
  video_3d_frame_state_struct *frame = &video_3d->frame;
  memcpy(frame->toon_cache, geometry->toon_cache, sizeof(frame->toon_cache));
  memcpy(frame->edge_cache, geometry->edge_cache, sizeof(frame->edge_cache));
  // The two 32-byte tables become one 64-byte array: densities in the first half, differences in
  // the second. Only the densities are then cut to 7 bits.
  memcpy(frame->fog_table, geometry->fog_table, 32);
  memcpy(frame->fog_table + 32, geometry->fog_diff_table, 32);
  for (u32 i = 0; i < 32; i++) frame->fog_table[i] &= 0x7F;
  frame->fog_color = geometry->fog_color;
  frame->fog_offset = geometry->fog_offset;
  frame->clear_image_offset = geometry->clear_image_offset;
  frame->last_render_settings = geometry->last_render_settings;
  // The page drawn is the one buffer_page does not name: with buffer_page 0, page 1. It is stored
  // because the emulation thread may flip buffer_page while the frame is still being drawn.
  frame->render_page = geometry->buffer_page ^ 1;
  // Null means there is no image for that part of the rear plane. The pointers are cleared each
  // time so that none is left from a frame that had bit 14 set.
  frame->rear_plane_color = nullptr;
  frame->rear_plane_depth = nullptr;
  if (video_3d->display_3d_control & (1u << 14)) {
    // Slot 2 gives the colour image and slot 3 the depth image, 128 KB each. A slot with nothing
    // mapped is passed over and its pointer stays null, whatever the other slot holds.
    for (u32 i = 0; i < 2; i++) {
      const u8 *slot = video->texture_slots[2 + i];
      if (slot == nullptr) continue;
      memcpy(video_3d->rear_plane_copy[i], slot, 0x20000);
      (i == 0 ? frame->rear_plane_color : frame->rear_plane_depth) = video_3d->rear_plane_copy[i];
    }
  }
}

// Everything of the frame rule that decides and prepares, on the thread
// that requests the frame.
template <typename scale>
static void video_3d_prepare_frame(video_struct *video, u32 skip_frame, bool threaded) {
  video_3d_struct *video_3d = &video->video_3d;
  geometry_struct *geometry = &video->geometry;
  texture_cache_struct *texture_cache = &video->texture_cache;
  // A rear-plane image is read straight from texture slots, so a change there can call for a new
  // image even when the geometry engine delivered nothing new.
  u32 no_skip = (video_3d->display_3d_control & (1u << 14)) &&
                (texture_cache->texture_slots_dirty & 0xFFFF0000);
  // Runs for skipped frames too, ahead of the render decision, because its result is one of the
  // reasons to draw.
  if (update_texture_cache(texture_cache)) no_skip = 1;
  if (threaded) {
    // Draws into whichever buffer the compositor is not reading. The two change roles only in
    // video_3d_finish_rendering, so a half-drawn image is never scanned out.
    video_3d->color_buffer_render = video_3d->color_buffer_scan == video_3d->color_buffer_a
                                        ? video_3d->color_buffer_b
                                        : video_3d->color_buffer_a;
  } else {
    // Threaded callers have done this already, in video_3d_start_rendering.
    video_3d_setup_state(video_3d, geometry);
  }
  video_3d_frame_state_struct *frame = &video_3d->frame;
  // A skip request wins over every reason to draw. update_framebuffer is then left set, so the
  // geometry is still drawn by the next frame that is not skipped.
  frame->render = !skip_frame && (no_skip || geometry->update_framebuffer);
  // Stored even when nothing is rendered: the frame thread picks its scale from it, and that scale
  // sets how many bytes a repeated image copies.
  frame->hires = scale::hires;
  if (!frame->render) return;

  // Remembers which buffer holds the newest image, so that a later frame that is not rendered can
  // repeat it.
  video_3d->color_buffer_last_rendered = video_3d->color_buffer_render;
  geometry->update_framebuffer = 0;
  if (video_3d->display_3d_control & (1u << 7)) video_3d_prepare_fog(geometry, video_3d);
  video_3d_snapshot_frame(video);
  frame->disable_edge_marking = video_3d_config(video)->disable_edge_marking != 0;
  u32 page = frame->render_page;
  // Binning reads the live lists on the requesting thread and leaves only polygon indexes in the
  // bins. Opaque and translucent polygons get separate bins because each bin draws all its opaque
  // ones first.
  video_3d_bin_polygons_y_sort<scale>(video_3d, geometry, video_3d->polygon_bins,
                                      &geometry->polygon_list[page],
                                      geometry->vertex_list[page].vertexes, 0);
  video_3d_bin_polygons<scale>(video_3d, geometry, video_3d->alpha_polygon_bins,
                               &geometry->alpha_polygon_list[page],
                               geometry->vertex_list[page].vertexes, 1);
  // The setting is read once per frame, so the loops that start the workers and wait for them
  // agree on the count even if the menu changes it meanwhile.
  video_3d->render_targets_used = batch_threads(video);
}

template <typename scale>
static void video_3d_render_bins(video_3d_render_target_struct *render_target) {
  // Draws every bin_interleave-th bin from bin_base on. No two targets share a bin, and each works
  // in its own tiles, so the workers need no lock while they draw.
  video_struct *video = render_target->video;
  video_3d_struct *video_3d = &video->video_3d;
  geometry_struct *geometry = render_target->geometry;
  u32 page = video_3d->frame.render_page;
  geometry_polygon_list_struct *opaque = &geometry->polygon_list[page];
  geometry_polygon_list_struct *translucent = &geometry->alpha_polygon_list[page];
  geometry_vertex_struct *vertexes = geometry->vertex_list[page].vertexes;
  u32 control = video_3d->display_3d_control;
  render_target->display_3d_control = control;
  render_target->alpha_test_reference = video_3d->alpha_test_reference;
  render_target->full_size_polygons = video_3d_full_size_polygons(control);
  render_target->full_size_translucent = video_3d_full_size_translucent(control);
  render_target->antialiasing = (control >> 4) & 1;
  render_target->antialias_tiles = {render_target->color_buffer_tile,
                                    render_target->depth_buffer_tile,
                                    render_target->antialias_behind_tile,
                                    render_target->antialias_behind_depth_tile,
                                    render_target->antialias_depth_tile,
                                    render_target->antialias_coverage_tile,
                                    render_target->antialias_entry_bits,
                                    render_target->antialias_pixels,
                                    render_target->antialias_live,
                                    render_target->antialias_saved};
  // Packs the resolve options: bits 0-1 are control bits 6-7 (bit 7 is fog), bit 2 is edge marking
  // and bit 3 antialiasing. A control word of 0xB0 gives 2 | 4 | 8 = 14.
  u32 pass = ((control & (1u << 5)) && !render_target->disable_edge_marking ? 4 : 0) |
             ((control >> 6) & 3) | render_target->antialiasing << 3;
  for (u32 bin = render_target->bin_base; bin < scale::bins; bin += render_target->bin_interleave) {
    u32 y0 = bin * scale::bin_rows;
    // The fog pass of a bin runs when any of its pixels may carry the fog
    // flag: a fogged clear colour or rear-plane image as well as a fog
    // polygon drawn into it.
    render_target->fog_active = video_3d_clear_scanlines<scale>(render_target, y0, scale::bin_rows);
    if (pass & 8) {
      // Coverage takes a byte per pixel and the entry bits one bit per pixel, hence the division
      // by 8. Both are cleared per bin because the tiles are used again for the next one.
      memset(render_target->antialias_coverage_tile, 0, scale::width * scale::bin_rows);
      memset(render_target->antialias_entry_bits, 0, scale::width * scale::bin_rows / 8);
    }
    // Set again for each bin, so that nothing carries over from the bin this target drew before.
    render_target->stencilling = 0xFFFFFFFF;
    video_3d_polygon_bin_struct *bin_list = &video_3d->polygon_bins[bin];
    for (u32 i = 0; i < bin_list->offset; i++)
      render_polygon<scale>(render_target, &opaque->polygons[bin_list->indexes[i]], vertexes, y0);
    // This tests the whole page's list, not this bin's: once the frame has any translucent
    // polygon, every bin has its alpha IDs cleared, even one whose own list is empty.
    if (translucent->offset != 0) {
      video_3d_clear_scanlines_alpha_id<scale>(render_target, y0, scale::bin_rows);
      bin_list = &video_3d->alpha_polygon_bins[bin];
      for (u32 i = 0; i < bin_list->offset; i++)
        render_polygon<scale>(render_target, &translucent->polygons[bin_list->indexes[i]],
                              vertexes, y0);
    }
    // Each bin resolves into its own rows of the shared image, starting at row y0, so the order in
    // which targets finish does not matter.
    video_3d_resolve_bin<scale>(render_target, video_3d->color_buffer_render + y0 * scale::width,
                                bin, pass);
  }
}

void video_3d_render_bins_1x(video_3d_render_target_struct *render_target) {
  video_3d_render_bins<video_3d_scale_1x>(render_target);
}

void video_3d_render_bins_4x(video_3d_render_target_struct *render_target) {
  video_3d_render_bins<video_3d_scale_4x>(render_target);
}

// Draws a prepared frame: the render targets share the bins, then the gap
// pass; a frame not rendered shows the last image.
template <typename scale>
static void video_3d_draw_frame(video_struct *video, bool threaded) {
  // Runs on the frame thread in threaded mode and on the caller's thread otherwise. It returns
  // only when every target has finished, so the image is then complete.
  video_3d_struct *video_3d = &video->video_3d;
  video_3d_frame_state_struct *frame = &video_3d->frame;
  if (!frame->render) {
    // Threaded mode changes buffers even for a frame that is not rendered. If A holds the last
    // image and is being scanned, B gets a copy; on the next such frame the target is A again,
    // which still holds the image, and no copy is needed.
    if (threaded && video_3d->color_buffer_render != video_3d->color_buffer_last_rendered)
      memcpy(video_3d->color_buffer_render, video_3d->color_buffer_last_rendered,
             scale::width * scale::height * 4);
    return;
  }
  u32 targets = video_3d->render_targets_used;
  // Must be complete before any worker is woken: the workers read these fields as soon as they see
  // their begin flag.
  for (u32 t = 0; t < targets; t++) {
    video_3d_render_target_struct *render_target = &video_3d->render_targets[t];
    render_target->bin_interleave = targets;
    render_target->disable_edge_marking = frame->disable_edge_marking;
  }
  // Starts at 1 because target 0 has no thread and is drawn below by this one. The flag is set
  // under the mutex, so a worker that is not yet waiting finds it set and misses no wake-up.
  for (u32 t = 1; t < targets; t++) {
    video_3d_render_target_struct *render_target = &video_3d->render_targets[t];
    pthread_mutex_lock(&render_target->mutex_render_begin);
    render_target->var_render_begin = 1;
    pthread_cond_signal(&render_target->cv_render_begin);
    pthread_mutex_unlock(&render_target->mutex_render_begin);
  }
  video_3d_render_bins<scale>(&video_3d->render_targets[0]);
  // Waits for the workers in turn, whatever order they finish in. Each done flag is cleared here,
  // or the next frame would take it for its own.
  for (u32 t = 1; t < targets; t++) {
    video_3d_render_target_struct *render_target = &video_3d->render_targets[t];
    pthread_mutex_lock(&render_target->mutex_render_done);
    while (!render_target->var_render_done)
      pthread_cond_wait(&render_target->cv_render_done, &render_target->mutex_render_done);
    render_target->var_render_done = 0;
    pthread_mutex_unlock(&render_target->mutex_render_done);
  }
  // Runs after the wait because it works on the image of all the bins. The last argument is 0
  // without fog, else 2 or 3 by control bit 6, matching the low bits of `pass` when fog is on.
  u32 control = video_3d->display_3d_control;
  if ((control & (1u << 5)) && !frame->disable_edge_marking)
    video_3d_resolve_gaps<scale>(video_3d, (control & (1u << 7)) ? 2 + ((control >> 6) & 1) : 0);
}

void update_frame_3d_1x(video_struct *video, u32 skip_frame) {
  video_3d_prepare_frame<video_3d_scale_1x>(video, skip_frame, false);
  video_3d_draw_frame<video_3d_scale_1x>(video, false);
}

void update_frame_3d_4x(video_struct *video, u32 skip_frame) {
  video_3d_prepare_frame<video_3d_scale_4x>(video, skip_frame, false);
  video_3d_draw_frame<video_3d_scale_4x>(video, false);
}

void update_frame_3d(video_struct *video, u32 skip_frame) {
  if (video_3d_config(video)->hires_3d)
    update_frame_3d_4x(video, skip_frame);
  else
    update_frame_3d_1x(video, skip_frame);
}

// Threads ---------------------------------------------------------------------

void video_3d_start_rendering(video_struct *video, u32 skip_frame) {
  video_3d_struct *video_3d = &video->video_3d;
  // A frame requested but never collected (the benchmark's phase without
  // 3D) must be complete before the next one is prepared over its state.
  video_3d_wait_idle(video_3d);
  // Set before the frame thread is signalled. Otherwise video_3d_finish_rendering could find it
  // clear and show the buffer before drawing had begun.
  pthread_mutex_lock(&video_3d->mutex_wait_for_render_finish);
  video_3d->currently_rendering = 1;
  pthread_mutex_unlock(&video_3d->mutex_wait_for_render_finish);

  // Held during the whole preparation, so the frame thread cannot pick up the request until the
  // state it reads is complete.
  pthread_mutex_lock(&video_3d->mutex_wait_for_render_begin);
  video_3d->skip_frame = skip_frame;
  // Has to come before the preparation, which tests the control word and in threaded mode does not
  // load it itself.
  video_3d_setup_state(video_3d, &video->geometry);
  if (video_3d_config(video)->hires_3d)
    video_3d_prepare_frame<video_3d_scale_4x>(video, skip_frame, true);
  else
    video_3d_prepare_frame<video_3d_scale_1x>(video, skip_frame, true);
  video_3d->ready_to_render = 1;
  pthread_cond_signal(&video_3d->cv_wait_for_render_begin);
  pthread_mutex_unlock(&video_3d->mutex_wait_for_render_begin);
}

// Collects the requested frame: waits for it, then makes its buffer the one scanned out. Until
// this call the compositor keeps reading the previous image.
void video_3d_finish_rendering(video_3d_struct *video_3d) {
  pthread_mutex_lock(&video_3d->mutex_wait_for_render_finish);
  while (video_3d->currently_rendering)
    pthread_cond_wait(&video_3d->cv_wait_for_render_finish, &video_3d->mutex_wait_for_render_finish);
  video_3d->color_buffer_scan = video_3d->color_buffer_render;
  pthread_mutex_unlock(&video_3d->mutex_wait_for_render_finish);
}

// Waits like video_3d_finish_rendering but leaves the scan buffer alone. A frame that is only
// waited for is never shown, and the next request draws over the same buffer.
void video_3d_wait_idle(video_3d_struct *video_3d) {
  pthread_mutex_lock(&video_3d->mutex_wait_for_render_finish);
  while (video_3d->currently_rendering)
    pthread_cond_wait(&video_3d->cv_wait_for_render_finish, &video_3d->mutex_wait_for_render_finish);
  pthread_mutex_unlock(&video_3d->mutex_wait_for_render_finish);
}

// The 3D frame thread draws each requested frame. While threaded mode is
// off no request comes and it stays parked in its wait, so it never reads
// the settings the menu writes on the emulation thread.
void *video_3d_run_thread(void *thread_data) {
  video_struct *video = (video_struct *)thread_data;
  video_3d_struct *video_3d = &video->video_3d;
  // Named so that profilers and `top -H` tell the threads apart.
  pthread_setname_np(pthread_self(), "render-3d");
  for (;;) {
    pthread_mutex_lock(&video_3d->mutex_wait_for_render_begin);
    video_3d->threaded_3d_sleeping = 1;
    while (!video_3d->ready_to_render)
      pthread_cond_wait(&video_3d->cv_wait_for_render_begin,
                        &video_3d->mutex_wait_for_render_begin);
    video_3d->threaded_3d_sleeping = 0;
    video_3d->ready_to_render = 0;
    pthread_mutex_unlock(&video_3d->mutex_wait_for_render_begin);
    // Goes by the scale stored at preparation, not the current setting, since the bins were built
    // for that scale.
    if (video_3d->frame.hires)
      video_3d_draw_frame<video_3d_scale_4x>(video, true);
    else
      video_3d_draw_frame<video_3d_scale_1x>(video, true);
    // Cleared under the lock the waiters test it with, so a waiter cannot miss the signal between
    // its test and its wait.
    pthread_mutex_lock(&video_3d->mutex_wait_for_render_finish);
    video_3d->currently_rendering = 0;
    pthread_cond_signal(&video_3d->cv_wait_for_render_finish);
    pthread_mutex_unlock(&video_3d->mutex_wait_for_render_finish);
  }
  return nullptr;
}

void *video_3d_render_thread(void *thread_data) {
  // Worker for one of the targets from 1 up: waits for its begin flag, draws its share of the bins
  // and raises its done flag. The frame state stays fixed meanwhile, because video_3d_draw_frame
  // does not return before the flag is up.
  video_3d_render_target_struct *render_target = (video_3d_render_target_struct *)thread_data;
  video_3d_struct *video_3d = &render_target->video->video_3d;
  pthread_setname_np(pthread_self(), "render-3d-batch");
  for (;;) {
    pthread_mutex_lock(&render_target->mutex_render_begin);
    while (!render_target->var_render_begin)
      pthread_cond_wait(&render_target->cv_render_begin, &render_target->mutex_render_begin);
    render_target->var_render_begin = 0;
    pthread_mutex_unlock(&render_target->mutex_render_begin);
    if (video_3d->frame.hires)
      video_3d_render_bins_4x(render_target);
    else
      video_3d_render_bins_1x(render_target);
    pthread_mutex_lock(&render_target->mutex_render_done);
    render_target->var_render_done = 1;
    pthread_cond_signal(&render_target->cv_render_done);
    pthread_mutex_unlock(&render_target->mutex_render_done);
  }
  return nullptr;
}

void initialize_reciprocal_tables() {
  for (u32 i = 1; i <= 512; i++) {
    // Both quotients are rounded up: for 3 the entries are 357913942 (2^30 / 3) and 715827883
    // (2^31 / 3). The sums are made in 64 bits, since 2^31 plus the rounding term leaves little
    // headroom.
    reciprocal_table[i] = (u32)((1ull << 30) + i - 1) / i;
    reciprocal_table_u[i] = (u32)(((1ull << 31) + i - 1) / i);
  }
}

void initialize_video_3d(video_struct *video) {
  video_3d_struct *video_3d = &video->video_3d;
  initialize_reciprocal_tables();
  printf("  video_3d render targets:");
  for (u32 j = 0; j < VIDEO_3D_RENDER_TARGETS; j++)
    printf(" %p", (void *)&video_3d->render_targets[j]);
  printf("\n");
  for (u32 j = 0; j < VIDEO_3D_RENDER_TARGETS; j++) {
    video_3d_render_target_struct *render_target = &video_3d->render_targets[j];
    render_target->bin_base = j;
    // Only a starting value: video_3d_draw_frame sets the real step before each rendered frame.
    render_target->bin_interleave = 1;
    render_target->video = video;
    render_target->geometry = &video->geometry;
    // Target 0 is drawn by whichever thread runs video_3d_draw_frame, so it needs no thread,
    // mutexes or conditions.
    if (j == 0) continue;
    pthread_mutex_init(&render_target->mutex_render_begin, nullptr);
    pthread_mutex_init(&render_target->mutex_render_done, nullptr);
    pthread_cond_init(&render_target->cv_render_begin, nullptr);
    pthread_cond_init(&render_target->cv_render_done, nullptr);
    render_target->var_render_begin = 0;
    render_target->var_render_done = 0;
    if (pthread_create(&render_target->render_thread, nullptr, video_3d_render_thread,
                       render_target) != 0)
      puts("WARNING: Could not start a 3D batch render thread.");
  }
  // These and the flags must be ready before the frame thread is created below, as it locks and
  // waits on them at once.
  pthread_mutex_init(&video_3d->mutex_wait_for_render_begin, nullptr);
  pthread_mutex_init(&video_3d->mutex_wait_for_render_finish, nullptr);
  pthread_cond_init(&video_3d->cv_wait_for_render_begin, nullptr);
  pthread_cond_init(&video_3d->cv_wait_for_render_finish, nullptr);
  video_3d->ready_to_render = 0;
  video_3d->currently_rendering = 0;
  video_3d->threaded_3d_sleeping = 0;
  if (pthread_create(&video_3d_thread, nullptr, video_3d_run_thread, video) != 0)
    puts("WARNING: Could not start the 3D frame thread.");
}

void reset_video_3d(video_3d_struct *video_3d) {
  // The frame thread may still be writing a buffer, so it must be idle before they are cleared and
  // their roles reset.
  video_3d_wait_idle(video_3d);
  memset(video_3d->color_buffer_a, 0, sizeof(video_3d->color_buffer_a));
  memset(video_3d->color_buffer_b, 0, sizeof(video_3d->color_buffer_b));
  video_3d->color_buffer_scan = video_3d->color_buffer_b;
  video_3d->color_buffer_render = video_3d->color_buffer_a;
  // Points at a cleared buffer, so a frame that is not rendered right after a reset repeats a
  // blank image.
  video_3d->color_buffer_last_rendered = video_3d->color_buffer_a;
}

u32 *render_scanline_3d(video_struct *video, u32 line) {
  video_3d_struct *video_3d = &video->video_3d;
  config_struct *config = video_3d_config(video);
  // Without threading nothing swaps the buffers: the image just drawn is in the render buffer and
  // is complete.
  u32 *source = config->threaded_3d ? video_3d->color_buffer_scan : video_3d->color_buffer_render;
  if (line > 191) line = 191;
  if (config->hires_3d == 0) return source + line * 256;
  u32 *block = source + line * 1024;
  // The caller gets 256 pixels or, for odd settings, all 1024 samples of the line. A setting of 1
  // returns the samples as they are; 2 goes on to average them.
  if (config->hires_3d & 1) return block;
  // Averages four samples per pixel with all colour fields in one word. Four 6-bit values add up
  // to at most 252, so no byte carries into the next. The shift moves low bits of each field into
  // the top of the byte below, and the mask removes them: 63 + 63 + 63 + 62 = 251 gives 62.
  for (u32 i = 0; i < 256; i++)
    scanline_3d_downsampled[i] =
        ((block[i] + block[i + 256] + block[i + 512] + block[i + 768]) >> 2) & 0x1F3F3F3F;
  return scanline_3d_downsampled;
}
