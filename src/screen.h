// Copies of the displayed screens for the menu and save states.
#ifndef SCREEN_H
#define SCREEN_H

#include "common.h"

void screen_copy16(u16 *dest, u32 screen_number);

#endif
