// Closing the programs' windows on the test's private X display as a window
// manager does when its close button is pressed: a WM_DELETE_WINDOW client
// message to each window that asks for one in its WM_PROTOCOLS.
#ifndef X11_CLOSE_H
#define X11_CLOSE_H

// Returns the number of windows the request was sent to.
int x11_close_windows();

#endif
