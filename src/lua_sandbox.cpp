// The libraries a script gets. A script may come from anywhere, so it gets
// no way to start a process (io.popen; os is never opened, so neither
// os.execute nor os.exit, which would end the emulator without saving),
// to load native code (package.loadlib, the C searchers) or to run a
// precompiled chunk, which Lua does not verify and which can crash the
// interpreter: load, loadfile, dofile and require take text only. Files
// stay readable and writable in the working directory and under the root
// directory, where scripts keep their data, a bounded number at once
// (lua_sandbox_files.cpp), regular files only: a named pipe or a device
// could hold the emulator waiting (lua_sandbox_regular.cpp); io.tmpfile,
// which makes its file elsewhere, is taken away. The pattern functions refuse calls whose backtracking would
// hold the emulator inside one C call (lua_pattern_work.cpp).
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cstring>
#include <initializer_list>

#include "lua_sandbox.h"

#include "lua_pattern_work.h"

namespace {

struct lua_library_struct {
  const char *name;
  lua_CFunction opener;
};

const lua_library_struct lua_load_libs[] = {
    {"_G", luaopen_base},       {"package", luaopen_package}, {"table", luaopen_table},
    {"io", luaopen_io},         {"string", luaopen_string},   {"math", luaopen_math},
    {"utf8", luaopen_utf8},     {"bit32", luaopen_bit32},     {nullptr, nullptr}};

bool has_parent_component(const char *path) {
  for (const char *at = path; (at = strstr(at, "..")); at += 2) {
    bool starts = at == path || at[-1] == '/';
    bool ends = at[2] == '\0' || at[2] == '/';
    if (starts && ends) return true;
  }
  return false;
}

const char *root_upvalue(lua_State *lua) { return lua_tostring(lua, lua_upvalueindex(2)); }

// Refuses (as a script error) a file name outside the allowed places.
void check_path(lua_State *lua, int index) {
  if (lua_type(lua, index) != LUA_TSTRING) return;
  const char *path = lua_tostring(lua, index);
  if (!lua_sandbox_path_allowed(path, root_upvalue(lua)))
    luaL_error(lua, "%s: not in the working or root directory", path);
}

// Calls the original function (upvalue 1) with the arguments as they are.
int call_original(lua_State *lua) {
  int arguments = lua_gettop(lua);
  lua_pushvalue(lua, lua_upvalueindex(1));
  lua_insert(lua, 1);
  lua_call(lua, arguments, LUA_MULTRET);
  return lua_gettop(lua);
}

// Sets argument `index` to "t" (text only), keeping the arguments after it
// as they were: load tells an absent environment from nil.
void force_text_mode(lua_State *lua, int index) {
  if (lua_gettop(lua) < index) lua_settop(lua, index);
  lua_pushliteral(lua, "t");
  lua_replace(lua, index);
}

int load_text(lua_State *lua) {
  force_text_mode(lua, 3);
  return call_original(lua);
}

// loadfile and dofile without a name would read standard input and wait.
// The mode argument is not looked at: text only. An environment given,
// even nil, becomes the chunk's first upvalue, as with Lua's loadfile.
int loadfile_text(lua_State *lua) {
  const char *path = luaL_checkstring(lua, 1);
  check_path(lua, 1);
  int environment = lua_isnone(lua, 3) ? 0 : 3;
  if (lua_sandbox_load_regular(lua, path, true) != LUA_OK) {
    lua_pushnil(lua);
    lua_insert(lua, -2);
    return 2;
  }
  if (environment) {
    lua_pushvalue(lua, environment);
    if (!lua_setupvalue(lua, -2, 1)) lua_pop(lua, 1);
  }
  return 1;
}

int dofile_text(lua_State *lua) {
  const char *path = luaL_checkstring(lua, 1);
  check_path(lua, 1);
  lua_settop(lua, 1);
  if (lua_sandbox_load_regular(lua, path, true) != LUA_OK) return lua_error(lua);
  lua_call(lua, 0, LUA_MULTRET);
  return lua_gettop(lua) - 1;
}

int path_checked(lua_State *lua) {
  check_path(lua, 1);
  return call_original(lua);
}

// require's file searcher: the module's file through package.searchpath
// (upvalue 1), allowed places only, loaded as text.
int search_text_module(lua_State *lua) {
  const char *name = luaL_checkstring(lua, 1);
  lua_getglobal(lua, "package");
  lua_getfield(lua, -1, "path");
  if (lua_type(lua, -1) != LUA_TSTRING) return luaL_error(lua, "package.path must be a string");
  const char *path = lua_tostring(lua, -1);
  lua_pushvalue(lua, lua_upvalueindex(1));
  lua_pushstring(lua, name);
  lua_pushstring(lua, path);
  lua_call(lua, 2, 2);
  if (lua_isnil(lua, -2)) return 1;  // the searched names, as the message
  const char *file = lua_tostring(lua, -2);
  if (!file || !lua_sandbox_path_allowed(file, root_upvalue(lua))) {
    lua_pushfstring(lua, "\n\tfile '%s' is not in the working or root directory", file ? file : "?");
    return 1;
  }
  if (lua_sandbox_load_regular(lua, file, true) != LUA_OK)
    return luaL_error(lua, "error loading module '%s' from file '%s':\n\t%s", name, file,
                      lua_tostring(lua, -1));
  lua_pushstring(lua, file);
  return 2;
}

// Replaces field `name` of the table on the stack top with `wrapper`,
// which gets the old value and the root path as upvalues.
void wrap_field(lua_State *lua, const char *name, lua_CFunction wrapper, const char *root_path) {
  lua_getfield(lua, -1, name);
  lua_pushstring(lua, root_path);
  lua_pushcclosure(lua, wrapper, 2);
  lua_setfield(lua, -2, name);
}

void restrict_base(lua_State *lua, const char *root_path) {
  lua_pushglobaltable(lua);
  wrap_field(lua, "load", load_text, root_path);
  wrap_field(lua, "loadfile", loadfile_text, root_path);
  wrap_field(lua, "dofile", dofile_text, root_path);
  lua_pop(lua, 1);
}

void restrict_package(lua_State *lua, const char *root_path) {
  lua_getglobal(lua, "package");
  lua_pushnil(lua);
  lua_setfield(lua, -2, "loadlib");
  lua_pushliteral(lua, "");
  lua_setfield(lua, -2, "cpath");
  // Searchers: the preloaded modules, then text files; no C libraries.
  lua_getfield(lua, -1, "searchers");
  lua_pushnil(lua);
  lua_rawseti(lua, -2, 4);
  lua_pushnil(lua);
  lua_rawseti(lua, -2, 3);
  // searchpath opens each name it tries.
  lua_pushcfunction(lua, lua_sandbox_search_regular);
  lua_setfield(lua, -3, "searchpath");
  lua_getfield(lua, -2, "searchpath");
  lua_pushstring(lua, root_path);
  lua_pushcclosure(lua, search_text_module, 2);
  lua_rawseti(lua, -2, 2);
  lua_pop(lua, 2);
}

// Standard input is never read: a script waiting on it would hold the
// emulator. The default input is an empty file instead.
void restrict_io(lua_State *lua, const char *root_path) {
  lua_getglobal(lua, "io");
  lua_pushnil(lua);
  lua_setfield(lua, -2, "popen");
  lua_getfield(lua, -1, "input");
  lua_pushliteral(lua, "/dev/null");
  if (lua_pcall(lua, 1, 0, 0) != LUA_OK) lua_pop(lua, 1);
  lua_pushnil(lua);
  lua_setfield(lua, -2, "stdin");
  // A temporary file is made in the system's temporary directory, outside
  // the places a script may write.
  lua_pushnil(lua);
  lua_setfield(lua, -2, "tmpfile");
  lua_sandbox_limit_files(lua);
  for (const char *name : {"open", "lines", "input", "output"})
    wrap_field(lua, name, path_checked, root_path);
  lua_pop(lua, 1);
}

}  // namespace

bool lua_sandbox_path_allowed(const char *path, const char *root_path) {
  if (!path || !*path || has_parent_component(path)) return false;
  if (path[0] != '/') return true;
  size_t root_length = root_path ? strlen(root_path) : 0;
  while (root_length > 1 && root_path[root_length - 1] == '/') root_length--;
  return root_length > 1 && strncmp(path, root_path, root_length) == 0 && path[root_length] == '/';
}

void lua_sandbox_open_libraries(lua_State *lua, const char *root_path) {
  for (const lua_library_struct *library = lua_load_libs; library->name; library++) {
    luaL_requiref(lua, library->name, library->opener, 1);
    lua_settop(lua, 0);
  }
  if (!root_path) root_path = "";
  restrict_base(lua, root_path);
  restrict_package(lua, root_path);
  restrict_io(lua, root_path);
  lua_sandbox_bound_patterns(lua);
  lua_settop(lua, 0);
}

int lua_sandbox_load_file(lua_State *lua, const char *path) {
  return lua_sandbox_load_regular(lua, path, false);
}
