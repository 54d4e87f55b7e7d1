// Guest CPU state, exceptions and interrupt entry.
#ifndef CPU_H
#define CPU_H

#include "common.h"

struct system_struct;

struct cpu_struct {
  u32 unused;
};

#endif
