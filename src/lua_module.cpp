// The "kelvash" table that scripts call: the root path, the frame's buttons
// and touch, and 8/16/32-bit reads and writes of either CPU's memory.
extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "lua_module.h"

#include "guest_store.h"
#include "lua_hook.h"
#include "system.h"

namespace {

// The DS buttons (bits 0-11) and the touch-cursor press (bit 17) that
// scripts may read and set; every other bit belongs to the host's hotkeys.
constexpr u32 script_button_mask = 0x20FFF;
constexpr u32 script_touch_flag = 0x80000000;

input_struct *script_input() { return lua_state.input; }

// A 32-bit value with bit 31 set reaches scripts as a negative integer.
void push_u32(lua_State *lua, u32 value) { lua_pushinteger(lua, (lua_Integer)(s32)value); }
u32 argument_u32(lua_State *lua, int index) { return (u32)luaL_checkinteger(lua, index); }

int get_path(lua_State *lua) {
  lua_pushstring(lua, lua_state.system->root_path);
  return 1;
}

int get_buttons(lua_State *lua) {
  input_struct *input = script_input();
  u32 value = input->button_status & script_button_mask;
  if (input->touch_status) value |= script_touch_flag;
  push_u32(lua, value);
  return 1;
}

int set_buttons(lua_State *lua) {
  u32 value = argument_u32(lua, 1);
  input_struct *input = script_input();
  input->button_status = (input->button_status & ~script_button_mask) | (value & script_button_mask);
  input->touch_status = (value & script_touch_flag) != 0;
  return 0;
}

int get_touch(lua_State *lua) {
  input_struct *input = script_input();
  push_u32(lua, (input->touch_x << 16) | (input->touch_y & 0xFFFF));
  return 1;
}

int set_touch(lua_State *lua) {
  u32 x = argument_u32(lua, 1);
  u32 y = argument_u32(lua, 2);
  script_input()->touch_x = x;
  script_input()->touch_y = y;
  return 0;
}

cpu_struct *arm9() { return &lua_state.system->cpu_arm9; }
cpu_struct *arm7() { return &lua_state.system->cpu_arm7; }

template <cpu_struct *(*cpu)(), u32 width>
int get_memory(lua_State *lua) {
  u32 address = argument_u32(lua, 1);
  memory_interface_struct *mi = &cpu()->memory_interface;
  u32 value = width == 1 ? load_memory8(mi, address)
              : width == 2 ? load_memory16(mi, address)
                           : load_memory32(mi, address);
  push_u32(lua, value);
  return 1;
}

// A store that changes translated code drops it at once: the script may
// store again before the next frame, and the guest runs next.
template <cpu_struct *(*cpu)(), u32 width>
int set_memory(lua_State *lua) {
  u32 address = argument_u32(lua, 1);
  u32 value = argument_u32(lua, 2);
  u32 code_bits = guest_store_memory(cpu(), address, value, width);
  guest_store_drop_code(cpu(), code_bits);
  return 0;
}

}  // namespace

const luaL_Reg lua_kelvash_module[] = {
    {"get_path", get_path},
    {"get_buttons", get_buttons},
    {"set_buttons", set_buttons},
    {"get_touch", get_touch},
    {"set_touch", set_touch},
    {"get_ds_memory_arm9_8", get_memory<arm9, 1>},
    {"get_ds_memory_arm9_16", get_memory<arm9, 2>},
    {"get_ds_memory_arm9_32", get_memory<arm9, 4>},
    {"get_ds_memory_arm7_8", get_memory<arm7, 1>},
    {"get_ds_memory_arm7_16", get_memory<arm7, 2>},
    {"get_ds_memory_arm7_32", get_memory<arm7, 4>},
    {"set_ds_memory_arm9_8", set_memory<arm9, 1>},
    {"set_ds_memory_arm9_16", set_memory<arm9, 2>},
    {"set_ds_memory_arm9_32", set_memory<arm9, 4>},
    {"set_ds_memory_arm7_8", set_memory<arm7, 1>},
    {"set_ds_memory_arm7_16", set_memory<arm7, 2>},
    {"set_ds_memory_arm7_32", set_memory<arm7, 4>},
    {nullptr, nullptr}};

const lua_constant_struct lua_constants[] = {
    {"BUTTON_UP", 0x1},        {"BUTTON_DOWN", 0x2},      {"BUTTON_LEFT", 0x4},
    {"BUTTON_RIGHT", 0x8},     {"BUTTON_A", 0x10},        {"BUTTON_B", 0x20},
    {"BUTTON_X", 0x40},        {"BUTTON_Y", 0x80},        {"BUTTON_L", 0x100},
    {"BUTTON_R", 0x200},       {"BUTTON_START", 0x400},   {"BUTTON_SELECT", 0x800},
    {"BUTTON_FFWD", 0x20000},  {"BUTTON_TOUCH", 0x80000000},
    {nullptr, 0}};
