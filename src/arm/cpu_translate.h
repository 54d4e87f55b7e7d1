// The code generator: turns one analysed guest block into host ARM code in
// the translation cache. The block driver, register allocator, flag cache
// and links live in cpu_translate_*.cpp; the per-class translators call the
// services declared here.
#ifndef CPU_TRANSLATE_H
#define CPU_TRANSLATE_H

#include "arm_emit.h"
#include "arm_runtime.h"
#include "cpu.h"
#include "cpu_block.h"
#include "cpu_offsets.h"
#include "cpu_translate_conventions.h"

#pragma GCC visibility push(hidden)
// The value of a guest ARM data-processing instruction's rotated immediate
// (its low 12 bits).
inline u32 guest_arm_immediate(u32 opcode) {
  u32 rotation = ((opcode >> 8) & 0xF) * 2, imm8 = opcode & 0xFF;
  return rotation ? (imm8 >> rotation) | (imm8 << (32 - rotation)) : imm8;
}

struct arm_native_reg_struct {
  u32 const_value;
  u8 static_mapping;
  u8 mapped_reg;
  u8 dirty;
};

struct cpu_translate_register_allocation_struct {
  arm_native_reg_struct native_regs[16];
  u8 emulated_reg_maps_to[16];
  u32 allocate_pos_const;
  u32 allocate_pos_non_static;
  u32 allocate_pos_dead;
  u16 locked_regs;
};

// The most copies of a loop body (see cpu_translate_loop.cpp), and the most
// guest instructions the copies may hold together beyond two copies (four
// copies of a body of up to six instructions).
#define CPU_TRANSLATE_MAX_LOOP_COPIES 4
#define CPU_TRANSLATE_LOOP_COPY_SPAN 24
// Store sites of one loop that borrows registers, at most (all copies).
#define CPU_TRANSLATE_BORROW_SITES 8

// What an ARM-state loop's copies know of a guest register's value as an
// address (cpu_translate_address_facts.cpp).
struct cpu_translate_address_fact_struct {
  u8 tested_site;  // 1 + the site (below) whose load tested it (0: none)
  u8 aligned;      // low bits the test found clear (0, 1 or 3)
  u16 advance;     // bytes added to it since
  u16 bound;       // the value is at most this (0xFFFF: unknown)
  u8 sum_base;     // it is guest sum_base plus a value at most sum_span,
  u8 sum_shift;    // a multiple of 1 << sum_shift (sum_base 0xFF: not a sum)
  u16 sum_span;
  u8 paired_base;  // the test was of guest paired_base plus it (0xFF: of it alone)
};

// A load of the first copy whose test later copies may rely on: its body
// index, its slow path's branch back, the translation's state after it,
// and where the checked copy's same load rejoins.
struct cpu_translate_fact_site_struct {
  u32 index;
  u32 *slow_way_back;
  u32 *checked_join;
  u32 relied;
  u32 bounded;  // a bounded store's round test (cpu_translate_plan_bounded_store)
  u32 flags_cached;
  u32 flags_dirty;
  u32 cycle_counter;
  u32 deferred_cycles;
  u8 mapped_reg[16];
  u8 dirty[16];
  u8 emulated_reg_maps_to[16];
};
#define CPU_TRANSLATE_FACT_SITES 8
// Data processing results a translation remembers by value number.
#define CPU_TRANSLATE_VALUES 16
#define CPU_TRANSLATE_VALUE_BUCKETS 16

// One such result: the opcode without condition, S bit and rd, the value
// numbers of its register inputs and the number of its result.
struct cpu_translate_value_struct {
  u32 key;
  u32 inputs[3];
  u32 value;
};

// A store of a loop's copy whose stub is told of the passes not charged
// yet: the routine returns to a pad placed after the copies (ADD of the
// passes, B after the site's call), whose address the stub's MOVW and MOVT
// of r14 get when the pad is written; the store's guest pc for the pad's
// PC-metadata word.
struct cpu_translate_store_pad_struct {
  u32 *return_words;
  u32 *rejoin;
  u32 deferred;
  u32 pc;
  // An untested store of a later copy: its host store and its stub.
  const u32 *plain_site;
  u32 *plain_stub;
};
#define CPU_TRANSLATE_STORE_PADS 8

// Loads a block with a pre-charged copy may hold.
constexpr u32 CPU_TRANSLATE_PRECHARGED_LOADS = 4;

struct cpu_translate_struct {
  u32 translation_stub_buffer[256];
  cpu_translate_register_allocation_struct reg_alloc;
  translation_cache_struct *translation_cache;
  u32 flags_cached;
  u32 flags_dirty;
  u32 *translation_ptr;
  u32 *translation_ptr_b;
  u32 *primary_translation_ptr;
  u32 pc_metadata_count;
  u32 *pc_metadata_ptr;
  u32 *current_pc_metadata_ptr;
  u32 *translation_ptr_code_base;
  u32 base_pc;
  u32 cycle_counter;
  u32 current_pc;
  cpu_block_struct *cpu_block;
  cpu_instruction_struct *current_instruction;
  cpu_branch_target_struct *current_branch_target;
  cpu_struct *current_cpu;
  u32 memory_map_offset;
  u32 memory_map_offset_value;
  u32 memory_map_offset_shift;
  u8 cpu_type;
  u8 thumb_mode;
  u32 back_edge_cycles;  // charge of a loop back edge that its stub makes (0: none)
  // A polling loop's cycles a pass (CPU_BLOCK_FLAG_POLLING_LOOP), or 0.
  u32 polling_pass_cycles;
  // A conditional B out of the block whose charge waits for its link: made
  // on the way taken only when that way has a stub, else in line.
  u32 exit_charge_pending;
  // A loop on the block's entry translated with its body several times
  // (see cpu_translate_loop.cpp): which copy is being translated (0: none),
  // how many there are, and the exit branches of the copies before the
  // last, which join after the last copy's way-out charge.
  u32 loop_copy;
  u32 loop_copies;
  u32 loop_body_length;
  u32 *copy_exits[CPU_TRANSLATE_MAX_LOOP_COPIES];
  u32 copy_exit_count;
  // A body whose only calls are its loads' slow paths charges the copies
  // before the last nowhere in line: the cycles of this round's passes not
  // charged yet (every charge adds them; one in line pays them), and
  // whether something was translated that would see the budget without
  // them (the copies are then made again, each charging its pass).
  u32 loop_defers;
  u32 deferred_cycles;
  u32 loop_deferral_broken;
  // ARM-state stores whose stubs take the deferred passes off the budget
  // for their routine's call (the low view's call form): the pads still to
  // write, and whether the store just translated was one.
  cpu_translate_store_pad_struct store_pads[CPU_TRANSLATE_STORE_PADS];
  u32 store_pad_count;
  u32 store_told;
  // A copied loop that borrows the homes of guest r12 and r13 (host r9
  // and r12) for its stores' stretch (see cpu_translate_loop.cpp): the
  // borrowed host registers (0: none), the loop head past the loads, the
  // two literal words, the return pads still to give out, the sites' MOVS
  // words, and what the translation must reach to keep the borrowing.
  u16 borrowed_regs;
  u32 *loop_head;
  u32 *loop_join;
  u32 *borrow_literals;
  u32 *borrow_pads;
  u32 borrow_pads_left;
  // The guest base every store of the borrowing loop adds its index to
  // (16: none), whose home the borrowed registers fold in; a pad's words.
  u32 borrow_base;
  u32 borrow_pad_words;
  u32 borrow_site_count;
  u32 *borrow_movs[CPU_TRANSLATE_BORROW_SITES];
  u32 borrow_back_edges;
  // While the untested set of a round-tested borrowing loop is translated:
  // its stores are the host store alone (counted).
  u32 bare_borrowed_stores;
  u32 bare_store_count;
  // The instruction after a load was taken over by it (a post-indexed
  // write-back of the base the load read): only its cycles are left.
  u32 fused_next;
  // Address facts of the guest registers, and the ones the instruction
  // being translated writes (their facts go after it unless it keeps them);
  // the first copy's tests they come from; whether facts are made at all
  // (not after a checked copy that did not line up), and whether the
  // checked copy is being translated (and has lined up so far).
  cpu_translate_address_fact_struct address_facts[16];
  u16 address_fact_kills;
  cpu_translate_fact_site_struct fact_sites[CPU_TRANSLATE_FACT_SITES];
  u32 fact_site_count;
  u32 facts_off;
  u32 checked_copy;
  u32 checked_mismatch;
  // A Thumb shift of an index that the transfer after it takes over as its
  // scaled register offset: that transfer and its rewritten opcode.
  const cpu_instruction_struct *scaled_transfer;
  u32 scaled_transfer_opcode;
  // The load of a Thumb switch dispatch whose index shift it translates.
  const cpu_instruction_struct *deferred_dispatch_shift;
  // The cycles charged at the resume point for the instructions up to the
  // jump at head_charge_end - 1 (0 and 0: none, see
  // cpu_translate_emit_head_charge).
  u32 head_charge;
  u32 head_charge_end;
  // The pre-charged copy of a short block (cpu_translate_arm.cpp): the
  // charge its way in has made already (0 for the plain code), the plain
  // code's load slow paths, which the copy's own give the charge back on
  // their way to, and how many the copy has sent there.
  u32 precharge;
  u32 *plain_slow_paths[CPU_TRANSLATE_PRECHARGED_LOADS];
  u32 plain_slow_path_count;
  u32 copy_slow_path_count;
  // The plain code's last link when it takes the head charge of the entry
  // it goes to: its charge with that head (0: none); the copy's link, a
  // plain B past that head charge, is made (1).
  u32 end_link_charge;
  u32 copy_linked;
  // The last ARM in-place load of a block outside loops whose test was of
  // its base register alone: the guest base (16: none), its value number
  // and constant then, the low bits its test found clear, its slow path's
  // branch back and the join that branch goes to. A store, or a load,
  // whose address is that base or a little below it (a register of the
  // same number, the constants telling the distance) may then go untested
  // (cpu_translate_store_inline.cpp, cpu_translate_memory_inline.cpp).
  u32 tested_base;
  u32 tested_base_value;
  u32 tested_base_constant;
  u32 tested_base_aligned;
  u32 *tested_base_way_back;
  u32 *tested_base_join;
  // Value numbers of the guest registers since the last entry point, each
  // with a constant added: equal numbers and constants, equal values. A
  // register recomputed by the same data processing from inputs of the same
  // numbers gets its number back; ADD and SUB of an immediate, MOV, and
  // ADD and SUB of a register shifted left keep the number of their
  // variable part and move the constant.
  u32 reg_value[16];
  u32 reg_constant[16];
  u32 value_count;
  cpu_translate_value_struct values[CPU_TRANSLATE_VALUES];
  u32 value_slots;
  // The slots of values by a hash of key and inputs (a bit per slot), and
  // each slot's hash: a lookup compares only the slots of its own hash.
  u16 value_buckets[CPU_TRANSLATE_VALUE_BUCKETS];
  u8 value_slot_bucket[CPU_TRANSLATE_VALUES];
};

// Displacement of a cpu_struct field from host r11.
#define CPU_FIELD(field) CPU_TRANSLATE_FIELD_DISPLACEMENT(field)
constexpr s32 cpu_translate_reg_displacement(u32 guest_reg) {
  return CPU_OFFSET_REG + 4 * static_cast<s32>(guest_reg);
}

// Recursion guard: the builder translates branch targets while it builds.
#define CPU_TRANSLATE_MAX_DEPTH 16

u8 *cpu_translate_block(cpu_block_struct *cpu_block, cpu_struct *cpu, u32 pc, u32 thumb_mode);
void cpu_translate_instruction(cpu_translate_struct *cpu_translate);

// Register allocation.
void cpu_translate_initial_reg_allocation(cpu_translate_register_allocation_struct *reg_alloc);
arm_reg_enum cpu_translate_allocate_reg(cpu_translate_struct *cpu_translate, u32 emulated_reg,
                                        u32 lock, u32 *fresh_allocation);
arm_reg_enum cpu_translate_allocate_src_reg(cpu_translate_struct *cpu_translate,
                                            u32 emulated_reg, u32 lock);
arm_reg_enum cpu_translate_allocate_src_reg(cpu_translate_struct *cpu_translate,
                                            u32 emulated_reg);
arm_reg_enum cpu_translate_allocate_dest_reg(cpu_translate_struct *cpu_translate,
                                             u32 emulated_reg, u32 lock,
                                             arm_condition_enum condition);
arm_reg_enum cpu_translate_allocate_temp_reg(cpu_translate_struct *cpu_translate);
void cpu_translate_load_reg_fixed(cpu_translate_struct *cpu_translate, u32 emulated_reg,
                                  arm_reg_enum native_reg);
void cpu_translate_free_native_reg(cpu_translate_struct *cpu_translate, arm_reg_enum native_reg);
void cpu_translate_map_r1_lr(cpu_translate_struct *cpu_translate);
void cpu_translate_map_lr(cpu_translate_struct *cpu_translate);
void cpu_translate_map_r0(cpu_translate_struct *cpu_translate);
void cpu_translate_normalize_reg_allocation(cpu_translate_struct *cpu_translate);
void cpu_translate_copy_reg_allocation(cpu_translate_struct *cpu_translate,
                                       const cpu_translate_register_allocation_struct *saved);
u32 cpu_translate_guest_reg_live(cpu_translate_struct *cpu_translate, u32 emulated_reg);

// Flags.
void cpu_translate_load_flags(cpu_translate_struct *cpu_translate, u32 read_flags);
void cpu_translate_store_flags(cpu_translate_struct *cpu_translate);

// Emission helpers.
void cpu_translate_load_imm32(cpu_translate_struct *cpu_translate, arm_reg_enum reg, u32 value,
                              arm_condition_enum condition = ARM_COND_AL);
void cpu_translate_charge_cycles(cpu_translate_struct *cpu_translate);
u32 *cpu_translate_emit_skip(cpu_translate_struct *cpu_translate, arm_condition_enum condition);
void cpu_translate_patch_skip(cpu_translate_struct *cpu_translate, u32 *skip);
void cpu_translate_emit_call(cpu_translate_struct *cpu_translate, const void *routine,
                             arm_condition_enum condition = ARM_COND_AL);
void cpu_translate_store_pc_metadata(cpu_translate_struct *cpu_translate);
void cpu_translate_set_cycles_remaining(cpu_translate_struct *cpu_translate);

// A loop on the block's own entry whose body is translated several times,
// so that one budget test serves as many passes: the body's length (0: not
// such a loop), and its translation (0 when the code was taken back and
// the caller must translate the body once, as usual).
// The most copies (tests compare with the plain translation by setting it
// to 1, and with two copies by setting it to 2), and the most guest
// instructions the copies may hold together beyond two copies.
extern u32 cpu_translate_loop_copies;
extern u32 cpu_translate_loop_copy_span;
// Whether copies whose body calls nothing that sees the budget but loads'
// slow paths charge their passes only on the way out and at the last
// copy's back edge (tests compare with 0).
extern u32 cpu_translate_defer_loop_charges;
// Copied loops borrow guest r12's and r13's homes for their stores (0:
// never, to measure or compare without it).
extern u32 cpu_translate_borrow_loop_registers;
// Whether a borrowing loop whose stores all add an index to one base folds
// that base into the borrowed registers (tests compare with 0).
extern u32 cpu_translate_fold_borrowed_base;
// Whether such a loop with one byte store, its index stepped once a pass,
// tests a round's addresses once at its head and then runs copies whose
// stores are untested (tests compare with 0).
extern u32 cpu_translate_round_tested_stores;
u32 cpu_translate_doubled_loop_length(cpu_translate_struct *cpu_translate);
// The copies' store pads (above), written at translation_ptr with a B over
// them.
void cpu_translate_emit_store_pads(cpu_translate_struct *cpu_translate);
u32 cpu_translate_doubled_loop(cpu_translate_struct *cpu_translate, u32 body_length,
                               void (*translate_one)(cpu_translate_struct *, u32, u32));
// After the block's end: the copy of its doubled loop that borrows
// registers, when the loop may (see cpu_translate_loop.cpp).
void cpu_translate_borrowing_loop(cpu_translate_struct *cpu_translate,
                                  void (*translate_one)(cpu_translate_struct *, u32, u32));

// The borrowing loop's store site: the in-line test against the borrowed
// registers and its stub (cpu_translate_store_inline.cpp); 0 when the
// store cannot take that form.
// With base (the folded store base's home), address is the index added to
// it.
u32 cpu_translate_borrowed_store(cpu_translate_struct *cpu_translate, arm_reg_enum address,
                                 arm_reg_enum page, arm_reg_enum value, u32 byte, u32 halfword,
                                 arm_reg_enum base = static_cast<arm_reg_enum>(ARM_REG_NONE));
// Loads the guest r12 and r13 the borrowing loop spilled back into their
// homes (host r9 and r12).
void cpu_translate_emit_borrow_restore(u32 *&ptr);

// Links.
u32 cpu_translate_back_edge_charge(cpu_translate_struct *cpu_translate,
                                   const cpu_instruction_struct *instruction);
u32 *cpu_translate_direct_link(cpu_translate_struct *cpu_translate, arm_condition_enum condition);
void cpu_translate_link_stub(cpu_translate_struct *cpu_translate, u32 pc);
void cpu_translate_link_delayed_targets(cpu_struct *cpu);
void cpu_translate_setup_memory_map_offset(cpu_translate_struct *cpu_translate,
                                           u32 memory_map_offset);

// Translators of data processing, branches and status registers.
void cpu_translate_alu_op(cpu_translate_struct *cpu_translate, u32 opcode);
void cpu_translate_multiply_op(cpu_translate_struct *cpu_translate, u32 opcode);
void cpu_translate_multiply_long_op(cpu_translate_struct *cpu_translate, u32 opcode);
void cpu_translate_signed_multiply_op(cpu_translate_struct *cpu_translate, u32 opcode);
void cpu_translate_clz_op(cpu_translate_struct *cpu_translate, u32 opcode);
void cpu_translate_saturate_op(cpu_translate_struct *cpu_translate, u32 opcode);
void cpu_translate_bx_op(cpu_translate_struct *cpu_translate, u32 opcode);
void cpu_translate_branch_op(cpu_translate_struct *cpu_translate, u32 opcode);
void cpu_translate_thumb_bl_half_op(cpu_translate_struct *cpu_translate, u32 opcode);
void cpu_translate_set_lr(cpu_translate_struct *cpu_translate, u32 pc,
                          arm_condition_enum condition);
void cpu_translate_mrs_op(cpu_translate_struct *cpu_translate, u32 opcode);
void cpu_translate_msr_reg_op(cpu_translate_struct *cpu_translate, u32 opcode);
void cpu_translate_msr_imm_op(cpu_translate_struct *cpu_translate, u32 opcode);
void cpu_translate_raise_exception(cpu_translate_struct *cpu_translate, u32 exception_type,
                                   u32 cpu_mode, arm_condition_enum condition);

// Translators of memory access and coprocessor transfers (their own unit).
void cpu_translate_memory_op(cpu_translate_struct *cpu_translate, u32 opcode);
// Whether the ARM9's loads that step their base after reading are one
// post-indexed host load: the post-indexed forms, and a load of [rn] that
// takes over an ADD or SUB of rn right after it whose flags nobody reads
// (tests compare with 0).
extern u32 cpu_translate_fuse_base_updates;
// Whether the ARM9's conditional loads of [rn, #imm] and [rn, rm] are
// translated in place, skipped by one branch, and ARM literal loads
// folded into rd's host register (tests compare with 0).
extern u32 cpu_translate_conditional_loads_in_place;
// Whether the ARM9's word and byte stores below their base ([rn, #-imm])
// test the base and store in place, the address formed only in the stub
// (tests compare with 0).
extern u32 cpu_translate_offset_stores;
// Whether such a store whose base an in-place load of the same block has
// just tested (no write of the base in between) is the host store alone,
// the load's slow path going on to the store's stub (tests compare with 0).
extern u32 cpu_translate_tested_base_stores;
// Whether a word, halfword or byte load of [rn, #imm] at or a little below
// that tested base (within the page under it) is the host load alone, the
// tested load's slow path going on through a tested copy of it (tests
// compare with 0).
extern u32 cpu_translate_tested_base_loads;
// Whether [rn, #offset] (offset signed) lies at the tested base or less
// than a page below it, rn of that base's value number, aligned as
// size_mask needs and the base's test found: the address is then in the
// low view or past the top of the space.
u32 cpu_translate_below_tested_base(const cpu_translate_struct *cpu_translate, u32 rn, s32 offset, u32 size_mask);
void cpu_translate_note_tested_base(cpu_translate_struct *cpu_translate, u32 rn, u32 aligned, u32 *way_back,
                                    u32 *join);
// Whether an ARM block that starts with data processing up to a jump
// charges those cycles at its resume point, where links may take the
// charge with theirs (tests compare with 0).
extern u32 cpu_translate_head_charges;
// Whether short blocks ending in a link that takes a head charge get a
// pre-charged copy (1, the default; 0 for tests that compare).
extern u32 cpu_translate_precharged_copies;
// Whether Thumb's LSLS ri, rx, #n before a word or byte transfer that
// reads ri as its offset is left out, the transfer taking rx, LSL #n as
// its offset (tests compare with 0); the translator of the shift asks.
extern u32 cpu_translate_fuse_index_shifts;
u32 cpu_translate_index_shift_taken_over(cpu_translate_struct *cpu_translate, u32 opcode);
// Whether a Thumb dispatch's index shift waits for the dispatch (see
// cpu_translate_jump_table.cpp); asked by the translator of the shift.
u32 cpu_translate_defer_dispatch_shift(cpu_translate_struct *cpu_translate, u32 opcode);

// Address facts: a load in a loop's later copy needs no test of its
// address where the first copy's load tested the same base (or the base of
// an index at most a bound added to it, or in Thumb state the same base
// plus the same index register) and the base (the index) has only grown
// since by less than the host page above the low view that faults.
// The first copy's slow path then goes on in a checked copy of the body
// (cpu_translate_loop.cpp). Tests compare with 0.
extern u32 cpu_translate_address_facts;
// The same for an ARM9 loop's post-indexed byte stores: later copies store
// with no test, their stub taking over where the host store faults (tests
// compare with 0).
extern u32 cpu_translate_plan_stores;
void cpu_translate_forget_address_facts(cpu_translate_struct *cpu_translate);
void cpu_translate_address_facts_before(cpu_translate_struct *cpu_translate);
void cpu_translate_address_facts_after(cpu_translate_struct *cpu_translate);
void cpu_translate_note_alu_facts(cpu_translate_struct *cpu_translate, u32 opcode);
// How an in-place load of guest rn (+ offset, add) tests its address.
// size_mask: 0, 1 or 3; immediate: an immediate offset whose base
// write-back (if any) the host load makes; index: the guest register a
// Thumb load of [rn, index] adds (16: none), whose fact the test becomes.
struct cpu_translate_address_plan_struct {
  u32 test_guest;  // guest register whose host register is tested
  u32 skip;        // no test: the first copy's holds
  u32 establish;   // the test made here is recorded for later copies
  u32 extra;       // bytes the access reaches past the tested value
  u32 applies;     // the load is of a form the facts know
  u32 index;       // the index register of [rn, index] (16: none)
};
cpu_translate_address_plan_struct cpu_translate_plan_address_test(cpu_translate_struct *cpu_translate, u32 rn,
                                                                  u32 offset, u32 add, u32 pre, u32 writeback,
                                                                  u32 immediate, u32 size_mask, u32 index = 16);
// After the load (join: where its slow path goes back to): records the
// plan's test and the base's step; in the checked copy, lines the load up
// with the first copy's.
void cpu_translate_record_address_test(cpu_translate_struct *cpu_translate, const cpu_translate_address_plan_struct &plan,
                                       u32 rn, u32 offset, u32 writeback, u32 size_mask, u32 *slow_way_back,
                                       u32 *join);
// Data processing (no multiply, extra load or store, PSR transfer, BX,
// CLZ or MOVW): the instructions a loop body or a charged dispatch head may
// hold besides stores.
u32 cpu_translate_is_data_processing(u32 opcode);
// A byte store [rb, ri] of a loop body that ends CMP rl, ri; BHI to its
// start (or CMP ri, rl; BCC), neither rb nor rl written in the body nor ri
// before the store: in a later copy ri < rl at the store, so where the first
// copy found rb + rl below 0x04000000 (rb and rl each below it too, no
// wrap), the address is in the low view. 1: the first copy makes that test
// after its store (*limit: rl); 2: a later copy relies on it; 0: neither.
u32 cpu_translate_plan_bounded_store(cpu_translate_struct *cpu_translate, u32 rb, u32 ri, u32 *limit);
// After the store (and, for 1, its round test, whose failing branch is
// slow_way_back): records the test, or lines the checked copy's store up.
void cpu_translate_record_bounded_store(cpu_translate_struct *cpu_translate, u32 plan, u32 *slow_way_back);
// Whether the first copy has tests later copies rely on.
u32 cpu_translate_relies_on_facts(const cpu_translate_struct *cpu_translate);
// The relied-on tests' slow paths sent to the checked copy's joins, once
// all of them lined up (returns 0 when they did not).
u32 cpu_translate_join_checked_copy(cpu_translate_struct *cpu_translate);

// Debug builds: every code range written must be cleaned before it runs or
// is linked to (a missing clean passes under qemu and breaks on a board).
extern u32 cpu_translate_clean_check;  // 1: track written code until cleaned
void cpu_translate_note_written(const void *start, const void *end);
void cpu_translate_note_cleaned(const void *start, const void *end);
void cpu_translate_check_cleaned(const void *target);
void cpu_translate_clean_range(const void *start, const void *end);

#pragma GCC visibility pop
#endif
