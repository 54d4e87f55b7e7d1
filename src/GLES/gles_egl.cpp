// Opening the display: SDL's full-screen video mode for input and the mouse,
// the display host's full-screen element, and an EGL window surface with a
// GLES2 context whose swap waits for the display's refresh. Releasing it.
#include "bcm_host.h"
#include "gles_screen.h"
#include "gles_window_surface.h"

#include <unistd.h>

// A failed display step ends the process: there is no fallback presenter.
#define SCREEN_REQUIRE(condition)                                                        \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      fflush(stdout);                                                                    \
      fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", __FILE__, __LINE__, __func__, \
              #condition);                                                               \
      abort();                                                                           \
    }                                                                                    \
  } while (0)

// No display to present on at all: one line, and the process stops with a
// failure status instead of failing deeper down.
#define SCREEN_REQUIRE_DISPLAY(condition, what)                                          \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      printf("No display: %s\n", what);                                                 \
      fflush(stdout);                                                                    \
      _exit(1);                                                                          \
    }                                                                                    \
  } while (0)

// Its address is handed to EGL as the native window, so it has static storage and outlives
// init_egl.
static EGL_DISPMANX_WINDOW_T gles_native_window;

// Adds a full-screen element at layer 0 and records it in gles_native_window. The state's screen
// size must already be filled in, and the window surface can be created only afterwards.
static void init_egl_window(screen_state_struct *state) {
  DISPMANX_DISPLAY_HANDLE_T display = vc_dispmanx_display_open(0);
  DISPMANX_UPDATE_HANDLE_T update = vc_dispmanx_update_start(0);
  VC_RECT_T dest_rect = {0, 0, (int32_t)state->screen_width, (int32_t)state->screen_height};
  // Source rectangles are in 16.16 fixed point, unlike the destination's whole pixels: a width of
  // 1920 becomes 1920 << 16, or 0x07800000.
  VC_RECT_T src_rect = {0, 0, (int32_t)(state->screen_width << 16),
                        (int32_t)(state->screen_height << 16)};
  DISPMANX_ELEMENT_HANDLE_T element =
      vc_dispmanx_element_add(update, display, 0, &dest_rect, 0, &src_rect,
                              DISPMANX_PROTECTION_NONE, nullptr, nullptr, (DISPMANX_TRANSFORM_T)0);
  gles_native_window.element = element;
  gles_native_window.width = (int)state->screen_width;
  gles_native_window.height = (int)state->screen_height;
  // Waits until the update has taken effect, so the element is in place before a surface is made
  // on it.
  vc_dispmanx_update_submit_sync(update);
}

// Fills in the state's display, screen, context, size, surface and cursor size, in an order where
// each step uses earlier results. A failed step ends the process, so a return means the context is
// current and ready for GL calls.
void init_egl(screen_state_struct *state) {
  // Attribute and value pairs, ended by EGL_NONE: 8 bits for each colour channel and alpha, no
  // multisampling, and any depth or stencil size.
  static const EGLint config_attributes[] = {
      EGL_RED_SIZE,      8, EGL_GREEN_SIZE,   8, EGL_BLUE_SIZE,    8, EGL_ALPHA_SIZE,
      8,                    EGL_DEPTH_SIZE,   EGL_DONT_CARE,       EGL_STENCIL_SIZE,
      EGL_DONT_CARE,        EGL_SAMPLE_BUFFERS, 0,                 EGL_SURFACE_TYPE,
      EGL_WINDOW_BIT,       EGL_NONE};
  static const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};

  state->display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  SCREEN_REQUIRE_DISPLAY(state->display != EGL_NO_DISPLAY, "EGL has no default display");
  // A width and height of 0 make SDL take the current video mode's size; the size used for
  // rendering is read from the display host further down.
  state->screen = SDL_SetVideoMode(0, 0, 16, SDL_FULLSCREEN | SDL_HWSURFACE);
  SCREEN_REQUIRE_DISPLAY(state->screen != nullptr, SDL_GetError());
  SDL_WM_SetCaption("Kelvash Nintendo DS Emulator", "Kelvash");
  SCREEN_REQUIRE_DISPLAY(eglInitialize(state->display, nullptr, nullptr) != EGL_FALSE,
                         "EGL could not be initialised");
  EGLConfig config;
  EGLint config_count = 0;
  // eglChooseConfig also succeeds when nothing matches, so the count is checked too; otherwise
  // config could be used without being set.
  SCREEN_REQUIRE(eglChooseConfig(state->display, config_attributes, &config, 1, &config_count) !=
                     EGL_FALSE &&
                 config_count > 0);
  // eglCreateContext makes a context for the currently bound API, so this comes first.
  SCREEN_REQUIRE(eglBindAPI(EGL_OPENGL_ES_API) != EGL_FALSE);
  state->context = eglCreateContext(state->display, config, EGL_NO_CONTEXT, context_attributes);
  SCREEN_REQUIRE(state->context != EGL_NO_CONTEXT);
  // Must precede init_egl_window, which builds both rectangles and the native window from this
  // size.
  SCREEN_REQUIRE_DISPLAY(
      graphics_get_display_size(0, &state->screen_width, &state->screen_height) >= 0,
      "the display host reports no display");
  init_egl_window(state);
  state->surface = gles_create_window_surface(state->display, config, &gles_native_window);
  SCREEN_REQUIRE(state->surface != EGL_NO_SURFACE);
  // Four percent of the screen height, rounded down: 1080 lines give 43.
  state->cursor_dim = (u32)((float)state->screen_height * 0.04f);
  SCREEN_REQUIRE(eglMakeCurrent(state->display, state->surface, state->surface, state->context) !=
                 EGL_FALSE);
  // The interval applies to the surface bound to the current context, so it is set after
  // eglMakeCurrent. With 1, a swap waits for at least one display refresh.
  SCREEN_REQUIRE(eglSwapInterval(state->display, 1) != EGL_FALSE);

  printf("EGL_screen: %dx%d\n", state->screen_width, state->screen_height);
  printf("EGL_VENDOR: %s\nEGL_VERSION: %s\n", eglQueryString(state->display, EGL_VENDOR),
         eglQueryString(state->display, EGL_VERSION));
  // glGetString needs a current context, so these lines cannot move above eglMakeCurrent.
  printf("GL|ES:\n %s\n %s\n %s\n", glGetString(GL_VENDOR), glGetString(GL_RENDERER),
         glGetString(GL_VERSION));
}

// Works on the global screen_state, so that is the record that must hold the display and surface
// set up by init_egl.
void gles_screen_swap_buffers() {
  eglSwapBuffers(screen_state.display, screen_state.surface);
}

// Takes things down in the reverse direction: GL objects go while their context is still current,
// then the surface and context, and the display connection last.
void screen_deinit(screen_state_struct *state) {
  // Clearing and swapping once replaces the last game picture with a blank frame before the
  // surface goes away.
  glClear(GL_COLOR_BUFFER_BIT);
  eglSwapBuffers(state->display, state->surface);
  gles_fx_unload(&state->fx, 1);
  glDeleteTextures(SCREEN_TEXURE_COUNT, state->textures);
  glDeleteBuffers(1, &state->buffer);
  // EGL puts off destroying a surface or context that is still current, so both are released from
  // the thread first.
  eglMakeCurrent(state->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroySurface(state->display, state->surface);
  eglDestroyContext(state->display, state->context);
  eglTerminate(state->display);
}
