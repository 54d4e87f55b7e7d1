// The guest kit's BIOS calls for a hosted build of a guest program: each
// call runs the BIOS function body natively from the mapped image instead
// of going through a SWI. Interrupt-related calls have no meaning here.
#include "bios_image.h"
#include "hosted_bios.h"

extern "C" {
#include "kelvash_guest.h"
}

// Adapts the guest kit's C interface to the BIOS image so that a guest program can run as ordinary
// host code. Each forwarding function packs its arguments into r0 to r3, runs the body found by
// name through call(), and unpacks the registers that carry results. All of them share
// hosted_bios, which must be loaded and mapped before the first call. KELVASH_ARM9 selects which
// CPU's own calls are built beside the common ones.
bios_image_struct hosted_bios;

namespace {

// Where host pointers are wider than 32 bits the upper half is lost here, so every buffer handed
// to a BIOS body must lie in the low 4 GB.
u32 word(const void *pointer) { return u32(reinterpret_cast<uintptr_t>(pointer)); }

// Arguments that a function does not use go in as 0, so no register holds a leftover value.
bios_registers_struct call(const char *name, u32 r0, u32 r1 = 0, u32 r2 = 0, u32 r3 = 0) {
  return bios_image_call(&hosted_bios, name, {r0, r1, r2, r3});
}

}  // namespace

extern "C" {

void irq_enable_cpsr(void) {}
void irq_disable_cpsr(void) {}
void bios_wait_by_loop(s32 count) { call("bios_wait_by_loop", u32(count)); }
// Signed inputs travel as bit patterns: -7 goes in as 0xFFFFFFF9, and the casts on r0 and r1
// restore the sign. The magnitude stays unsigned and comes from r3; r2 is ignored.
void bios_div(s32 numerator, s32 denominator, bios_div_result_struct *result) {
  bios_registers_struct out = call("bios_div", u32(numerator), u32(denominator));
  result->quotient = s32(out.r0);
  result->remainder = s32(out.r1);
  result->magnitude = out.r3;
}
void bios_cpu_set(const void *source, void *dest, u32 control) {
  call("bios_cpu_set", word(source), word(dest), control);
}
void bios_cpu_fast_set(const void *source, void *dest, u32 control) {
  call("bios_cpu_fast_set", word(source), word(dest), control);
}
u32 bios_sqrt(u32 value) { return call("bios_sqrt", value).r0; }
u16 bios_get_crc16(u32 crc, const void *data, u32 length, u32 *last_halfword) {
  bios_registers_struct out = call("bios_get_crc16", crc, word(data), length);
  // The extra result in r3 is optional, so a caller that passes null gets just the checksum.
  if (last_halfword)
    *last_halfword = out.r3;
  return u16(out.r0);
}
u32 bios_is_debugger(void) { return call("bios_is_debugger", 0).r0; }
void bios_bit_unpack(const void *source, void *dest, const bios_unpack_struct *info) {
  call("bios_bit_unpack", word(source), word(dest), word(info));
}
void bios_lz77_wram(const void *source, void *dest) {
  call("bios_lz77_wram", word(source), word(dest));
}
// The status comes back in r0 and is made signed again, so a negative value survives the trip.
s32 bios_lz77_callback_vram(const void *source, void *dest, u32 parameter,
                            const bios_callbacks_struct *callbacks) {
  return s32(call("bios_lz77_callback_vram", word(source), word(dest), parameter, word(callbacks)).r0);
}
// The tree buffer takes the r2 slot that the other callback decoders use for their plain
// parameter.
s32 bios_huffman_callback(const void *source, void *dest, void *tree_buffer,
                          const bios_callbacks_struct *callbacks) {
  return s32(call("bios_huffman_callback", word(source), word(dest), word(tree_buffer),
                  word(callbacks)).r0);
}
void bios_rle_wram(const void *source, void *dest) {
  call("bios_rle_wram", word(source), word(dest));
}
s32 bios_rle_callback_vram(const void *source, void *dest, u32 parameter,
                           const bios_callbacks_struct *callbacks) {
  return s32(call("bios_rle_callback_vram", word(source), word(dest), parameter, word(callbacks)).r0);
}
#ifdef KELVASH_ARM9
void bios_diff8_unfilter(const void *source, void *dest) {
  call("bios_diff8_unfilter", word(source), word(dest));
}
void bios_diff16_unfilter(const void *source, void *dest) {
  call("bios_diff16_unfilter", word(source), word(dest));
}
void bios_custom_post(u32 value) { call("bios_custom_post", value); }
#else
void bios_sound_bias(u32 level, u32 delay) { call("bios_sound_bias", level, delay); }
u32 bios_get_sine_table(u32 index) { return call("bios_get_sine_table", index).r0; }
u32 bios_get_pitch_table(u32 index) { return call("bios_get_pitch_table", index).r0; }
u32 bios_get_volume_table(u32 index) { return call("bios_get_volume_table", index).r0; }
#endif

}  // extern "C"
