// The presenter's full-screen EGL window surface over the display host's
// element; the display host library in use decides how EGL takes it.
#ifndef GLES_WINDOW_SURFACE_H
#define GLES_WINDOW_SURFACE_H

#include <EGL/egl.h>

#include "bcm_host.h"

#pragma GCC visibility push(hidden)
EGLSurface gles_create_window_surface(EGLDisplay display, EGLConfig config,
                                      EGL_DISPMANX_WINDOW_T *native_window);

#pragma GCC visibility pop
#endif
