// The small pieces of the translated-code contract that are code rather
// than constants: the flag store sequence, the cycle charge, the
// memory_map_offset split and the return-address-to-guest-pc lookup.
#include "cpu_translate_conventions.h"

// Emits short ARM sequences at a code pointer that advances as it writes, and reads finished
// blocks back through their markers. The flag store turns host conditions into bits of
// native_flags, the cycle charge lowers r10, and the offset split finds a value and rotation for
// one ADD. The pc lookup runs the other way: from a host return address down to the entry marker,
// then through the metadata pointer to the matching PC-metadata word.
void cpu_translate_emit_flag_store(u32 *&ptr, arm_reg_enum temp, u32 flags, bool keep_stored,
                                   s32 native_flags_displacement) {
  flags &= ARM_CACHED_FLAGS_N | ARM_CACHED_FLAGS_Z | ARM_CACHED_FLAGS_C;
  if (keep_stored) {
    arm_emit_ldr(ptr, temp, arm_addr_imm(ARM_REG_CPU, native_flags_displacement));
    if (flags != 0) {
      arm_imm_type clear = arm_imm_rotated(0, 0);
      // The flags share the top four bits, so any mix fits one rotated immediate: Z and C give 6
      // << 28 = 0x60000000.
      arm_imm_try(arm_cached_flags_psr_bits(flags), &clear);
      arm_emit_bic(ptr, temp, temp, clear);
    }
  } else {
    arm_emit_mov(ptr, temp, arm_imm(0));
  }
  // Each flag is set in the word exactly when its host condition holds.
  if (flags & ARM_CACHED_FLAGS_C) arm_emit_orr(ptr, temp, temp, arm_imm(0x20000000), ARM_COND_CS);
  if (flags & ARM_CACHED_FLAGS_Z) arm_emit_orr(ptr, temp, temp, arm_imm(0x40000000), ARM_COND_EQ);
  if (flags & ARM_CACHED_FLAGS_N) arm_emit_orr(ptr, temp, temp, arm_imm(0x80000000), ARM_COND_MI);
  arm_emit_str(ptr, temp, arm_addr_imm(ARM_REG_CPU, native_flags_displacement));
}

void cpu_translate_emit_cycle_charge(u32 *&ptr, u32 cycles) {
  if (cycles > 0xFFFF) arm_emit_fatal("cycle charge out of range", cycles);
  arm_imm_type high = arm_imm_rotated(0, 0);
  // A charge of 0x1234 becomes SUB 0x1200, then SUB 0x34; 0x200 needs the first alone.
  if (cycles > 0xFF && arm_imm_try(cycles & 0xFF00, &high)) {
    arm_emit_sub(ptr, ARM_REG_CR, ARM_REG_CR, high);
    cycles &= 0xFF;
    if (cycles == 0) return;
  }
  arm_emit_sub(ptr, ARM_REG_CR, ARM_REG_CR, arm_imm_rotated(static_cast<u8>(cycles), 0));
}

cpu_translate_memory_map_offset_struct cpu_translate_split_memory_map_offset(u32 offset) {
  cpu_translate_memory_map_offset_struct split = {offset, offset, 0};
  if (offset <= 0xFF) return split;

  u32 value = offset;
  u32 shift = 0;
  while (value > 0xFF) {
    if (value & 3) {
      printf("ERROR: memory_map_offset %x doesn't work as an ARM immediate!\n", offset);
      fflush(stdout);
      exit(-1);
    }
    value >>= 2;
    shift += 2;
  }
  split.value = value;
  // 0x04000000 shifts right by 20 to 0x40, so the rotation field is (32 - 20) / 2 = 6.
  split.rotation = (32 - shift) / 2;
  return split;
}

static const cpu_block_metadata_struct *cpu_translate_find_block(const u8 *return_address,
                                                                 const u32 **entry) {
  const u32 *word = reinterpret_cast<const u32 *>(reinterpret_cast<uintptr_t>(return_address) & ~3u);
  while (*word != ARM_BLOCK_ENTRY_MARKER) word--;
  *entry = word;
  return reinterpret_cast<const cpu_block_metadata_struct *>(
      static_cast<uintptr_t>(word[ARM_BLOCK_METADATA_WORD_OFFSET / 4]));
}

u32 cpu_translate_get_pc(const u8 *return_address) {
  const u32 *entry;
  const cpu_block_metadata_struct *metadata = cpu_translate_find_block(return_address, &entry);
  u32 delta = static_cast<u32>(reinterpret_cast<const u32 *>(return_address) - entry);
  const u32 *pc_metadata = metadata->pc_metadata;
  while (cpu_pc_metadata_translation_ptr_delta(*pc_metadata) != delta) pc_metadata++;
  // The signed delta wraps correctly in u32, and the Thumb bit of the start pc survives:
  // 0x02000001 with delta 6 gives 0x02000007.
  return metadata->pc + cpu_pc_metadata_pc_delta(*pc_metadata);
}

u32 cpu_translate_get_pc_from_store(const u8 *return_address) {
  return cpu_translate_get_pc(return_address);
}
