// The Lua hook on arbitrary scripts, run as a game's script on the headless
// machine: loaded through the sandbox (text only; no process, no native
// code), its main chunk, load hook, two frame hooks and unload hook called
// within the memory cap and an instruction limit lowered so that a looping
// input costs little. Whatever the script does, the emulator must not crash,
// and every call must leave the interpreter's stack empty, its memory under
// the cap and the script's open files within their bound.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

extern "C" {
#include <lua.h>
}

#include "fuzz_machine.h"
#include "fuzz_support.h"
#include "lua_hook.h"
#include "lua_sandbox.h"
#include "system.h"

namespace {

constexpr u32 memory_limit_mb = 8;

void check(bool condition, const char *what) {
  if (condition) return;
  fprintf(stderr, "%s\n", what);
  abort();
}

void check_interpreter() {
  check(lua_gettop(lua_state.lua) == 0, "a call left values on the interpreter's stack");
  check(lua_state.memory_used <= (size_t)memory_limit_mb << 20,
        "the interpreter holds more than its cap");
  check(lua_sandbox_open_file_count(lua_state.lua) <= LUA_SANDBOX_OPEN_FILES_MAX,
        "the script holds more open files than it may");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz_machine_start();
  nds_system.config.lua_memory_limit_mb = memory_limit_mb;
  lua_state.call_instruction_limit = 200000;
  return 0;
}

static void run_script(const char *path) {
  if (lua_load_script(path) != 0) return;
  check_interpreter();
  lua_on_load_game("fuzz");
  check_interpreter();
  for (int frame = 0; frame < 2; frame++) {
    lua_on_frame_update();
    check_interpreter();
  }
  lua_on_unload_game();
  check_interpreter();
}

// A script's relative file names are taken from the working directory, as
// the emulator's is its data directory: the script runs in the target's
// private directory, so that what it writes is not left where the fuzzer
// was started, and libFuzzer gets its own directory back for its files.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = fuzz_write_input("script.lua", data, size);
  char started_in[4096];
  if (getcwd(started_in, sizeof(started_in)) == nullptr || chdir(fuzz_directory()) != 0) abort();
  run_script(path);
  if (chdir(started_in) != 0) abort();
  return 0;
}
