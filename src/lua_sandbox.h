// The standard libraries a script gets, without what would let it start a
// process, load native code or run unverified bytecode. Portable (no
// machine), so the host build fuzzes scripts through the same sandbox.
#ifndef LUA_SANDBOX_H
#define LUA_SANDBOX_H

struct lua_State;

// Opens the libraries scripts use as globals and takes out of them what a
// script from anywhere must not reach: io.popen, package.loadlib, the C
// searchers, binary chunks in load, loadfile, dofile and require, and files
// outside the working directory and `root_path`.
void lua_sandbox_open_libraries(lua_State *lua, const char *root_path);
// Loads a script file as text (a precompiled chunk is refused); a Lua
// status, with the chunk or the message on the stack.
int lua_sandbox_load_file(lua_State *lua, const char *path);
// Whether a script may open this file: a relative path, or one under
// `root_path`, with no ".." component.
bool lua_sandbox_path_allowed(const char *path, const char *root_path);

#endif
