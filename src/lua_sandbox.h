// The standard libraries a script gets, without what would let it start a
// process, load native code or run unverified bytecode. Portable (no
// machine), so the host build fuzzes scripts through the same sandbox.
#ifndef LUA_SANDBOX_H
#define LUA_SANDBOX_H

#include <cstdio>

#pragma GCC visibility push(hidden)
struct lua_State;

// Opens the libraries scripts use as globals and takes out of them what a
// script from anywhere must not reach: io.popen, package.loadlib, the C
// searchers, binary chunks in load, loadfile, dofile and require, files
// outside the working directory and `root_path` (io.tmpfile included), files
// that are not regular ones (named pipes, devices, directories), more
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
// Why lua_sandbox_open_regular opened nothing: the system's error number,
// and for a file that is there but not a regular one, what it is ("a named
// pipe"; null otherwise).
struct open_refusal_struct {
  int error;
  const char *kind;
};
// Opens `path` with a stdio mode (as io.open checks it) if it is a regular
// file, never waiting: a named pipe, a device, a socket or a directory is
// refused. The stream keeps O_NONBLOCK.
FILE *lua_sandbox_open_regular(const char *path, const char *mode, open_refusal_struct *refusal);
// Makes io.open, io.lines, io.input and io.output (the io table on the
// stack top) open regular files only. Part of lua_sandbox_limit_files.
void lua_sandbox_open_regular_files_only(lua_State *lua);
// Loads a regular file as a text chunk as luaL_loadfilex does, with its
// status and messages; `report` passes a refused file's kind to
// lua_sandbox_refused_file.
int lua_sandbox_load_regular(lua_State *lua, const char *path, bool report);
// package.searchpath, finding regular files only (it opens each name to
// see whether it can be read).
int lua_sandbox_search_regular(lua_State *lua);
// Called (when set) with the message of each file a script was refused
// for not being a regular file, for the host to log.
extern void (*lua_sandbox_refused_file)(const char *message);
// Loads a script file as text (a precompiled chunk is refused); a Lua
// status, with the chunk or the message on the stack.
int lua_sandbox_load_file(lua_State *lua, const char *path);
// Whether a script may open this file: a relative path, or one under
// `root_path`, with no ".." component.
bool lua_sandbox_path_allowed(const char *path, const char *root_path);

#pragma GCC visibility pop
#endif
