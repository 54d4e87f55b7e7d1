/*
 * Turns a key name into a keycode and walks the window tree from the root, sending that key to
 * windows on which some client has selected key presses. The walk runs under a temporary
 * process-wide error handler, and a missing display or an unusable key gives 0.
 */
#include "x11_keys.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <initializer_list>

namespace {

// A window may go away between listing and sending: ignore its errors.
int ignore_errors(Display *, XErrorEvent *) { return 0; }

int send_to_tree(Display *display, Window window, KeyCode code, int depth) {
  int sent = 0;
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) &&
      (attributes.all_event_masks & KeyPressMask)) {
    for (int type : {KeyPress, KeyRelease}) {
      // Zeroed state means no modifiers are held: "A" arrives as its key unshifted.
      XEvent event = {};
      event.xkey.type = type;
      event.xkey.display = display;
      event.xkey.window = window;
      event.xkey.root = DefaultRootWindow(display);
      event.xkey.subwindow = None;
      event.xkey.time = CurrentTime;
      event.xkey.same_screen = True;
      event.xkey.keycode = code;
      XSendEvent(display, window, False, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
    }
    // Counts the window once, though it was sent two events.
    sent++;
  }
  if (depth > 3) return sent;
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; i++) sent += send_to_tree(display, children[i], code, depth + 1);
    if (children) XFree(children);
  }
  return sent;
}

}  // namespace

int x11_send_key(const char *key) {
  Display *display = XOpenDisplay(nullptr);
  if (display == nullptr) return 0;
  XErrorHandler previous = XSetErrorHandler(ignore_errors);
  KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key));
  // Keycode 0 means the name is unknown or no key carries it, so nothing is sent.
  int sent = code ? send_to_tree(display, DefaultRootWindow(display), code, 0) : 0;
  // Errors from the sends must come in while ignore_errors is still installed.
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return sent;
}
