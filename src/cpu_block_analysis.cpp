// The block builder's analyses over a scanned block: cutting a block before
// a loop head that a backward branch returns to, recognising loops that only
// poll, and register/flag liveness for the code generator.
#include "cpu_block.h"
#include "cpu_block_log.h"
#include "cpu_thumb.h"

void cpu_block_truncate_on_internal_reverse_link(translation_cache_struct *translation_cache,
                                                 cpu_block_struct *cpu_block, u32 thumb_mode) {
  u32 base_pc = cpu_block->base_pc;
  // The block is cut before a loop head that a backward branch inside it
  // returns to: at the last such head that comes before every such
  // branch, so that the part kept holds none of them. A loop on the
  // block's own entry in front of it (its own back edges) stays whole in
  // the block; cut at the first head, it would be split between two.
  u32 first_source = 0xFFFFFFFF;
  for (u32 i = 0; i < cpu_block->num_branch_targets; i++) {
    cpu_branch_target_struct *target = &cpu_block->branch_targets[i];
    u32 target_pc = target->target_pc & ~1u;
    if (target_pc > base_pc && target_pc < target->source_pc && target->source_pc < first_source)
      first_source = target->source_pc;
  }
  u32 best_offset = 0;
  for (u32 i = 0; i < cpu_block->num_branch_targets; i++) {
    cpu_branch_target_struct *target = &cpu_block->branch_targets[i];
    u32 target_pc = target->target_pc & ~1u;
    if (target_pc > base_pc && target_pc < target->source_pc && target_pc < first_source) {
      u32 offset = target_pc - base_pc;
      if (offset > best_offset) best_offset = offset;
    }
  }
  if (!best_offset) return;

  // The loop body becomes a block of its own that the backward branch
  // links to; this block falls through into it past its cycle test.
  u32 cut_pc = base_pc + best_offset;
  cpu_block->halfword_length = (u16)(best_offset >> 1);
  cpu_block->instruction_length = (u16)(thumb_mode ? best_offset >> 1 : best_offset >> 2);
  cpu_block->end_type = CPU_BLOCK_END_TYPE_REVERSE_BRANCH_ENTRY;

  u32 kept = 0;
  while (kept < cpu_block->num_branch_targets &&
         cpu_block->branch_targets[kept].source_pc <= cut_pc)
    kept++;
  cpu_branch_target_struct *link = &cpu_block->branch_targets[kept];
  memset(link, 0, sizeof(*link));
  link->block_internal_offset = (u16)(cpu_block->instruction_length - 1);
  link->target_pc = cut_pc | thumb_mode;
  link->source_pc = cut_pc;
  link->flags = CPU_BRANCH_FLAG_SKIP_PROLOGUE;
  cpu_block->num_branch_targets = (u16)(kept + 1);
  translation_cache->translation_stack_pointer =
      (u8 *)(cpu_block->branch_targets + cpu_block->num_branch_targets);
}

void cpu_block_check_idle_loop(cpu_block_struct *cpu_block) {
  if (!cpu_block->num_branch_targets) return;
  cpu_branch_target_struct *back_edge = &cpu_block->branch_targets[0];
  if ((back_edge->target_pc & ~1u) != cpu_block->base_pc) return;

  u32 last = back_edge->block_internal_offset;
  u32 written = 0;
  for (u32 i = 0; i <= last; i++) written |= cpu_block->instructions[i].dest_registers;
  // Reading the pc gives a constant, so only r0-r14 can carry loop state.
  u32 clean = ~written & CPU_LIVE_REGISTERS_ALL;

  for (u32 i = 0; i <= last; i++) {
    cpu_instruction_struct *instruction = &cpu_block->instructions[i];
    u32 sources = instruction->source_registers & CPU_LIVE_REGISTERS_ALL;
    if (instruction->flags & CPU_INSTRUCTION_FLAG_MAY_NEED_PC) return;
    if (sources & ~clean) return;
    if ((instruction->opcode >> 28) >= 14) clean |= instruction->dest_registers & CPU_LIVE_REGISTERS_ALL;
  }
  cpu_block->block_flags |= CPU_BLOCK_FLAG_IDLE_LOOP;
}

namespace {

// Whether an ARM instruction may sit in a loop that ends the slice once an
// iteration stored nothing new: no mode or status change, no call into the
// system, no block, double or swap transfer, and stores only unconditional
// single ones (each is checked, or counted as a change, by the code
// generator).
u32 silent_loop_instruction(u32 opcode) {
  u32 cond = opcode >> 28;
  if (cond == 0xF) return 0;
  u32 kind = (opcode >> 25) & 7;
  if ((opcode & 0x0DB0F000) == 0x0120F000) return 0;    // MSR
  if (kind == 0) {
    if ((opcode & 0x0FFFFFD0) == 0x012FFF10) return 0;  // BX, BLX
    if ((opcode & 0x0FB00FF0) == 0x01000090) return 0;  // SWP, SWPB
    if ((opcode & 0x90) == 0x90 && (opcode & 0x60) && !(opcode & 0x00100000))
      return cond == 0xE && (opcode & 0x60) == 0x20;     // STRH only; not LDRD, STRD
    return 1;
  }
  if (kind == 1) return 1;
  if (kind == 2 || kind == 3) {
    if (kind == 3 && (opcode & 0x10)) return 0;
    return (opcode & 0x00100000) || cond == 0xE;        // loads; unconditional stores
  }
  return kind == 5;                                     // B, BL
}

}  // namespace

// The block's one branch back to its start, or null when it has none or
// more than one (a loop with two ways round is not a simple polling loop).
const cpu_branch_target_struct *cpu_block_single_back_edge(const cpu_block_struct *cpu_block) {
  const cpu_branch_target_struct *back_edge = nullptr;
  for (u32 i = 0; i < cpu_block->num_branch_targets; i++) {
    const cpu_branch_target_struct *target = &cpu_block->branch_targets[i];
    if ((target->target_pc & ~1u) != cpu_block->base_pc) continue;
    if (back_edge) return nullptr;
    back_edge = target;
  }
  return back_edge;
}

void cpu_block_check_silent_idle_loop(cpu_block_struct *cpu_block, u32 thumb_mode) {
  if (thumb_mode || (cpu_block->block_flags & CPU_BLOCK_FLAG_IDLE_LOOP)) return;
  const cpu_branch_target_struct *back_edge = cpu_block_single_back_edge(cpu_block);
  if (!back_edge) return;
  u32 last = back_edge->block_internal_offset;
  if (last >= cpu_block->instruction_length) return;
  if (((cpu_block->instructions[last].opcode >> 24) & 0xF) != 0xA) return;  // B

  u32 written = 0;
  for (u32 i = 0; i <= last; i++) written |= cpu_block->instructions[i].dest_registers;
  u32 clean = ~written & CPU_LIVE_REGISTERS_ALL;
  u32 flags_written = 0;
  for (u32 i = 0; i <= last; i++) {
    const cpu_instruction_struct *instruction = &cpu_block->instructions[i];
    // (Stores carry CPU_INSTRUCTION_FLAG_MAY_NEED_PC: the forms it marks
    // otherwise are refused by the test above.)
    if (!silent_loop_instruction(instruction->opcode)) return;
    if (instruction->flags & CPU_INSTRUCTION_FLAG_HALTS) return;
    if (instruction->source_registers & CPU_LIVE_REGISTERS_ALL & ~clean) return;
    // A flag read before this iteration wrote it carries the previous
    // iteration's (or the way in's) value.
    if (instruction->source_dest_flags & 0xF & ~flags_written) return;
    if ((instruction->opcode >> 28) == 0xE) {
      clean |= instruction->dest_registers & CPU_LIVE_REGISTERS_ALL;
      flags_written |= instruction->source_dest_flags >> 4;
    }
  }
  cpu_block->block_flags |= CPU_BLOCK_FLAG_IDLE_IF_SILENT;
}

void cpu_block_liveness_analysis(cpu_block_struct *cpu_block) {
  u32 length = cpu_block->instruction_length;
  if (!length) return;
  cpu_instruction_struct *instructions = cpu_block->instructions;
  u32 live_registers = instructions[length - 1].source_registers;
  u32 live_flags = instructions[length - 1].source_dest_flags & 0xF;

  for (u32 i = length; i-- > 0;) {
    cpu_instruction_struct *instruction = &instructions[i];
    u32 out_registers = live_registers | instruction->live_registers;
    u32 out_flags = live_flags | instruction->live_flags;
    if (instruction->internal_link_offset) {
      // A branch inside the block: whatever the target reads, and whatever
      // is live after the target, is live here. (The target's own reads
      // count even when it also writes the register.)
      cpu_instruction_struct *target = &instructions[instruction->internal_link_offset];
      out_registers |= target->source_registers | target->live_registers;
      out_flags |= (target->source_dest_flags & 0xF) | target->live_flags;
    }
    instruction->live_registers = (u16)out_registers;
    instruction->live_flags = (u8)(out_flags & 0xF);

    u32 sources = instruction->source_registers;
    u32 source_flags = instruction->source_dest_flags & 0xF;
    if ((instruction->opcode >> 28) >= 14) {
      live_registers = sources | (out_registers & ~(u32)instruction->dest_registers);
      live_flags = source_flags | (out_flags & ~(u32)(instruction->source_dest_flags >> 4));
    } else {
      live_registers = sources | out_registers;
      live_flags = source_flags | out_flags;
    }
  }
  cpu_block->base_live_registers = (u16)live_registers;
  cpu_block->base_live_flags = (u8)(live_flags & 0xF);
}

namespace {

// An unconditional B of ARM code (not BL): its target, or 0.
u32 plain_branch_target(u32 opcode, u32 address) {
  if ((opcode & 0xFF000000) != 0xEA000000) return 0;
  return address + 8 + (static_cast<u32>(static_cast<s32>(opcode << 8) >> 6));
}

// The instruction a scan reads at address (Thumb given as its ARM form),
// with the pc value it reads.
u32 scan_fetch(const cpu_block_guest_reader_struct *reader, u32 arm9, u32 address, u32 thumb_mode,
               u32 *next_pc) {
  if (!thumb_mode) {
    *next_pc = address + 8;
    return reader->load32(reader->context, address);
  }
  u32 align_pc = 0;
  u32 raw = reader->load16(reader->context, address);
  u32 opcode = thumb_instruction_for_cpu(raw, convert_thumb_instruction_to_arm(raw, &align_pc), arm9);
  *next_pc = align_pc ? ((address + 4) & ~2u) : address + 4;
  return opcode;
}

// The scan behind both entry points below; with follow, an unconditional B
// of ARM code goes on at its target (up to CPU_BLOCK_FLAG_SCAN_RANGES
// stretches of code, CPU_BLOCK_FLAG_SCAN_ALONG_INSTRUCTIONS instructions in
// all).
u32 scan_flags_read(const cpu_block_guest_reader_struct *reader, u32 arm9, u32 pc, u32 follow,
                    cpu_block_scanned_range_struct *ranges, u32 *range_count) {
  u32 thumb_mode = pc & 1;
  u32 start = thumb_mode ? pc & ~1u : pc & ~3u;
  u32 size = thumb_mode ? 2 : 4;
  u32 read = 0, written = 0;
  u32 address = start;
  u32 count = 0;
  u32 limit = follow ? CPU_BLOCK_FLAG_SCAN_ALONG_INSTRUCTIONS : CPU_BLOCK_FLAG_SCAN_INSTRUCTIONS;
  for (u32 i = 0; i < limit; i++) {
    u32 next_pc;
    u32 opcode = scan_fetch(reader, arm9, address, thumb_mode, &next_pc);
    address += size;
    u32 target = follow && !thumb_mode ? plain_branch_target(opcode, address - size) : 0;
    if (target && count + 1 < CPU_BLOCK_FLAG_SCAN_RANGES) {
      ranges[count++] = {start, address - start};
      start = address = target;
      continue;
    }
    cpu_instruction_decode_struct decode;
    cpu_block_decode_instruction(&decode, opcode, address - size, next_pc, arm9, thumb_mode);
    if (decode.suspicious) break;
    read |= decode.source_flags & ~written;
    // A conditional instruction may leave the flags it sets as they were.
    if ((opcode >> 28) >= 14) written |= decode.dest_flags;
    if ((decode.dest_registers & 0x8000) || (decode.flags & CPU_INSTRUCTION_FLAG_HALTS)) break;
    if ((written & CPU_LIVE_FLAGS_ALL) == CPU_LIVE_FLAGS_ALL) break;
  }
  ranges[count++] = {start, address - start};
  *range_count = count;
  return (read | ~written) & CPU_LIVE_FLAGS_ALL;
}

}  // namespace

u32 cpu_block_flags_read_at(const cpu_block_guest_reader_struct *reader, u32 arm9, u32 pc,
                            u32 *scanned_bytes) {
  cpu_block_scanned_range_struct range;
  u32 count = 0;
  u32 read = scan_flags_read(reader, arm9, pc, 0, &range, &count);
  *scanned_bytes = range.bytes;
  return read;
}

u32 cpu_block_flags_read_along(const cpu_block_guest_reader_struct *reader, u32 arm9, u32 pc,
                               cpu_block_scanned_range_struct *ranges, u32 *range_count) {
  return scan_flags_read(reader, arm9, pc, 1, ranges, range_count);
}

u32 cpu_block_register_read_at(const cpu_block_guest_reader_struct *reader, u32 arm9, u32 pc, u32 reg,
                               u32 *scanned_bytes) {
  u32 thumb_mode = pc & 1;
  u32 size = thumb_mode ? 2 : 4;
  u32 start = thumb_mode ? pc & ~1u : pc & ~3u;
  u32 address = start, bit = 1u << reg, read = 1;
  for (u32 i = 0; i < CPU_BLOCK_FLAG_SCAN_INSTRUCTIONS; i++) {
    u32 next_pc;
    u32 opcode = scan_fetch(reader, arm9, address, thumb_mode, &next_pc);
    address += size;
    cpu_instruction_decode_struct decode;
    cpu_block_decode_instruction(&decode, opcode, address - size, next_pc, arm9, thumb_mode);
    if (decode.suspicious || (decode.source_registers & bit)) break;
    // What may leave the block (a store, a status write) or halt sees reg.
    if (decode.flags & (CPU_INSTRUCTION_FLAG_MAY_NEED_PC | CPU_INSTRUCTION_FLAG_HALTS)) break;
    if ((opcode >> 28) >= 14 && (decode.dest_registers & bit)) {
      read = 0;
      break;
    }
    if (decode.dest_registers & 0x8000) break;
  }
  *scanned_bytes = address - start;
  return read;
}

// The block log lists the blocks that did the most work first. The
// difference is taken as 32-bit integers, so it never overflows the result.
int cpu_block_execution_compare_function(const void *a, const void *b) {
  const cpu_block_execution_struct *first = static_cast<const cpu_block_execution_struct *>(a);
  const cpu_block_execution_struct *second = static_cast<const cpu_block_execution_struct *>(b);
  return static_cast<s32>(static_cast<u32>(second->execution_count_product) -
                          static_cast<u32>(first->execution_count_product));
}
