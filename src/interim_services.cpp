// Stand-ins for services of modules that are still being built elsewhere;
// each block goes away when its module lands.
#include "cpu_thumb.h"

// Thumb-to-ARM conversion (module cpu_thumb).
namespace {

u32 thumb_reg(u32 opcode, u32 shift) { return (opcode >> shift) & 7; }

u32 convert_data_processing(u32 opcode) {
  u32 rd = thumb_reg(opcode, 0), rs = thumb_reg(opcode, 3);
  static const u32 alu[16] = {0x0, 0x1, 0xD, 0xD, 0xD, 0x5, 0x6, 0xD,
                              0x8, 0x3, 0xA, 0xB, 0xC, 0x0, 0xE, 0xF};
  u32 op = (opcode >> 6) & 0xF;
  u32 base = 0xE0100000 | (alu[op] << 21);
  switch (op) {
    case 2: case 3: case 4: case 7: {
      static const u32 shift_type[8] = {0, 0, 0, 1, 2, 0, 0, 3};
      return base | (rd << 12) | (rs << 8) | (shift_type[op] << 5) | 0x10 | rd;
    }
    case 8: case 10: case 11:
      return base | (rd << 16) | rs;
    case 9:
      return 0xE2700000 | (rs << 16) | (rd << 12);
    case 13:
      return 0xE0100090 | (rd << 16) | (rd << 8) | rs;
    case 15:
      return base | (rd << 12) | rs;
    default:
      return base | (rd << 16) | (rd << 12) | rs;
  }
}

u32 convert_high_register(u32 opcode) {
  u32 rd = thumb_reg(opcode, 0) | ((opcode >> 4) & 8);
  u32 rs = (opcode >> 3) & 0xF;
  switch ((opcode >> 8) & 3) {
    case 0: return 0xE0800000 | (rd << 16) | (rd << 12) | rs;
    case 1: return 0xE1500000 | (rd << 16) | rs;
    case 2: return 0xE1A00000 | (rd << 12) | rs;
    default: return ((opcode & 0x80) ? 0xE12FFF30 : 0xE12FFF10) | rs;
  }
}

u32 convert_load_store(u32 opcode, u32 *align_pc) {
  u32 rd = thumb_reg(opcode, 0), rb = thumb_reg(opcode, 3), ro = thumb_reg(opcode, 6);
  u32 imm5 = (opcode >> 6) & 0x1F;
  switch (opcode >> 12) {
    case 4:
      *align_pc = 1;
      return 0xE59F0000 | (thumb_reg(opcode, 8) << 12) | ((opcode & 0xFF) << 2);
    case 5:
      if (!(opcode & 0x200)) {
        u32 lb = ((opcode >> 11) & 1) << 20 | ((opcode >> 10) & 1) << 22;
        return 0xE7800000 | lb | (rb << 16) | (rd << 12) | ro;
      } else {
        static const u32 forms[4] = {0xE18000B0, 0xE19000D0, 0xE19000B0, 0xE19000F0};
        return forms[(opcode >> 10) & 3] | (rb << 16) | (rd << 12) | ro;
      }
    case 6:
    case 7: {
      u32 byte = (opcode >> 12) & 1;
      u32 offset = byte ? imm5 : imm5 << 2;
      return 0xE5800000 | (byte << 22) | (((opcode >> 11) & 1) << 20) | (rb << 16) |
             (rd << 12) | offset;
    }
    case 8: {
      u32 offset = imm5 << 1;
      return 0xE1C000B0 | (((opcode >> 11) & 1) << 20) | (rb << 16) | (rd << 12) |
             ((offset & 0xF0) << 4) | (offset & 0xF);
    }
    default:
      return 0xE58D0000 | (((opcode >> 11) & 1) << 20) | (thumb_reg(opcode, 8) << 12) |
             ((opcode & 0xFF) << 2);
  }
}

u32 convert_misc(u32 opcode, u32 *align_pc) {
  u32 rd8 = thumb_reg(opcode, 8);
  switch (opcode >> 12) {
    case 0xA:
      if (!(opcode & 0x800)) *align_pc = 1;
      return ((opcode & 0x800) ? 0xE28D0F00 : 0xE28F0F00) | (rd8 << 12) | (opcode & 0xFF);
    case 0xB:
      if ((opcode & 0xF00) == 0)
        return ((opcode & 0x80) ? 0xE24DDF00 : 0xE28DDF00) | (opcode & 0x7F);
      if (opcode & 0x800) return 0xE8BD0000 | (opcode & 0xFF) | ((opcode & 0x100) << 7);
      return 0xE92D0000 | (opcode & 0xFF) | ((opcode & 0x100) << 6);
    case 0xC:
      return 0xE8A00000 | (((opcode >> 11) & 1) << 20) | (rd8 << 16) | (opcode & 0xFF);
    case 0xD:
      if ((opcode & 0xF00) == 0xF00) return 0xEF000000 | ((opcode & 0xFF) << 16);
      return ((opcode & 0xF00) << 20) | 0x0A000000 |
             ((u32)(s32)(s8)(opcode & 0xFF) & 0xFFFFFF);
    case 0xE:
      if (!(opcode & 0x800))
        return 0xEA000000 | ((u32)((s32)(opcode << 21) >> 21) & 0xFFFFFF);
      return 0xE6000010 | (opcode << 5);
    default:
      return 0xE6000010 | (opcode << 5);
  }
}

}  // namespace

u32 convert_thumb_instruction_to_arm(u32 opcode, u32 *align_pc) {
  opcode &= 0xFFFF;
  *align_pc = 0;
  u32 rd = thumb_reg(opcode, 0), rs = thumb_reg(opcode, 3);
  switch (opcode >> 13) {
    case 0:
      if ((opcode & 0x1800) != 0x1800)
        return 0xE1B00000 | (rd << 12) | (((opcode >> 6) & 0x1F) << 7) |
               (((opcode >> 11) & 3) << 5) | rs;
      return ((opcode & 0x200) ? 0xE0500000 : 0xE0900000) | ((opcode & 0x400) << 15) |
             (rs << 16) | (rd << 12) | ((opcode >> 6) & 7);
    case 1: {
      static const u32 forms[4] = {0xE3B00000, 0xE3500000, 0xE2900000, 0xE2500000};
      u32 r = thumb_reg(opcode, 8);
      return forms[(opcode >> 11) & 3] | (r << 16) | (r << 12) | (opcode & 0xFF);
    }
    case 2:
      if ((opcode & 0xFC00) == 0x4000) return convert_data_processing(opcode);
      if ((opcode & 0xFC00) == 0x4400) return convert_high_register(opcode);
      return convert_load_store(opcode, align_pc);
    case 3:
    case 4:
      return convert_load_store(opcode, align_pc);
    default:
      return convert_misc(opcode, align_pc);
  }
}

// Code generator (module cpu_translate_arm): lays a block out in its
// region with its record filled, but emits no translated code.
#include "cpu_block.h"
#include "system.h"

u8 *cpu_translate_block(cpu_block_struct *cpu_block, cpu_struct *cpu, u32 pc, u32 thumb_mode) {
  translation_cache_struct *translation_cache = &nds_system.translation_cache;
  u32 metadata_words = 0;
  for (u32 i = 0; i < cpu_block->instruction_length; i++)
    metadata_words += (cpu_block->instructions[i].flags & CPU_INSTRUCTION_FLAG_MAY_NEED_PC) != 0;
  cpu_block_metadata_struct *record;
  cpu_branch_region_enum region =
      cpu_block_region_of_pc((cpu_block->block_flags & CPU_BLOCK_FLAG_ARM9) != 0, pc);
  u8 *entry = translation_cache_allocate_block(translation_cache, region, metadata_words, &record);
  u8 **code = translation_cache_code_ptr(translation_cache, region);
  *code += 4 * (1 + cpu_block->instruction_length);
  record->pc = pc | thumb_mode;
  record->base_live_registers = cpu_block->base_live_registers;
  record->base_live_flags = cpu_block->base_live_flags;
  record->length_and_flags =
      (u16)((cpu_block->halfword_length & 0xFFF) | (((cpu_block->block_flags | thumb_mode) & 0xF) << 12));
  record->translated_length = (u16)(*code - entry);
  return entry;
}

void cpu_translate_link_delayed_targets(cpu_struct *cpu) {
  (void)cpu;
}
