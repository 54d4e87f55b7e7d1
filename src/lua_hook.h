// The Lua scripting hook. (Named so that it never shadows Lua's own lua.h.)
#ifndef LUA_HOOK_H
#define LUA_HOOK_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct system_struct;
struct input_struct;
struct memory_struct;
struct lua_State;

// Every call into a script may run this many Lua instructions; past it the
// call is stopped, so an endless loop cannot hold the emulator.
#define LUA_CALL_INSTRUCTION_LIMIT 20000000u
// The bound is checked once per this many instructions.
#define LUA_CALL_INSTRUCTION_STEP 10000
// The interpreter's memory cap until a script is loaded with the setting.
#define LUA_DEFAULT_MEMORY_LIMIT_MB 32

struct lua_state_struct {
  system_struct *system;
  input_struct *input;
  memory_struct *memory;
  lua_State *lua;
  u8 script_loaded;
  u8 game_loaded;
  // Hooks stopped for running past the instruction limit: not called again
  // until the next script is loaded (bits of lua_hook_enum).
  u8 stopped_hooks;
  // Set once the current call has passed the instruction limit.
  u8 call_stopped;
  u32 call_instructions;
  // The limit in force (LUA_CALL_INSTRUCTION_LIMIT; the fuzz target lowers
  // it so that a looping input costs little).
  u32 call_instruction_limit;
  // Bytes the interpreter holds, and the most it may hold ("not enough
  // memory" for the script beyond that).
  size_t memory_used;
  size_t memory_limit;
  // The script file loaded last, for messages.
  char script_path[1024];
};

enum lua_hook_enum {
  LUA_HOOK_ON_LOAD = 1,
  LUA_HOOK_ON_UNLOAD = 2,
  LUA_HOOK_ON_FRAME_UPDATE = 4,
  LUA_HOOK_MAIN_CHUNK = 8
};

struct lua_platform_handler_struct {
  const char *name;
  int (*handler)(lua_State *lua);
};

extern lua_state_struct lua_state;

s32 initialize_lua(system_struct *system);
s32 lua_load_script(const char *script_path);
void lua_on_load_game(const char *game_file_name);
void lua_on_unload_game();
u32 lua_is_active();
void lua_on_frame_update();
void lua_quit();
void lua_install_platform_module(const char *name, const lua_platform_handler_struct *handlers);
int lua_platform_getter_return(lua_State *lua, u32 value);
int lua_platform_setter_return(lua_State *lua, u32 *variable);
int lua_platform_fgetter_return(lua_State *lua, float value);
int lua_platform_fsetter_return(lua_State *lua, float *variable);

#pragma GCC visibility pop
#endif
