// The block builder's scan: reads guest instructions from a pc onward,
// decides where the block ends, records what each instruction reads, writes
// and costs, and collects the direct branches leaving it.
#include "cpu_block.h"
#include "cpu_thumb.h"

namespace {

#define NO_SHADOW 0xFFu

struct scan_state_struct {
  cpu_block_struct *cpu_block;
  translation_cache_struct *translation_cache;
  const cpu_block_guest_reader_struct *reader;
  u32 arm9;
  u32 thumb_mode;
  u32 capacity;
  u32 zero_run;
  u32 shadow_condition;
  u16 previous_loaded;
  // The last opcode decoded where its decode depends on nothing but the
  // opcode (the CPU and state are the block's): a run of one word, such
  // as cleared memory, decodes once.
  u32 memo_valid;
  u32 memo_opcode;
  cpu_instruction_decode_struct memo;
};

// Every block's instruction array holds the largest block from the start
// and is handed back for the next build instead of to the heap. Grown by
// doubling, an array was copied or not as the heap happened to lie around
// it, and that lay where the display libraries had allocated and freed on
// the same thread: the same program cost a different count of host
// instructions from run to run (up to 24 million at start-up). Builds nest
// (a block's branch targets are built while it is open), so there are as
// many arrays as open builds.
constexpr u32 INSTRUCTION_ARRAY_CAPACITY = CPU_BLOCK_MAX_INSTRUCTIONS + 16;
constexpr u32 KEPT_INSTRUCTION_ARRAYS = 16;
cpu_instruction_struct *kept_instruction_arrays[KEPT_INSTRUCTION_ARRAYS];
u32 kept_instruction_array_count;

cpu_instruction_struct *take_instruction_array() {
  if (kept_instruction_array_count) return kept_instruction_arrays[--kept_instruction_array_count];
  return static_cast<cpu_instruction_struct *>(malloc(INSTRUCTION_ARRAY_CAPACITY * sizeof(cpu_instruction_struct)));
}

s32 ensure_capacity(scan_state_struct *scan, u32 count) {
  if (count < scan->capacity) return 0;
  u32 capacity = scan->capacity * 2;
  void *grown = realloc(scan->cpu_block->instructions, capacity * sizeof(cpu_instruction_struct));
  if (!grown) {
    printf("Out of memory for block instructions.\n");
    return -1;
  }
  scan->cpu_block->instructions = (cpu_instruction_struct *)grown;
  scan->capacity = capacity;
  return 0;
}

void make_nop(cpu_instruction_struct *instruction) {
  instruction->opcode = ARM_OPCODE_NOP;
  instruction->source_registers = 0;
  instruction->dest_registers = 0;
  instruction->source_dest_flags = 0;
  instruction->flags = 0;
  instruction->cycles = 1;
  instruction->live_registers = 0;
  instruction->live_flags = 0;
}

u32 is_thumb_branch_half(u32 opcode) { return (opcode & 0xFFE00010) == 0xE6000010; }
u32 branch_half_offset(u32 opcode) { return (opcode >> 5) & 0x7FF; }

// A Thumb BL/BLX second half directly after a first half: the pair becomes
// one branch with a known target on the second halfword, the first a no-op.
u32 fuse_thumb_branch_pair(scan_state_struct *scan, u32 index, u32 opcode, u32 pc) {
  if (index == 0 || !is_thumb_branch_half(opcode) || !(opcode & (1u << 16))) return opcode;
  cpu_instruction_struct *first = &scan->cpu_block->instructions[index - 1];
  if (!is_thumb_branch_half(first->opcode) || (first->opcode & (1u << 16)) ||
      !(first->opcode & (1u << 17)))
    return opcode;

  u32 high = (u32)((s32)(branch_half_offset(first->opcode) << 21) >> 21);
  u32 target = (pc - 2) + 4 + (high << 12) + (branch_half_offset(opcode) << 1);
  u32 next_pc = pc + 4;
  u32 field = ((target - next_pc) >> 1) & 0xFFFFFF;
  make_nop(first);
  scan->previous_loaded = 0;
  if (opcode & (1u << 17)) return 0xEB000000 | field;
  return 0xFA000000 | field;
}

// The conditional-branch shadow: after a backward conditional branch, and
// until something writes the flags, its condition is known to be false.
u32 apply_shadow(scan_state_struct *scan, u32 opcode, u32 pc, u32 *nopped) {
  cpu_block_struct *cpu_block = scan->cpu_block;
  *nopped = 0;
  if (scan->shadow_condition == NO_SHADOW) return opcode;
  // A forward branch from earlier in the block may land here with other
  // flags: the condition is no longer known.
  for (u32 i = 0; i < cpu_block->num_branch_targets; i++) {
    if ((cpu_block->branch_targets[i].target_pc & ~1u) == pc) {
      scan->shadow_condition = NO_SHADOW;
      return opcode;
    }
  }
  u32 condition = opcode >> 28;
  if (condition == scan->shadow_condition) {
    *nopped = 1;
    return ARM_OPCODE_NOP;
  }
  if (condition == (scan->shadow_condition ^ 1)) return (opcode & 0x0FFFFFFF) | 0xE0000000;
  return opcode;
}

u32 branch_flags(scan_state_struct *scan, u32 target_pc) {
  u32 target = target_pc & ~1u;
  cpu_branch_region_enum block_region = cpu_block_region_of_pc(scan->arm9, scan->cpu_block->base_pc);
  cpu_branch_region_enum target_region = cpu_block_region_of_pc(scan->arm9, target);
  u32 hot_target = target_region == CPU_BRANCH_REGION_ITCM && !(target_pc & 1) &&
                   translation_cache_itcm_word_hot(scan->translation_cache, target);
  if ((target_region == CPU_BRANCH_REGION_ITCM && block_region != CPU_BRANCH_REGION_ITCM) ||
      hot_target)
    return CPU_BRANCH_FLAG_ITCM_TARGET;
  if (block_region != target_region &&
      (block_region == CPU_BRANCH_REGION_OTHER || target_region == CPU_BRANCH_REGION_OTHER))
    return CPU_BRANCH_FLAG_CROSS_REGION_TARGET;
  return 0;
}

void append_branch_target(scan_state_struct *scan, u32 index, u32 target_pc, u32 source_pc) {
  cpu_block_struct *cpu_block = scan->cpu_block;
  cpu_branch_target_struct *target = &cpu_block->branch_targets[cpu_block->num_branch_targets++];
  memset(target, 0, sizeof(*target));
  target->target_pc = target_pc;
  target->source_pc = source_pc;
  target->block_internal_offset = (u16)index;
  target->flags = branch_flags(scan, target_pc);
}

u32 fetch(scan_state_struct *scan, u32 pc, u32 *next_pc, u32 *is_zero) {
  const cpu_block_guest_reader_struct *reader = scan->reader;
  if (scan->thumb_mode) {
    u32 align_pc = 0;
    u32 raw = reader->load16(reader->context, pc);
    u32 opcode = thumb_instruction_for_cpu(raw, convert_thumb_instruction_to_arm(raw, &align_pc),
                                           scan->arm9);
    *next_pc = align_pc ? ((pc + 4) & ~2u) : pc + 4;
    *is_zero = raw == 0;
    return opcode;
  }
  u32 opcode = reader->load32(reader->context, pc);
  *next_pc = pc + 8;
  *is_zero = opcode == 0;
  return opcode;
}

// Only the unconditional space and branches read the pc they are at.
void decode_instruction(scan_state_struct *scan, cpu_instruction_decode_struct *decode, u32 opcode, u32 pc,
                        u32 next_pc) {
  if (scan->memo_valid && opcode == scan->memo_opcode) {
    *decode = scan->memo;
    return;
  }
  cpu_block_decode_instruction(decode, opcode, pc, next_pc, scan->arm9, scan->thumb_mode);
  // Kept from the second of a run on: most code repeats no word.
  if (opcode != scan->memo_opcode) {
    scan->memo_valid = 0;
    scan->memo_opcode = opcode;
    return;
  }
  scan->memo_valid = (opcode >> 28) != 0xF && ((opcode >> 25) & 7) != 5;
  scan->memo = *decode;
}

// Scans one instruction into index; returns 1 when the block ends (with
// instruction_length and end_type set), 0 to go on, -1 on failure.
s32 scan_instruction(scan_state_struct *scan, u32 index, u32 pc) {
  cpu_block_struct *cpu_block = scan->cpu_block;
  u32 size = scan->thumb_mode ? 2 : 4;
  u32 next_pc, is_zero, nopped;
  cpu_instruction_decode_struct decode;

  if (ensure_capacity(scan, index + 1)) return -1;
  u32 opcode = fetch(scan, pc, &next_pc, &is_zero);
  scan->zero_run = is_zero ? scan->zero_run + 1 : 0;
  if (scan->thumb_mode) opcode = fuse_thumb_branch_pair(scan, index, opcode, pc);
  opcode = apply_shadow(scan, opcode, pc, &nopped);

  cpu_instruction_struct *instruction = &cpu_block->instructions[index];
  memset(instruction, 0, sizeof(*instruction));
  instruction->opcode = opcode;
  instruction->next_pc = next_pc;
  instruction->cycles = 1;
  if (nopped) {
    scan->previous_loaded = 0;
  } else {
    decode_instruction(scan, &decode, opcode, pc, next_pc);
    instruction->source_registers = decode.source_registers;
    instruction->dest_registers = decode.dest_registers;
    instruction->source_dest_flags = (u8)(decode.source_flags | (decode.dest_flags << 4));
    instruction->flags = decode.flags;
    instruction->suspicious = decode.suspicious;
    instruction->cycles = decode.cycles;
    if (decode.source_registers & scan->previous_loaded) instruction->cycles++;
    scan->previous_loaded = decode.loaded_registers;
  }

  // The fourth zero opcode in a row: keep up to the first of them. A block
  // that starts in zeros keeps them all instead: cut one at a time, a run
  // through empty memory would build a block per instruction and spend its
  // frames translating.
  if (scan->zero_run == 4 && scan->zero_run <= index) {
    cpu_block->instruction_length = (u16)(index - 2);
    cpu_block->end_type = CPU_BLOCK_END_TYPE_SUSPICIOUS_INSTRUCTION;
    return 1;
  }
  u32 suspicious = instruction->suspicious;
  u32 known_target = !nopped && decode.has_target;
  if ((instruction->dest_registers & 0x8000) && known_target && !scan->arm9) {
    // The ARM7 has nothing to run between its BIOS and main RAM.
    u32 target = decode.target_pc & ~1u;
    if (target >= 0x00800000 && target <= 0x01FFFFFF) suspicious = 1;
  }
  if (suspicious) {
    instruction->suspicious = 1;
    cpu_block->instruction_length = (u16)(index == 0 ? 1 : index);
    cpu_block->end_type = CPU_BLOCK_END_TYPE_SUSPICIOUS_INSTRUCTION;
    return 1;
  }

  u32 condition = instruction->opcode >> 28;
  if (instruction->dest_registers & 0x8000) {
    if (known_target) {
      append_branch_target(scan, index, decode.target_pc, pc + size);
      if (condition < 14 && (decode.target_pc & ~1u) < pc + size)
        scan->shadow_condition = condition;
    } else {
      instruction->live_registers = (u16)(~instruction->dest_registers & CPU_LIVE_REGISTERS_ALL);
      instruction->live_flags = (u8)(~(instruction->source_dest_flags >> 4) & CPU_LIVE_FLAGS_ALL);
    }
    if (condition >= 14) {
      cpu_block->instruction_length = (u16)(index + 1);
      cpu_block->end_type = CPU_BLOCK_END_TYPE_BRANCH;
      return 1;
    }
  }
  // A hot ITCM word always starts a block of its own.
  if (scan->arm9 && !scan->thumb_mode && pc + 4 < 0x02000000 &&
      translation_cache_itcm_word_hot(scan->translation_cache, pc + 4)) {
    cpu_block->instruction_length = (u16)(index + 1);
    cpu_block->end_type = CPU_BLOCK_END_TYPE_HOT_ITCM;
    return 1;
  }
  // Code that rewrites the instructions it is about to run: a word that a
  // store has written ends the block before it, so that the word starts a
  // block of its own, which compares the word on entry instead of being
  // dropped at each store (CPU_BLOCK_FLAG_GUARDED). The way on is a link to
  // that block's entry, as after a branch.
  if (translation_cache_main_ram_word_modified(scan->translation_cache, pc + size)) {
    cpu_block->instruction_length = (u16)(index + 1);
    cpu_block->end_type = CPU_BLOCK_END_TYPE_REVERSE_BRANCH_ENTRY;
    append_branch_target(scan, index, (pc + size) | scan->thumb_mode, pc + size);
    return 1;
  }
  if (instruction->source_dest_flags >> 4) scan->shadow_condition = NO_SHADOW;
  if (index + 1 == CPU_BLOCK_MAX_INSTRUCTIONS) {
    cpu_block->instruction_length = CPU_BLOCK_MAX_INSTRUCTIONS;
    cpu_block->end_type = CPU_BLOCK_END_TYPE_INSTRUCTION_SIZE_LIMIT;
    return 1;
  }
  return 0;
}

// Every block may need one branch record per instruction plus the
// fall-through link; refuse to start one without that much scratch left,
// so that no record is ever written past the stack.
u32 translation_stack_has_room(translation_cache_struct *translation_cache) {
  u8 *end = translation_cache->translation_stack + TRANSLATION_STACK_SIZE;
  u32 need = (CPU_BLOCK_MAX_INSTRUCTIONS + 1) * sizeof(cpu_branch_target_struct);
  return translation_cache->translation_stack_pointer <= end &&
         (u32)(end - translation_cache->translation_stack_pointer) >= need;
}

// --- Joined runs ---------------------------------------------------------
//
// A block whose last instruction is a B to a short run of ARM code in main
// RAM (data processing and single loads and stores, then a B of its own;
// an interpreter's tail: the next op's LDRB, B back to the dispatch) takes
// that run in after the B, which becomes a no-op costing what the B cost;
// so again for the run's own B, up to CPU_BLOCK_MAX_JOINED_RUNS runs. The
// last run's B is then the block's one link, and the Bs before it are gone
// from the host code. A store to any main RAM word that holds translated
// code drops every translation there, so the runs' words only need marking
// (cpu_block_create does). No run reads the pc or calls anything but its
// loads' and stores' routines, and a store's pc goes in its PC-metadata as
// anywhere else.

constexpr u32 CPU_BLOCK_JOIN_MAX_INSTRUCTIONS = 8;

u32 join_data_processing(u32 opcode) {
  if ((opcode >> 28) == 0xF || (opcode & 0x0C000000)) return 0;
  // TST, TEQ, CMP, CMN without S: the status transfers, BX, CLZ, the
  // saturating and signed multiplies.
  if ((opcode & 0x01900000) == 0x01000000) return 0;
  // Multiplies, swaps and the halfword transfers.
  return (opcode & 0x02000090) != 0x00000090;
}

// LDR, LDRB, STR or STRB, unconditional, with an immediate or a plain
// register offset.
u32 join_single_transfer(u32 opcode) {
  if ((opcode & 0xFC000000) != 0xE4000000) return 0;
  return !(opcode & (1u << 25)) || !(opcode & 0x10);
}

// The run's length at target, its B included, or 0 when it may not be
// joined; its B's target goes to *next.
u32 joinable_run_length(const scan_state_struct *scan, u32 target, u32 *next) {
  const cpu_block_guest_reader_struct *reader = scan->reader;
  if ((target >> 24) != 2 || !reader->get_code_bitmap_coarse(reader->context, target)) return 0;
  for (u32 k = 0; k < CPU_BLOCK_JOIN_MAX_INSTRUCTIONS; k++) {
    u32 pc = target + 4 * k;
    u32 opcode = reader->load32(reader->context, pc);
    if (!opcode) return 0;
    cpu_instruction_decode_struct decode;
    cpu_block_decode_instruction(&decode, opcode, pc, pc + 8, 1, 0);
    if (decode.suspicious) return 0;
    if ((opcode & 0xFF000000) == 0xEA000000) {
      *next = decode.target_pc;
      return decode.has_target ? k + 1 : 0;
    }
    if ((decode.source_registers | decode.dest_registers) & 0x8000) return 0;
    if (!join_data_processing(opcode) && !join_single_transfer(opcode)) return 0;
  }
  return 0;
}

// Where a block may take in the run at target: a B of its own at its end,
// the only branch it has, and the run neither in nor coming back into the
// block's words, near enough for a store's PC-metadata (a signed 16-bit
// distance from the block's pc).
u32 may_join(const scan_state_struct *scan, u32 target, u32 next) {
  const cpu_block_struct *cpu_block = scan->cpu_block;
  u32 base = cpu_block->base_pc;
  u32 end = base + 2 * cpu_block->halfword_length;
  if (target >= base && target <= end) return 0;
  if (next >= base && next < end) return 0;
  u32 distance = target > base ? target - base : base - target;
  return distance < 0x7000;
}

u32 ends_in_own_b(const cpu_block_struct *cpu_block) {
  u32 length = cpu_block->instruction_length;
  const cpu_branch_target_struct *own = &cpu_block->branch_targets[0];
  return cpu_block->end_type == CPU_BLOCK_END_TYPE_BRANCH && cpu_block->num_branch_targets == 1 &&
         (cpu_block->instructions[length - 1].opcode & 0xFF000000) == 0xEA000000 &&
         own->block_internal_offset == length - 1 && !own->flags;
}

// Takes in the run at the block's last B; 0 when it may not.
u32 join_run(scan_state_struct *scan, u32 run_index) {
  cpu_block_struct *cpu_block = scan->cpu_block;
  u32 length = cpu_block->instruction_length;
  if (!ends_in_own_b(cpu_block) || length + CPU_BLOCK_JOIN_MAX_INSTRUCTIONS >= CPU_BLOCK_MAX_INSTRUCTIONS)
    return 0;
  u32 target = cpu_block->branch_targets[0].target_pc, next = 0;
  u32 run = joinable_run_length(scan, target, &next);
  if (!run || !may_join(scan, target, next)) return 0;
  if (ensure_capacity(scan, length + run)) return 0;

  // The B's cost with the refill of the pipeline after it (see join_runs).
  cpu_instruction_struct *branch = &cpu_block->instructions[length - 1];
  u8 cycles = branch->cycles + CPU_BLOCK_ARM9_BRANCH_REFILL_CYCLES;
  make_nop(branch);
  branch->cycles = cycles;
  cpu_block->num_branch_targets = 0;
  cpu_block->joined_at[run_index] = static_cast<u16>(length);
  cpu_block->joined_pc[run_index] = target;
  scan->shadow_condition = NO_SHADOW;
  scan->zero_run = 0;
  scan->previous_loaded = 0;
  // The scan ends at the run's B, as joinable_run_length found.
  for (u32 k = 0; k < run; k++) scan_instruction(scan, length + k, target + 4 * k);
  return 1;
}

void join_runs(scan_state_struct *scan) {
  cpu_block_struct *cpu_block = scan->cpu_block;
  if (!cpu_block_join_tails || !scan->arm9 || scan->thumb_mode || (cpu_block->base_pc >> 24) != 2 ||
      (cpu_block->block_flags & CPU_BLOCK_FLAGS_LOOPS_ENDING_SLICES))
    return;
  u32 runs = 0;
  while (runs < CPU_BLOCK_MAX_JOINED_RUNS && join_run(scan, runs)) runs++;
  // Each B of a block with runs carries its refill in its own cost (the
  // translation adds none for the block's end then), so that what the
  // block has counted where a run starts is what that B's link charged.
  if (runs) cpu_block->instructions[cpu_block->instruction_length - 1].cycles += CPU_BLOCK_ARM9_BRANCH_REFILL_CYCLES;
}

// --- Moves folded into loads ---------------------------------------------
//
// MOV rd, rm followed by a load into rd that reads rd (an interpreter's
// "mov r2, r1" before the tail's "ldrb r2, [r2, r0]", which a joined run
// brings together): the load reads rm instead and the move becomes a no-op
// costing what it cost. rd ends with the loaded value either way, and
// nothing reads rd in between: only no-ops lie there, and no branch of the
// block lands there. A load's routine does not leave the block, so no
// handler sees rd in between either.

u32 is_plain_move(u32 opcode) {
  if ((opcode & 0xFFFF0FF0) != 0xE1A00000) return 0;
  u32 rd = (opcode >> 12) & 0xF, rm = opcode & 0xF;
  return rd != rm && rd != 15 && rm != 15;
}

// LDR or LDRB into rd that reads rd, with no write-back; its opcode with rm
// read instead, or 0.
u32 load_reading_rm_instead(u32 opcode, u32 rd, u32 rm) {
  if ((opcode & 0xFF300000) != 0xE5100000 && (opcode & 0xFF300010) != 0xE7100000) return 0;
  if (((opcode >> 12) & 0xF) != rd) return 0;
  u32 register_offset = (opcode >> 25) & 1;
  u32 base_reads = ((opcode >> 16) & 0xF) == rd;
  u32 offset_reads = register_offset && (opcode & 0xF) == rd;
  if (!base_reads && !offset_reads) return 0;
  if (base_reads) opcode = (opcode & ~0x000F0000u) | (rm << 16);
  if (offset_reads) opcode = (opcode & ~0xFu) | rm;
  return opcode;
}

u32 branch_lands_in(const cpu_block_struct *cpu_block, u32 first_pc, u32 last_pc) {
  for (u32 i = 0; i < cpu_block->num_branch_targets; i++) {
    u32 target = cpu_block->branch_targets[i].target_pc & ~1u;
    if (target >= first_pc && target <= last_pc) return 1;
  }
  return 0;
}

void fold_moves_into_loads(scan_state_struct *scan) {
  cpu_block_struct *cpu_block = scan->cpu_block;
  if (!cpu_block_fold_moves || scan->thumb_mode) return;
  u32 length = cpu_block->instruction_length;
  for (u32 i = 0; i + 1 < length; i++) {
    cpu_instruction_struct *move = &cpu_block->instructions[i];
    if (!is_plain_move(move->opcode)) continue;
    u32 j = i + 1;
    while (j + 1 < length && cpu_block->instructions[j].opcode == ARM_OPCODE_NOP) j++;
    cpu_instruction_struct *load = &cpu_block->instructions[j];
    u32 rd = (move->opcode >> 12) & 0xF, rm = move->opcode & 0xF;
    u32 opcode = load_reading_rm_instead(load->opcode, rd, rm);
    u32 pc = cpu_block_instruction_pc(cpu_block, j, 0);
    if (!opcode || branch_lands_in(cpu_block, cpu_block_instruction_pc(cpu_block, i + 1, 0), pc)) continue;
    cpu_instruction_decode_struct decode;
    cpu_block_decode_instruction(&decode, opcode, pc, pc + 8, scan->arm9, 0);
    load->opcode = opcode;
    load->source_registers = decode.source_registers;
    u8 cycles = move->cycles;
    make_nop(move);
    move->cycles = cycles;
  }
}

}  // namespace

u32 cpu_block_join_tails = 1;
u32 cpu_block_fold_moves = 1;

s32 cpu_block_build(cpu_block_struct *cpu_block, translation_cache_struct *translation_cache,
                    const cpu_block_guest_reader_struct *reader, u32 arm9, u32 pc,
                    u32 thumb_mode) {
  memset(cpu_block, 0, sizeof(*cpu_block));
  if (!(arm9 && pc >= 0xFFFF0000) && pc >= 0x02000000 &&
      !reader->get_code_bitmap_coarse(reader->context, pc))
    return CPU_BLOCK_BUILD_NO_BACKING;
  if (!translation_stack_has_room(translation_cache)) {
    printf("Translation stack overflow!\n");
    fflush(stdout);
    return CPU_BLOCK_BUILD_NO_ROOM;
  }

  scan_state_struct scan = {};
  scan.cpu_block = cpu_block;
  scan.translation_cache = translation_cache;
  scan.reader = reader;
  scan.arm9 = arm9;
  scan.thumb_mode = thumb_mode;
  scan.capacity = INSTRUCTION_ARRAY_CAPACITY;
  scan.shadow_condition = NO_SHADOW;

  cpu_block->delayed_targets = &translation_cache->delayed_targets;
  cpu_block->instructions = take_instruction_array();
  cpu_block->branch_targets = (cpu_branch_target_struct *)translation_cache->translation_stack_pointer;
  cpu_block->base_pc = pc;
  cpu_block->block_flags = arm9 ? CPU_BLOCK_FLAG_ARM9 : 0;
  if (!cpu_block->instructions) {
    printf("Out of memory for block instructions.\n");
    return CPU_BLOCK_BUILD_NO_ROOM;
  }

  u32 size = thumb_mode ? 2 : 4;
  for (u32 index = 0;; index++) {
    s32 result = scan_instruction(&scan, index, pc + index * size);
    if (result < 0) {
      cpu_block_free_instructions(cpu_block);
      return CPU_BLOCK_BUILD_NO_ROOM;
    }
    if (result) break;
  }

  // Execution falls out of the block into code nobody analysed.
  if (cpu_block->end_type != CPU_BLOCK_END_TYPE_BRANCH) {
    cpu_instruction_struct *last = &cpu_block->instructions[cpu_block->instruction_length - 1];
    last->live_registers = CPU_LIVE_REGISTERS_ALL;
    last->live_flags = CPU_LIVE_FLAGS_ALL;
  }
  translation_cache->translation_stack_pointer +=
      cpu_block->num_branch_targets * sizeof(cpu_branch_target_struct);
  cpu_block->halfword_length =
      (u16)(thumb_mode ? cpu_block->instruction_length : cpu_block->instruction_length * 2);
  cpu_block_truncate_on_internal_reverse_link(translation_cache, cpu_block, thumb_mode);
  cpu_block_check_idle_loop(cpu_block);
  cpu_block_check_silent_idle_loop(cpu_block, thumb_mode);
  if (cpu_block_polling_loops) cpu_block_check_polling_loop(cpu_block, reader);
  join_runs(&scan);
  fold_moves_into_loads(&scan);
  return CPU_BLOCK_BUILD_OK;
}

void cpu_block_free_instructions(cpu_block_struct *cpu_block) {
  // An array that outgrew the usual capacity (ensure_capacity) is kept as
  // well: it is only larger.
  if (cpu_block->instructions && kept_instruction_array_count < KEPT_INSTRUCTION_ARRAYS)
    kept_instruction_arrays[kept_instruction_array_count++] = cpu_block->instructions;
  else
    free(cpu_block->instructions);
  cpu_block->instructions = nullptr;
}
