// The Lua scripting hook. No interpreter is created yet, so no script runs.
#include "lua_hook.h"

void initialize_lua(system_struct *system) {
}

s32 lua_load_script(const char *script_path) {
  return -1;
}

void lua_on_load_game(const char *game_file_name) {
}

u32 lua_is_active() {
  return 0;
}

void lua_on_frame_update() {
}
