// Watching SDL's X11 window for the window manager's close request
// (SDL_window_close.h).
//
// A window manager asks a window to close with a WM_DELETE_WINDOW client
// message sent with an empty event mask, which the X server hands only to
// the client that created the window: SDL's own connection. A connection of
// our own would never see it, so the watcher reads SDL's connection, which
// Xlib allows once XInitThreads came first. It only looks: the message is
// left in the queue, where SDL turns it into its quit event at the next
// pump. Taking it out could also take an event that SDL's pump has just
// counted as pending and then reads with a blocking call, which would then
// wait for the next event to arrive.
#include "SDL_window_close.h"

#ifdef KELVASH_X11_WINDOW_CLOSE

#include "linux/quit_watchdog.h"

#include <SDL/SDL.h>
#include <SDL/SDL_syswm.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

struct window_close_watch_struct {
  Display *display;
  Atom protocols;
  Atom delete_window;
  bool requested;  // only the watcher thread touches it
};

window_close_watch_struct window_close_watch;

// Events that arrive while nobody reads are seen when they arrive; this
// bounds the wait for one that the emulation thread read into the queue as
// a side effect and then left there.
const int WINDOW_CLOSE_RESCAN_MS = 250;

// Called by Xlib, display locked, for each queued event; it may call no
// Xlib function and must leave the queue as it is.
Bool window_close_peek(Display *, XEvent *event, XPointer argument) {
  window_close_watch_struct *watch = reinterpret_cast<window_close_watch_struct *>(argument);
  const XClientMessageEvent &message = event->xclient;
  if (event->type == ClientMessage && message.message_type == watch->protocols &&
      message.format == 32 && (Atom)message.data.l[0] == watch->delete_window)
    watch->requested = true;
  return False;
}

void *window_close_thread(void *) {
  pthread_setname_np(pthread_self(), "window-close");
  window_close_watch_struct *watch = &window_close_watch;
  struct pollfd connection = {ConnectionNumber(watch->display), POLLIN, 0};
  while (!watch->requested) {
    connection.revents = 0;
    if (poll(&connection, 1, WINDOW_CLOSE_RESCAN_MS) < 0 && errno != EINTR) return nullptr;
    // The server went away: SDL reports that on its own thread.
    if (connection.revents & (POLLERR | POLLHUP | POLLNVAL)) return nullptr;
    // Reads what has arrived into the queue and shows every queued event
    // to the predicate; nothing matches, so nothing is taken.
    XEvent unused;
    XCheckIfEvent(watch->display, &unused, window_close_peek,
                  reinterpret_cast<XPointer>(watch));
  }
  // The same bound as a signal's: SDL's quit event runs the orderly exit
  // when the emulation thread pumps in time, the watchdog ends the process
  // when it does not.
  quit_watchdog_arm();
  return nullptr;
}

}  // namespace

void platform_window_close_prepare() { XInitThreads(); }

void platform_window_close_watch() {
  static std::atomic<bool> started{false};
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWMInfo(&info) != 1 || info.subsystem != SDL_SYSWM_X11 ||
      info.info.x11.display == nullptr || started.exchange(true))
    return;
  window_close_watch_struct *watch = &window_close_watch;
  watch->display = info.info.x11.display;
  watch->protocols = XInternAtom(watch->display, "WM_PROTOCOLS", False);
  watch->delete_window = XInternAtom(watch->display, "WM_DELETE_WINDOW", False);
  watch->requested = false;
  if (!quit_signal_free_thread_start(window_close_thread, 256 * 1024))
    printf("Could not start watching the window for its close button.\n");
}

#else

// Without an X11 client library there is no window to close.
void platform_window_close_prepare() {}
void platform_window_close_watch() {}

#endif
