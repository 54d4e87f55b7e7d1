// Text drawing on the screens and screen copies for save-state thumbnails.
#ifndef SCREEN_H
#define SCREEN_H

#include "common.h"

void set_font_narrow_small();
void set_font_narrow();
void set_font_wide();
void screen_copy16(u16 *dest, u32 screen_number);

#endif
