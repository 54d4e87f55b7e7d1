// Test entry into translated code: loads a guest state into the host
// registers the way the runtime does at a block boundary, jumps to a block,
// and comes back when the code branches to an exit pc or ends its slice.
#include "translate_harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "arm_runtime.h"
#include "coprocessor.h"
#include "memory.h"
#include "arm_runtime_offsets.h"
#include "cpu_translate.h"
#include "system.h"

// TEST_NUMBER passes its argument through a second macro so that an offset macro is expanded
// before # turns it into text. With # applied directly, the assembler would see the macro's name
// and not its value.
#define TEST_STRING(x) #x
#define TEST_NUMBER(x) TEST_STRING(x)

// The first argument is the address of the CPU's memory_interface, not of the CPU record: each
// offset in the assembly below counts from it.
extern "C" void test_run_translated(u8 *memory_interface, u8 *entry);
extern "C" void test_exit_label();

// Guest r0-r6 live in host r2-r8, guest r12 in r9, guest sp in r12 and guest lr in r13, with the
// cycle count in r10 and the record's base in r11. Guest r7-r11 are left in the record. As host sp
// carries guest lr, the host stack pointer is stored first, for both CPUs, and the exit reloads it
// through r11. The entry address moves to r14 because r1 is free for the block to use.
// test_exit_label expects the target pc in r0 and stores it before falling into
// test_next_action_exit, which overwrites r0 with the flags.
asm(R"(
        .pushsection .text
        .arm
        .align 2
        .global test_run_translated
        .type test_run_translated, %function
test_run_translated:
        @ Ten registers keep the host stack 8-byte aligned for the C calls
        @ the runtime makes on it.
        push {r3-r11, lr}
        mov r11, r0
        str sp, [r11, #)" TEST_NUMBER(CPU_SLOT_HOST_STACK) R"(]
        ldr r2, [r11, #)" TEST_NUMBER(CPU_OFFSET_ALTERNATE_CPU) R"(]
        add r2, r2, #)" TEST_NUMBER(CPU_MEMORY_INTERFACE_OFFSET) R"(
        str sp, [r2, #)" TEST_NUMBER(CPU_SLOT_HOST_STACK) R"(]
        mov r14, r1
        ldr r10, [r11, #)" TEST_NUMBER(CPU_OFFSET_CYCLES_REMAINING) R"(]
        ldr r0, [r11, #)" TEST_NUMBER(CPU_SLOT_GUEST_V) R"(]
        msr APSR_nzcvq, r0
        ldr r2, [r11, #)" TEST_NUMBER(CPU_REG(0)) R"(]
        ldr r3, [r11, #)" TEST_NUMBER(CPU_REG(1)) R"(]
        ldr r4, [r11, #)" TEST_NUMBER(CPU_REG(2)) R"(]
        ldr r5, [r11, #)" TEST_NUMBER(CPU_REG(3)) R"(]
        ldr r6, [r11, #)" TEST_NUMBER(CPU_REG(4)) R"(]
        ldr r7, [r11, #)" TEST_NUMBER(CPU_REG(5)) R"(]
        ldr r8, [r11, #)" TEST_NUMBER(CPU_REG(6)) R"(]
        ldr r9, [r11, #)" TEST_NUMBER(CPU_REG(12)) R"(]
        ldr r12, [r11, #)" TEST_NUMBER(CPU_REG(13)) R"(]
        ldr r13, [r11, #)" TEST_NUMBER(CPU_REG(14)) R"(]
        bx r14

        .global test_exit_label
        .type test_exit_label, %function
test_exit_label:
        str r0, [r11, #)" TEST_NUMBER(CPU_OFFSET_PC) R"(]
        .global test_next_action_exit
        .type test_next_action_exit, %function
test_next_action_exit:
        mrs r0, APSR
        str r0, [r11, #)" TEST_NUMBER(CPU_SLOT_GUEST_V) R"(]
        str r2, [r11, #)" TEST_NUMBER(CPU_REG(0)) R"(]
        str r3, [r11, #)" TEST_NUMBER(CPU_REG(1)) R"(]
        str r4, [r11, #)" TEST_NUMBER(CPU_REG(2)) R"(]
        str r5, [r11, #)" TEST_NUMBER(CPU_REG(3)) R"(]
        str r6, [r11, #)" TEST_NUMBER(CPU_REG(4)) R"(]
        str r7, [r11, #)" TEST_NUMBER(CPU_REG(5)) R"(]
        str r8, [r11, #)" TEST_NUMBER(CPU_REG(6)) R"(]
        str r9, [r11, #)" TEST_NUMBER(CPU_REG(12)) R"(]
        str r12, [r11, #)" TEST_NUMBER(CPU_REG(13)) R"(]
        str r13, [r11, #)" TEST_NUMBER(CPU_REG(14)) R"(]
        str r10, [r11, #)" TEST_NUMBER(CPU_OFFSET_CYCLES_REMAINING) R"(]
        ldr sp, [r11, #)" TEST_NUMBER(CPU_SLOT_HOST_STACK) R"(]
        pop {r3-r11, pc}
        .popsection
)");

namespace {

// 4 MB, the span that the 0x3FFFFF mask in test_write_guest_code can reach.
alignas(4096) u8 guest_main_ram[4 * 1024 * 1024];
alignas(4096) u8 guest_itcm[32 * 1024];
coprocessor_struct guest_cp15;

// A test that started a whole machine (start_test_machine) keeps its
// memory, memory maps and CP15: guest code written at its guest address
// through the fixed window must be what the block builder reads.
bool machine_started() { return nds_system.memory.memory_map_buffer != nullptr; }

// Guest memory as the bus sees it: main RAM and ITCM behind the region
// tables, every page word unresolved so that the first access fills it.
void prepare_memory() {
  cpu_struct *arm9 = &nds_system.cpu_arm9, *arm7 = &nds_system.cpu_arm7;
  memory_struct *memory = &nds_system.memory;
  memory->main_ram = guest_main_ram;
  memory->itcm = guest_itcm;
  // The end matches guest_itcm's 32 KB, so ITCM answers for guest addresses 0 to 0x7FFF.
  memory->itcm_end = 0x8000;
  memory->slot2_ram = nullptr;
  memory->memory_interface_arm9 = &arm9->memory_interface;
  memory->memory_interface_arm7 = &arm7->memory_interface;
  arm9->memory_interface.memory_regions = memory->memory_regions_arm9;
  arm7->memory_interface.memory_regions = memory->memory_regions_arm7;
  initialize_memory_map_arm9(memory);
  initialize_memory_map_arm7(memory);
  initialize_cpu(arm9, &nds_system, ARM_CPU_TYPE_v5, arm7);
  initialize_cpu(arm7, &nds_system, ARM_CPU_TYPE_v4, arm9);
  for (cpu_struct *cpu : {arm9, arm7}) {
    cpu->memory_interface.memory = memory;
    cpu->memory_interface.cpu = cpu;
    // Filled after both initialize_cpu calls, so nothing they leave in the page table survives.
    for (u32 &word : cpu->memory_interface.page_table) word = PAGE_TABLE_UNRESOLVED;
    memset(cpu->memory_interface.page_allocation_bitmap_fine, 0,
           sizeof(cpu->memory_interface.page_allocation_bitmap_fine));
    memset(cpu->memory_interface.page_allocation_bitmap_coarse, 0,
           sizeof(cpu->memory_interface.page_allocation_bitmap_coarse));
  }
  // ITCM is the exception to the unresolved pages: its 16 pages of 2 KB are mapped at once. They
  // share one word, the buffer's host address divided by 4, because ITCM starts at guest address 0
  // and the whole guest address is added to the base: 0x1234, in page 2, is guest_itcm + 0x1234.
  for (u32 page = 0; page < 0x8000 >> 11; page++)
    arm9->memory_interface.page_table[page] = static_cast<u32>(reinterpret_cast<uintptr_t>(guest_itcm)) >> 2;
}

// Wires one CPU record to the shared cache and the other CPU and gives it a clean start. Only the
// ARM9 gets a CP15 record.
void prepare_cpu(cpu_struct *cpu, u32 arm9) {
  cpu->type = arm9 ? ARM_CPU_TYPE_v5 : ARM_CPU_TYPE_v4;
  cpu->translation_cache = &nds_system.translation_cache;
  cpu->system = &nds_system;
  cpu->alternate_cpu = arm9 ? &nds_system.cpu_arm7 : &nds_system.cpu_arm9;
  cpu->coprocessor = arm9 ? test_cp15() : nullptr;
  cpu->mode = ARM_CPU_MODE_SUPERVISOR;
  // Supervisor mode (0x13) in ARM state with IRQ and FIQ masked (0xC0), in step with cpu->mode
  // above.
  cpu->cpsr = 0xD3;
  cpu->state = ARM_CPU_STATE_ACTIVE;
  cpu->active_interrupts = 0;
  cpu->alert_flags = 0;
  cpu->block_resume_ptr = nullptr;
  // When a slice runs out, control goes to the exit stub and so back to the test, not to the
  // emulator's event loop.
  cpu->next_action_callback = reinterpret_cast<cpu_next_action_callback_type>(&test_next_action_exit);
  // Drops exits registered by test_exit_at too, so those calls belong after the set-up.
  cpu_block_clear_mini_hash(cpu);
  memset(cpu->reg, 0, sizeof(cpu->reg));
  memset(cpu->save_space, 0, sizeof(cpu->save_space));
}

}  // namespace

// The records are prepared before the cache resets, since reset_cpu_block works on a record that
// must already point at its cache. Either failure returns early, before the final state below is
// written.
s32 test_translate_setup() {
  translation_cache_struct *translation_cache = &nds_system.translation_cache;
  if (!machine_started()) {
    prepare_memory();
    // The high exception vector base, set here only when no machine supplies its own CP15.
    guest_cp15.exception_vector_offset = 0xFFFF0000;
  }
  initialize_translation_cache(translation_cache);
  prepare_cpu(&nds_system.cpu_arm9, 1);
  prepare_cpu(&nds_system.cpu_arm7, 0);
  reset_cpu_block(&nds_system.cpu_arm9);
  reset_translation_cache(translation_cache);
  if (translation_cache_protect(translation_cache) != 0) return -1;
  if (arm_runtime_check_reach(translation_cache) != 0) return -1;
  // Prepared again so that the records end in the known start state whatever the resets wrote to
  // them.
  prepare_cpu(&nds_system.cpu_arm9, 1);
  prepare_cpu(&nds_system.cpu_arm7, 0);
  nds_system.cycles_to_next_event = 0;
  nds_system.cpu_cycle_adjustment = 0;
  return 0;
}

// The mask turns a guest address into an offset in main RAM, 0x02000100 into 0x100. It is applied
// to the start only, so the words must not run past the end of the 4 MB.
void test_write_guest_code(u32 pc, const u32 *words, u32 count) {
  memcpy(nds_system.memory.main_ram + (pc & 0x3FFFFF), words, 4 * count);
  // A new program starts as on a fresh machine: the words earlier programs'
  // stores rewrote would otherwise end its blocks early and change which
  // of its stores meet translated code.
  memset(nds_system.translation_cache.main_ram_modified_regions, 0,
         sizeof(nds_system.translation_cache.main_ram_modified_regions));
}

coprocessor_struct *test_cp15() {
  return machine_started() ? &nds_system.memory.coprocessor : &guest_cp15;
}

cpu_struct *test_cpu(u32 arm9) { return arm9 ? &nds_system.cpu_arm9 : &nds_system.cpu_arm7; }

// Does the block builder's work by hand: decode each opcode, fill in a block record, run the
// liveness analysis, translate. The block and its instruction array are locals, so only the
// returned entry outlives the call.
u8 *test_translate_opcodes(cpu_struct *cpu, u32 pc, const u32 *opcodes, u32 count) {
  translation_cache_struct *translation_cache = cpu->translation_cache;
  u32 arm9 = cpu->type == ARM_CPU_TYPE_v5;
  cpu_branch_region_enum region = cpu_block_region_of_pc(arm9, pc);
  // Makes room before translating, so that a long series of test blocks does not fill the region;
  // 64 KB is the reserve kept for one block.
  if (translation_cache_region_free_bytes(translation_cache, region) < 65536)
    cpu_block_flush(cpu, 0xFFFFFFFF);
  std::vector<cpu_instruction_struct> instructions(count);
  for (u32 i = 0; i < count; i++) {
    cpu_instruction_decode_struct decode;
    u32 address = pc + 4 * i;
    // In ARM state an instruction reads pc as its own address plus 8, and the same value is kept
    // in next_pc.
    cpu_block_decode_instruction(&decode, opcodes[i], address, address + 8, arm9, 0);
    cpu_instruction_struct *instruction = &instructions[i];
    memset(instruction, 0, sizeof(*instruction));
    instruction->opcode = opcodes[i];
    instruction->next_pc = address + 8;
    instruction->source_registers = decode.source_registers;
    instruction->dest_registers = decode.dest_registers;
    // Flags read go in the low four bits and flags written in the high four: reading 0x2 and
    // writing 0x8 gives 0x82.
    instruction->source_dest_flags = static_cast<u8>(decode.source_flags | (decode.dest_flags << 4));
    instruction->flags = decode.flags;
    instruction->cycles = decode.cycles;
    // Execution falls out after the last one; the analysis fills the rest.
    instruction->live_registers = i + 1 == count ? CPU_LIVE_REGISTERS_ALL : 0;
    instruction->live_flags = i + 1 == count ? CPU_LIVE_FLAGS_ALL : 0;
  }
  cpu_block_struct cpu_block;
  memset(&cpu_block, 0, sizeof(cpu_block));
  cpu_block.delayed_targets = &translation_cache->delayed_targets;
  cpu_block.instructions = instructions.data();
  cpu_block.branch_targets = nullptr;
  cpu_block.base_pc = pc;
  cpu_block.instruction_length = static_cast<u16>(count);
  // An ARM opcode is two halfwords, so three opcodes give 6. The field is 16 bits wide, which
  // limits count to 32767.
  cpu_block.halfword_length = static_cast<u16>(2 * count);
  cpu_block.base_live_registers = CPU_LIVE_REGISTERS_ALL;
  cpu_block.base_live_flags = CPU_LIVE_FLAGS_ALL;
  cpu_block.block_flags = arm9 ? CPU_BLOCK_FLAG_ARM9 : 0;
  cpu_block.end_type = CPU_BLOCK_END_TYPE_INSTRUCTION_SIZE_LIMIT;
  // Must come before translation: until it runs, each instruction but the last claims that nothing
  // is live after it.
  cpu_block_liveness_analysis(&cpu_block);
  return cpu_translate_block(&cpu_block, cpu, pc, 0);
}

// The mini hash has 1024 slots: guest pcs in the first 1024 words, host addresses in the next
// 1024. For pc 0x02000100 the slot is 0x40, so words 64 and 1088 are written. Addresses 4096 bytes
// apart share a slot, and the later call replaces the earlier exit.
void test_exit_at(cpu_struct *cpu, u32 pc) {
  u32 slot = (pc >> 2) & 0x3FF;
  cpu->block_lookup_mini_hash[slot] = pc;
  cpu->block_lookup_mini_hash[1024 + slot] = static_cast<u32>(reinterpret_cast<uintptr_t>(&test_exit_label));
}

// The guest flags travel in two places: N, Z and C in native_flags, V and Q in the save space.
// Flags of 0x90000000 (N and V) split into 0x80000000 and 0x10000000. The exit stub stores the
// whole APSR, so both parts are masked again before they are joined.
void test_run_block(cpu_struct *cpu, u8 *entry, test_guest_state_struct *state, s32 budget) {
  memcpy(cpu->reg, state->reg, sizeof(cpu->reg));
  cpu->native_flags = state->flags & 0xE0000000;
  cpu->save_space[CPU_SAVE_SPACE_GUEST_V] = state->flags & 0x18000000;
  cpu->cycles_remaining = budget;
  test_run_translated(reinterpret_cast<u8 *>(&cpu->memory_interface), entry);
  memcpy(state->reg, cpu->reg, sizeof(cpu->reg));
  state->flags = (cpu->native_flags & 0xE0000000) | (cpu->save_space[CPU_SAVE_SPACE_GUEST_V] & 0x18000000);
}

// An earlier run may have left the CPU halted, so it is made active before the lookup. Code that
// never halts comes back when its 100000 cycles are used up, still active, and the second
// expectation reports it.
u32 test_run_until_halted(u32 arm9, u32 pc, test_guest_state_struct *state) {
  cpu_struct *cpu = test_cpu(arm9);
  cpu->state = ARM_CPU_STATE_ACTIVE;
  u8 *entry = cpu_block_lookup_base(cpu, pc);
  EXPECT_NE(entry, nullptr);
  test_run_block(cpu, entry, state, 100000);
  EXPECT_EQ(cpu->state, ARM_CPU_STATE_HALTED);
  return cpu->pc;
}
