// Per-frame input: host controls to the DS keys, touch, lid, hotkeys, recording.
#ifndef INPUT_H
#define INPUT_H

#include "common.h"

struct system_struct;

struct input_struct {
  u32 unused;
};

void initialize_input(input_struct *input, system_struct *system);
void reset_input(input_struct *input);
void update_input(input_struct *input);
void input_log_close(input_struct *input);

#endif
