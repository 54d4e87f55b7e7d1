// The Lua scripting hook. (Named so that it never shadows Lua's own lua.h.)
#ifndef LUA_HOOK_H
#define LUA_HOOK_H

#include "common.h"

struct system_struct;

void initialize_lua(system_struct *system);
s32 lua_load_script(const char *script_path);
void lua_on_load_game(const char *game_file_name);
u32 lua_is_active();
void lua_on_frame_update();

#endif
