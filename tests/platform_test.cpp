// The platform facts everything else stands on: threads work under qemu-arm
// with the multiarch loader, the guest window can be mapped at a fixed low
// address, and NEON is there.
#include <gtest/gtest.h>
#include <arm_neon.h>
#include <pthread.h>
#include <sys/mman.h>
#include <cstdint>

namespace {

void *add_one(void *arg) {
  *static_cast<int *>(arg) += 1;
  return nullptr;
}

TEST(Platform, ThreadRunsAndJoins) {
  int value = 41;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, add_one, &value), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  EXPECT_EQ(value, 42);
}

TEST(Platform, FixedMappingAtMainRam) {
  void *want = reinterpret_cast<void *>(0x02000000);
  void *got = mmap(want, 0x10000, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_EQ(got, want);
  volatile uint32_t *word = static_cast<uint32_t *>(got);
  word[4] = 0xDEADBEEF;
  EXPECT_EQ(word[4], 0xDEADBEEFu);
  EXPECT_EQ(munmap(got, 0x10000), 0);
}

TEST(Platform, NeonAddsLanes) {
  const uint16_t a[8] = {1, 2, 3, 4, 5, 6, 7, 0xFFFF};
  const uint16_t b[8] = {10, 20, 30, 40, 50, 60, 70, 2};
  uint16_t out[8];
  vst1q_u16(out, vqaddq_u16(vld1q_u16(a), vld1q_u16(b)));
  const uint16_t want[8] = {11, 22, 33, 44, 55, 66, 77, 0xFFFF};
  for (int i = 0; i < 8; i++) EXPECT_EQ(out[i], want[i]) << i;
}

TEST(Platform, ProgramLoadsAboveGuestWindow) {
  // A PIE under qemu-arm loads high; a low load address would collide with
  // the guest memory mapped from 0x00008000 to 0x05000000.
  uintptr_t code = reinterpret_cast<uintptr_t>(&add_one);
  EXPECT_GE(code, 0x05000000u);
}

}  // namespace

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

TEST(Platform, LuaHas32BitNumbersAndBit32) {
  static_assert(sizeof(lua_Integer) == 4, "Lua must be built with LUA_32BITS");
  static_assert(sizeof(lua_Number) == 4, "Lua must be built with LUA_32BITS");
  lua_State *state = luaL_newstate();
  luaL_openlibs(state);
  ASSERT_EQ(luaL_dostring(state, "return bit32.band(0xF0F0, 0x0FF0)"), 0);
  EXPECT_EQ(lua_tointeger(state, -1), 0x00F0);
  lua_close(state);
}

}  // namespace
