// The window's close button ends the program even while the emulation
// thread is stuck or slow. SDL 1.2 reads the window system's events only
// when the emulation thread pumps them (once a frame, or every 10 ms in the
// menu), so a close request would otherwise wait for that thread for as long
// as it is held. A small thread watches the window's connection for the
// close request and starts the quit watchdog (src/linux/quit_watchdog.h);
// the request stays in the queue for SDL, so a thread that does pump in time
// still quits through its orderly path.
#ifndef SDL_WINDOW_CLOSE_H
#define SDL_WINDOW_CLOSE_H

#pragma GCC visibility push(hidden)
// Makes the window system's client library safe for a second thread. Must
// come before any other call into it, so before the display host starts.
void platform_window_close_prepare();
// Starts watching SDL's window, once it exists; does nothing without a
// window of a window system that has one (the dummy video driver, the
// console's framebuffer).
void platform_window_close_watch();

#pragma GCC visibility pop
#endif
