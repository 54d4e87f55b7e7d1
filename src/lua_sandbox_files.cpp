// The files a script holds open. Each one is a C stream with its own
// buffer, outside the interpreter's memory cap, so a script may hold at
// most LUA_SANDBOX_OPEN_FILES_MAX at once: the functions that open a file
// (io.open, io.lines with a name, io.input and io.output with a name)
// count the script's files still open, collect the garbage
// once to close the handles it dropped, and refuse with a Lua error past
// the bound. The handles are kept in a table with weak keys, so tracking
// them keeps none alive. The handles' metatable is hidden from scripts:
// one that took away its finalizer would make every dropped handle an
// open stream that nothing closes and nothing counts.
extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "lua_sandbox.h"

namespace {

// Registry keys: the table of the script's handles, and io's own close,
// input, output and standard output, which scripts may replace in io.
const char open_files_key[] = "kelvash.open_files";
const char file_close_key[] = "kelvash.file_close";
const char input_key[] = "kelvash.io_input";
const char output_key[] = "kelvash.io_output";
const char stdout_key[] = "kelvash.io_stdout";

enum open_kind_enum { OPENS_ALWAYS, OPENS_WITH_NAME, OPENS_WITH_NAME_FOR_LINES };

bool is_open(lua_State *lua, int index) {
  luaL_Stream *stream = (luaL_Stream *)luaL_testudata(lua, index, LUA_FILEHANDLE);
  return stream && stream->closef && stream->f;
}

// The script's handles still open, forgetting those closed since (so the
// table stays as small as the bound).
int count_open_files(lua_State *lua) {
  int count = 0;
  if (lua_getfield(lua, LUA_REGISTRYINDEX, open_files_key) != LUA_TTABLE) {
    lua_pop(lua, 1);
    return count;
  }
  int table = lua_gettop(lua);
  lua_pushnil(lua);
  while (lua_next(lua, table)) {
    lua_pop(lua, 1);
    if (is_open(lua, -1)) {
      count++;
    } else {
      lua_pushvalue(lua, -1);
      lua_pushnil(lua);
      lua_rawset(lua, table);
    }
  }
  lua_pop(lua, 1);
  return count;
}

void check_open_files(lua_State *lua) {
  if (count_open_files(lua) < LUA_SANDBOX_OPEN_FILES_MAX) return;
  lua_gc(lua, LUA_GCCOLLECT, 0);
  if (count_open_files(lua) < LUA_SANDBOX_OPEN_FILES_MAX) return;
  // Without the caller's position: the same message wherever it opens.
  lua_pushfstring(lua, "too many open files (a script may hold %d at once)",
                  LUA_SANDBOX_OPEN_FILES_MAX);
  lua_error(lua);
}

void track_file(lua_State *lua, int index) {
  if (!is_open(lua, index)) return;
  index = lua_absindex(lua, index);
  lua_getfield(lua, LUA_REGISTRYINDEX, open_files_key);
  lua_pushvalue(lua, index);
  lua_pushboolean(lua, 1);
  lua_rawset(lua, -3);
  lua_pop(lua, 1);
}

bool opens_file(lua_State *lua, open_kind_enum kind) {
  switch (kind) {
    case OPENS_ALWAYS: return true;
    case OPENS_WITH_NAME_FOR_LINES: return !lua_isnoneornil(lua, 1);
    default: return lua_type(lua, 1) == LUA_TSTRING || lua_type(lua, 1) == LUA_TNUMBER;
  }
}

// Calls the function it wraps (upvalue 1) within the bound, and tracks the
// file it opened: its first result, or for io.lines the file its iterator
// reads (the iterator's first upvalue).
int counted_open(lua_State *lua, open_kind_enum kind) {
  bool opens = opens_file(lua, kind);
  if (opens) check_open_files(lua);
  int arguments = lua_gettop(lua);
  lua_pushvalue(lua, lua_upvalueindex(1));
  lua_insert(lua, 1);
  lua_call(lua, arguments, LUA_MULTRET);
  int results = lua_gettop(lua);
  if (!opens || results == 0) return results;
  if (kind == OPENS_WITH_NAME_FOR_LINES) {
    if (lua_getupvalue(lua, 1, 1)) {
      track_file(lua, -1);
      lua_pop(lua, 1);
    }
  } else {
    track_file(lua, 1);
  }
  return results;
}

int open_always(lua_State *lua) { return counted_open(lua, OPENS_ALWAYS); }
int open_with_name(lua_State *lua) { return counted_open(lua, OPENS_WITH_NAME); }
int lines_with_name(lua_State *lua) { return counted_open(lua, OPENS_WITH_NAME_FOR_LINES); }

void wrap_io_field(lua_State *lua, const char *name, lua_CFunction wrapper) {
  lua_getfield(lua, -1, name);
  lua_pushcclosure(lua, wrapper, 1);
  lua_setfield(lua, -2, name);
}

// Makes io's default input (`file_name`) or output (standard output) a
// standard one again when the script's own was closed.
void reset_default(lua_State *lua, const char *function_key, const char *file_name) {
  lua_getfield(lua, LUA_REGISTRYINDEX, function_key);
  lua_pushvalue(lua, -1);
  lua_call(lua, 0, 1);
  luaL_Stream *stream = (luaL_Stream *)luaL_testudata(lua, -1, LUA_FILEHANDLE);
  lua_pop(lua, 1);
  if (stream && !stream->closef) {
    if (file_name)
      lua_pushstring(lua, file_name);
    else
      lua_getfield(lua, LUA_REGISTRYINDEX, stdout_key);
    lua_call(lua, 1, 0);
  }
  lua_settop(lua, 0);
}

// Closes every handle of the script still open, and gives io back its
// standard defaults where they were among them (run protected).
int close_files(lua_State *lua) {
  lua_settop(lua, 0);
  if (lua_getfield(lua, LUA_REGISTRYINDEX, open_files_key) != LUA_TTABLE) return 0;
  lua_getfield(lua, LUA_REGISTRYINDEX, file_close_key);
  lua_pushnil(lua);
  while (lua_next(lua, 1)) {
    lua_pop(lua, 1);
    if (!is_open(lua, -1)) continue;
    lua_pushvalue(lua, 2);
    lua_pushvalue(lua, -2);
    lua_call(lua, 1, 0);
  }
  lua_settop(lua, 0);
  reset_default(lua, input_key, "/dev/null");
  reset_default(lua, output_key, nullptr);
  return 0;
}

}  // namespace

void lua_sandbox_limit_files(lua_State *lua) {
  lua_newtable(lua);
  lua_createtable(lua, 0, 1);
  lua_pushliteral(lua, "k");
  lua_setfield(lua, -2, "__mode");
  lua_setmetatable(lua, -2);
  lua_setfield(lua, LUA_REGISTRYINDEX, open_files_key);

  luaL_getmetatable(lua, LUA_FILEHANDLE);
  lua_getfield(lua, -1, "close");
  lua_setfield(lua, LUA_REGISTRYINDEX, file_close_key);
  lua_pushliteral(lua, "file");
  lua_setfield(lua, -2, "__metatable");
  lua_pop(lua, 1);

  lua_getglobal(lua, "io");
  lua_getfield(lua, -1, "input");
  lua_setfield(lua, LUA_REGISTRYINDEX, input_key);
  lua_getfield(lua, -1, "output");
  lua_setfield(lua, LUA_REGISTRYINDEX, output_key);
  lua_getfield(lua, -1, "stdout");
  lua_setfield(lua, LUA_REGISTRYINDEX, stdout_key);
  // The standard defaults above ("/dev/null" is a device) stay io's own.
  lua_sandbox_open_regular_files_only(lua);
  wrap_io_field(lua, "open", open_always);
  wrap_io_field(lua, "lines", lines_with_name);
  wrap_io_field(lua, "input", open_with_name);
  wrap_io_field(lua, "output", open_with_name);
  lua_pop(lua, 1);
}

int lua_sandbox_open_file_count(lua_State *lua) { return count_open_files(lua); }

void lua_sandbox_close_files(lua_State *lua) {
  int base = lua_gettop(lua);
  lua_pushcfunction(lua, close_files);
  lua_pcall(lua, 0, 0, 0);
  lua_settop(lua, base);
}
