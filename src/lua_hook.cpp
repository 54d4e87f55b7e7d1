// The Lua scripting hook: one interpreter for the whole run, the game's
// script (or the default one) run at game load, and its on_load, on_unload
// and on_frame_update functions called as hooks.
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <initializer_list>

#include "lua_hook.h"

#include "lua_module.h"
#include "system.h"

lua_state_struct lua_state;

namespace {

struct lua_library_struct {
  const char *name;
  lua_CFunction opener;
};

const lua_library_struct lua_load_libs[] = {
    {"_G", luaopen_base},       {"package", luaopen_package}, {"table", luaopen_table},
    {"io", luaopen_io},         {"string", luaopen_string},   {"math", luaopen_math},
    {"utf8", luaopen_utf8},     {"bit32", luaopen_bit32},     {nullptr, nullptr}};

const char *hook_name(u32 hook) {
  switch (hook) {
    case LUA_HOOK_ON_LOAD: return "on_load";
    case LUA_HOOK_ON_UNLOAD: return "on_unload";
    case LUA_HOOK_ON_FRAME_UPDATE: return "on_frame_update";
    default: return "main chunk";
  }
}

// Runs the function on the stack top with `arguments` below it, protected;
// an error is printed once for each hook of a script, and a hook that failed
// is not called again, so a broken frame hook neither floods the output nor
// costs a failing call every frame. The stack ends as it was before the
// function was pushed.
void protected_call(lua_State *lua, int arguments, u32 hook, int base) {
  if (lua_pcall(lua, arguments, 0, 0) != LUA_OK) {
    if (!(lua_state.failed_hooks & hook)) {
      const char *message = lua_tostring(lua, -1);
      printf("Lua error in %s: %s\n", hook_name(hook), message ? message : "(no message)");
    }
    lua_state.failed_hooks |= hook;
  }
  lua_settop(lua, base);
}

// Calls a global hook the script defines; one it does not define is left
// alone (not an error).
void call_hook(u32 hook, const char *argument) {
  lua_State *lua = lua_state.lua;
  if (lua_state.failed_hooks & hook) return;
  int base = lua_gettop(lua);
  if (lua_getglobal(lua, hook_name(hook)) != LUA_TFUNCTION) {
    lua_settop(lua, base);
    return;
  }
  if (argument) lua_pushstring(lua, argument);
  protected_call(lua, argument ? 1 : 0, hook, base);
}

void open_libraries(lua_State *lua) {
  for (const lua_library_struct *library = lua_load_libs; library->name; library++) {
    luaL_requiref(lua, library->name, library->opener, 1);
    lua_settop(lua, 0);
  }
}

void register_module(lua_State *lua) {
  luaL_checkversion(lua);
  lua_createtable(lua, 0, LUA_KELVASH_FUNCTION_COUNT);
  luaL_setfuncs(lua, lua_kelvash_module, 0);
  lua_createtable(lua, LUA_CONSTANT_COUNT, 0);
  for (const lua_constant_struct *constant = lua_constants; constant->name; constant++) {
    lua_pushstring(lua, constant->name);
    lua_pushinteger(lua, (lua_Integer)(s32)constant->value);
    lua_settable(lua, -3);
  }
  lua_setfield(lua, -2, "C");
  lua_setglobal(lua, "kelvash");
}

// A new script must not inherit the hooks of the one before it.
void clear_hooks(lua_State *lua) {
  for (u32 hook : {LUA_HOOK_ON_LOAD, LUA_HOOK_ON_UNLOAD, LUA_HOOK_ON_FRAME_UPDATE}) {
    lua_pushnil(lua);
    lua_setglobal(lua, hook_name(hook));
  }
}

}  // namespace

s32 initialize_lua(system_struct *system) {
  lua_state.script_loaded = 0;
  lua_state.game_loaded = 0;
  lua_state.failed_hooks = 0;
  lua_state.system = system;
  lua_state.input = &system->input;
  lua_state.memory = &system->memory;
  lua_state.lua = luaL_newstate();
  if (!lua_state.lua) return -1;
  open_libraries(lua_state.lua);
  register_module(lua_state.lua);
  lua_settop(lua_state.lua, 0);
  return 0;
}

s32 lua_load_script(const char *script_path) {
  lua_State *lua = lua_state.lua;
  lua_state.script_loaded = 0;
  if (!script_path || !lua) return -1;
  int base = lua_gettop(lua);
  if (luaL_loadfilex(lua, script_path, nullptr) != LUA_OK) {
    printf("Lua error loading %s: %s\n", script_path, lua_tostring(lua, -1));
    lua_settop(lua, base);
    return -1;
  }
  // The game before this one is unloaded by its own script's hook, before
  // the new script replaces the hook functions.
  if (lua_state.game_loaded) {
    call_hook(LUA_HOOK_ON_UNLOAD, nullptr);
    lua_state.game_loaded = 0;
  }
  clear_hooks(lua);
  lua_state.failed_hooks = 0;
  protected_call(lua, 0, LUA_HOOK_MAIN_CHUNK, base);
  lua_state.script_loaded = 1;
  return 0;
}

void lua_on_load_game(const char *game_file_name) {
  if (!lua_state.lua || !lua_state.script_loaded) return;
  if (lua_state.game_loaded) {
    call_hook(LUA_HOOK_ON_UNLOAD, nullptr);
    lua_state.game_loaded = 0;
  }
  call_hook(LUA_HOOK_ON_LOAD, game_file_name);
  lua_state.game_loaded = 1;
}

void lua_on_unload_game() {
  if (!lua_state.lua || !lua_state.script_loaded) return;
  call_hook(LUA_HOOK_ON_UNLOAD, nullptr);
  lua_state.game_loaded = 0;
}

u32 lua_is_active() { return lua_state.lua && lua_state.script_loaded; }

void lua_on_frame_update() {
  if (!lua_state.lua || !lua_state.script_loaded) return;
  call_hook(LUA_HOOK_ON_FRAME_UPDATE, nullptr);
}

void lua_quit() {
  if (!lua_state.lua) return;
  if (lua_state.game_loaded && lua_state.script_loaded) call_hook(LUA_HOOK_ON_UNLOAD, nullptr);
  lua_close(lua_state.lua);
  lua_state.lua = nullptr;
  lua_state.script_loaded = 0;
  lua_state.game_loaded = 0;
}

void lua_install_platform_module(const char *name, const lua_platform_handler_struct *handlers) {
  lua_State *lua = lua_state.lua;
  if (!lua || lua_state.script_loaded) return;
  luaL_checkversion(lua);
  lua_newtable(lua);
  for (const lua_platform_handler_struct *handler = handlers; handler->name; handler++) {
    lua_pushcfunction(lua, handler->handler);
    lua_setfield(lua, -2, handler->name);
  }
  lua_setglobal(lua, name);
}

int lua_platform_getter_return(lua_State *lua, u32 value) {
  lua_pushinteger(lua, (lua_Integer)(s32)value);
  return 1;
}

int lua_platform_setter_return(lua_State *lua, u32 *variable) {
  *variable = (u32)luaL_checkinteger(lua, 1);
  return 0;
}

int lua_platform_fgetter_return(lua_State *lua, float value) {
  lua_pushnumber(lua, value);
  return 1;
}

int lua_platform_fsetter_return(lua_State *lua, float *variable) {
  *variable = (float)luaL_checknumber(lua, 1);
  return 0;
}
