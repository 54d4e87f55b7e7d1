// Polling loops whose addresses the block itself names: each pass loads
// the addresses from a literal pool (or builds them from immediates) and
// reads only memory or I/O registers that nothing changes while one CPU
// runs its slice. Every later pass in the slice would then read the same
// values and take the same way, so the translation may charge those passes
// at once instead of running them (cpu_translate_link.cpp), leaving the
// budget exactly where they would have left it.
#include "cpu_block.h"

namespace {

// Offsets from 0x04000000 of the registers that change only through
// events, the other CPU, a DMA or a store: DISPSTAT and VCOUNT, the DMA
// registers, KEYINPUT and KEYCNT, EXTKEYIN, IPCSYNC and IPCFIFOCNT, the
// divider's and square root's control (their busy bits), GXSTAT.
struct polled_range_struct {
  u32 first, last;
};
constexpr polled_range_struct polled_io_ranges[] = {
    {0x004, 0x007}, {0x0B0, 0x0DF}, {0x130, 0x133}, {0x136, 0x137},
    {0x180, 0x187}, {0x280, 0x283}, {0x2B0, 0x2B3}, {0x600, 0x603},
};

u32 polled_address(u32 address, u32 size) {
  if (address & (size - 1)) return 0;
  u32 region = address >> 24;
  // Main RAM and both WRAM areas: only stores, the other CPU and DMA write
  // them.
  if (region == 2 || region == 3) return 1;
  if (region != 4 || address >= 0x04001000) return 0;
  u32 offset = address & 0xFFF;
  for (const polled_range_struct &range : polled_io_ranges)
    if (offset >= range.first && offset + size - 1 <= range.last) return 1;
  return 0;
}

u32 is_plain_b(u32 opcode) { return (opcode & 0x0F000000) == 0x0A000000 && (opcode >> 28) != 0xF; }

// Data processing without the pc as destination, status register or
// multiplies; sets *constant_known and *constant for MOV/ADD/SUB with an
// immediate when the operands are known.
u32 plain_data_processing(u32 opcode, const u32 *known, const u32 *values, u32 *constant_known,
                          u32 *constant) {
  *constant_known = 0;
  if ((opcode >> 28) == 0xF || (opcode & 0x0C000000) != 0) return 0;
  u32 immediate = (opcode >> 25) & 1;
  if (!immediate && (opcode & 0x90) == 0x90) return 0;  // multiplies, swaps, extra transfers
  u32 op = (opcode >> 21) & 0xF;
  u32 set_flags = (opcode >> 20) & 1;
  if (op >= 8 && op <= 11 && !set_flags) return 0;  // MRS, MSR, BX and the like
  u32 rd = (opcode >> 12) & 0xF, rn = (opcode >> 16) & 0xF;
  if (rd == 15 && !(op >= 8 && op <= 11)) return 0;
  if (rn == 15 && op != 13 && op != 15) return 0;
  if (!immediate) {
    if ((opcode & 0xF) == 15) return 0;
    return 1;
  }
  u32 rotate = ((opcode >> 8) & 0xF) * 2;
  u32 value = opcode & 0xFF;
  value = rotate ? (value >> rotate) | (value << (32 - rotate)) : value;
  if ((opcode >> 28) != 0xE) return 1;
  if (op == 13) {
    *constant_known = 1;
    *constant = value;
  } else if ((op == 4 || op == 2) && known[rn]) {
    *constant_known = 1;
    *constant = op == 4 ? values[rn] + value : values[rn] - value;
  }
  return 1;
}

// A single load with an immediate offset and no write-back (LDR, LDRB,
// LDRH, LDRSB, LDRSH): its base, offset and size; 0 for anything else.
u32 immediate_load(u32 opcode, u32 *base, s32 *offset, u32 *size) {
  if ((opcode >> 28) == 0xF) return 0;
  u32 up = (opcode >> 23) & 1;
  *base = (opcode >> 16) & 0xF;
  if ((opcode & 0x0E100000) == 0x04100000 || (opcode & 0x0E100000) == 0x06100000) {
    if (opcode & (1u << 25)) return 0;                              // register offset
    if (!(opcode & (1u << 24)) || (opcode & (1u << 21))) return 0;  // write-back
    u32 magnitude = opcode & 0xFFF;
    *offset = up ? static_cast<s32>(magnitude) : -static_cast<s32>(magnitude);
    *size = (opcode & (1u << 22)) ? 1 : 4;
    return 1;
  }
  if ((opcode & 0x0E100090) == 0x00100090 && (opcode & 0x60)) {
    if (!(opcode & (1u << 22))) return 0;                           // register offset
    if (!(opcode & (1u << 24)) || (opcode & (1u << 21))) return 0;  // write-back
    u32 magnitude = (opcode & 0xF) | ((opcode >> 4) & 0xF0);
    *offset = up ? static_cast<s32>(magnitude) : -static_cast<s32>(magnitude);
    *size = ((opcode >> 5) & 3) == 2 ? 1 : 2;                       // LDRSB; LDRH, LDRSH
    return 1;
  }
  return 0;
}

}  // namespace

u32 cpu_block_polling_loops = 1;

void cpu_block_check_polling_loop(cpu_block_struct *cpu_block, const cpu_block_guest_reader_struct *reader) {
  if (cpu_block->block_flags & (CPU_BLOCK_FLAG_IDLE_LOOP | CPU_BLOCK_FLAG_IDLE_IF_SILENT)) return;
  const cpu_branch_target_struct *back_edge = cpu_block_single_back_edge(cpu_block);
  if (!back_edge) return;
  u32 last = back_edge->block_internal_offset;
  if (last >= cpu_block->instruction_length || !is_plain_b(cpu_block->instructions[last].opcode)) return;
  u32 end_pc = back_edge->source_pc;

  u32 written = 0;
  for (u32 i = 0; i <= last; i++) written |= cpu_block->instructions[i].dest_registers;
  u32 clean = ~written & CPU_LIVE_REGISTERS_ALL;
  u32 flags_written = 0;
  u32 known[16] = {}, values[16] = {};
  for (u32 i = 0; i <= last; i++) {
    const cpu_instruction_struct *instruction = &cpu_block->instructions[i];
    u32 opcode = instruction->opcode;
    if (instruction->flags & (CPU_INSTRUCTION_FLAG_MAY_NEED_PC | CPU_INSTRUCTION_FLAG_HALTS)) return;
    // Another way into the middle of the loop would skip part of a pass.
    if (i && (instruction->flags & CPU_INSTRUCTION_FLAG_INTERNAL_ENTRY_POINT)) return;
    if (instruction->source_registers & CPU_LIVE_REGISTERS_ALL & ~clean) return;
    if (instruction->source_dest_flags & 0xF & ~flags_written) return;
    u32 unconditional = (opcode >> 28) == 0xE;
    u32 rd = (opcode >> 12) & 0xF;
    u32 constant_known = 0, constant = 0;
    u32 base, size;
    s32 offset;
    if (i == last) {
      // The branch back.
    } else if (is_plain_b(opcode)) {
      // An exit: conditional, and out of the loop.
      if (unconditional || (opcode & (1u << 24))) return;
      u32 target = instruction->next_pc + static_cast<u32>(static_cast<s32>(opcode << 8) >> 6);
      if (target >= cpu_block->base_pc && target <= end_pc) return;
    } else if (immediate_load(opcode, &base, &offset, &size)) {
      if (rd == 15) return;
      if (base == 15) {
        // A literal: the loop reads the same word every pass (a store to
        // it drops the translation).
        if (size != 4) return;
        u32 address = (instruction->next_pc & ~3u) + static_cast<u32>(offset);
        constant_known = unconditional;
        constant = reader->load32(reader->context, address);
      } else {
        if (!known[base] || !polled_address(values[base] + static_cast<u32>(offset), size)) return;
      }
    } else if (!plain_data_processing(opcode, known, values, &constant_known, &constant)) {
      return;
    }
    if (unconditional) {
      clean |= instruction->dest_registers & CPU_LIVE_REGISTERS_ALL;
      flags_written |= instruction->source_dest_flags >> 4;
    }
    for (u32 r = 0; r < 15; r++) {
      if (!((instruction->dest_registers >> r) & 1)) continue;
      known[r] = constant_known && r == rd;
      values[r] = constant;
    }
  }
  cpu_block->block_flags |= CPU_BLOCK_FLAG_POLLING_LOOP;
}
