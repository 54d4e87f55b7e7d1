// The display host calls on an X server. The window and its connection are
// SDL's own (the presenter sets SDL's video mode before it asks for the
// display size), so the element is SDL's window. The display host keeps one
// idle connection of its own from its start to its end, see
// `display_host_connection`.
#include "bcm_host.h"

#include <SDL/SDL.h>
#include <SDL/SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

struct x11_window_info {
  Display *display;
  Window window;
};

// SDL's X connection and window; false when SDL has no X window open.
bool sdl_x11_window(x11_window_info *info) {
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  if (SDL_GetWMInfo(&wm) != 1 || wm.subsystem != SDL_SYSWM_X11) return false;
  info->display = wm.info.x11.display;
  info->window = wm.info.x11.window;
  return info->display != nullptr;
}

}  // namespace

// The connection the display host opens at its start and holds until its
// end. An X server that loses its last client resets itself (Xvfb and a
// bare X server do so unless started with -noreset), and while it resets it
// refuses new clients. SDL's start opens a connection to probe the display,
// closes it and opens its own: on a display that has no other client each
// close is such a reset, and SDL's next connection fails ("Couldn't open X11
// display", "No available video device") whenever the reset is still under
// way, which on a busy machine is most of the time. Held open, this
// connection keeps the server from resetting under SDL.
static Display *display_host_connection;

// SDL opens its full-screen window with a pointer grab and retries that grab
// for ever while another program holds one (another emulator in full screen
// on the same display): start-up would stop there without a word. A display
// whose pointer is held is reported before SDL is asked for the window, and
// the program ends.
static void require_free_pointer(Display *display) {
  int grab = XGrabPointer(display, DefaultRootWindow(display), False, 0, GrabModeAsync,
                          GrabModeAsync, None, None, CurrentTime);
  if (grab == GrabSuccess) XUngrabPointer(display, CurrentTime);
  XSync(display, False);
  if (grab != AlreadyGrabbed && grab != GrabFrozen) return;
  printf("No window: another program holds display %s (its pointer is grabbed, as a "
         "full-screen program does); Kelvash cannot open its full-screen window there.\n",
         getenv("DISPLAY") ? getenv("DISPLAY") : "");
  fflush(stdout);
  _exit(1);
}

// The display is SDL's X11 window: SDL is kept from falling back to a
// terminal or framebuffer driver, which would give no window to present
// on (a user's own choice of driver stands).
void bcm_host_init() {
  setenv("SDL_VIDEODRIVER", "x11", 0);
  const char *driver = getenv("SDL_VIDEODRIVER");
  if (strcmp(driver, "x11") != 0 || display_host_connection) return;
  display_host_connection = XOpenDisplay(nullptr);
  if (!display_host_connection) return;  // SDL reports a missing display itself
  require_free_pointer(display_host_connection);
}

void bcm_host_deinit() {
  if (display_host_connection) XCloseDisplay(display_host_connection);
  display_host_connection = nullptr;
}

int32_t graphics_get_display_size(uint16_t display_number, uint32_t *width, uint32_t *height) {
  x11_window_info info;
  if (display_number != 0 || !sdl_x11_window(&info)) return -1;
  int screen = DefaultScreen(info.display);
  *width = (uint32_t)DisplayWidth(info.display, screen);
  *height = (uint32_t)DisplayHeight(info.display, screen);
  return 0;
}

DISPMANX_DISPLAY_HANDLE_T vc_dispmanx_display_open(uint32_t device) { return device + 1; }

DISPMANX_UPDATE_HANDLE_T vc_dispmanx_update_start(int32_t priority) { return 1; }

// The full-screen element is the SDL window itself, which SDL already made
// as large as the screen.
DISPMANX_ELEMENT_HANDLE_T vc_dispmanx_element_add(
    DISPMANX_UPDATE_HANDLE_T update, DISPMANX_DISPLAY_HANDLE_T display, int32_t layer,
    const VC_RECT_T *dest_rect, DISPMANX_RESOURCE_HANDLE_T src, const VC_RECT_T *src_rect,
    DISPMANX_PROTECTION_T protection, VC_DISPMANX_ALPHA_T *alpha, DISPMANX_CLAMP_T *clamp,
    DISPMANX_TRANSFORM_T transform) {
  x11_window_info info;
  if (!sdl_x11_window(&info)) return DISPMANX_NO_HANDLE;
  return (DISPMANX_ELEMENT_HANDLE_T)info.window;
}

int vc_dispmanx_update_submit_sync(DISPMANX_UPDATE_HANDLE_T update) {
  x11_window_info info;
  if (sdl_x11_window(&info)) XSync(info.display, False);
  return 0;
}
