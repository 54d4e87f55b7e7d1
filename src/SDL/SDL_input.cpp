// Host input. No host input device is read yet: no control is ever pressed.
#include "platform.h"

void platform_get_input(input_struct *input) {
}

void platform_set_default_controls(u16 *controls_a, u16 *controls_b) {
}

void platform_initialize_input() {
  printf("  %d joystick(s) found.\n", 0);
}
