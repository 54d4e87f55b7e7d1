// Key presses sent to the programs on the test's private X display: a press
// and a release, as synthetic events, to every window that listens for keys
// (SDL's window of the emulator under test).
#ifndef X11_KEYS_H
#define X11_KEYS_H

// `key` is an X keysym name ("Escape", "Up", "Return"); returns the number
// of windows the key was sent to.
int x11_send_key(const char *key);

#endif
