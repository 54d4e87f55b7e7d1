/*
 * Walks the window tree of the default display from the root and asks windows to close, without
 * waiting for them to do so. One recursive function checks a window, sends to it, then adds up the
 * counts from its children. The error handler belongs to the whole process, so it is swapped in
 * only for the walk.
 */
#include "x11_close.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// A window may go away between listing and sending: ignore its errors.
int ignore_errors(Display *, XErrorEvent *) { return 0; }

bool takes_delete_window(Display *display, Window window, Atom delete_window) {
  Atom *protocols = nullptr;
  int count = 0;
  // On failure there is no list to free; a window without the property simply counts as not
  // asking.
  if (!XGetWMProtocols(display, window, &protocols, &count)) return false;
  bool found = false;
  for (int i = 0; i < count; i++) found = found || protocols[i] == delete_window;
  XFree(protocols);
  return found;
}

int close_in_tree(Display *display, Window window, int depth) {
  Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  int sent = 0;
  if (takes_delete_window(display, window, delete_window)) {
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)delete_window;
    event.xclient.data.l[1] = CurrentTime;
    // No event mask: the server gives the message to the window's creator
    // alone, as it does for a window manager.
    XSendEvent(display, window, False, NoEventMask, &event);
    sent++;
  }
  // The root is depth 0, so windows down to depth 4 are sent to, but children of depth 4 are not
  // listed.
  if (depth > 3) return sent;
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; i++) sent += close_in_tree(display, children[i], depth + 1);
    if (children) XFree(children);
  }
  return sent;
}

}  // namespace

int x11_close_windows() {
  Display *display = XOpenDisplay(nullptr);
  if (display == nullptr) return 0;
  XErrorHandler previous = XSetErrorHandler(ignore_errors);
  int sent = close_in_tree(display, DefaultRootWindow(display), 0);
  // XSendEvent errors arrive later: waiting here lets them reach ignore_errors before the previous
  // handler returns.
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return sent;
}
