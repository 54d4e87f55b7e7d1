// The EGL window surface on the board: its EGL takes the DispmanX window
// record as the native window.
#include "gles_window_surface.h"

EGLSurface gles_create_window_surface(EGLDisplay display, EGLConfig config,
                                      EGL_DISPMANX_WINDOW_T *native_window) {
  return eglCreateWindowSurface(display, config, (EGLNativeWindowType)native_window, nullptr);
}
