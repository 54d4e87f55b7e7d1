// The Lua scripting hook.
#ifndef LUA_HOOK_H
#define LUA_HOOK_H

#include "common.h"

u32 lua_is_active();
void lua_on_frame_update();

#endif
