// Shared basics of every Kelvash unit: sized integer names and the handful of
// macros the whole tree uses.
#ifndef COMMON_H
#define COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;

#ifndef KELVASH_VERSION
#define KELVASH_VERSION "0.0.0"
#endif

#define dir_separator '/'

#endif
