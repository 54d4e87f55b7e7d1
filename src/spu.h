// ARM7 sound unit.
#ifndef SPU_H
#define SPU_H

#include "common.h"

struct system_struct;

struct spu_struct {
  u32 unused;
};

#endif
