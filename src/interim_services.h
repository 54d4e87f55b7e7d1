// Stand-ins for the fields of neighbouring records that the system core reads
// and writes while those records are being written in other branches. Each
// accessor maps a record to a stand-in whose fields carry the real names, so
// that swapping in the real record turns `interim_cpu(cpu)->state` into
// `cpu->state` and removes this header. The definitions live in
// interim_services.cpp.
#ifndef INTERIM_SERVICES_H
#define INTERIM_SERVICES_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct system_struct;
struct cpu_struct;
struct memory_struct;
struct dma_struct;
struct video_struct;
struct gamecard_struct;
struct config_struct;
struct benchmark_struct;
struct translation_cache_struct;

// translation cache: block lookup statistics
struct interim_translation_cache_statistics_struct {
  u64 mini_hash_accesses;
  u64 mini_hash_misses;
  u64 hash_accesses;
  u64 hash_hops[4];
};
interim_translation_cache_statistics_struct *interim_translation_cache_statistics(
    translation_cache_struct *translation_cache);


// config

#pragma GCC visibility pop
#endif
