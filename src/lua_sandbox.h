// The standard libraries a script gets, without what would let it start a
// process, load native code or run unverified bytecode. Portable (no
// machine), so the host build fuzzes scripts through the same sandbox.
#ifndef LUA_SANDBOX_H
#define LUA_SANDBOX_H

struct lua_State;

// Opens the libraries scripts use as globals and takes out of them what a
// script from anywhere must not reach: io.popen, package.loadlib, the C
// searchers, binary chunks in load, loadfile, dofile and require, files
// outside the working directory and `root_path` (io.tmpfile included), more
// than LUA_SANDBOX_OPEN_FILES_MAX open files at once, and pattern calls past
// LUA_PATTERN_WORK_LIMIT steps.
void lua_sandbox_open_libraries(lua_State *lua, const char *root_path);
// The most files a script may hold open at once: each is a C stream with
// its buffer, outside the interpreter's memory cap.
#define LUA_SANDBOX_OPEN_FILES_MAX 32

// Bounds the files scripts hold open (the io functions that open one), and
// hides the file handles' metatable from scripts. Part of
// lua_sandbox_open_libraries, with "io" as a global.
void lua_sandbox_limit_files(lua_State *lua);
// The files scripts opened that are still open.
int lua_sandbox_open_file_count(lua_State *lua);
// Closes the files scripts left open, and makes io's default input and
// output standard ones again where the script's own were among them: done
// before a new script runs and when the interpreter closes.
void lua_sandbox_close_files(lua_State *lua);
// Loads a script file as text (a precompiled chunk is refused); a Lua
// status, with the chunk or the message on the stack.
int lua_sandbox_load_file(lua_State *lua, const char *path);
// Whether a script may open this file: a relative path, or one under
// `root_path`, with no ".." component.
bool lua_sandbox_path_allowed(const char *path, const char *root_path);

#endif
