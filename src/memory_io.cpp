// The dispatch point of the I/O-like regions. Every I/O register keeps its
// value in its CPU's array; the register module adds the side effects here.
// Until it does, these handlers only read and write the arrays.
#include "memory.h"

// Serves guest accesses that go through functions instead of a plain buffer pointer: both CPUs'
// I/O registers, the wireless window and slot 2. A register or wireless handler turns the guest
// address into a width-aligned place in a byte array and moves the value with array_load or
// array_store, while the slot 2 handlers return constants or drop the store. ARM9 stores that
// cover byte 0x247 also call remap_wram once the array is updated. The tables at the end group the
// handlers by width, and the memory map setup places them in region records.
template <typename T>
static T array_load(const u8 *array, u32 offset) {
  T value;
  // Copying bytes avoids alignment and aliasing rules that a cast pointer would break. Bytes are
  // taken in host order, so the guest's little-endian layout relies on a little-endian host.
  memcpy(&value, array + offset, sizeof(T));
  return value;
}

template <typename T>
static void array_store(u8 *array, u32 offset, u32 value) {
  // Handlers receive a u32 whatever the width, so the upper bits are cut here: 0x1234 stored as u8
  // writes 0x34.
  T narrowed = (T)value;
  memcpy(array + offset, &narrowed, sizeof(T));
}

// The arrays hold the 0x04000000 page modulo 0x8000; aligned so that a wide
// access never reaches past the end.
static inline u32 io_offset(u32 address, u32 width) {
  // Width must be a power of two for the mask to work. For 0x04008247 and width 4, the modulo
  // gives 0x247 and the alignment 0x244.
  return address & 0x7FFF & ~(width - 1);
}

u8 load_io_register_arm9_8(memory_struct *m, u32 a) {
  return array_load<u8>(m->arm9_io_registers, io_offset(a, 1));
}
u16 load_io_register_arm9_16(memory_struct *m, u32 a) {
  return array_load<u16>(m->arm9_io_registers, io_offset(a, 2));
}
u32 load_io_register_arm9_32(memory_struct *m, u32 a) {
  return array_load<u32>(m->arm9_io_registers, io_offset(a, 4));
}
void store_io_register_arm9_8(memory_struct *m, u32 a, u32 v) {
  array_store<u8>(m->arm9_io_registers, io_offset(a, 1), v);
  // The new byte has to be in the array before this call, because remap_wram is not given the
  // value.
  if (io_offset(a, 1) == 0x247) remap_wram(m);
}
void store_io_register_arm9_16(memory_struct *m, u32 a, u32 v) {
  array_store<u16>(m->arm9_io_registers, io_offset(a, 2), v);
  // Byte 0x247 is the upper half of the halfword at 0x246, so the aligned offset is what must be
  // compared.
  if (io_offset(a, 2) == 0x246) remap_wram(m);
}
void store_io_register_arm9_32(memory_struct *m, u32 a, u32 v) {
  array_store<u32>(m->arm9_io_registers, io_offset(a, 4), v);
  // Here byte 0x247 is the top byte of the word: storing 0x03000000 at 0x244 puts 3 into it.
  if (io_offset(a, 4) == 0x244) remap_wram(m);
}
u8 load_io_register_arm7_8(memory_struct *m, u32 a) {
  return array_load<u8>(m->arm7_io_registers, io_offset(a, 1));
}
u16 load_io_register_arm7_16(memory_struct *m, u32 a) {
  return array_load<u16>(m->arm7_io_registers, io_offset(a, 2));
}
u32 load_io_register_arm7_32(memory_struct *m, u32 a) {
  return array_load<u32>(m->arm7_io_registers, io_offset(a, 4));
}
void store_io_register_arm7_8(memory_struct *m, u32 a, u32 v) {
  array_store<u8>(m->arm7_io_registers, io_offset(a, 1), v);
}
void store_io_register_arm7_16(memory_struct *m, u32 a, u32 v) {
  array_store<u16>(m->arm7_io_registers, io_offset(a, 2), v);
}
void store_io_register_arm7_32(memory_struct *m, u32 a, u32 v) {
  array_store<u32>(m->arm7_io_registers, io_offset(a, 4), v);
}

// Wireless: RAM at 0x04804000, registers elsewhere in the window.
static u8 *wifi_pointer(memory_struct *m, u32 a, u32 width) {
  // Aligning first lets the callers pass offset 0 to the array helpers.
  a &= ~(width - 1);
  // Bits 14 and 15 pick the RAM: 0x04804123 at width 2 gives wifi_mem + 0x122, while 0x04800404
  // gives register offset 4, as registers repeat every 1 KB.
  if ((a & 0xC000) == 0x4000) return m->wifi_mem + (a & 0x3FFF);
  return m->wifi_io_registers + (a & 0x3FF);
}
u8 load_wifi_8(memory_struct *m, u32 a) { return array_load<u8>(wifi_pointer(m, a, 1), 0); }
u16 load_wifi_16(memory_struct *m, u32 a) { return array_load<u16>(wifi_pointer(m, a, 2), 0); }
u32 load_wifi_32(memory_struct *m, u32 a) { return array_load<u32>(wifi_pointer(m, a, 4), 0); }
void store_wifi_8(memory_struct *m, u32 a, u32 v) { array_store<u8>(wifi_pointer(m, a, 1), 0, v); }
void store_wifi_16(memory_struct *m, u32 a, u32 v) {
  array_store<u16>(wifi_pointer(m, a, 2), 0, v);
}
void store_wifi_32(memory_struct *m, u32 a, u32 v) {
  array_store<u32>(wifi_pointer(m, a, 4), 0, v);
}

// An empty slot 2 reads open bus.
u8 load_cart_arm9_8(memory_struct *, u32) { return 0xFF; }
u16 load_cart_arm9_16(memory_struct *, u32) { return 0xFFFF; }
u32 load_cart_arm9_32(memory_struct *, u32) { return 0xFFFFFFFFu; }
u8 load_cart_arm7_8(memory_struct *, u32) { return 0xFF; }
u16 load_cart_arm7_16(memory_struct *, u32) { return 0xFFFF; }
u32 load_cart_arm7_32(memory_struct *, u32) { return 0xFFFFFFFFu; }
u8 load_gba_backup_8(memory_struct *, u32) { return 0xFF; }
u16 load_gba_backup_16(memory_struct *, u32) { return 0xFFFF; }
u32 load_gba_backup_32(memory_struct *, u32) { return 0xFFFFFFFFu; }
void store_gba_backup_8(memory_struct *, u32, u32) {}
void store_gba_backup_16(memory_struct *, u32, u32) {}
void store_gba_backup_32(memory_struct *, u32, u32) {}

const extended_function_load_struct ext_function_io_load_arm9 = {
    load_io_register_arm9_8, load_io_register_arm9_16, load_io_register_arm9_32};
// The store members share one signature, so entries in the wrong order would still compile and
// store with the wrong width.
const extended_function_store_struct ext_function_io_store_arm9 = {
    store_io_register_arm9_8, store_io_register_arm9_16, store_io_register_arm9_32};
const extended_function_load_struct ext_function_io_load_arm7 = {
    load_io_register_arm7_8, load_io_register_arm7_16, load_io_register_arm7_32};
const extended_function_store_struct ext_function_io_store_arm7 = {
    store_io_register_arm7_8, store_io_register_arm7_16, store_io_register_arm7_32};
const extended_function_load_struct ext_function_wifi_load = {load_wifi_8, load_wifi_16,
                                                              load_wifi_32};
const extended_function_store_struct ext_function_wifi_store = {store_wifi_8, store_wifi_16,
                                                                store_wifi_32};
const extended_function_load_struct ext_function_cart_load_arm9 = {
    load_cart_arm9_8, load_cart_arm9_16, load_cart_arm9_32};
const extended_function_load_struct ext_function_cart_load_arm7 = {
    load_cart_arm7_8, load_cart_arm7_16, load_cart_arm7_32};
const extended_function_load_struct ext_function_gba_backup_load = {
    load_gba_backup_8, load_gba_backup_16, load_gba_backup_32};
const extended_function_store_struct ext_function_gba_backup_store = {
    store_gba_backup_8, store_gba_backup_16, store_gba_backup_32};
