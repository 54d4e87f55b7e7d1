// Scripts open regular files only. Opening a named pipe waits for its other
// end, and reading one (or a terminal, or most devices) waits for data:
// either would hold the emulation thread inside one C call, where neither
// the instruction limit nor a quit request reaches it. So every path a
// script opens is opened once, without waiting (O_NONBLOCK), and the
// descriptor itself is examined: there is no moment where the name could
// be swapped for a pipe between a check and the open. The descriptor keeps
// O_NONBLOCK: ordinary files ignore it, and the odd "regular" file that
// would wait for data (a kernel log, a tracing pipe) answers at once.
extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lua_sandbox.h"

void (*lua_sandbox_refused_file)(const char *message) = nullptr;

namespace {

// What a non-regular file is, for messages.
const char *file_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

// open(2) flags for a stdio mode Lua accepted ('r', 'w' or 'a', then '+'
// and 'b's). 'w' truncates only once the file is known to be regular.
int open_flags(const char *mode) {
  bool update = strchr(mode, '+') != nullptr;
  int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  switch (mode[0]) {
    case 'r': return flags | (update ? O_RDWR : O_RDONLY);
    case 'w': return flags | O_CREAT | (update ? O_RDWR : O_WRONLY);
    default: return flags | O_CREAT | O_APPEND | (update ? O_RDWR : O_WRONLY);
  }
}

// Lua's own check of io.open's mode: [rwa]%+?b*
bool mode_valid(const char *mode) {
  if (!*mode || !strchr("rwa", *mode)) return false;
  mode++;
  if (*mode == '+') mode++;
  return strspn(mode, "b") == strlen(mode);
}

// A socket, or a named pipe opened for writing with no reader, cannot be
// opened at all (ENXIO), nor a directory for writing (EISDIR): name the
// kind when that is why.
void describe_refused_open(const char *path, open_refusal_struct *refusal) {
  struct stat status;
  if ((refusal->error == ENXIO || refusal->error == EISDIR) && stat(path, &status) == 0 &&
      !S_ISREG(status.st_mode))
    refusal->kind = file_kind(status.st_mode);
}

// Why a file could not be opened: its kind, or the system's reason.
void push_reason(lua_State *lua, const open_refusal_struct &refusal) {
  if (refusal.kind)
    lua_pushfstring(lua, "%s, not a regular file", refusal.kind);
  else
    lua_pushstring(lua, strerror(refusal.error));
}

// The message io.open gives for a file it could not open: "name: reason".
void push_refusal(lua_State *lua, const char *path, const open_refusal_struct &refusal) {
  push_reason(lua, refusal);
  lua_pushfstring(lua, "%s: %s", path, lua_tostring(lua, -1));
  lua_remove(lua, -2);
}

// Logs a file refused for its kind (only those: a missing file is the
// script's ordinary business).
void report_refusal(lua_State *lua, const char *path, const open_refusal_struct &refusal) {
  if (!refusal.kind || !lua_sandbox_refused_file) return;
  push_refusal(lua, path, refusal);
  lua_sandbox_refused_file(lua_tostring(lua, -1));
  lua_pop(lua, 1);
}

int close_stream(lua_State *lua) {
  luaL_Stream *stream = (luaL_Stream *)luaL_checkudata(lua, 1, LUA_FILEHANDLE);
  return luaL_fileresult(lua, fclose(stream->f) == 0, nullptr);
}

// Pushes a file handle for `path`, as io.open makes one; on failure the
// handle stays closed and `refusal` says why.
FILE *push_handle(lua_State *lua, const char *path, const char *mode,
                  open_refusal_struct *refusal) {
  luaL_Stream *stream = (luaL_Stream *)lua_newuserdata(lua, sizeof(luaL_Stream));
  stream->closef = nullptr;
  stream->f = nullptr;
  luaL_setmetatable(lua, LUA_FILEHANDLE);
  stream->f = lua_sandbox_open_regular(path, mode, refusal);
  if (stream->f) stream->closef = close_stream;
  return stream->f;
}

// Opens `path` as io.lines, io.input and io.output do, raising their error.
void push_handle_or_raise(lua_State *lua, const char *path, const char *mode) {
  open_refusal_struct refusal;
  if (push_handle(lua, path, mode, &refusal)) return;
  report_refusal(lua, path, refusal);
  push_reason(lua, refusal);
  luaL_error(lua, "cannot open file '%s' (%s)", path, lua_tostring(lua, -1));
}

int regular_open(lua_State *lua) {
  const char *path = luaL_checkstring(lua, 1);
  const char *mode = luaL_optstring(lua, 2, "r");
  luaL_argcheck(lua, mode_valid(mode), 2, "invalid mode");
  open_refusal_struct refusal;
  if (push_handle(lua, path, mode, &refusal)) return 1;
  report_refusal(lua, path, refusal);
  lua_pushnil(lua);
  push_refusal(lua, path, refusal);
  lua_pushinteger(lua, refusal.error);
  return 3;
}

// io.input and io.output with a name (upvalue 1: io's own, `mode` upvalue
// 2): the file is opened here and handed to io's function as a handle.
int regular_default_file(lua_State *lua) {
  if (lua_type(lua, 1) == LUA_TSTRING || lua_type(lua, 1) == LUA_TNUMBER) {
    const char *path = lua_tostring(lua, 1);
    lua_settop(lua, 1);
    push_handle_or_raise(lua, path, lua_tostring(lua, lua_upvalueindex(2)));
    lua_replace(lua, 1);
  }
  lua_pushvalue(lua, lua_upvalueindex(1));
  lua_insert(lua, 1);
  lua_call(lua, lua_gettop(lua) - 1, 1);
  return 1;
}

// io.lines with a name: the file's own lines iterator (upvalue 1, the
// handles' lines method), told to close the file at its end as io.lines'
// iterator does (its third upvalue; the first is the file).
int regular_lines(lua_State *lua) {
  if (lua_isnoneornil(lua, 1)) {
    lua_pushvalue(lua, lua_upvalueindex(2));
    lua_insert(lua, 1);
    lua_call(lua, lua_gettop(lua) - 1, 1);
    return 1;
  }
  const char *path = luaL_checkstring(lua, 1);
  push_handle_or_raise(lua, path, "r");
  lua_replace(lua, 1);
  lua_pushvalue(lua, lua_upvalueindex(1));
  lua_insert(lua, 1);
  lua_call(lua, lua_gettop(lua) - 1, 1);
  if (lua_getupvalue(lua, -1, 3)) {
    bool is_flag = lua_type(lua, -1) == LUA_TBOOLEAN;
    lua_pop(lua, 1);
    if (is_flag) {
      lua_pushboolean(lua, 1);
      lua_setupvalue(lua, -2, 3);
    }
  }
  return 1;
}

void replace_default_file(lua_State *lua, const char *name, const char *mode) {
  lua_getfield(lua, -1, name);
  lua_pushstring(lua, mode);
  lua_pushcclosure(lua, regular_default_file, 2);
  lua_setfield(lua, -2, name);
}

// A text chunk read from an open file. As the interpreter's own loader
// does, a UTF-8 byte order mark is dropped, and a first line starting with
// '#' (a Unix interpreter line) too, but for its end of line, so that line
// numbers stay right.
struct chunk_reader_struct {
  FILE *file;
  bool started;
  int error;
  char buffer[BUFSIZ];
};

size_t skip_start(chunk_reader_struct *reader) {
  static const unsigned char mark[] = {0xEF, 0xBB, 0xBF};
  size_t kept = 0;
  int c = getc(reader->file);
  while (kept < sizeof(mark) && c == mark[kept]) {
    reader->buffer[kept++] = (char)c;
    c = getc(reader->file);
  }
  if (kept == sizeof(mark)) kept = 0;
  if (kept == 0 && c == '#') {
    while ((c = getc(reader->file)) != EOF && c != '\n') {
    }
    c = '\n';
  }
  if (c != EOF) reader->buffer[kept++] = (char)c;
  return kept;
}

const char *read_chunk(lua_State *, void *data, size_t *size) {
  chunk_reader_struct *reader = (chunk_reader_struct *)data;
  if (!reader->started) {
    reader->started = true;
    *size = skip_start(reader);
  } else {
    *size = feof(reader->file) ? 0 : fread(reader->buffer, 1, sizeof(reader->buffer), reader->file);
  }
  if (ferror(reader->file) && !reader->error) reader->error = errno ? errno : EIO;
  return *size ? reader->buffer : nullptr;
}

// Whether `path` is a regular file that opens for reading.
bool readable_regular(const char *path) {
  open_refusal_struct refusal;
  FILE *file = lua_sandbox_open_regular(path, "r", &refusal);
  if (file) fclose(file);
  return file != nullptr;
}

}  // namespace

int lua_sandbox_search_regular(lua_State *lua) {
  const char *name = luaL_checkstring(lua, 1);
  const char *path = luaL_checkstring(lua, 2);
  const char *separator = luaL_optstring(lua, 3, ".");
  const char *directory_separator = luaL_optstring(lua, 4, LUA_DIRSEP);
  if (*separator) name = luaL_gsub(lua, name, separator, directory_separator);
  luaL_Buffer tried;
  luaL_buffinit(lua, &tried);
  for (const char *at = path; *at;) {
    if (*at == *LUA_PATH_SEP) {
      at++;
      continue;
    }
    const char *end = strchr(at, *LUA_PATH_SEP);
    if (!end) end = at + strlen(at);
    lua_pushlstring(lua, at, (size_t)(end - at));
    const char *file = luaL_gsub(lua, lua_tostring(lua, -1), LUA_PATH_MARK, name);
    lua_remove(lua, -2);
    if (readable_regular(file)) return 1;
    lua_pushfstring(lua, "\n\tno file '%s'", file);
    lua_remove(lua, -2);
    luaL_addvalue(&tried);
    at = end;
  }
  luaL_pushresult(&tried);
  lua_pushnil(lua);
  lua_insert(lua, -2);
  return 2;
}

FILE *lua_sandbox_open_regular(const char *path, const char *mode, open_refusal_struct *refusal) {
  *refusal = {};
  int descriptor = open(path, open_flags(mode), 0666);
  if (descriptor < 0) {
    refusal->error = errno;
    describe_refused_open(path, refusal);
    return nullptr;
  }
  struct stat status;
  FILE *file = nullptr;
  if (fstat(descriptor, &status) != 0) {
    refusal->error = errno;
  } else if (!S_ISREG(status.st_mode)) {
    refusal->error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    refusal->kind = file_kind(status.st_mode);
  } else if (mode[0] == 'w' && ftruncate(descriptor, 0) != 0) {
    refusal->error = errno;
  } else if (!(file = fdopen(descriptor, mode))) {
    refusal->error = errno;
  }
  if (!file) close(descriptor);
  return file;
}

int lua_sandbox_load_regular(lua_State *lua, const char *path, bool report) {
  lua_pushfstring(lua, "@%s", path);
  open_refusal_struct refusal;
  chunk_reader_struct *reader = (chunk_reader_struct *)lua_newuserdata(lua, sizeof(*reader));
  reader->started = false;
  reader->error = 0;
  reader->file = lua_sandbox_open_regular(path, "r", &refusal);
  if (!reader->file) {
    if (report) report_refusal(lua, path, refusal);
    push_refusal(lua, path, refusal);
    lua_pushfstring(lua, "cannot open %s", lua_tostring(lua, -1));
    lua_replace(lua, -4);
    lua_pop(lua, 2);
    return LUA_ERRFILE;
  }
  int status = lua_load(lua, read_chunk, reader, lua_tostring(lua, -2), "t");
  fclose(reader->file);
  if (reader->error) {
    lua_pop(lua, 1);
    lua_pushfstring(lua, "cannot read %s: %s", path, strerror(reader->error));
    status = LUA_ERRFILE;
  }
  // Chunk (or message) in the place of the name and the reader.
  lua_replace(lua, -3);
  lua_pop(lua, 1);
  return status;
}

void lua_sandbox_open_regular_files_only(lua_State *lua) {
  lua_pushcfunction(lua, regular_open);
  lua_setfield(lua, -2, "open");
  replace_default_file(lua, "input", "r");
  replace_default_file(lua, "output", "w");
  luaL_getmetatable(lua, LUA_FILEHANDLE);
  lua_getfield(lua, -1, "__index");
  lua_getfield(lua, -1, "lines");
  lua_getfield(lua, -4, "lines");
  lua_pushcclosure(lua, regular_lines, 2);
  lua_setfield(lua, -4, "lines");
  lua_pop(lua, 2);
}
