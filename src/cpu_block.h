// Translation cache, block lookup and invalidation.
#ifndef CPU_BLOCK_H
#define CPU_BLOCK_H

#include "common.h"

struct system_struct;

struct translation_cache_struct {
  u32 unused;
};

void cpu_block_log_all(system_struct *system, const char *file_name);

#endif
