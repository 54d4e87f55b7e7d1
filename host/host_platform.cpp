// The host build has no presenter and no input layer: the settings record's
// calls into them do nothing here, and no control gets a default binding.
#include "platform.h"

void set_screen_orientation(u32 orientation) {}
void set_screen_scale_factor(u32 scale) {}
void set_screen_swap(u32 swap) {}
void platform_set_default_controls(u16 *controls_a, u16 *controls_b) {}
