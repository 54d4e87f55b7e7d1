// The native table scripts see as "kelvash", and its button constants "C".
#ifndef LUA_MODULE_H
#define LUA_MODULE_H

#include "common.h"

extern "C" {
#include <lauxlib.h>
#pragma GCC visibility push(hidden)
}

struct lua_constant_struct {
  const char *name;
  u32 value;
};

#define LUA_KELVASH_FUNCTION_COUNT 17
#define LUA_CONSTANT_COUNT 14

extern const luaL_Reg lua_kelvash_module[];
extern const lua_constant_struct lua_constants[];

#pragma GCC visibility pop
#endif
