// The Lua scripting hook: one interpreter for the whole run, the game's
// script (or the default one) run at game load, and its on_load, on_unload
// and on_frame_update functions called as hooks.
extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <unistd.h>

#include <cstring>

#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

#include "lua_hook.h"

#include "lua_module.h"
#include "lua_sandbox.h"
#include "system.h"

lua_state_struct lua_state;

namespace {

const char *hook_name(u32 hook) {
  switch (hook) {
    case LUA_HOOK_ON_LOAD: return "on_load";
    case LUA_HOOK_ON_UNLOAD: return "on_unload";
    case LUA_HOOK_ON_FRAME_UPDATE: return "on_frame_update";
    default: return "main chunk";
  }
}

// Error messages already printed for the current script: a hook that fails
// every frame is reported once per distinct message, and a script whose
// messages never repeat stops being reported after a while. A message may
// be as long as the interpreter's memory cap allows, and this set is
// outside it: each is kept as its start and a hash of the whole.
#define LUA_REPORTED_ERRORS_MAX 64
#define LUA_REPORTED_ERROR_KEPT 120
std::set<std::string> reported_errors;

std::string reported_error_key(const char *kind, const char *message) {
  std::string_view whole(message);
  return std::string(kind) + '\n' + std::string(whole.substr(0, LUA_REPORTED_ERROR_KEPT)) + '\n' +
         std::to_string(std::hash<std::string_view>()(whole));
}

// A message is shown up to this many bytes, then its length: a script can
// raise one as long as its memory allows.
#define LUA_MESSAGE_SHOWN_MAX 400

void print_message(const char *lead, const char *message) {
  size_t length = strlen(message);
  if (length <= LUA_MESSAGE_SHOWN_MAX)
    printf("%s%s\n", lead, message);
  else
    printf("%s%.*s... (%zu bytes)\n", lead, LUA_MESSAGE_SHOWN_MAX, message, length);
}

// Prints `lead` and `message` unless this kind of message with this text
// was printed already for the current script.
void report_once(const char *kind, const std::string &lead, const char *message) {
  if (!message) message = "(no message)";
  std::string key = reported_error_key(kind, message);
  if (reported_errors.count(key) || reported_errors.size() > LUA_REPORTED_ERRORS_MAX) return;
  reported_errors.insert(key);
  if (reported_errors.size() > LUA_REPORTED_ERRORS_MAX) {
    printf("Lua script %s: too many different errors; no more are shown.\n",
           lua_state.script_path);
    return;
  }
  print_message(lead.c_str(), message);
}

void report_error(u32 hook, const char *message) {
  report_once(hook_name(hook), std::string("Lua error in ") + hook_name(hook) + ": ", message);
}

// A file a script was refused because it is no regular file (the script
// sees io.open's nil and message, and may never raise it as an error).
void report_refused_file(const char *message) {
  report_once("refused file", std::string("Lua script ") + lua_state.script_path + ": cannot open ",
              message);
}

// Counts the instructions of the current call. Past the limit the call is
// stopped with an error, and from then on every instruction raises one, so
// a script that catches errors with pcall cannot loop on either.
void instruction_limit_hook(lua_State *lua, lua_Debug *) {
  lua_state.call_instructions += LUA_CALL_INSTRUCTION_STEP;
  if (!lua_state.call_stopped && lua_state.call_instructions < lua_state.call_instruction_limit)
    return;
  if (!lua_state.call_stopped) {
    lua_state.call_stopped = 1;
    lua_sethook(lua, instruction_limit_hook, LUA_MASKCOUNT, 1);
  }
  luaL_error(lua, "stopped after %d instructions", (int)lua_state.call_instruction_limit);
}

// Runs a hook from inside the protected call: looking it up, pushing its
// argument and calling it may all raise errors (memory ones included) that
// must not reach the unprotected side. Arguments: the hook's name and its
// string argument (or null), as light user data.
int run_hook(lua_State *lua) {
  const char *name = (const char *)lua_touserdata(lua, 1);
  const char *argument = (const char *)lua_touserdata(lua, 2);
  lua_settop(lua, 0);
  // A hook the script does not define is left alone (not an error).
  if (lua_getglobal(lua, name) != LUA_TFUNCTION) return 0;
  if (argument) lua_pushstring(lua, argument);
  lua_call(lua, argument ? 1 : 0, 0);
  return 0;
}

// Calls the function on the stack top with `arguments` below it, protected
// and bounded by the instruction limit; reports its errors and a stop. The
// stack ends as it was at `base`.
void protected_call(lua_State *lua, int arguments, u32 hook, int base) {
  lua_state.call_instructions = 0;
  lua_state.call_stopped = 0;
  lua_sethook(lua, instruction_limit_hook, LUA_MASKCOUNT, LUA_CALL_INSTRUCTION_STEP);
  int status = lua_pcall(lua, arguments, 0, 0);
  lua_sethook(lua, nullptr, 0, 0);
  if (lua_state.call_stopped) {
    lua_state.stopped_hooks |= hook;
    printf("Lua script %s: %s ran past %u instructions and was stopped; it is not called again.\n",
           lua_state.script_path, hook_name(hook), lua_state.call_instruction_limit);
  } else if (status != LUA_OK) {
    report_error(hook, lua_tostring(lua, -1));
  }
  lua_settop(lua, base);
}

void call_hook(u32 hook, const char *argument) {
  lua_State *lua = lua_state.lua;
  if (lua_state.stopped_hooks & hook) return;
  int base = lua_gettop(lua);
  lua_pushcfunction(lua, run_hook);
  lua_pushlightuserdata(lua, (void *)hook_name(hook));
  lua_pushlightuserdata(lua, (void *)argument);
  protected_call(lua, 2, hook, base);
}

// The interpreter's allocator: the state holds at most memory_limit bytes.
// Freeing and shrinking always succeed, as the library expects.
void *allocate(void *data, void *block, size_t old_size, size_t new_size) {
  lua_state_struct *state = (lua_state_struct *)data;
  // Without a block, old_size tells the kind of object, not a size.
  size_t old_bytes = block ? old_size : 0;
  if (new_size == 0) {
    free(block);
    state->memory_used -= old_bytes;
    return nullptr;
  }
  if (new_size > old_bytes && (state->memory_used > state->memory_limit ||
                               new_size - old_bytes > state->memory_limit - state->memory_used))
    return nullptr;
  void *resized = realloc(block, new_size);
  if (!resized) return nullptr;
  state->memory_used = state->memory_used - old_bytes + new_size;
  return resized;
}

int panic(lua_State *lua) {
  const char *message = lua_tostring(lua, -1);
  printf("PANIC: unprotected error in call to Lua API (%s)\n", message ? message : "?");
  fflush(stdout);
  return 0;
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

// A new script must not inherit the hooks of the one before it. Run
// protected: naming a global may need memory.
int clear_hooks(lua_State *lua) {
  for (u32 hook : {LUA_HOOK_ON_LOAD, LUA_HOOK_ON_UNLOAD, LUA_HOOK_ON_FRAME_UPDATE}) {
    lua_pushnil(lua);
    lua_setglobal(lua, hook_name(hook));
  }
  return 0;
}

// The cap from the settings, in whole megabytes (kept below 2 GB).
size_t memory_limit_setting(system_struct *system) {
  u32 megabytes = system->config.lua_memory_limit_mb;
  return (size_t)(megabytes < 2047 ? megabytes : 2047) << 20;
}

}  // namespace

s32 initialize_lua(system_struct *system) {
  lua_state.script_loaded = 0;
  lua_state.game_loaded = 0;
  lua_state.stopped_hooks = 0;
  lua_state.system = system;
  lua_state.input = &system->input;
  lua_state.memory = &system->memory;
  lua_state.memory_used = 0;
  lua_state.call_instruction_limit = LUA_CALL_INSTRUCTION_LIMIT;
  lua_state.memory_limit = (size_t)LUA_DEFAULT_MEMORY_LIMIT_MB << 20;
  lua_state.script_path[0] = '\0';
  lua_state.lua = lua_newstate(allocate, &lua_state);
  if (!lua_state.lua) return -1;
  lua_atpanic(lua_state.lua, panic);
  // The root directory is the working directory (initialize_system sets it
  // the same way, after this).
  char root_path[1024];
  if (!getcwd(root_path, sizeof(root_path))) root_path[0] = '\0';
  lua_sandbox_open_libraries(lua_state.lua, root_path);
  lua_sandbox_refused_file = report_refused_file;
  register_module(lua_state.lua);
  lua_settop(lua_state.lua, 0);
  return 0;
}

s32 lua_load_script(const char *script_path) {
  lua_State *lua = lua_state.lua;
  lua_state.script_loaded = 0;
  if (!script_path || !lua) return -1;
  int base = lua_gettop(lua);
  lua_state.memory_limit = memory_limit_setting(lua_state.system);
  if (lua_sandbox_load_file(lua, script_path) != LUA_OK) {
    const char *message = lua_tostring(lua, -1);
    print_message((std::string("Lua error loading ") + script_path + ": ").c_str(),
                  message ? message : "(no message)");
    lua_settop(lua, base);
    return -1;
  }
  // The game before this one is unloaded by its own script's hook, before
  // the new script replaces the hook functions.
  if (lua_state.game_loaded) {
    call_hook(LUA_HOOK_ON_UNLOAD, nullptr);
    lua_state.game_loaded = 0;
  }
  // What the script before left open is not the new script's to hold.
  lua_sandbox_close_files(lua);
  snprintf(lua_state.script_path, sizeof(lua_state.script_path), "%s", script_path);
  lua_pushcfunction(lua, clear_hooks);
  lua_pcall(lua, 0, 0, 0);
  lua_settop(lua, base + 1);
  lua_state.stopped_hooks = 0;
  reported_errors.clear();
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
  lua_sandbox_close_files(lua_state.lua);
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
