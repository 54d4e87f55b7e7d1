// The Lua hook on the headless machine: the module's memory functions for
// both CPUs, buttons and touch, the frame hook over many frames, errors
// reported once, the unload hook of the script a game change leaves, and
// scripts that loop for ever, fail every few frames, take all memory or
// hold many files while the game goes on.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "headless_runner.h"
#include "lua_hook.h"
#include "lua_sandbox.h"
#include "temporary_directory.h"

namespace {

class LuaHook : public ::testing::Test {
 protected:
  static std::string directory;

  static void SetUpTestSuite() {
    directory = headless_temporary_directory();
    headless_prepare_directory(directory);
    mkdir((directory + "/config").c_str(), 0755);
    mkdir((directory + "/scripts").c_str(), 0755);
    std::ofstream(directory + "/config/kelvash.cfg") << "enable_sound = 0\n";
    std::ofstream(directory + "/game.nds", std::ios::binary) << std::string(512, '\0');
    headless_initialize(directory);
  }
  static void TearDownTestSuite() { remove_tree(directory); }

  std::string script(const std::string &name, const std::string &text) {
    std::string path = directory + "/scripts/" + name + ".lua";
    std::ofstream(path) << text;
    return path;
  }

  // Runs a chunk in the interpreter; returns its first result as an integer.
  lua_Integer run(const std::string &chunk) {
    lua_State *lua = lua_state.lua;
    EXPECT_EQ(luaL_dostring(lua, chunk.c_str()), LUA_OK) << lua_tostring(lua, -1);
    lua_Integer value = lua_tointeger(lua, -1);
    lua_settop(lua, 0);
    return value;
  }
};

std::string LuaHook::directory;

TEST_F(LuaHook, StateHasTheModuleAndThirtyTwoBitNumbers) {
  ASSERT_NE(lua_state.lua, nullptr);
  EXPECT_EQ(run("local n = 0 for _ in pairs(kelvash) do n = n + 1 end return n"), 18);
  EXPECT_EQ(run("local n = 0 for _ in pairs(kelvash.C) do n = n + 1 end return n"), 14);
  EXPECT_EQ(run("return kelvash.C.BUTTON_TOUCH"), (lua_Integer)(s32)0x80000000);
  EXPECT_EQ(run("return bit32.band(0xF0F0, 0x0FF0)"), 0xF0);
  EXPECT_EQ(run("return math.maxinteger"), 0x7FFFFFFF);
}

struct memory_case {
  const char *cpu;
  u32 width;
  u32 address;
  u32 value;
  u32 stored_at;
};

TEST_F(LuaHook, MemoryFunctionsOfBothCpus) {
  headless_reset(0);
  memory_case cases[] = {
      {"arm9", 32, 0x02100000, 0x89ABCDEF, 0x02100000},
      {"arm9", 16, 0x02100011, 0x1234BEEF, 0x02100010},
      {"arm9", 8, 0x02100023, 0xFFFFFF5A, 0x02100023},
      {"arm7", 32, 0x03800100, 0xCAFEF00D, 0x03800100},
      {"arm7", 16, 0x03800203, 0x0000A55A, 0x03800202},
      {"arm7", 8, 0x03800301, 0x000000C3, 0x03800301},
  };
  for (const memory_case &c : cases) {
    SCOPED_TRACE(std::string(c.cpu) + " " + std::to_string(c.width));
    cpu_struct *cpu = std::string(c.cpu) == "arm9" ? &nds_system.cpu_arm9 : &nds_system.cpu_arm7;
    store_memory32(&cpu->memory_interface, c.stored_at & ~3u, 0);
    std::string suffix = std::string(c.cpu) + "_" + std::to_string(c.width);
    run("kelvash.set_ds_memory_" + suffix + "(" + std::to_string(c.address) + ", " +
        std::to_string((s32)c.value) + ")");
    u32 mask = c.width == 32 ? 0xFFFFFFFF : (1u << c.width) - 1;
    u32 shift = 8 * (c.stored_at & 3);
    EXPECT_EQ(load_memory32(&cpu->memory_interface, c.stored_at & ~3u), (c.value & mask) << shift);
    lua_Integer read = run("return kelvash.get_ds_memory_" + suffix + "(" +
                           std::to_string(c.stored_at) + ")");
    EXPECT_EQ((u32)read, c.value & mask);
  }
}

TEST_F(LuaHook, ButtonsAndTouchKeepTheHotkeyBits) {
  input_struct &input = nds_system.input;
  input.button_status = 0x10 | 0x200000 | 0x40000;
  input.touch_status = 1;
  EXPECT_EQ(run("return kelvash.get_buttons()"), -2147483632);
  run("kelvash.set_buttons(0)");
  EXPECT_EQ(input.button_status, 0x200000u | 0x40000u);
  EXPECT_EQ(input.touch_status, 0);
  run("kelvash.set_buttons(kelvash.C.BUTTON_B | kelvash.C.BUTTON_FFWD | kelvash.C.BUTTON_TOUCH)");
  EXPECT_EQ(input.button_status, 0x200000u | 0x40000u | 0x20u | 0x20000u);
  EXPECT_EQ(input.touch_status, 1);
  run("kelvash.set_touch(100, 50)");
  EXPECT_EQ(run("return kelvash.get_touch()"), (100 << 16) | 50);
}

// The frame hook runs inside the machine's input step each frame and leaves
// nothing on the interpreter's stack.
TEST_F(LuaHook, FrameHookRunsEveryFrameWithAnEmptyStack) {
  std::string path = script("frames", "count = 0\nfunction on_frame_update() count = count + 1 "
                                      "kelvash.set_ds_memory_arm9_32(0x02100040, count) end\n");
  ASSERT_EQ(lua_load_script(path.c_str()), 0);
  lua_on_load_game("frames");
  headless_reset(0);
  u32 start = load_memory32(&nds_system.cpu_arm9.memory_interface, 0x02100040);
  headless_run_frames(1000);
  EXPECT_EQ(lua_gettop(lua_state.lua), 0);
  u32 end = load_memory32(&nds_system.cpu_arm9.memory_interface, 0x02100040);
  EXPECT_EQ(end - start, 1000u);
}

TEST_F(LuaHook, ErrorsAreReportedOnceAndTheGameRunsOn) {
  std::string path = script("broken", "function on_frame_update() error('boom') end\n");
  ASSERT_EQ(lua_load_script(path.c_str()), 0);
  headless_reset(0);
  testing::internal::CaptureStdout();
  headless_run_frames(30);
  std::string output = testing::internal::GetCapturedStdout();
  size_t first = output.find("Lua error in on_frame_update:");
  ASSERT_NE(first, std::string::npos) << output;
  EXPECT_NE(output.find("boom", first), std::string::npos);
  EXPECT_EQ(output.find("Lua error", first + 1), std::string::npos);
  EXPECT_EQ(lua_gettop(lua_state.lua), 0);

  std::string syntax = script("syntax", "function (\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(lua_load_script(syntax.c_str()), -1);
  output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("Lua error loading"), std::string::npos);
  EXPECT_FALSE(lua_is_active());
}

// Each script counts its frame hook's calls into guest memory, then
// misbehaves; the game must go on, each message must be printed exactly
// once, and the frame hook must go on being called unless it was stopped.
struct misbehaving_script_case {
  const char *name;
  std::string text;
  u32 memory_limit_mb;
  u32 frame_hook_calls;               // after frames_to_run frames
  std::vector<std::string> messages;  // "%s", "%n": see expand_path
};

constexpr u32 frames_to_run = 20;
constexpr u32 counter_address = 0x02100080;

const std::string count_calls =
    "calls = 0\n"
    "function count() calls = calls + 1 kelvash.set_ds_memory_arm9_32(0x02100080, calls) end\n";

// The script's name as Lua's own messages give it: a path longer than
// LUA_IDSIZE allows keeps only its end, after "...".
std::string lua_shown_name(const std::string &path) {
  const size_t shown = LUA_IDSIZE - 4;
  if (path.size() + 1 <= LUA_IDSIZE) return path;
  return "..." + path.substr(path.size() - shown);
}

// "%s" stands for the script's path, "%n" for its name as Lua shows it.
std::string expand_path(const std::string &message, const std::string &path) {
  for (const auto &[mark, text] : {std::pair{"%s", path}, std::pair{"%n", lua_shown_name(path)}}) {
    size_t at = message.find(mark);
    if (at != std::string::npos) return message.substr(0, at) + text + message.substr(at + 2);
  }
  return message;
}

size_t occurrences(const std::string &text, const std::string &part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
  return count;
}

TEST_F(LuaHook, MisbehavingScriptsLeaveTheGameRunning) {
  const std::string stopped = " ran past 20000000 instructions and was stopped";
  const misbehaving_script_case cases[] = {
      {"endless main chunk",
       count_calls + "function on_frame_update() count() end\nwhile true do end\n", 32,
       frames_to_run, {"Lua script %s: main chunk" + stopped}},
      {"endless load hook that catches its errors",
       count_calls + "function on_frame_update() count() end\n"
                     "function on_load() while true do pcall(function() while true do end end) end end\n",
       32, frames_to_run, {"Lua script %s: on_load" + stopped}},
      {"frame hook endless from its fifth call",
       count_calls + "function on_frame_update() count() if calls == 5 then while true do end end end\n",
       32, 5, {"Lua script %s: on_frame_update" + stopped}},
      {"frame hook failing every third call with two messages",
       count_calls + "function on_frame_update() count()\n"
                     "  if calls % 3 == 0 then error('failed ' .. calls % 2, 0) end end\n",
       32, frames_to_run,
       {"Lua error in on_frame_update: failed 1\n", "Lua error in on_frame_update: failed 0\n"}},
      {"frame hook doubling a string every fourth call",
       count_calls + "function on_frame_update() count()\n"
                     "  if calls % 4 == 0 then local s = 'x' while true do s = s .. s end end end\n",
       32, frames_to_run, {"Lua error in on_frame_update: not enough memory\n"}},
      {"frame hook with a pattern that would backtrack for hours",
       count_calls + "function on_frame_update() count()\n"
                     "  string.rep('a', 3000):find(string.rep('a-', 12) .. 'b') end\n",
       32, frames_to_run,
       {"Lua error in on_frame_update: %n:4: pattern too complex for a string of 3000 bytes\n"}},
      {"frame hook raising a 1 MB message",
       count_calls + "function on_frame_update() count() error(string.rep('x', 1 << 20), 0) end\n",
       32, frames_to_run,
       {"Lua error in on_frame_update: " + std::string(400, 'x') + "... (1048576 bytes)\n"}},
      {"load hook catching the memory error under a 4 MB cap",
       count_calls + "function on_frame_update() count() end\n"
                     "function on_load() local ok, e = pcall(function() s = 'x'\n"
                     "  while true do s = s .. s end end)\n"
                     "  seen = e longest = #s s = nil collectgarbage() end\n",
       4, frames_to_run, {}},
  };
  config_struct &config = nds_system.config;
  for (const misbehaving_script_case &c : cases) {
    SCOPED_TRACE(c.name);
    config.lua_memory_limit_mb = c.memory_limit_mb;
    std::string path = script("misbehaving", c.text);
    testing::internal::CaptureStdout();
    ASSERT_EQ(lua_load_script(path.c_str()), 0);
    lua_on_load_game("misbehaving");
    headless_reset(0);
    store_memory32(&nds_system.cpu_arm9.memory_interface, counter_address, 0);
    headless_run_frames(frames_to_run);
    std::string output = testing::internal::GetCapturedStdout();

    EXPECT_EQ(load_memory32(&nds_system.cpu_arm9.memory_interface, counter_address),
              c.frame_hook_calls);
    for (const std::string &message : c.messages)
      EXPECT_EQ(occurrences(output, expand_path(message, path)), 1u) << output;
    EXPECT_EQ(occurrences(output, "Lua "), c.messages.size()) << output;
    EXPECT_EQ(lua_gettop(lua_state.lua), 0);
    EXPECT_LE(lua_state.memory_used, (size_t)c.memory_limit_mb << 20);
  }
  // The last script saw Lua's own memory error, and got as far as the cap
  // allows: each doubling needs the old string and the new one at once.
  lua_State *lua = lua_state.lua;
  lua_getglobal(lua, "seen");
  EXPECT_STREQ(lua_tostring(lua, -1), "not enough memory");
  lua_getglobal(lua, "longest");
  EXPECT_GE(lua_tointeger(lua, -1), 1 << 19);
  EXPECT_LT(lua_tointeger(lua, -1), 4 << 20);
  lua_settop(lua, 0);
  config.lua_memory_limit_mb = LUA_DEFAULT_MEMORY_LIMIT_MB;
}

// A game change calls the unload hook of the script that loaded the game
// before, not the new script's; hooks of the old script do not carry over.
TEST_F(LuaHook, GameChangeUnloadsWithThePreviousScript) {
  std::string first = script("first", "function on_load(name) loaded = name end\n"
                                      "function on_unload() unloaded_by = 'first' end\n"
                                      "function on_frame_update() end\n");
  std::string second = script("second", "function on_load(name) loaded = name end\n"
                                        "function on_unload() unloaded_by = 'second' end\n");
  ASSERT_EQ(lua_load_script(first.c_str()), 0);
  lua_on_load_game("game one");
  ASSERT_EQ(lua_load_script(second.c_str()), 0);
  lua_on_load_game("game two");
  lua_State *lua = lua_state.lua;
  lua_getglobal(lua, "unloaded_by");
  EXPECT_STREQ(lua_tostring(lua, -1), "first");
  lua_getglobal(lua, "loaded");
  EXPECT_STREQ(lua_tostring(lua, -1), "game two");
  EXPECT_EQ(lua_getglobal(lua, "on_frame_update"), LUA_TNIL);
  lua_settop(lua, 0);
}

// The game loader picks the game's own script, else the default one.
TEST_F(LuaHook, GameLoadRunsTheGameScriptOrTheDefault) {
  script("default", "function on_load(name) picked = 'default ' .. name end\n");
  testing::internal::CaptureStdout();
  ASSERT_EQ(headless_load_game(directory + "/game.nds"), 0);
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("Using lua script " + directory + "/scripts/default.lua"),
            std::string::npos)
      << output;
  lua_getglobal(lua_state.lua, "picked");
  EXPECT_STREQ(lua_tostring(lua_state.lua, -1), "default game");
  lua_settop(lua_state.lua, 0);
}

// A script may come from anywhere: it starts no process, loads no native
// code and runs no precompiled chunk (Lua does not verify them; a damaged
// one crashes the interpreter), while text modules and files in the
// working directory still work; no file is made outside it (io.tmpfile
// would make one in the system's temporary directory). Each attempt is made inside pcall and its
// outcome recorded by name.
TEST_F(LuaHook, ScriptsStartNoProcessAndLoadOnlyText) {
  std::string path = script("hostile", R"lua(
results = {}
local function try(name, f) local ok, e = pcall(f) results[name] = ok and 'ran' or 'refused' end
local dumped = string.dump(function() return 1 end)
local function write(name, text) local f = assert(io.open(name, 'wb')) f:write(text) f:close() end
try('io.popen', function() io.popen('echo x > popen_marker'):close() end)
try('os.execute', function() os.execute('echo x > os_marker') end)
try('os.exit', function() os.exit(1) end)
try('package.loadlib', function() assert(package.loadlib('libc.so.6', 'abort'))() end)
try('C searcher', function() package.cpath = '/lib/arm-linux-gnueabihf/lib?.so.6' require('c') end)
try('binary load', function() assert(load(dumped))() end)
try('damaged binary load', function() assert(load(dumped:sub(1, 30) .. string.rep('\255', 64)))() end)
write('chunk.luac', dumped)
try('binary loadfile', function() assert(loadfile('chunk.luac'))() end)
try('binary dofile', function() dofile('chunk.luac') end)
try('binary require', function() package.path = './?.luac' require('chunk') end)
write('textmodule.lua', 'return 41 + 1')
try('text require', function() package.path = './?.lua' assert(require('textmodule') == 42) end)
try('text dofile', function() assert(dofile('textmodule.lua') == 42) end)
try('text load', function() assert(load('return 7')() == 7) end)
try('file in the working directory', function() write('notes.txt', 'kept') assert(io.lines('notes.txt')() == 'kept') end)
try('file outside', function() assert(io.open('/etc/hostname')) end)
try('parent directory', function() assert(io.open('../outside.txt', 'w')) end)
try('standard input', function() assert(io.stdin):read() end)
try('io.tmpfile', function() assert(io.tmpfile()):write('x') end)
write('compiled.lua', dumped)
)lua");
  ASSERT_EQ(lua_load_script(path.c_str()), 0);
  const std::pair<const char *, const char *> expected[] = {
      {"io.popen", "refused"},        {"os.execute", "refused"},
      {"os.exit", "refused"},         {"package.loadlib", "refused"},
      {"C searcher", "refused"},      {"binary load", "refused"},
      {"damaged binary load", "refused"}, {"binary loadfile", "refused"},
      {"binary dofile", "refused"},   {"binary require", "refused"},
      {"text require", "ran"},        {"text dofile", "ran"},
      {"text load", "ran"},           {"file in the working directory", "ran"},
      {"file outside", "refused"},    {"parent directory", "refused"},
      {"standard input", "refused"},  {"io.tmpfile", "refused"}};
  lua_State *lua = lua_state.lua;
  for (auto [name, outcome] : expected) {
    lua_getglobal(lua, "results");
    lua_getfield(lua, -1, name);
    EXPECT_STREQ(lua_tostring(lua, -1), outcome) << name;
    lua_settop(lua, 0);
  }
  EXPECT_NE(access((directory + "/notes.txt").c_str(), F_OK), -1);
  EXPECT_EQ(access((directory + "/popen_marker").c_str(), F_OK), -1);
  EXPECT_EQ(access((directory + "/os_marker").c_str(), F_OK), -1);
  // A precompiled script file is refused like an unparsable one.
  testing::internal::CaptureStdout();
  EXPECT_EQ(lua_load_script((directory + "/compiled.lua").c_str()), -1);
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("binary chunk"), std::string::npos) << output;
}

// The process's open file descriptors, after the interpreter has closed
// the handles scripts dropped.
int open_descriptors() {
  lua_gc(lua_state.lua, LUA_GCCOLLECT, 0);
  int count = 0;
  DIR *directory = opendir("/proc/self/fd");
  while (directory && readdir(directory)) count++;
  if (directory) closedir(directory);
  return count;
}

struct open_files_case {
  const char *name;
  std::string text;    // counts its opens in `opened`, its error in `refusal`
  lua_Integer opened;  // opens that succeeded
  bool refused;
};

const std::string write_held_file =
    "local f = assert(io.open('held.txt', 'w')) f:write('line\\n') f:close()\n";
const std::string open_held_file =
    write_held_file + "opened = 0 kept = {}\n"
    "local ok, e = pcall(function() for i = 1, 1000 do kept_or_dropped(i) opened = opened + 1 end end)\n"
    "refusal = e\n";

// A C stream and its buffer per open file lie outside the interpreter's
// memory cap: a script holds at most 32 at once, whichever function opened
// them and whatever it does to their metatable; the handles it drops are
// collected before an open is refused; the next script starts with none of
// them open, and with io's standard defaults.
TEST_F(LuaHook, ScriptsHoldABoundedNumberOfOpenFiles) {
  const std::string keep = "function kept_or_dropped(i) kept[i] = assert(io.open('held.txt')) end\n";
  const open_files_case cases[] = {
      {"keeping 1000 files", keep + open_held_file, LUA_SANDBOX_OPEN_FILES_MAX, true},
      {"the same script reloaded", keep + open_held_file, LUA_SANDBOX_OPEN_FILES_MAX, true},
      {"keeping files from each function that opens one",
       "local openers = {function() return io.open('held.txt') end,\n"
       "  function() return io.open('appended.txt', 'a') end,\n"
       "  function() return io.lines('held.txt') end, function() return io.input('held.txt') end,\n"
       "  function() return io.output('written.txt') end}\n"
       "function kept_or_dropped(i) kept[i] = assert(openers[i % #openers + 1]()) end\n" +
           open_held_file,
       LUA_SANDBOX_OPEN_FILES_MAX, true},
      {"dropping each of 1000 files with the finalizer taken away",
       write_held_file + "pcall(function() getmetatable(io.stdout).__gc = nil end)\n"
       "pcall(function() getmetatable(io.stdout).close = nil end)\n"
       "function kept_or_dropped(i) assert(io.open('held.txt')) end\n" + open_held_file,
       1000, false},
  };
  lua_State *lua = lua_state.lua;
  ASSERT_EQ(lua_load_script(script("no_files", "").c_str()), 0);
  int before = open_descriptors();
  for (const open_files_case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(lua_load_script(script("files", c.text).c_str()), 0);
    lua_getglobal(lua, "opened");
    EXPECT_EQ(lua_tointeger(lua, -1), c.opened);
    lua_getglobal(lua, "refusal");
    const char *refusal = lua_tostring(lua, -1);
    if (c.refused)
      EXPECT_STREQ(refusal, "too many open files (a script may hold 32 at once)");
    else
      EXPECT_EQ(refusal, nullptr) << refusal;
    lua_settop(lua, 0);
    EXPECT_LE(lua_sandbox_open_file_count(lua), LUA_SANDBOX_OPEN_FILES_MAX);
    EXPECT_LE(open_descriptors() - before, LUA_SANDBOX_OPEN_FILES_MAX);
  }
  ASSERT_EQ(lua_load_script(script("no_files", "written = io.write('') == io.stdout\n"
                                               "read = io.read('a')\n")
                                .c_str()),
            0);
  EXPECT_EQ(lua_sandbox_open_file_count(lua), 0);
  EXPECT_EQ(open_descriptors(), before);
  lua_getglobal(lua, "written");
  EXPECT_TRUE(lua_toboolean(lua, -1));
  lua_getglobal(lua, "read");
  EXPECT_STREQ(lua_tostring(lua, -1), "");
  lua_settop(lua, 0);
}

// Releases the emulation thread when a script's open of a named pipe holds
// it: after `patience` without `finish`, it opens and closes the pipe over
// and over (each open a waiting reader or writer wakes up to), and says so.
class pipe_release {
 public:
  pipe_release(const std::string &pipe, std::chrono::seconds patience)
      : thread([this, pipe, patience] { watch(pipe, patience); }) {}
  ~pipe_release() { finish(); }
  // Stops watching; true when the pipe had to be opened.
  bool finish() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      finished = true;
    }
    changed.notify_all();
    if (thread.joinable()) thread.join();
    return released;
  }

 private:
  void watch(const std::string &pipe, std::chrono::seconds patience) {
    std::unique_lock<std::mutex> lock(mutex);
    if (changed.wait_for(lock, patience, [this] { return finished; })) return;
    released = true;
    while (!changed.wait_for(lock, std::chrono::milliseconds(10), [this] { return finished; })) {
      int descriptor = open(pipe.c_str(), O_RDWR | O_NONBLOCK);
      if (descriptor >= 0) close(descriptor);
    }
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;
  std::atomic<bool> released{false};
  std::thread thread;
};

struct refused_file_case {
  const char *name;
  const char *expression;  // what the script tries each frame (its results)
  const char *outcome;     // the results joined with '|', or the error ("%n": the script)
  const char *logged;      // the line printed once, or null
};

// Every way a script opens a file by name: a named pipe (no writer, or for
// writing with no reader), a directory, a character device reached through
// a link, a socket. Each is refused at once, the frames go on, and the
// refusal is printed once however often the script tries.
TEST_F(LuaHook, ScriptsOpenNoFileThatCouldHoldTheEmulator) {
  ASSERT_EQ(mkfifo((directory + "/pipe").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((directory + "/folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/zero", (directory + "/zero").c_str()), 0);
  int socket_descriptor = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socket_descriptor, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof(address.sun_path), "%s/socket", directory.c_str());
  ASSERT_EQ(bind(socket_descriptor, (sockaddr *)&address, sizeof(address)), 0);
  const refused_file_case cases[] = {
      {"open a pipe no one writes", "io.open('pipe')", "nil|pipe: a named pipe, not a regular file",
       "cannot open pipe: a named pipe, not a regular file"},
      {"open a pipe for writing", "io.open('pipe', 'w')",
       "nil|pipe: a named pipe, not a regular file",
       "cannot open pipe: a named pipe, not a regular file"},
      {"open a pipe for appending and reading", "io.open('pipe', 'a+')",
       "nil|pipe: a named pipe, not a regular file",
       "cannot open pipe: a named pipe, not a regular file"},
      {"lines of a pipe", "io.lines('pipe')",
       "error: cannot open file 'pipe' (a named pipe, not a regular file)",
       "cannot open pipe: a named pipe, not a regular file"},
      {"default input from a pipe", "io.input('pipe')",
       "error: cannot open file 'pipe' (a named pipe, not a regular file)",
       "cannot open pipe: a named pipe, not a regular file"},
      {"default output to a pipe", "io.output('pipe')",
       "error: cannot open file 'pipe' (a named pipe, not a regular file)",
       "cannot open pipe: a named pipe, not a regular file"},
      {"dofile of a pipe", "dofile('pipe')",
       "error: cannot open pipe: a named pipe, not a regular file",
       "cannot open pipe: a named pipe, not a regular file"},
      {"loadfile of a pipe", "loadfile('pipe')",
       "nil|cannot open pipe: a named pipe, not a regular file",
       "cannot open pipe: a named pipe, not a regular file"},
      {"search path over a pipe", "package.searchpath('pipe', './?')", "nil|\n\tno file './pipe'",
       nullptr},
      {"require of a pipe", "require('pipe')",
       "error: %n:5: module 'pipe' not found:\n\tno field package.preload['pipe']\n\tno file './pipe'",
       nullptr},
      {"open a directory", "io.open('folder')", "nil|folder: a directory, not a regular file",
       "cannot open folder: a directory, not a regular file"},
      {"write a directory", "io.open('folder', 'w')",
       "nil|folder: a directory, not a regular file",
       "cannot open folder: a directory, not a regular file"},
      {"open a link to a character device", "io.open('zero')",
       "nil|zero: a character device, not a regular file",
       "cannot open zero: a character device, not a regular file"},
      {"open a socket", "io.open('socket', 'r+')", "nil|socket: a socket, not a regular file",
       "cannot open socket: a socket, not a regular file"},
  };
  for (const refused_file_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = script(
        "refused", count_calls + "package.path = './?'\nfunction on_frame_update() count()\n"
                                 "  local ok, a, b = pcall(function() return " +
                       std::string(c.expression) +
                       " end)\n"
                       "  outcome = ok and tostring(a) .. '|' .. tostring(b) or 'error: ' .. tostring(a)\n"
                       "end\n");
    testing::internal::CaptureStdout();
    ASSERT_EQ(lua_load_script(path.c_str()), 0);
    headless_reset(0);
    store_memory32(&nds_system.cpu_arm9.memory_interface, counter_address, 0);
    pipe_release release(directory + "/pipe", std::chrono::seconds(30));
    headless_run_frames(frames_to_run);
    EXPECT_FALSE(release.finish()) << "the script's open held the emulation thread";
    std::string output = testing::internal::GetCapturedStdout();

    EXPECT_EQ(load_memory32(&nds_system.cpu_arm9.memory_interface, counter_address),
              frames_to_run);
    lua_getglobal(lua_state.lua, "outcome");
    EXPECT_EQ(std::string(lua_tostring(lua_state.lua, -1)), expand_path(c.outcome, path));
    lua_settop(lua_state.lua, 0);
    if (c.logged) {
      EXPECT_EQ(occurrences(output, "Lua script " + path + ": " + c.logged + "\n"), 1u) << output;
    }
    EXPECT_EQ(occurrences(output, "Lua "), c.logged ? 1u : 0u) << output;
  }
  // The game's own script is opened the same way.
  std::string piped_script = directory + "/scripts/piped.lua";
  ASSERT_EQ(mkfifo(piped_script.c_str(), 0644), 0);
  {
    pipe_release release(piped_script, std::chrono::seconds(30));
    testing::internal::CaptureStdout();
    EXPECT_EQ(lua_load_script(piped_script.c_str()), -1);
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(release.finish()) << "loading the script held the emulation thread";
    EXPECT_EQ(occurrences(output, "Lua error loading " + piped_script + ": cannot open " +
                                      piped_script + ": a named pipe, not a regular file\n"),
              1u)
        << output;
  }
  unlink(piped_script.c_str());
  close(socket_descriptor);
  for (const char *name : {"pipe", "folder", "zero", "socket"})
    remove_tree(directory + "/" + name);
}

// Regular files read and write as before: each mode, the default input
// and output, lines, a file larger than a pipe holds, and chunks loaded
// with a byte order mark or an interpreter line (line numbers kept).
TEST_F(LuaHook, ScriptsReadAndWriteRegularFiles) {
  std::string path = script("regular", R"lua(
local function put(name, mode, text) local f = assert(io.open(name, mode)) assert(f:write(text)) f:close() end
local function get(name) local f = assert(io.open(name, 'rb')) local t = f:read('a') f:close() return t end
local got = {}
put('data.txt', 'w', 'one\ntwo\n')
put('data.txt', 'a', 'three\n')
lines_kept = io.lines('data.txt') for line in lines_kept do got[#got + 1] = line end
local f = assert(io.open('data.txt', 'r+b')) f:seek('set', 4) f:write('TWO') f:close()
put('data.txt', 'a+', 'four\n')
got[#got + 1] = get('data.txt')
put('short.txt', 'w', 'a longer text') put('short.txt', 'wb', 'short')
got[#got + 1] = get('short.txt')
local w = assert(io.open('new.txt', 'w+')) w:write('written') w:seek('set') got[#got + 1] = w:read('a') w:close()
io.output('out.txt') io.write('default output') io.output():close() io.output(io.stdout)
io.input('data.txt') got[#got + 1] = io.read('l') io.input():close()
put('big.txt', 'w', string.rep('x', 300000)) got[#got + 1] = #get('big.txt')
put('marked.lua', 'w', '\239\187\191#!/usr/bin/lua\nlocal x = 1\nerror(\'line three\')\n')
got[#got + 1] = select(2, pcall(assert(loadfile('marked.lua'))))
put('bom.lua', 'w', '\239\187\191return 5') got[#got + 1] = dofile('bom.lua')
put('hash.lua', 'w', '# only a comment') got[#got + 1] = select('#', assert(loadfile('hash.lua'))())
put('env.lua', 'w', 'return y') got[#got + 1] = assert(loadfile('env.lua', 'b', {y = 9}))()
put('mod.lua', 'w', '#!lua\nreturn ...') package.path = './?.lua' got[#got + 1] = require('mod')
got[#got + 1] = package.searchpath('mod', './?.lua')
summary = table.concat(got, ',')
)lua");
  ASSERT_EQ(lua_load_script(path.c_str()), 0);
  lua_getglobal(lua_state.lua, "summary");
  EXPECT_STREQ(lua_tostring(lua_state.lua, -1),
               "one,two,three,one\nTWO\nthree\nfour\n,short,written,one,300000,"
               "marked.lua:3: line three,5,0,9,mod,./mod.lua");
  lua_settop(lua_state.lua, 0);
  // io.lines closed its file at the end of the lines (its iterator is
  // kept); the script closed the others.
  EXPECT_EQ(lua_sandbox_open_file_count(lua_state.lua), 0);
  std::ifstream written(directory + "/out.txt");
  std::stringstream text;
  text << written.rdbuf();
  EXPECT_EQ(text.str(), "default output");
}

}  // namespace
