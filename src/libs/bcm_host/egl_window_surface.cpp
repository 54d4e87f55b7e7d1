// The EGL window surface on an X server: Mesa's EGL takes the X window
// through the platform call (it cannot read a DispmanX window record).
#include "gles_window_surface.h"

#include <EGL/eglext.h>
#include <X11/Xlib.h>

EGLSurface gles_create_window_surface(EGLDisplay display, EGLConfig config,
                                      EGL_DISPMANX_WINDOW_T *native_window) {
  Window window = (Window)native_window->element;
  if (window == 0) return EGL_NO_SURFACE;
  return eglCreatePlatformWindowSurface(display, config, &window, nullptr);
}
