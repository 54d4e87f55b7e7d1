// Host platform services used by the machine: the microsecond clock and
// sleep, the screen layout, and host input applied to the input record.
#ifndef PLATFORM_H
#define PLATFORM_H

#include "common.h"

struct system_struct;
struct input_struct;

void get_ticks_us(u64 *ticks);
void delay_us(u32 delay);
void screen_wait_for_vsync();
void set_screen_orientation(u32 orientation);
void set_screen_scale_factor(u32 scale);
void set_screen_swap(u32 swap);
void platform_get_input(input_struct *input);
void platform_set_default_controls(u16 *controls_a, u16 *controls_b);
void platform_initialize_input();

#endif
