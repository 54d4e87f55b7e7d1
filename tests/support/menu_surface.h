// Pictures of the 800x480 RGB565 menu surface for tests: as PNG for a person
// to look at (build/screens/NAME.png), compared with a checked-in reference
// (tests/data/NAME.png; KELVASH_UPDATE_REFERENCE=1 rewrites it).
#ifndef MENU_SURFACE_H
#define MENU_SURFACE_H

#include <string>

#include "common.h"
#include "png_image.h"

// `swapped`: the surface as presenting left it, red and blue exchanged.
picture_image menu_surface_image(const u16 *surface, bool swapped);
// The surface pixel at (x, y) in RGB565.
u16 menu_surface_pixel(const picture_image &image, u32 x, u32 y);
// Writes the picture to build/screens and returns the number of pixels that
// differ from the reference (a missing reference counts as all of them).
u32 menu_surface_compare_reference(const picture_image &image, const std::string &name);

#endif
