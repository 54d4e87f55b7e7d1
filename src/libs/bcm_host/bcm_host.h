// Our own stand-in for the board's display host library, for machines whose
// display is an X server (Xvfb in the tests) with Mesa's EGL. It offers the
// calls and types the presenter uses, with the meaning the presenter relies
// on: the display size is the X screen's, and the one element the presenter
// adds is SDL's own X window. On a board the real library is used instead
// (KELVASH_BOARD_DISPLAY in src/CMakeLists.txt).
#ifndef KELVASH_BCM_HOST_STANDIN_H
#define KELVASH_BCM_HOST_STANDIN_H

#include <cstdint>

typedef uint32_t DISPMANX_DISPLAY_HANDLE_T;
typedef uint32_t DISPMANX_UPDATE_HANDLE_T;
typedef uint32_t DISPMANX_ELEMENT_HANDLE_T;
typedef uint32_t DISPMANX_RESOURCE_HANDLE_T;
typedef uint32_t DISPMANX_PROTECTION_T;

#define DISPMANX_PROTECTION_NONE 0
#define DISPMANX_NO_HANDLE 0

struct VC_RECT_T {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

struct VC_DISPMANX_ALPHA_T {
  uint32_t flags;
  uint32_t opacity;
  DISPMANX_RESOURCE_HANDLE_T mask;
};

struct DISPMANX_CLAMP_T {
  uint32_t mode;
  uint32_t key_mask;
  uint32_t key_value;
  uint32_t replace_value;
};

typedef uint32_t DISPMANX_TRANSFORM_T;

// The native window the presenter hands to EGL: the element and its size.
struct EGL_DISPMANX_WINDOW_T {
  DISPMANX_ELEMENT_HANDLE_T element;
  int width;
  int height;
};

void bcm_host_init();
void bcm_host_deinit();
// Size of display `display_number` in pixels; 0, or -1 when there is none.
int32_t graphics_get_display_size(uint16_t display_number, uint32_t *width, uint32_t *height);

DISPMANX_DISPLAY_HANDLE_T vc_dispmanx_display_open(uint32_t device);
DISPMANX_UPDATE_HANDLE_T vc_dispmanx_update_start(int32_t priority);
DISPMANX_ELEMENT_HANDLE_T vc_dispmanx_element_add(
    DISPMANX_UPDATE_HANDLE_T update, DISPMANX_DISPLAY_HANDLE_T display, int32_t layer,
    const VC_RECT_T *dest_rect, DISPMANX_RESOURCE_HANDLE_T src, const VC_RECT_T *src_rect,
    DISPMANX_PROTECTION_T protection, VC_DISPMANX_ALPHA_T *alpha, DISPMANX_CLAMP_T *clamp,
    DISPMANX_TRANSFORM_T transform);
int vc_dispmanx_update_submit_sync(DISPMANX_UPDATE_HANDLE_T update);

#endif
