// Translation cache, block lookup and invalidation.
#ifndef CPU_BLOCK_H
#define CPU_BLOCK_H

#include "common.h"

struct system_struct;

struct translation_cache_struct {
  u32 unused;
};

#endif
