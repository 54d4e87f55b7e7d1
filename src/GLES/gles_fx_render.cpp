// Sizing an effect's framebuffers, drawing one screen through its passes,
// and releasing it.
#include "gles_fx.h"

#include "platform.h"

// Gives a pass that renders into slot `t` a framebuffer of the new size,
// sharing the slot's framebuffer when it already has that size.
static void gles_fx_size_pass_target(gles_fx_struct *fx, gles_fx_pass_struct *pass, s32 w,
                                     s32 h) {
  // A pass without a slot to render into draws to the display.
  if (pass->framebuffer_texture_index >= fx->texture_count) return;
  gles_fx_texture_struct *t = &fx->textures[pass->framebuffer_texture_index];
  // Compared before the slot's size is overwritten below; afterwards the sizes would always match.
  bool same_size = t->width == w && t->height == h;
  pass->framebuffer_width = w;
  pass->framebuffer_height = h;
  t->width = w;
  t->height = h;
  // When two passes write one slot at 512x384, the first creates the framebuffer and the second
  // takes it over here. An unchanged resolution also ends here, with nothing created anew.
  if (t->index != 0 && t->framebuffer != 0 && same_size) {
    pass->framebuffer = t->framebuffer;
    return;
  }
  if (pass->framebuffer != 0) glDeleteFramebuffers(1, &pass->framebuffer);
  // Other slot types keep their old texture: a FRAMEBUFFER slot's index names the caller's screen
  // texture, which is not the effect's to delete.
  if (t->type == GLES_FX_TEXTURE_RENDER_TARGET && t->index != 0) glDeleteTextures(1, &t->index);
  glGenTextures(1, &t->index);
  glBindTexture(GL_TEXTURE_2D, t->index);
  // Storage without contents; gles_fx_render clears the target before each pass draws into it.
  glTexImage2D(GL_TEXTURE_2D, 0, t->internalformat, w, h, 0, t->format, t->data_type, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, t->min_filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, t->mag_filter);
  // OpenGL ES 2 samples textures whose sides are not powers of two, such as 192, only with clamped
  // edges.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glGenFramebuffers(1, &pass->framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, pass->framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->index, 0);
  GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    printf("GLES_FX:: FBO not complete! (%08X)\n", glGetError());
  }
  t->framebuffer = pass->framebuffer;
  // Back to the display, so that later drawing does not land in the new target.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Needs a current GL context and a loaded effect. The viewport is stored even without passes;
// sizes and uniforms are then set pass by pass.
void gles_fx_set_resolution(gles_fx_struct *fx, s32 in_w, s32 in_h, s32 out_x, s32 out_y,
                            s32 out_w, s32 out_h) {
  fx->viewport_x = out_x;
  fx->viewport_y = out_y;
  fx->viewport_w = out_w;
  fx->viewport_h = out_h;
  if (fx->passes == nullptr) return;
  gles_fx_pass_struct *last = fx->passes;
  for (gles_fx_pass_struct *pass = fx->passes; pass != nullptr; pass = pass->next_pass) {
    // Assigned before the skip below, so the last pass is found even when the input size is 0.
    last = pass;
    // No target can be made from an empty input, and the uniform below would divide by zero.
    if (in_w == 0 || in_h == 0) continue;
    // The last pass gets no target, as it draws into the viewport.
    if (pass->next_pass != nullptr)
      gles_fx_size_pass_target(fx, pass, in_w * pass->scale, in_h * pass->scale);
    if (pass->shader.texture_size != -1) {
      // A uniform belongs to its program and keeps its value, so it is set here once instead of
      // for every frame. For 256x192 it holds 1/256, 1/192, 256 and 192.
      glUseProgram(pass->shader.program);
      glUniform4f(pass->shader.texture_size, 1.0f / in_w, 1.0f / in_h, (float)in_w, (float)in_h);
      glUseProgram(0);
    }
  }
  last->framebuffer_width = out_w;
  last->framebuffer_height = out_h;
}

// The pointers are byte offsets, so the vertex buffer must be bound to GL_ARRAY_BUFFER. Stride 0
// means tightly packed pairs of floats, 8 bytes per vertex: vertex 6 starts 48 bytes after the
// offset.
static void gles_fx_enable_attributes(u32 vertex_offset, u32 texture_offset) {
  glEnableVertexAttribArray(GLES_ATTRIBUTE_VERTEX);
  glVertexAttribPointer(GLES_ATTRIBUTE_VERTEX, 2, GL_FLOAT, GL_FALSE, 0,
                        (const void *)(uintptr_t)vertex_offset);
  glEnableVertexAttribArray(GLES_ATTRIBUTE_TEXTURE);
  glVertexAttribPointer(GLES_ATTRIBUTE_TEXTURE, 2, GL_FLOAT, GL_FALSE, 0,
                        (const void *)(uintptr_t)texture_offset);
}

// Time since the first timed draw: 2500000 microseconds later gives 2.5. That first draw itself
// gets 0.
static float gles_fx_seconds(gles_fx_struct *fx) {
  if (!fx->process_time) return 0.0f;
  u64 now;
  get_ticks_us(&now);
  if (fx->fx_start_time == 0) {
    fx->fx_start_time = now;
    return 0.0f;
  }
  return (float)(now - fx->fx_start_time) / 1000000.0f;
}

// Expects the program, framebuffer and viewport to be set by the caller. It leaves the last
// sampler's texture unit active, which gles_fx_render resets after the final pass.
static void gles_fx_render_pass(gles_fx_struct *fx, gles_fx_pass_struct *pass, float seconds,
                                u32 first_vertex, u32 target_w, u32 target_h) {
  gles_fx_enable_attributes(fx->vbo_vertex_offset, fx->vbo_texture_offset);
  // Sent with every draw because the target size arrives as an argument and may differ between
  // calls.
  if (pass->shader.target_size != -1)
    glUniform2f(pass->shader.target_size, (float)target_w, (float)target_h);
  if (pass->shader.time != -1) glUniform1f(pass->shader.time, seconds);
  for (u32 i = 0; i < pass->sampler_count; i++) {
    glActiveTexture(pass->samplers[i].texture_unit);
    glBindTexture(GL_TEXTURE_2D, fx->textures[pass->samplers[i].texture_index].index);
  }
  glDrawArrays(GL_TRIANGLES, first_vertex, 6);
}

// Called once per DS screen. The last two offsets are first vertices for glDrawArrays:
// fbo_vbo_offset selects the quad for intermediate targets, screen_vbo_offset the one that places
// the screen on the display.
void gles_fx_render(gles_fx_struct *fx, GLuint framebuffer_texture_id, u32 screen_vbo_offset,
                    u32 fbo_vbo_offset, u32 target_w, u32 target_h) {
  if (fx == nullptr) return;
  // Without an effect the screen goes straight to the display, using the viewport and active
  // texture unit the caller has set.
  if (!fx->loaded) {
    glUseProgram(gles_fallback.shader.program);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gles_fx_enable_attributes(gles_fallback.vbo_vertex_offset, gles_fallback.vbo_texture_offset);
    glBindTexture(GL_TEXTURE_2D, framebuffer_texture_id);
    glDrawArrays(GL_TRIANGLES, screen_vbo_offset, 6);
    return;
  }
  float seconds = gles_fx_seconds(fx);
  for (s32 i = 0; i < fx->texture_count; i++) {
    gles_fx_texture_struct *texture = &fx->textures[i];
    if (texture->type != GLES_FX_TEXTURE_FRAMEBUFFER) continue;
    // Set again on every call, because the two DS screens pass different textures through the same
    // effect.
    texture->index = framebuffer_texture_id;
    glBindTexture(GL_TEXTURE_2D, framebuffer_texture_id);
    // Filters are stored in the texture object, so the effect's choice replaces whatever the
    // texture was created with.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, texture->min_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, texture->mag_filter);
  }
  // No target has a size of -1, so the first intermediate pass always sets the viewport; later
  // ones of the same size skip the call.
  s32 last_w = -1, last_h = -1;
  for (gles_fx_pass_struct *pass = fx->passes; pass != nullptr; pass = pass->next_pass) {
    glUseProgram(pass->shader.program);
    glBindFramebuffer(GL_FRAMEBUFFER, pass->framebuffer);
    if (pass->next_pass != nullptr) {
      // Only intermediate targets are cleared. Clearing in the last pass would wipe the other DS
      // screen, which may already be on the display.
      glClear(GL_COLOR_BUFFER_BIT);
      if (pass->framebuffer_width != last_w || pass->framebuffer_height != last_h) {
        glViewport(0, 0, pass->framebuffer_width, pass->framebuffer_height);
        last_w = pass->framebuffer_width;
        last_h = pass->framebuffer_height;
      }
      gles_fx_render_pass(fx, pass, seconds, fbo_vbo_offset, target_w, target_h);
    } else {
      // The last pass uses the stored viewport instead of its framebuffer size, as its output may
      // start away from the corner.
      glViewport(fx->viewport_x, fx->viewport_y, fx->viewport_w, fx->viewport_h);
      gles_fx_render_pass(fx, pass, seconds, screen_vbo_offset, target_w, target_h);
    }
  }
  glUseProgram(0);
  // The samplers may have left another unit active, and callers that bind a texture next expect
  // unit 0.
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
}

void gles_fx_unload(gles_fx_struct *fx, u32 unload_gl) {
  if (fx == nullptr) return;
  fx->loaded = 0;
  gles_fx_pass_struct *pass = fx->passes;
  while (pass != nullptr) {
    // Read before the pass is freed, as the link is stored inside it.
    gles_fx_pass_struct *next = pass->next_pass;
    if (unload_gl) {
      // Passes writing one slot at one size share a framebuffer: the slot
      // owns it and releases it below.
      if (pass->framebuffer != 0 && pass->framebuffer_texture_index >= fx->texture_count)
        glDeleteFramebuffers(1, &pass->framebuffer);
      if (pass->shader.program != 0) glDeleteProgram(pass->shader.program);
    }
    free(pass);
    pass = next;
  }
  if (fx->textures != nullptr) {
    // With unload_gl 0 the loop does not run, and just the array is freed.
    for (s32 i = 0; unload_gl && i < fx->texture_count; i++) {
      gles_fx_texture_struct *texture = &fx->textures[i];
      if (texture->framebuffer != 0) glDeleteFramebuffers(1, &texture->framebuffer);
      if (texture->type != GLES_FX_TEXTURE_FRAMEBUFFER && texture->index != 0)
        glDeleteTextures(1, &texture->index);
    }
    free(fx->textures);
  }
  // The pass-through program goes as well, so after an unload nothing can be drawn until
  // gles_fx_load has installed an effect or that program again.
  if (unload_gl && gles_fallback.shader.program != 0) {
    glDeleteProgram(gles_fallback.shader.program);
    gles_fallback.shader.program = 0;
  }
  gles_fx_free_buffer(&fx->global_buffer);
  gles_fx_free_buffer(&fx->vertex_header_buffer);
  gles_fx_free_buffer(&fx->fragment_header_buffer);
  // Clears the pointers just freed and the texture count, so a second unload finds nothing to
  // release and the next options section may allocate its slots.
  memset(fx, 0, sizeof(*fx));
}
