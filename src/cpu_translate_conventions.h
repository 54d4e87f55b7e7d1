// The contract between translated code and the runtime routines: host
// register roles, where the guest flags live, the cycle budget, the shape of
// a block in the translation cache, the per-block metadata record and its
// PC-metadata words, the save_space slots, and the memory_map_offset
// immediate. The code generator and the hand-written runtime are both
// written against this file; neither may depart from it alone.
#ifndef CPU_TRANSLATE_CONVENTIONS_H
#define CPU_TRANSLATE_CONVENTIONS_H

#include <cstddef>

#include "arm_emit.h"
#include "common.h"
#include "cpu.h"

#pragma GCC visibility push(hidden)
// ---------------------------------------------------------------------------
// Host register roles
//
//   r0, r1   free: temporaries, constants, guest r7-r11 and r15 on demand;
//            r0/r1 carry the arguments and r0 the result of runtime calls
//   r2-r8    guest r0-r6          r9   guest r12
//   r10      remaining cycle budget of the slice (signed)
//   r11      address of the running CPU's memory_interface member
//   r12      guest r13            r13  guest r14
//   r14      free; destroyed by every call into the runtime
//   r15      never allocated

constexpr arm_reg_enum ARM_REG_CR = ARM_REG_R10;
constexpr arm_reg_enum ARM_REG_CPU = ARM_REG_R11;

// Pseudo-owners of an allocated host register besides guest r0-r15.
constexpr u8 ARM_REG_TEMP = 253;
constexpr u8 ARM_REG_CONST = 254;
constexpr u8 ARM_REG_NONE = 255;

// r10, r11 and r15 can never be taken by the register allocator.
constexpr u16 ARM_REG_LOCKED_MASK = 0x8C00;

// The home host register of each guest register at a block boundary
// (ARM_REG_NONE: kept in the CPU's reg array).
constexpr u8 cpu_translate_guest_home_reg[16] = {
    ARM_REG_R2, ARM_REG_R3, ARM_REG_R4,  ARM_REG_R5,   ARM_REG_R6,   ARM_REG_R7,
    ARM_REG_R8, ARM_REG_NONE, ARM_REG_NONE, ARM_REG_NONE, ARM_REG_NONE, ARM_REG_NONE,
    ARM_REG_R9, ARM_REG_R12, ARM_REG_R13, ARM_REG_NONE};

// Whether a guest register (not pc) has a home host register.
inline u32 cpu_translate_has_home(u32 guest_reg) {
  return guest_reg < 15 && cpu_translate_guest_home_reg[guest_reg] != ARM_REG_NONE;
}

// The guest register whose home each host register is (ARM_REG_NONE: none).
constexpr u8 cpu_translate_host_static_mapping[16] = {
    ARM_REG_NONE, ARM_REG_NONE, 0,  1,  2,  3,  4,  5,
    6,            12,           ARM_REG_NONE, ARM_REG_NONE, 13, 14, ARM_REG_NONE, ARM_REG_NONE};

// ---------------------------------------------------------------------------
// Guest condition flags
//
// Guest V always lives in host V. N, Z and C may be cached in the host flags
// inside a block; at every boundary, branch target and runtime call they are
// in native_flags (bit 31 N, 30 Z, 29 C; bits 0-28 are not maintained and
// may hold anything, such as the rest of a stored APSR word).

constexpr u32 ARM_CACHED_FLAGS_V = 1;
constexpr u32 ARM_CACHED_FLAGS_C = 2;
constexpr u32 ARM_CACHED_FLAGS_Z = 4;
constexpr u32 ARM_CACHED_FLAGS_N = 8;
constexpr u32 ARM_CACHED_FLAGS_ALL = 0xF;

// A cached-flags mask as PSR bits.
constexpr u32 arm_cached_flags_psr_bits(u32 flags) { return flags << 28; }

constexpr u32 ARM_NATIVE_FLAGS_N = 0x80000000;
constexpr u32 ARM_NATIVE_FLAGS_Z = 0x40000000;
constexpr u32 ARM_NATIVE_FLAGS_C = 0x20000000;
constexpr u32 ARM_NATIVE_FLAGS_V = 0x10000000;
// The guest Q flag lives only in the host too, beside V.
constexpr u32 ARM_NATIVE_FLAGS_Q = 0x08000000;

// The flag store sequence: writes the cached, dirty, live flags in `flags`
// (V excluded) into native_flags at r11 + native_flags_displacement, using
// temp. keep_stored is true when some live flag is not cached, so the stored
// word must be kept for it; otherwise the word is built from zero.
void cpu_translate_emit_flag_store(u32 *&ptr, arm_reg_enum temp, u32 flags, bool keep_stored,
                                   s32 native_flags_displacement);

// ---------------------------------------------------------------------------
// Cycle budget: translated code counts r10 down in accumulated amounts.

// SUB r10, r10, #cycles in one or two instructions (cycles < 65536).
void cpu_translate_emit_cycle_charge(u32 *&ptr, u32 cycles);

// ---------------------------------------------------------------------------
// Block layout in a code region (offsets in bytes from the entry):
//   entry - 4   address of the block's cpu_block_metadata_struct
//   entry       ARM_BLOCK_ENTRY_MARKER (TST r10, r10): the budget test
//   entry + 4   BLMI to the CPU's next-action label
//   entry + 8   resume point: the first translated guest instruction

constexpr s32 ARM_BLOCK_METADATA_WORD_OFFSET = -4;
constexpr s32 ARM_BLOCK_NEXT_ACTION_CALL_OFFSET = 4;
constexpr s32 ARM_BLOCK_RESUME_OFFSET = 8;

static_assert(ARM_BLOCK_ENTRY_MARKER == 0xE11A000A, "TST r10, r10 marks a block entry");

// CPU_BLOCK_FLAG_* bits 0-3, stored in bits 12-15 of length_and_flags.
constexpr u32 CPU_BLOCK_FLAG_THUMB_MODE = 1;
constexpr u32 CPU_BLOCK_FLAG_LEAF_FUNCTION = 2;
constexpr u32 CPU_BLOCK_FLAG_IDLE_LOOP = 4;
constexpr u32 CPU_BLOCK_FLAG_ARM9 = 8;

constexpr u32 CPU_BLOCK_LENGTH_MASK = 0xFFF;
constexpr u32 CPU_BLOCK_FLAGS_SHIFT = 12;

// The per-block record in the secondary area of a code region; the word
// before each block entry points to it.
struct __attribute__((packed)) cpu_block_metadata_struct {
  cpu_block_metadata_struct *next;  // hash chain link, null when written
  u32 pc;                           // guest start pc, bit 0 set for Thumb
  u8 *block_entry;                  // host address of the marker word
  u16 base_live_registers;          // bit n: guest rn live at the start
  u8 base_live_flags;               // ARM_CACHED_FLAGS_* live at the start
  u8 head_charge;                   // cycles charged at the resume point (0: none)
  u16 length_and_flags;             // halfwords (bits 0-11), block flags (12-15)
  u16 translated_length;            // host bytes from the entry to the block end
  u32 *pc_metadata;                 // first PC-metadata word
  u16 precharged_offset;            // host bytes from the entry to the pre-charged copy
  u8 precharge;                     // what a link into that copy charges for it (0: none)
  u8 guard_depth;                   // 0: not guarded; else its place in its word's chain (1: first)
};

static_assert(offsetof(cpu_block_metadata_struct, pc) == sizeof(void *));
static_assert(offsetof(cpu_block_metadata_struct, base_live_registers) == 3 * sizeof(void *));
static_assert(offsetof(cpu_block_metadata_struct, pc_metadata) == 3 * sizeof(void *) + 8);

inline u32 cpu_block_metadata_flags(const cpu_block_metadata_struct *metadata) {
  return metadata->length_and_flags >> CPU_BLOCK_FLAGS_SHIFT;
}

// Guest instructions of a block: Thumb blocks count halfwords, ARM blocks
// two per instruction.
inline u32 cpu_block_metadata_instruction_count(const cpu_block_metadata_struct *metadata) {
  u32 halfwords = metadata->length_and_flags & CPU_BLOCK_LENGTH_MASK;
  return (cpu_block_metadata_flags(metadata) & CPU_BLOCK_FLAG_THUMB_MODE) ? halfwords
                                                                           : halfwords >> 1;
}

// ---------------------------------------------------------------------------
// PC-metadata words: one per guest instruction that calls a runtime routine
// which may have to leave the block.
//   bits 31-16  (host return address - block entry) / 4
//   bits 15-0   guest pc to continue at - the block's start pc, signed
//               (code a block joined may lie before it)

constexpr u32 cpu_pc_metadata_word(u32 translation_ptr_delta, u32 pc_delta) {
  return (translation_ptr_delta << 16) | (pc_delta & 0xFFFF);
}
constexpr u32 cpu_pc_metadata_translation_ptr_delta(u32 word) { return word >> 16; }
constexpr u32 cpu_pc_metadata_pc_delta(u32 word) {
  return static_cast<u32>(static_cast<s32>(static_cast<s16>(word & 0xFFFF)));
}

// The guest pc (with Thumb bit) for a host return address inside translated
// code: back to the nearest entry marker, then through that block's
// PC-metadata words. The address must follow a call that stored a word.
u32 cpu_translate_get_pc(const u8 *return_address);
u32 cpu_translate_get_pc_from_store(const u8 *return_address);

// ---------------------------------------------------------------------------
// save_space (u32[32] in cpu_struct) slots used across the generator-runtime
// boundary; the others are private to the runtime routines.

enum cpu_save_space_slot_enum : u32 {
  CPU_SAVE_SPACE_HOST_R2 = 0,            // guest r0 while an ordinary function runs
  CPU_SAVE_SPACE_HOST_R3 = 1,            // guest r1
  CPU_SAVE_SPACE_HOST_R12 = 2,           // guest sp
  CPU_SAVE_SPACE_TRANSFER_VALUE = 16,    // STRD first-word address; previous mode
                                         // during a user-bank block transfer
  CPU_SAVE_SPACE_TRANSFER_ADDRESS = 17,  // user-bank transfer address; the store
                                         // address on the code-modification path
  CPU_SAVE_SPACE_LOAD_FLAGS = 19,        // host flags across an in-place load's
                                         // slow path
  CPU_SAVE_SPACE_LOOP_CHANGED = 20,      // nonzero once a store of a loop that
                                         // may end the slice changed memory
  CPU_SAVE_SPACE_HOST_R13 = 28,          // guest lr while on the host stack
  CPU_SAVE_SPACE_HOST_STACK = 29,        // emulation thread's stack pointer
  CPU_SAVE_SPACE_HOST_R14 = 30,          // return address into translated code
  CPU_SAVE_SPACE_GUEST_V = 31,           // guest V and Q (bits 28 and 27, the
                                         // rest 0) while the CPU is switched out
};

// The bits of CPU_SAVE_SPACE_GUEST_V that are guest flags. Everything that
// moves the flags between the CPSR (or an SPSR) and the running code moves
// both: an exception entry or return that carried V alone would lose Q.
constexpr u32 CPU_SAVE_SPACE_GUEST_VQ_BITS = ARM_NATIVE_FLAGS_V | ARM_NATIVE_FLAGS_Q;

// ---------------------------------------------------------------------------
// memory_map_offset as one ADD immediate

struct cpu_translate_memory_map_offset_struct {
  u32 offset;    // host address of guest address 0
  u32 value;     // the 8-bit value
  u32 rotation;  // the rotation field: (32 - shift) / 2, or 0
};

// Splits offset into the ADD immediate; an offset that does not split
// prints "ERROR: memory_map_offset %x doesn't work as an ARM immediate!"
// and ends the process with status -1.
cpu_translate_memory_map_offset_struct cpu_translate_split_memory_map_offset(u32 offset);

inline arm_imm_type cpu_translate_memory_map_offset_imm(
    const cpu_translate_memory_map_offset_struct &split) {
  return arm_imm_rotated(static_cast<u8>(split.value), static_cast<u8>(split.rotation));
}

// ---------------------------------------------------------------------------
// cpu_struct fields reached from r11
//
// memory_interface is the last member of cpu_struct, and every field that
// translated code or the runtime touches must lie below it within a negative
// 12-bit displacement, so one LDR/STR from r11 reaches it. The checks below
// compile against whatever cpu_struct currently has: each one pins a field
// once both it and memory_interface exist.

#define CPU_TRANSLATE_FIELD_DISPLACEMENT(field)                  \
  (static_cast<s32>(offsetof(cpu_struct, field)) -               \
   static_cast<s32>(offsetof(cpu_struct, memory_interface)))

#define CPU_TRANSLATE_PIN_FIELD(field)                                                  \
  template <typename T>                                                                 \
  constexpr bool cpu_translate_field_reachable_##field() {                              \
    if constexpr (requires { &T::field; &T::memory_interface; }) {                      \
      return offsetof(T, field) < offsetof(T, memory_interface) &&                      \
             offsetof(T, memory_interface) - offsetof(T, field) <= 4095;                \
    } else {                                                                            \
      return true;                                                                      \
    }                                                                                   \
  }                                                                                     \
  static_assert(cpu_translate_field_reachable_##field<cpu_struct>(),                    \
                "cpu_struct::" #field " must lie within 4095 bytes below memory_interface")

CPU_TRANSLATE_PIN_FIELD(reg);
CPU_TRANSLATE_PIN_FIELD(cpsr);
CPU_TRANSLATE_PIN_FIELD(spsr);
CPU_TRANSLATE_PIN_FIELD(mode);
CPU_TRANSLATE_PIN_FIELD(native_flags);
CPU_TRANSLATE_PIN_FIELD(save_space);
CPU_TRANSLATE_PIN_FIELD(block_memory_transfer);
CPU_TRANSLATE_PIN_FIELD(cycles_remaining);
CPU_TRANSLATE_PIN_FIELD(block_resume_ptr);
CPU_TRANSLATE_PIN_FIELD(next_action_callback);
CPU_TRANSLATE_PIN_FIELD(alternate_cpu);
CPU_TRANSLATE_PIN_FIELD(alert_flags);
CPU_TRANSLATE_PIN_FIELD(pc);
CPU_TRANSLATE_PIN_FIELD(active_interrupts);
CPU_TRANSLATE_PIN_FIELD(state);
CPU_TRANSLATE_PIN_FIELD(coprocessor);
CPU_TRANSLATE_PIN_FIELD(system);
CPU_TRANSLATE_PIN_FIELD(io_region);
CPU_TRANSLATE_PIN_FIELD(block_lookup_itcm_arm);
CPU_TRANSLATE_PIN_FIELD(block_lookup_itcm_thumb);

// The slots above index a u32[32].
template <typename T>
constexpr bool cpu_translate_save_space_has_32_words() {
  if constexpr (requires { &T::save_space; }) {
    return sizeof(decltype(T::save_space)) == 32 * sizeof(u32);
  } else {
    return true;
  }
}
static_assert(cpu_translate_save_space_has_32_words<cpu_struct>(),
              "save_space must be u32[32]");

// memory_interface is last: nothing of cpu_struct lies above it but itself.
template <typename T>
constexpr bool cpu_translate_memory_interface_is_last() {
  if constexpr (requires { &T::memory_interface; }) {
    // Allow the record's own tail padding after the member.
    return sizeof(T) - offsetof(T, memory_interface) <
           sizeof(decltype(T::memory_interface)) + alignof(T);
  } else {
    return true;
  }
}
static_assert(cpu_translate_memory_interface_is_last<cpu_struct>(),
              "memory_interface must be the last member of cpu_struct");

#pragma GCC visibility pop
#endif
