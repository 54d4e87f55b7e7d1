// Loops on a block's own entry translated with their body two and four
// times: every run is compared with the plain translation (one body, a
// budget test on every pass): registers, flags, memory and the cycles
// charged must agree exactly, for every pass count up to nine (leaving
// from each copy), an interrupt taken inside each copy, a budget that runs
// out in each copy, stores that take the routine (I/O) and stores into the
// loop's own code; and for a loop with a conditional exit out of the block
// before its load (whose copies defer their charges), loading from main
// RAM, its mirrors, I/O (running timers read in each copy), unmapped areas
// and the GBA slot, left through either branch from each copy, into a
// block that reads the flags or one that sets them first.
// A Thumb loop that names neither r12 nor r13 gets copies that borrow
// their homes for its stores' code-free stretch: the same cases run on it
// beside its code (the stretch given after the fourth fault, and the block
// switched to those copies; elsewhere it runs the plain ones), with guest
// r12 (which the interrupt handler adds to) and r13 checked exactly
// afterwards (the marking loops that store across the stretch's ends are
// in cpu_translate_marking_loop_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu_block.h"
#include "cpu_translate.h"
#include "io_access.h"
#include "loop_translate_support.h"
#include "low_view_store_sites.h"
#include "signal_handlers.h"
#include "memory.h"
#include "memory_support.h"
#include "system.h"
#include "translate_harness.h"
#include "translating_machine.h"

namespace {

constexpr u32 loop_pc = 0x02006000;
constexpr u32 handler_pc = 0x02006400;
constexpr u32 exit_pc = 0x02006800;
constexpr u32 thumb_loop_pc = 0x02006C00;
constexpr u32 borrowing_loop_pc = 0x02007000;
constexpr u32 buffer = 0x02106000;
constexpr u32 interrupt_enable = 0x04000210;

// A loop and its interrupt handler, ARM or Thumb.
struct program_struct {
  const char *name;
  u32 pc;                        // the loop's first instruction
  u32 thumb;
  std::vector<u32> code;         // words at pc (Thumb halfwords in pairs)
  std::vector<u32> handler;      // ARM code at handler_pc
  u32 counted_reg;               // what the handler adds the pass to
  u32 stores_a_pass;             // low-view store tests in one copy
  u32 enable_reg;                // holds IE's address (Thumb)
  u32 sum_reg;                   // the sum of the passes (0: none)
  u32 borrows;                   // its copied translation borrows r12 and r13
  u32 timer;                     // enable_reg holds timer 0's control, not IE's address
  u32 load_from;                 // r6 at the start (the loops that step a load's base)
  u32 store_base = 0;            // r0, to which the stores add r2 and r6 (0: none)
  u32 plain_stores = 0;          // its later copies' post-indexed byte stores go untested
};

// loop: add r4, r4, #1; add r6, r6, r4; cmp r4, r3; msreq cpsr_c, #0x13
// (unmasks the pending interrupt on pass r3); strb r4, [r2], #1;
// cmp r4, r5; bne loop; bx lr
// handler: add r1, r1, r4 (the pass it came in); mrs r0, spsr;
// orr r0, r0, #0x80; msr spsr_c, r0 (masked again on return); subs pc, lr, #4
const program_struct arm_program = {
    "ARM", loop_pc, 0,
    {0xE2844001, 0xE0866004, 0xE1540003, 0x0321F013, 0xE4C24001, 0xE1540005, 0x1AFFFFF8, 0xE12FFF1E},
    {0xE0811004, 0xE14F0000, 0xE3800080, 0xE161F000, 0xE25EF004}, 1, 1, 0, 6, 0, 0, 0};

// The same loop in Thumb code, which has no MSR: the interrupt is
// requested and the master enable set beforehand, and pass r3 enables it
// in IE (r7) with a store that takes the routine (IE = r4 == r3, without a
// branch: r1 = ((r0 | -r0) >> 31) ^ 1 for r0 = r4 - r3).
// loop: adds r4, #1; adds r6, r6, r4; subs r0, r4, r3; negs r1, r0;
// orrs r1, r0; lsrs r1, r1, #31; movs r0, #1; eors r1, r0; strh r1, [r7];
// strb r4, [r2]; adds r2, #1; cmp r4, r5; bne loop; bx lr
// handler: add r12, r12, r4, then as above.
const program_struct thumb_program = {
    "Thumb", thumb_loop_pc, 1,
    {0x19363401, 0x42411AE0, 0x0FC94301, 0x40412001, 0x70148039, 0x42AC3201, 0x4770D1F2},
    {0xE08CC004, 0xE14F0000, 0xE3800080, 0xE161F000, 0xE25EF004}, 12, 2, 7, 6, 0, 0, 0};

// The Thumb loop with IE's address in r6 and no sum: nothing in r7-r13,
// so it borrows r12's and r13's homes. Its stores, once the stretch beside
// its code is known, take SUB, MOVS and the store through r12.
// loop: adds r4, #1; subs r0, r4, r3; negs r1, r0; orrs r1, r0;
// lsrs r1, r1, #31; movs r0, #1; eors r1, r0; strh r1, [r6]; strb r4, [r2];
// adds r2, #1; cmp r4, r5; bne loop; bx lr
const program_struct borrowing_program = {
    "Thumb borrowing", borrowing_loop_pc, 1,
    {0x1AE03401, 0x43014241, 0x20010FC9, 0x80314041, 0x32017014, 0xD1F342AC, 0x00004770},
    {0xE08CC004, 0xE14F0000, 0xE3800080, 0xE161F000, 0xE25EF004}, 12, 2, 6, 0, 1, 0, 0};

// A loop that borrows and starts timer 0 on every odd pass (stops it on
// every even one): the count read afterwards tells when the last start
// was, which the borrowing copies' deferred passes must not move. No
// interrupt is taken (counted_reg 0).
// loop: adds r4, #1; lsls r1, r4, #7; strh r1, [r6]; strb r4, [r2];
// adds r2, #1; cmp r4, r5; bne loop; bx lr
const program_struct timer_program = {
    "Thumb borrowing, timer starts", 0x0200A000, 1,
    {0x01E13401, 0x70148031, 0x42AC3201, 0x4770D1F8},
    {0xE08CC004, 0xE14F0000, 0xE3800080, 0xE161F000, 0xE25EF004}, 0, 2, 6, 0, 1, 1, 0};

// The same with lsls r1, r4, #6: started on the passes 4k + 2 (stopped on
// 4k + 4; bit 6, the overflow interrupt, never fires this soon), so that
// the last start falls in the copies the odd passes miss.
// The timer program with both stores adding an index to one base, r0
// (as the sieve's marking loop stores [r4, r3]): the borrowing copies
// fold r0 into r9 and r12 and test r2 (r6) alone. r0 is small, so that
// r2 alone, an address 0x40 below the store's, passes the stretch's test
// too: r9 and r12 must hold the base wherever they are loaded. Only byte
// stores fold, so the timer's start bit goes in with a byte store.
// loop: adds r4, #1; lsls r1, r4, #7; strb r1, [r0, r6]; strb r4, [r0, r2];
// adds r2, #1; cmp r4, r5; bne loop; bx lr
const program_struct timer_base_program = {
    "Thumb borrowing, timer starts, one base", 0x0200A200, 1,
    {0x01E13401, 0x54845581, 0x42AC3201, 0x4770D1F8},
    {0xE08CC004, 0xE14F0000, 0xE3800080, 0xE161F000, 0xE25EF004}, 0, 2, 6, 0, 1, 1, 0, 0x40};

const program_struct timer_pairs_program = {
    "Thumb borrowing, timer starts in pairs", 0x0200B000, 1,
    {0x01A13401, 0x70148031, 0x42AC3201, 0x4770D1F8},
    {0xE08CC004, 0xE14F0000, 0xE3800080, 0xE161F000, 0xE25EF004}, 0, 2, 6, 0, 1, 1, 0};

// The same two in ARM code, which names r12 and r13 nowhere yet borrows
// nothing (its byte store writes its base back): its copies defer their
// charges, and the stubs of their stores (the timer's control, I/O, the
// loop's own code) take the passes not charged yet off the budget for the
// routine and return to a pad that gives them back.
// loop: add r4, r4, #1; mov r1, r4, lsl #7 (#6); strh r1, [r6];
// strb r4, [r2], #1; cmp r4, r5; bne loop; bx lr
const program_struct arm_timer_program = {
    "ARM, timer starts", 0x0200A400, 0,
    {0xE2844001, 0xE1A01384, 0xE1C610B0, 0xE4C24001, 0xE1540005, 0x1AFFFFF9, 0xE12FFF1E},
    {0xE0811004, 0xE14F0000, 0xE3800080, 0xE161F000, 0xE25EF004}, 0, 2, 6, 0, 0, 1, 0, 0, 1};

const program_struct arm_timer_pairs_program = {
    "ARM, timer starts in pairs", 0x0200A800, 0,
    {0xE2844001, 0xE1A01304, 0xE1C610B0, 0xE4C24001, 0xE1540005, 0x1AFFFFF9, 0xE12FFF1E},
    {0xE0811004, 0xE14F0000, 0xE3800080, 0xE161F000, 0xE25EF004}, 0, 2, 6, 0, 0, 1, 0, 0, 1};

// The first with a plain byte store and its base stepped apart: it
// borrows r12's and r13's homes beside its code, and its plain copies
// (the stores' pads among them) hand over to the borrowing ones.
// loop: add r4, r4, #1; mov r1, r4, lsl #7; strh r1, [r6]; strb r4, [r2];
// add r2, r2, #1; cmp r4, r5; bne loop; bx lr
const program_struct arm_timer_borrowing_program = {
    "ARM borrowing, timer starts", 0x0200AC00, 0,
    {0xE2844001, 0xE1A01384, 0xE1C610B0, 0xE5C24000, 0xE2822001, 0xE1540005, 0x1AFFFFF8, 0xE12FFF1E},
    {0xE0811004, 0xE14F0000, 0xE3800080, 0xE161F000, 0xE25EF004}, 0, 2, 6, 0, 1, 1, 0};

// The Thumb loop with a load whose base steps after it (one post-indexed
// host load), reading the loop's own code (which the stores into it
// change) and adding each byte to r12: the plain translation without the
// fused load is the reference. No sum, no count in r12 to check; three
// address tests a pass (the load's and the two stores').
// loop: adds r4, #1; ldrb r1, [r6]; adds r6, #1; add r12, r1; subs r0, r4, r3;
// negs r1, r0; orrs r1, r0; lsrs r1, r1, #31; movs r0, #1; eors r1, r0;
// strh r1, [r7]; strb r4, [r2]; adds r2, #1; cmp r4, r5; bne loop; bx lr
const program_struct thumb_stepped_load_program = {
    "Thumb with a stepped load", 0x0200C000, 1,
    {0x78313401, 0x448C3601, 0x42411AE0, 0x0FC94301, 0x40412001, 0x70148039, 0x42AC3201, 0x4770D1F0},
    {0xE08CC004, 0xE14F0000, 0xE3800080, 0xE161F000, 0xE25EF004}, 0, 3, 7, 0, 0, 0, 0x0200C000};

struct outcome_struct {
  test_guest_state_struct state;
  s64 charged;
  u32 slices;
  u32 mode;
  std::vector<u8> bytes;
  u32 copies;     // low-view store tests in the loop's translation
  u32 borrowing;  // borrowing store tests (SUB page, address, r9) in it
  u32 enabled;    // borrowing loops given their stretch during the run
  u32 switched;   // the block's resume point branches to the borrowing copy
  u32 address;    // where the stores began
  u32 fused;      // post-indexed host loads in the loop's translation
  u32 folded;     // SUB r9, r9, rb in it
  u32 plain;      // untested post-indexed byte stores (STRB rd, [rn], #imm) in it
};

struct case_struct {
  const char *name;
  u32 passes;      // r5
  u32 interrupt;   // r3: the pass that unmasks the pending interrupt (0: none)
  u32 address;     // r2
  s32 budget;      // of each slice
};

// (address: 0 stores into the loop's own code, its second instruction.)
const case_struct cases[] = {
    {"1 pass", 1, 0, buffer, 100000},
    {"2 passes", 2, 0, buffer, 100000},
    {"3 passes", 3, 0, buffer, 100000},
    {"4 passes", 4, 0, buffer, 100000},
    {"5 passes", 5, 0, buffer, 100000},
    {"6 passes", 6, 0, buffer, 100000},
    {"7 passes", 7, 0, buffer, 100000},
    {"8 passes", 8, 0, buffer, 100000},
    {"9 passes", 9, 0, buffer, 100000},
    {"interrupt in the first copy", 9, 1, buffer, 100000},
    {"interrupt in the second copy", 9, 2, buffer, 100000},
    {"interrupt in the third copy", 9, 3, buffer, 100000},
    {"interrupt in the fourth copy", 9, 4, buffer, 100000},
    {"interrupt in the second copy, second round", 8, 6, buffer, 100000},
    {"interrupt on the last pass", 7, 7, buffer, 100000},
    {"budget runs out on the way", 41, 0, buffer, 23},
    {"budget runs out in other copies", 41, 0, buffer, 17},
    {"budget runs out in yet other copies", 41, 0, buffer, 29},
    {"budget and interrupt", 40, 17, buffer, 30},
    {"budget and interrupt in the third copy", 40, 15, buffer, 19},
    {"I/O stores", 4, 0, 0x04000290, 100000},
    // Shared WRAM's last bytes (read-only in the low view), then I/O in
    // the host page above the low view: the later copies' stores fault.
    {"stores up into I/O", 6, 0, 0x03FFFFFD, 100000},
    {"stores into the loop's own code", 3, 0, 0, 100000},
};

// Beside the code (the loop's 4 KB page): the sites fault four times each,
// then the loop gets its stretch; 1 marks an address just past the code.
const case_struct beside_code_cases[] = {
    {"beside code", 20, 0, 0x100, 100000},
    {"beside code, just past it", 20, 0, 1, 100000},
    // The stretch is given in the first round; the block goes on into the
    // borrowing copies at a round's end, so these leave from their second
    // and third copy (20 passes: the fourth, 21: the first).
    {"beside code, leaving from the second copy", 22, 0, 0x100, 100000},
    {"beside code, leaving from the third copy", 23, 0, 0x100, 100000},
    {"beside code, interrupt once it has its stretch", 21, 15, 0x100, 100000},
    {"beside code, interrupt in the first copy", 21, 3, 0x100, 100000},
    {"beside code, budget runs out", 41, 0, 0x100, 23},
    {"beside code, budget and interrupt", 40, 17, 0x100, 30},
};

// Host loads with write-back after the base (post-indexed: LDR, LDRB).
u32 post_indexed_loads(u8 *entry) { return translated_words_matching(entry, 0x0F100000, 0x04100000); }

// LDRB rd, [rn, rm]: a Thumb load of [rb, rx] in a later copy, its test
// the first copy's.
u32 indexed_byte_loads(u8 *entry) { return translated_words_matching(entry, 0x0FF00FF0, 0x07D00000); }

u32 plain_byte_stores(u8 *entry) { return translated_words_matching(entry, 0xFFF00000, 0xE4C00000); }

u32 low_view_tests(u8 *entry) {
  const u32 *code = reinterpret_cast<const u32 *>(entry);
  u32 words = cpu_block_metadata_of_entry(entry)->translated_length / 4u, tests = 0;
  for (u32 i = 0; i < words; i++)
    // TST address, #0xFC000000 (a load's or a store's), or TST page,
    // #0xFF000000 (the store form that keeps guest registers across its
    // call).
    if ((code[i] & 0xFFF0FFFF) == 0xE310033F || (code[i] & 0xFFF0FFFF) == 0xE31004FF) tests++;
  return tests;
}

// Runs from entry in slices of budget until the code leaves for exit_pc
// (at most max_slices after the first); the cycles charged.
s64 run_slices(cpu_struct *arm9, u8 *entry, test_guest_state_struct *state, s32 budget, u32 max_slices,
               u32 *slices) {
  // The ARM7 owes more than any slice: a slice that runs out ends at the
  // hand-over to it, which returns here.
  test_cpu(0)->cycles_remaining = -100000;
  arm9->pc = 0;
  arm9->block_resume_ptr = nullptr;
  test_run_block(arm9, entry, state, budget);
  s64 charged = budget - arm9->cycles_remaining;
  // Time goes on from slice to slice, as the loop head moves it: a timer
  // stopped in a later slice than it started keeps the cycles between.
  nds_system.global_cycles += static_cast<u64>(budget - arm9->cycles_remaining);
  while (arm9->pc != exit_pc && *slices < max_slices) {
    (*slices)++;
    // Ran out (a resume point), or left the block (a store into its code)
    // at the pc to go on from.
    u8 *resume = arm9->block_resume_ptr;
    if (!resume && arm9->pc) resume = cpu_block_lookup_base(arm9, arm9->pc);
    if (!resume) break;
    test_cpu(0)->cycles_remaining = -100000;
    arm9->block_resume_ptr = nullptr;
    test_run_block(arm9, resume, state, budget);
    charged += budget - arm9->cycles_remaining;
    nds_system.global_cycles += static_cast<u64>(budget - arm9->cycles_remaining);
  }
  // Reads after the run come at its end.
  arm9->cycles_remaining = budget;
  return charged;
}

// (copies 1: the plain translation, without fused loads.)
outcome_struct run_case(const program_struct &program, const case_struct &c, u32 copies) {
  cpu_struct *arm9 = test_cpu(1);
  memory_interface_struct *bus = &arm9->memory_interface;
  cpu_translate_loop_copies = copies;
  cpu_translate_fuse_base_updates = copies > 1;
  // Four copies of the test loops' longer bodies too.
  cpu_translate_loop_copy_span = 64;
  u32 address = c.address ? c.address : program.pc + (program.thumb ? 2 : 4);
  // Beside the code: an offset from the loop (1: just past its code).
  if (c.address == 1) address = program.pc + static_cast<u32>(program.code.size()) * 4;
  else if (c.address && c.address < 0x1000) address = program.pc + c.address;
  u32 bytes_from = c.address && c.address < 0x1000 ? address : buffer;
  outcome_struct outcome = {};
  outcome.address = address;
  test_write_guest_code(program.pc, program.code.data(), static_cast<u32>(program.code.size()));
  test_write_guest_code(handler_pc, program.handler.data(), static_cast<u32>(program.handler.size()));
  cpu_block_flush(arm9, 0xFFFFFFFF);
  for (u32 i = 0; i < 64; i++) store_memory8(bus, bytes_from + i, 0);
  store_memory32(bus, 0x04000290, 0);
  // Timer 0 stopped, reloading 0 (the timer program starts it).
  store_memory16(bus, 0x04000102, 0);
  store_memory16(bus, 0x04000100, 0);
  arm9->irq_block_ptr = cpu_block_lookup_base(arm9, handler_pc);
  EXPECT_NE(arm9->irq_block_ptr, nullptr);
  u8 *entry = cpu_block_lookup_base(arm9, program.pc | program.thumb);
  EXPECT_NE(entry, nullptr);
  if (!entry) return outcome;
  outcome.copies = low_view_tests(entry);
  outcome.plain = plain_byte_stores(entry);
  outcome.borrowing = borrowing_tests(entry);
  outcome.fused = post_indexed_loads(entry);
  outcome.folded = folded_base_loads(entry);
  test_exit_at(arm9, exit_pc);
  test_guest_state_struct &state = outcome.state;
  if (program.thumb) {
    // Requested and master-enabled, held back by IE alone until the loop
    // sets it.
    store_memory32(bus, interrupt_enable, 0);
    store_memory32(bus, 0x04000208, 1);
    io_write32(arm9->io_region, CPU_IO_IF, 1);
    arm9->active_interrupts = 0;
    arm9->cpsr = 0x33;
    state.reg[program.enable_reg] = (program.timer ? 0x04000102 : interrupt_enable) - program.store_base;
  } else {
    arm9->cpsr = 0x93;
    arm9->active_interrupts = c.interrupt ? 1 : 0;
    if (program.timer) state.reg[program.enable_reg] = 0x04000102;
  }
  arm9->mode = ARM_CPU_MODE_SUPERVISOR;

  state.reg[0] = program.store_base;
  state.reg[2] = address - program.store_base;
  state.reg[3] = c.interrupt;
  state.reg[5] = c.passes;
  if (program.load_from) state.reg[6] = program.load_from;
  state.reg[12] = initial_r12;
  state.reg[13] = initial_sp;
  state.reg[14] = exit_pc;
  state.flags = 0x30000000;
  u32 patched_to_loop = signal_low_view_statistics.patched_to_loop;
  u32 code_store = !c.address;
  // (After a store into its code the harness leaves at the next pc again
  // and again: a few slices are enough to compare the two translations.)
  outcome.charged = run_slices(arm9, entry, &state, c.budget, code_store ? 8u : 1000u, &outcome.slices);
  if (!code_store) {
    EXPECT_EQ(arm9->pc, exit_pc);
  }
  outcome.mode = arm9->mode;
  outcome.enabled = signal_low_view_statistics.patched_to_loop - patched_to_loop;
  outcome.switched = (reinterpret_cast<const u32 *>(entry)[ARM_BLOCK_RESUME_OFFSET / 4] >> 24) == 0xEA;
  for (u32 i = 0; i < 64; i++) outcome.bytes.push_back(static_cast<u8>(load_memory8(bus, bytes_from + i)));
  for (u32 i = 0; i < 4; i++) outcome.bytes.push_back(static_cast<u8>(load_memory8(bus, 0x04000290 + i)));
  // Timer 0's count (its last start, or for a stopped timer how long it
  // ran before its last stop), then stopped and cleared.
  outcome.bytes.push_back(static_cast<u8>(load_memory16(bus, 0x04000100)));
  outcome.bytes.push_back(static_cast<u8>(load_memory16(bus, 0x04000100) >> 8));
  store_memory16(bus, 0x04000102, 0);
  for (u32 i = 0; i < program.code.size() * 4; i++)
    outcome.bytes.push_back(static_cast<u8>(load_memory8(bus, program.pc + i)));
  store_memory32(bus, interrupt_enable, 0);
  store_memory32(bus, 0x04000208, 0);
  io_write32(arm9->io_region, CPU_IO_IF, 0);
  arm9->active_interrupts = 0;
  cpu_translate_loop_copies = CPU_TRANSLATE_MAX_LOOP_COPIES;
  cpu_translate_loop_copy_span = CPU_TRANSLATE_LOOP_COPY_SPAN;
  cpu_translate_fuse_base_updates = 1;
  return outcome;
}

// A loop with a conditional exit out of the block before its load: it
// adds the bytes at r4 + r2 for r2 = 1, 2, ... to r6 until it loads r5
// (r7 = 2) or r2 reaches r1 (r7 = 1, through the other block, which sets
// every flag before it reads one: the exit is a charging link).
// loop: add r2, r2, #1; cmp r1, r2; beq out; ldrb r3, [r4, r2];
// add r6, r6, r3; cmp r3, r5; bne loop; mov r7, #2; bx lr
// out: mov r7, #1; cmp r7, #0; bx lr
const program_struct arm_load_program = {
    "ARM loads", 0x02009000, 0,
    {0xE2822001, 0xE1510002, 0x0A000005, 0xE7D43002, 0xE0866003, 0xE1530005, 0x1AFFFFF8, 0xE3A07002,
     0xE12FFF1E, 0xE3A07001, 0xE3570000, 0xE12FFF1E},
    {}, 0, 0, 0, 0, 0, 0, 0};

// The same in Thumb code (adds, cmp, beq, ldrb, adds, cmp, bne, movs, bx;
// movs, cmp, bx).
const program_struct thumb_load_program = {
    "Thumb loads", 0x02009400, 1,
    {0x42913201, 0x5CA3D005, 0x42AB18F6, 0x2702D1F8, 0x27014770, 0x47702F00},
    {}, 0, 0, 0, 0, 0, 0, 0};

// The same two with an exit block that reads the flags it is given (the
// exit stores them on its way).
const program_struct arm_load_program_flags = {
    "ARM loads, flags out", 0x02009800, 0,
    {0xE2822001, 0xE1510002, 0x0A000005, 0xE7D43002, 0xE0866003, 0xE1530005, 0x1AFFFFF8, 0xE3A07002,
     0xE12FFF1E, 0xE3A07001, 0xE12FFF1E},
    {}, 0, 0, 0, 0, 0, 0, 0};

const program_struct thumb_load_program_flags = {
    "Thumb loads, flags out", 0x02009C00, 1,
    {0x42913201, 0x5CA3D005, 0x42AB18F6, 0x2702D1F8, 0x27014770, 0x00004770},
    {}, 0, 0, 0, 0, 0, 0, 0};

// The same loops with the load at r0, stepped after it (r0 starts at
// r4 + 1): ldrb r3, [r0], #1 in ARM code, ldrb r3, [r0]; adds r0, #1 in
// Thumb code (one post-indexed host load each).
const program_struct arm_stepped_load_program = {
    "ARM stepped loads", 0x0200D000, 0,
    {0xE2822001, 0xE1510002, 0x0A000005, 0xE4D03001, 0xE0866003, 0xE1530005, 0x1AFFFFF8, 0xE3A07002,
     0xE12FFF1E, 0xE3A07001, 0xE3570000, 0xE12FFF1E},
    {}, 0, 0, 0, 0, 0, 0, 0};

const program_struct thumb_stepped_load_loop = {
    "Thumb stepped loads", 0x0200D400, 1,
    {0x42913201, 0x7803D006, 0x18F63001, 0xD1F742AB, 0x47702702, 0x2F002701, 0x00004770},
    {}, 0, 0, 0, 0, 0, 0, 0};

// The Thumb load loop with its index shifted first, as Thumb scales a
// table index: the bytes at r4 + 2 * r2 (lsls r3, r2, #1; ldrb r3, [r4, r3]:
// one host load through r4 + (r2 << 1), the shift left out).
const program_struct thumb_scaled_load_loop = {
    "Thumb scaled loads", 0x0200D800, 1,
    {0x42913201, 0x0053D006, 0x18F65CE3, 0xD1F742AB, 0x47702702, 0x2F002701, 0x00004770},
    {}, 0, 0, 0, 0, 0, 0, 0};

constexpr u32 load_buffer = 0x02108000;
constexpr u32 stop_byte = 0x5A;

struct load_case_struct {
  const char *name;
  u32 base;     // r4
  u32 limit;    // r1
  u32 stop_at;  // the offset from base where the stop byte is written (0: none)
  s32 budget;
  u32 timers;   // the four timers run (what they read depends on the cycles charged)
};

const load_case_struct load_cases[] = {
    {"stop after 1 pass", load_buffer, 100, 1, 100000, 0},
    {"stop after 2 passes", load_buffer, 100, 2, 100000, 0},
    {"stop after 3 passes", load_buffer, 100, 3, 100000, 0},
    {"stop after 4 passes", load_buffer, 100, 4, 100000, 0},
    {"stop after 5 passes", load_buffer, 100, 5, 100000, 0},
    {"stop after 6 passes", load_buffer, 100, 6, 100000, 0},
    {"stop after 7 passes", load_buffer, 100, 7, 100000, 0},
    {"stop after 8 passes", load_buffer, 100, 8, 100000, 0},
    {"stop after 9 passes", load_buffer, 100, 9, 100000, 0},
    {"limit on pass 1", load_buffer, 1, 0, 100000, 0},
    {"limit on pass 2", load_buffer, 2, 0, 100000, 0},
    {"limit on pass 3", load_buffer, 3, 0, 100000, 0},
    {"limit on pass 4", load_buffer, 4, 0, 100000, 0},
    {"limit on pass 5", load_buffer, 5, 0, 100000, 0},
    {"limit on pass 6", load_buffer, 6, 0, 100000, 0},
    {"limit on pass 7", load_buffer, 7, 0, 100000, 0},
    {"limit on pass 8", load_buffer, 8, 0, 100000, 0},
    {"limit on pass 9", load_buffer, 9, 0, 100000, 0},
    {"budget runs out on the way", load_buffer, 61, 0, 13, 0},
    {"budget runs out in other copies", load_buffer, 61, 0, 23, 0},
    {"budget runs out before the stop", load_buffer, 100, 47, 17, 0},
    {"main RAM mirror", load_buffer + 0x00400000, 100, 6, 100000, 0},
    {"I/O", 0x0400028F, 100, 8, 100000, 0},
    {"I/O, budget runs out", 0x0400028F, 100, 8, 5, 0},
    {"up to and into I/O", 0x03FFFFF8, 14, 0, 100000, 0},
    {"unmapped below I/O", 0x00010000, 10, 0, 100000, 0},
    // No host page there: every load faults into the handler.
    {"no host page", 0x00000080, 10, 0, 100000, 0},
    {"no host page, budget runs out", 0x00000080, 31, 0, 11, 0},
    {"unmapped above I/O", 0x10000000, 10, 0, 100000, 0},
    {"GBA slot", 0x08000000, 10, 0, 100000, 0},
    // A count's low byte every fourth pass: read in the first copy, the
    // second, the third and the fourth.
    {"running timers, counts in the first copy", 0x040000FF, 17, 0, 100000, 1},
    {"running timers, counts in the second copy", 0x040000FE, 18, 0, 100000, 1},
    {"running timers, counts in the third copy", 0x040000FD, 19, 0, 100000, 1},
    {"running timers, counts in the fourth copy", 0x040000FC, 20, 0, 100000, 1},
};

struct load_outcome_struct {
  test_guest_state_struct state;
  s64 charged;
  u32 slices;
  u32 copies;  // load address tests in the loop's translation
  u32 fused;   // post-indexed host loads in it
  u32 scaled;  // ADDs of an index shifted left by 1 in it
  u32 indexed; // byte loads of [rn, rm] in it
};

// ADD rd, rn, rm, LSL #1: a transfer's scaled offset.
u32 scaled_index_adds(const u8 *entry) { return translated_words_matching(entry, 0x0FF00FF0, 0x00800080); }

// (fuse 0: the loads and their base steps or index shifts translated apart.)
load_outcome_struct run_load_case(const program_struct &program, const load_case_struct &c, u32 copies,
                                  u32 fuse = 1) {
  cpu_struct *arm9 = test_cpu(1);
  memory_interface_struct *bus = &arm9->memory_interface;
  cpu_translate_loop_copies = copies;
  cpu_translate_fuse_base_updates = fuse;
  cpu_translate_fuse_index_shifts = fuse;
  // Four copies of the test loops' longer bodies too.
  cpu_translate_loop_copy_span = 64;
  test_write_guest_code(program.pc, program.code.data(), static_cast<u32>(program.code.size()));
  cpu_block_flush(arm9, 0xFFFFFFFF);
  for (u32 i = 0; i < 128; i++) store_memory8(bus, load_buffer + i, i == c.stop_at ? stop_byte : i * 3);
  store_memory32(bus, 0x04000290, 0x04030201);
  store_memory32(bus, 0x04000294, 0x5A070605);
  // Started from 0 at prescaler 1, as the slice begins: a load of a count
  // reads the cycles charged since.
  arm9->cycles_remaining = c.budget;
  for (u32 timer = 0; timer < 4; timer++) {
    store_memory16(bus, 0x04000102 + 4 * timer, 0);
    store_memory16(bus, 0x04000100 + 4 * timer, 0);
    if (c.timers) store_memory16(bus, 0x04000102 + 4 * timer, 0x80);
  }
  load_outcome_struct outcome = {};
  u8 *entry = cpu_block_lookup_base(arm9, program.pc | program.thumb);
  EXPECT_NE(entry, nullptr);
  if (!entry) return outcome;
  outcome.copies = low_view_tests(entry);
  outcome.fused = post_indexed_loads(entry);
  outcome.scaled = scaled_index_adds(entry);
  outcome.indexed = indexed_byte_loads(entry);
  test_exit_at(arm9, exit_pc);
  arm9->cpsr = 0x93 | (program.thumb ? 0x20 : 0);
  arm9->mode = ARM_CPU_MODE_SUPERVISOR;
  arm9->active_interrupts = 0;
  test_guest_state_struct &state = outcome.state;
  state.reg[0] = c.base + 1;
  state.reg[1] = c.limit;
  state.reg[4] = c.base;
  state.reg[5] = stop_byte;
  state.reg[6] = 0x1000;
  state.reg[14] = exit_pc;
  state.flags = 0x30000000;
  outcome.charged = run_slices(arm9, entry, &state, c.budget, 1000, &outcome.slices);
  EXPECT_EQ(arm9->pc, exit_pc);
  for (u32 timer = 0; timer < 4; timer++) store_memory16(bus, 0x04000102 + 4 * timer, 0);
  cpu_translate_loop_copies = CPU_TRANSLATE_MAX_LOOP_COPIES;
  cpu_translate_loop_copy_span = CPU_TRANSLATE_LOOP_COPY_SPAN;
  cpu_translate_fuse_base_updates = 1;
  cpu_translate_fuse_index_shifts = 1;
  return outcome;
}

void expect_case(const program_struct &program, const case_struct &c) {
  outcome_struct plain = run_case(program, c, 1);
  EXPECT_EQ(plain.copies, program.stores_a_pass);
  EXPECT_EQ(plain.borrowing, 0u);
  EXPECT_EQ(plain.enabled, 0u);
  EXPECT_EQ(plain.fused, 0u);
  EXPECT_EQ(plain.plain, 0u);
  u32 beside = c.address && c.address < 0x1000;
  for (u32 copies : {2u, 4u}) {
    SCOPED_TRACE("copies " + std::to_string(copies));
    outcome_struct copied = run_case(program, c, copies);
    // The translation holds the plain copies and, for a loop that may
    // borrow, as many borrowing ones; stores into its own code drop the
    // loop before it is looked at here. The stepped load is tested in the
    // first copy alone, and the checked copy after the copies tests its
    // load and stores again.
    if (c.address) {
      // Later copies load, and store post-indexed bytes, with no test where
      // the first copy's holds; the checked copy after them tests again.
      u32 relied = program.load_from ? copies - 1 : 0u;
      u32 plain = program.plain_stores ? copies - 1 : 0u;
      u32 untested = relied + plain;
      EXPECT_EQ(copied.plain, plain);
      EXPECT_EQ(copied.copies, copies * program.stores_a_pass - untested + (untested ? program.stores_a_pass : 0u));
      EXPECT_EQ(copied.fused, program.load_from ? copies + 1 : 0u);
      EXPECT_EQ(copied.borrowing, program.borrows ? copies * program.stores_a_pass : 0);
      // The prologue and each site's pad fold the one base in.
      EXPECT_EQ(copied.folded, program.store_base ? copies * program.stores_a_pass + 1 : 0u);
    }
    // Stores beside its code give a borrowing loop its stretch.
    EXPECT_EQ(copied.enabled, program.borrows && beside ? 1u : 0u);
    if (c.address) {
      EXPECT_EQ(copied.switched, program.borrows && beside ? 1u : 0u);
    }
    expect_same_run(copied.state, plain.state, copied.charged, plain.charged, copied.bytes, plain.bytes);
    EXPECT_EQ(copied.mode, plain.mode);
    if (c.address) {
      EXPECT_EQ(copied.state.reg[13], initial_sp);
    }
    if (beside) {
      for (u32 i = 0; i < c.passes && i < 64; i++) EXPECT_EQ(copied.bytes[i], static_cast<u8>(i + 1)) << i;
    }
  }
  // What the loop computes, whichever translation; r12 with what the
  // handler added.
  if (c.address) {
    EXPECT_EQ(plain.state.reg[4], c.passes);
    if (program.sum_reg) {
      EXPECT_EQ(plain.state.reg[program.sum_reg], c.passes * (c.passes + 1) / 2);
    }
    EXPECT_EQ(plain.state.reg[2], plain.address - program.store_base + c.passes);
    if (program.counted_reg) {
      EXPECT_EQ(plain.state.reg[program.counted_reg], (program.counted_reg == 12 ? initial_r12 : 0) + c.interrupt);
    }
  }
  if (c.budget < 100) {
    EXPECT_GT(plain.slices, 2u);
  }
}

TEST_F(LoopTranslateTest, CopiedBodyMatchesThePlainTranslation) {
  cpu_struct *arm9 = test_cpu(1);
  u32 saved_cpsr = arm9->cpsr, saved_mode = arm9->mode;
  // The stores up into I/O write shared WRAM's last bytes and DISPCNT's
  // first ones (which later tests read).
  u32 saved_wram = load_memory32(&arm9->memory_interface, 0x03FFFFFC);
  u32 saved_dispcnt = load_memory32(&arm9->memory_interface, 0x04000000);
  for (const program_struct *program :
       {&arm_program, &thumb_program, &borrowing_program, &timer_program, &timer_base_program, &timer_pairs_program,
        &thumb_stepped_load_program, &arm_timer_program, &arm_timer_pairs_program, &arm_timer_borrowing_program}) {
    for (const case_struct &c : cases) {
      SCOPED_TRACE(std::string(program->name) + ": " + c.name);
      expect_case(*program, c);
    }
    for (const case_struct &c : beside_code_cases) {
      SCOPED_TRACE(std::string(program->name) + ": " + c.name);
      expect_case(*program, c);
    }
  }
  store_memory32(&arm9->memory_interface, 0x03FFFFFC, saved_wram);
  store_memory32(&arm9->memory_interface, 0x04000000, saved_dispcnt);
  arm9->cpsr = saved_cpsr;
  arm9->mode = saved_mode;
}

TEST_F(LoopTranslateTest, CopiedBodyWithAnExitAndLoadsMatchesThePlainTranslation) {
  cpu_struct *arm9 = test_cpu(1);
  memory_interface_struct *bus = &arm9->memory_interface;
  u32 saved_cpsr = arm9->cpsr, saved_mode = arm9->mode;
  for (const program_struct *program : {&arm_load_program, &thumb_load_program, &arm_load_program_flags,
                                         &thumb_load_program_flags, &arm_stepped_load_program,
                                         &thumb_stepped_load_loop, &thumb_scaled_load_loop}) {
    u32 stepped = program == &arm_stepped_load_program || program == &thumb_stepped_load_loop;
    u32 scale = program == &thumb_scaled_load_loop ? 2 : 1;
    u32 indexed = program == &thumb_load_program || program == &thumb_load_program_flags;
    for (const load_case_struct &c : load_cases) {
      // The reference: one copy, each load and base step apart.
      load_outcome_struct plain = run_load_case(*program, c, 1, 0);
      EXPECT_EQ(plain.copies, 1u);
      EXPECT_EQ(plain.fused, 0u);
      EXPECT_EQ(plain.scaled, 0u);
      for (u32 copies : {1u, 2u, 4u}) {
        SCOPED_TRACE(std::string(program->name) + ": " + c.name + ", copies " + std::to_string(copies));
        load_outcome_struct copied = run_load_case(*program, c, copies);
        // The stepped load, and Thumb's load of [r4, r2] stepped by
        // ADDS r2, #1, are tested in the first copy alone, and the checked
        // copy after the copies has one more (see
        // cpu_translate_address_facts.cpp); the later copies' Thumb load
        // adds r2 itself.
        u32 relies = (stepped || indexed) && copies > 1;
        EXPECT_EQ(copied.copies, relies ? 2u : copies);
        EXPECT_EQ(copied.fused, stepped ? copies + relies : 0u);
        EXPECT_EQ(copied.scaled, scale == 2 ? copies : 0u);
        EXPECT_EQ(copied.indexed, indexed ? copies - 1 : 0u);
        for (u32 i = 0; i < 15; i++) EXPECT_EQ(copied.state.reg[i], plain.state.reg[i]) << "r" << i;
        EXPECT_EQ(copied.state.flags & 0xF0000000, plain.state.flags & 0xF0000000);
        EXPECT_EQ(copied.charged, plain.charged);
      }
      SCOPED_TRACE(std::string(program->name) + ": " + c.name);
      if (c.timers) {
        // Counts that went on between the loads, not the registers' reload
        // values (the scaled loads read high bytes too, mostly 0).
        if (scale == 1) {
          EXPECT_NE(plain.state.reg[6], 0x1000u);
        }
        EXPECT_EQ(plain.state.reg[2], c.limit);
        continue;
      }
      // The bytes the bus reads, added up to the stop byte or the limit.
      u32 sum = 0x1000, passes = 0, stopped = 0;
      while (passes + 1 < c.limit) {
        passes++;
        u32 value = load_memory8(bus, c.base + scale * passes);
        sum += value;
        if (value == stop_byte) {
          stopped = 1;
          break;
        }
      }
      if (!stopped) passes = c.limit;
      EXPECT_EQ(plain.state.reg[2], passes);
      EXPECT_EQ(plain.state.reg[6], sum);
      EXPECT_EQ(plain.state.reg[7], stopped ? 2u : 1u);
      // The stepped base: one past the last byte loaded.
      if (stepped) {
        EXPECT_EQ(plain.state.reg[0], c.base + 1 + (stopped ? passes : passes - 1));
      }
      if (c.budget < 100) {
        EXPECT_GT(plain.slices, 2u);
      }
    }
  }
  arm9->cpsr = saved_cpsr;
  arm9->mode = saved_mode;
}


// crc32's table loop (ARM): a byte loaded with a pre-indexed step, masked,
// and a word from a table at r1 + 0x400 indexed by it.
// loop: ldrb r3, [r2, #1]!; eor r3, r3, r0; and r3, r3, #0xFF;
// add r3, r1, r3, lsl #2; ldr r3, [r3, #0x400]; cmp r12, r2;
// eor r0, r3, r0, lsr #8; bne loop; bx lr
const program_struct arm_table_program = {
    "ARM table loop", 0x0200E000, 0,
    {0xE5F23001, 0xE0233000, 0xE20330FF, 0xE0813103, 0xE5933400, 0xE15C0002, 0xE0230420, 0x1AFFFFF7,
     0xE12FFF1E},
    {}, 0, 0, 0, 0, 0, 0, 0};

constexpr u32 table_bytes = 0x02110000;  // main RAM: the bytes' buffer
constexpr u32 table_words = 0x02112000;  // and the table (r1 = this less 0x400)

struct table_case_struct {
  const char *name;
  u32 bytes;  // the first byte loaded (r2 = bytes - 1)
  u32 count;  // bytes loaded (r12 = bytes - 1 + count)
  u32 table;  // the table's address
  s32 budget;
  u32 timers;  // the four timers run
};

const table_case_struct table_cases[] = {
    {"main RAM, 1 byte", table_bytes, 1, table_words, 100000, 0},
    {"main RAM, 2 bytes", table_bytes, 2, table_words, 100000, 0},
    {"main RAM, 7 bytes", table_bytes, 7, table_words, 100000, 0},
    {"main RAM, 64 bytes", table_bytes, 64, table_words, 100000, 0},
    {"budget runs out", table_bytes, 61, table_words, 13, 0},
    {"budget runs out in the second copy", table_bytes, 61, table_words, 23, 0},
    {"bytes up to and into I/O", 0x03FFFFF9, 14, table_words, 100000, 0},
    {"bytes from I/O", 0x04000290, 8, table_words, 100000, 0},
    {"bytes from I/O, budget runs out", 0x04000290, 8, table_words, 7, 0},
    {"bytes from no host page", 0x00000080, 10, table_words, 100000, 0},
    {"bytes from the GBA slot", 0x08000000, 10, table_words, 100000, 0},
    {"bytes above I/O", 0x10000000, 10, table_words, 100000, 0},
    {"table in I/O (timers)", table_bytes, 9, 0x04000100 - 0x3FC, 100000, 1},
    {"table unaligned", table_bytes, 9, table_words + 2, 100000, 0},
    {"table below I/O", table_bytes, 9, 0x03FFFC00, 100000, 0},
    {"table in no host page", table_bytes, 9, 0x00000100, 100000, 0},
    {"timers read as bytes", 0x040000FF, 9, table_words, 100000, 1},
};

struct table_outcome_struct {
  test_guest_state_struct state;
  s64 charged;
  u32 tests;  // load address tests in the loop's translation
};

// TST address, #0xFC000000 or #0xFC000003: the byte loads' and the word
// loads' tests.
u32 load_tests(u8 *entry) {
  const u32 *code = reinterpret_cast<const u32 *>(entry);
  u32 words = cpu_block_metadata_of_entry(entry)->translated_length / 4u, tests = 0;
  for (u32 i = 0; i < words; i++)
    if ((code[i] & 0xFFF0FFFF) == 0xE310033F || (code[i] & 0xFFF0FFFF) == 0xE31003FF) tests++;
  return tests;
}

table_outcome_struct run_table_case(const table_case_struct &c, u32 copies, u32 facts) {
  cpu_struct *arm9 = test_cpu(1);
  memory_interface_struct *bus = &arm9->memory_interface;
  cpu_translate_loop_copies = copies;
  cpu_translate_address_facts = facts;
  const program_struct &program = arm_table_program;
  test_write_guest_code(program.pc, program.code.data(), static_cast<u32>(program.code.size()));
  cpu_block_flush(arm9, 0xFFFFFFFF);
  for (u32 i = 0; i < 128; i++) store_memory8(bus, table_bytes + i, (i * 29 + 11) & 0xFF);
  for (u32 i = 0; i < 256; i++) store_memory32(bus, table_words + 4 * i, 0x9E3779B9u * (i + 1));
  store_memory32(bus, 0x04000290, 0x04030201);
  store_memory32(bus, 0x04000294, 0x5A070605);
  arm9->cycles_remaining = c.budget;
  for (u32 timer = 0; timer < 4; timer++) {
    store_memory16(bus, 0x04000102 + 4 * timer, 0);
    store_memory16(bus, 0x04000100 + 4 * timer, 0);
    if (c.timers) store_memory16(bus, 0x04000102 + 4 * timer, 0x80);
  }
  table_outcome_struct outcome = {};
  u8 *entry = cpu_block_lookup_base(arm9, program.pc);
  EXPECT_NE(entry, nullptr);
  if (!entry) return outcome;
  outcome.tests = load_tests(entry);
  test_exit_at(arm9, exit_pc);
  arm9->cpsr = 0x93;
  arm9->mode = ARM_CPU_MODE_SUPERVISOR;
  arm9->active_interrupts = 0;
  test_guest_state_struct &state = outcome.state;
  state.reg[0] = 0xFFFFFFFF;
  state.reg[1] = c.table - 0x400;
  state.reg[2] = c.bytes - 1;
  state.reg[12] = c.bytes - 1 + c.count;
  state.reg[14] = exit_pc;
  state.flags = 0x30000000;
  u32 slices = 0;
  outcome.charged = run_slices(arm9, entry, &state, c.budget, 1000, &slices);
  EXPECT_EQ(arm9->pc, exit_pc);
  for (u32 timer = 0; timer < 4; timer++) store_memory16(bus, 0x04000102 + 4 * timer, 0);
  cpu_translate_loop_copies = CPU_TRANSLATE_MAX_LOOP_COPIES;
  cpu_translate_address_facts = 1;
  return outcome;
}

// The second copy tests no address: the first copy's tests of r2 and of
// r1 (the table's base, the index being at most 0x3FC) hold for it. Runs
// agree with the plain translation, and with the copies testing every
// load, wherever the bytes and the table are: the first copy's slow path
// (I/O, the GBA slot, an unaligned table) goes on in the checked copy.
TEST_F(LoopTranslateTest, TableLoopCopiesRelyOnTheFirstCopysTests) {
  cpu_struct *arm9 = test_cpu(1);
  u32 saved_cpsr = arm9->cpsr, saved_mode = arm9->mode;
  for (const table_case_struct &c : table_cases) {
    SCOPED_TRACE(c.name);
    table_outcome_struct plain = run_table_case(c, 1, 1);
    EXPECT_EQ(plain.tests, 2u);
    table_outcome_struct tested = run_table_case(c, 2, 0);
    table_outcome_struct relied = run_table_case(c, 2, 1);
    // Two copies testing every load, or testing in the first copy alone
    // (its checked copy has two more).
    EXPECT_EQ(tested.tests, 4u);
    EXPECT_EQ(relied.tests, 4u);
    for (const table_outcome_struct *copied : {&tested, &relied}) {
      for (u32 i = 0; i < 15; i++) EXPECT_EQ(copied->state.reg[i], plain.state.reg[i]) << "r" << i;
      EXPECT_EQ(copied->state.flags & 0xF0000000, plain.state.flags & 0xF0000000);
      EXPECT_EQ(copied->charged, plain.charged);
    }
    if (c.timers || c.bytes != table_bytes || c.table != table_words) continue;
    // The CRC of the bytes as the table gives it.
    u32 crc = 0xFFFFFFFF;
    for (u32 i = 0; i < c.count; i++) {
      u32 index = (crc ^ ((i * 29 + 11) & 0xFF)) & 0xFF;
      crc = (0x9E3779B9u * (index + 1)) ^ (crc >> 8);
    }
    EXPECT_EQ(plain.state.reg[0], crc);
  }
  arm9->cpsr = saved_cpsr;
  arm9->mode = saved_mode;
}

}  // namespace
