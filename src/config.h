// Settings record, settings files and control bindings.
#ifndef CONFIG_H
#define CONFIG_H

#include "common.h"

struct system_struct;

struct config_struct {
  u32 enable_sound;
};

#endif
