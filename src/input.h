// Per-frame input: host controls to the DS keys, touch, lid, hotkeys, recording.
#ifndef INPUT_H
#define INPUT_H

#include "common.h"

struct system_struct;

struct input_struct {
  u32 unused;
};

#endif
