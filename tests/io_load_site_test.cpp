// The ARM7's unsigned loads call routines that try the page table first; a
// load site that reads a polled I/O register (or the FIFO's receive port)
// is re-pointed at the routine's I/O-first twin. One translated site reads
// RAM, polled registers, a register behind a handler and the FIFO in turn,
// before and after it is re-pointed: every value is the bus's, and the
// flags set before the load are read after it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "arm/arm_runtime_memory.h"
#include "cpu.h"
#include "cpu_block.h"
#include "memory.h"
#include "memory_support.h"
#include "system.h"
#include "translate_harness.h"
#include "translating_machine.h"

namespace {

constexpr u32 program_pc = 0x03808000;
// mov r0, #0x04000000; mov r6, #0x80; strb r6, [r0, #0x301]: HALTCNT.
const std::vector<u32> arm7_halt = {0xE3A00301, 0xE3A06080, 0xE5C06301};

class IoLoadSiteTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(start_translating_test_machine()); }
};

// The routine the first BL in the block's first words calls: 1 for the
// RAM-first routine, 2 for its twin, 0 for neither.
u32 site_routine(const u8 *entry, void (*ram_first)(), void (*io_first)()) {
  const u32 *code = reinterpret_cast<const u32 *>(entry);
  for (u32 i = 0; i < 48; i++) {
    u32 word = code[i];
    if ((word & 0x0F000000) != 0x0B000000 || (word >> 28) == 0xF) continue;
    uintptr_t target = reinterpret_cast<uintptr_t>(code + i) + 8 +
                       static_cast<uintptr_t>(static_cast<s32>(word << 8) >> 6);
    if (target == reinterpret_cast<uintptr_t>(ram_first)) return 1;
    if (target == reinterpret_cast<uintptr_t>(io_first)) return 2;
  }
  return 0;
}

struct width_case_struct {
  const char *name;
  u32 opcode;  // LDR<size> r4, [r1]
  u32 size;
  void (*ram_first)();
  void (*io_first)();
};

u32 bus_load(cpu_struct *cpu, u32 address, u32 size) {
  memory_interface_struct *bus = &cpu->memory_interface;
  if (size == 4) return load_memory32(bus, address);
  if (size == 2) return load_memory16(bus, address);
  return load_memory8(bus, address);
}

TEST_F(IoLoadSiteTest, OneSiteReadsEveryKindOfAddressBeforeAndAfterItIsRepointed) {
  const width_case_struct widths[] = {
      {"ldrb", 0xE5D14000, 1, arm_load_memory8_unsigned, arm_load_io8_unsigned},
      {"ldrh", 0xE1D140B0, 2, arm_load_memory16_unsigned, arm_load_io16_unsigned},
      {"ldr", 0xE5914000, 4, arm_load_memory32_unsigned, arm_load_io32_unsigned},
  };
  cpu_struct *arm7 = test_cpu(0);
  cpu_struct *arm9 = test_cpu(1);
  std::vector<u8> saved_io(arm7->io_region, arm7->io_region + 0x200);
  for (u32 i = 0; i < 0x100; i++) arm7->io_region[i] = static_cast<u8>(0x35 + 11 * i);
  for (u32 i = 0x180; i < 0x184; i++) arm7->io_region[i] = static_cast<u8>(0x35 + 11 * i);
  timer_struct saved_timer = arm7->timers[1];
  arm7->timers[1].control = 0;
  arm7->timers[1].reload_value = 0x4321;
  for (u32 i = 0; i < 64; i++) {
    store_memory32(&arm7->memory_interface, 0x0380A000 + 4 * i, 0x9E3779B9u * (i + 1));
    store_memory32(&arm7->memory_interface, 0x02100000 + 4 * i, 0x7F4A7C15u * (i + 3));
  }
  for (const width_case_struct &width : widths) {
    // cmp r2, r3 (N0 Z0 C1 V1); LOAD r4, [r1]; mrs r12, cpsr; movcs r5, #1
    std::vector<u32> program = {0xE1520003, width.opcode, 0xE10FC000, 0x23A05001};
    program.insert(program.end(), arm7_halt.begin(), arm7_halt.end());
    for (u32 i = 0; i < program.size(); i++)
      store_memory32(&arm7->memory_interface, program_pc + 4 * i, program[i]);
    cpu_block_flush(arm7, 0xFFFFFFFF);
    // Both FIFO sides on and empty; the ARM9 sends one word per FIFO read.
    store_memory16(&arm9->memory_interface, 0x04000184, 0xC008);
    store_memory16(&arm7->memory_interface, 0x04000184, 0xC008);
    struct address_struct {
      u32 address;
      u32 repointed;  // the site calls the twin after this load
    } addresses[] = {
        {0x0380A010, 0}, {0x02100020, 0}, {0x04000004, 1}, {0x0380A024, 1}, {0x04000180, 1},
        {0x04000104, 1}, {0x02100034, 1}, {0x040000FC, 1}, {0x04100000, 1}, {0x0380A000, 1},
    };
    for (const address_struct &a : addresses) {
      if (a.address == 0x04100000 && width.size != 4) continue;
      SCOPED_TRACE(testing::Message() << width.name << " at " << std::hex << a.address);
      u32 expected;
      if (a.address == 0x04100000) {
        expected = 0xFEEDC0DE + a.address;
        store_memory32(&arm9->memory_interface, 0x04000188, expected);
      } else {
        expected = bus_load(arm7, a.address, width.size);
      }
      test_guest_state_struct state = {};
      state.reg[1] = a.address;
      state.reg[2] = 0x80000000;
      state.reg[3] = 1;
      state.reg[4] = 0xDEADBEEF;
      state.flags = 0xC0000000;
      arm7->state = ARM_CPU_STATE_ACTIVE;
      u8 *entry = cpu_block_lookup_base(arm7, program_pc);
      ASSERT_NE(entry, nullptr);
      test_run_block(arm7, entry, &state, 100000);
      ASSERT_EQ(arm7->state, ARM_CPU_STATE_HALTED);
      EXPECT_EQ(state.reg[4], expected);
      EXPECT_EQ(state.reg[12] >> 28, 0x3u);
      EXPECT_EQ(state.reg[5], 1u);
      EXPECT_EQ(site_routine(entry, width.ram_first, width.io_first), a.repointed ? 2u : 1u);
    }
  }
  store_memory16(&arm9->memory_interface, 0x04000184, 0x0008);
  store_memory16(&arm7->memory_interface, 0x04000184, 0x0008);
  arm7->timers[1] = saved_timer;
  memcpy(arm7->io_region, saved_io.data(), saved_io.size());
}

// The target of a B or BL (`link`) at `word`, or 0.
uintptr_t branch_target(const u32 *word, bool link) {
  u32 kind = link ? 0x0B000000 : 0x0A000000;
  if ((*word & 0x0F000000) != kind || (*word >> 28) == 0xF) return 0;
  return reinterpret_cast<uintptr_t>(word) + 8 +
         static_cast<uintptr_t>(static_cast<s32>(*word << 8) >> 6);
}

// Whether one of the block's first words calls `routine`, directly or (as
// the ARM9's out-of-line loads do) within a few words of a branch's target.
bool site_calls(const u8 *entry, void (*routine)()) {
  const u32 *code = reinterpret_cast<const u32 *>(entry);
  uintptr_t wanted = reinterpret_cast<uintptr_t>(routine);
  for (u32 i = 0; i < 48; i++) {
    if (branch_target(code + i, true) == wanted) return true;
    const u32 *target = reinterpret_cast<const u32 *>(branch_target(code + i, false));
    for (u32 k = 0; target != nullptr && k < 16; k++)
      if (branch_target(target + k, true) == wanted) return true;
  }
  return false;
}

// A halfword site that reads IPCFIFOCNT is re-pointed at the IPC-first twin
// on each CPU; the same site then reads the IPC block, the other polled
// range, a register behind a handler and RAM with the bus's values, and the
// flags set before the load are read after it.
TEST_F(IoLoadSiteTest, IpcBlockSitesTakeTheIpcFirstTwin) {
  constexpr u32 pc = 0x02001000;
  // cmp r2, r3 (N0 Z0 C1 V1); ldrh r4, [r1]; mrs r12, cpsr; movcs r5, #1
  const u32 program[] = {0xE1520003, 0xE1D140B0, 0xE10FC000, 0x23A05001};
  const u32 addresses[] = {0x04000184, 0x04000180, 0x04000186, 0x04000004,
                           0x04000104, 0x02100020, 0x04000184};
  for (u32 arm9 = 0; arm9 < 2; arm9++) {
    SCOPED_TRACE(arm9 ? "ARM9" : "ARM7");
    cpu_struct *cpu = test_cpu(arm9);
    void (*routine)() = arm9 ? arm_load_ext16_unsigned : arm_load_memory16_unsigned;
    void (*twin)() = arm9 ? arm_load_ext_ipc16_unsigned : arm_load_ipc16_unsigned;
    std::vector<u8> saved_io(cpu->io_region, cpu->io_region + 0x200);
    for (u32 i = 0; i < 8; i++) cpu->io_region[i] = static_cast<u8>(0x35 + 11 * i);
    for (u32 i = 0x180; i < 0x184; i++) cpu->io_region[i] = static_cast<u8>(0x35 + 11 * i);
    store_memory16(&cpu->memory_interface, 0x04000184, 0xC008);
    store_memory32(&cpu->memory_interface, 0x02100020, 0x7F4A7C15u);
    u8 *entry = test_translate_opcodes(cpu, pc, program, 4);
    ASSERT_NE(entry, nullptr);
    test_exit_at(cpu, pc + 16);
    EXPECT_TRUE(site_calls(entry, routine));
    for (u32 address : addresses) {
      SCOPED_TRACE(testing::Message() << std::hex << address);
      u32 expected = bus_load(cpu, address, 2);
      test_guest_state_struct state = {};
      state.reg[1] = address;
      state.reg[2] = 0x80000000;
      state.reg[3] = 1;
      state.reg[4] = 0xDEADBEEF;
      state.flags = 0xC0000000;
      test_run_block(cpu, entry, &state, 1000);
      EXPECT_EQ(state.reg[4], expected);
      EXPECT_EQ(state.reg[12] >> 28, 0x3u);
      EXPECT_EQ(state.reg[5], 1u);
      EXPECT_TRUE(site_calls(entry, twin));
      EXPECT_FALSE(site_calls(entry, routine));
    }
    memcpy(cpu->io_region, saved_io.data(), saved_io.size());
  }
}

// A word through the FIFO's ports on each CPU: the receive port's load and
// the send port's store keep every guest register (the ports' fast paths
// borrow host r2, r3 and r12, guest r0, r1 and sp), whatever their save
// slots held before.
TEST_F(IoLoadSiteTest, FifoPortsKeepTheGuestRegisters) {
  constexpr u32 pc = 0x02001000;
  // ldr r4, [r1] (IPCFIFORECV); str r5, [r2] (IPCFIFOSEND)
  const u32 program[] = {0xE5914000, 0xE5825000};
  for (u32 arm9 = 0; arm9 < 2; arm9++) {
    SCOPED_TRACE(arm9 ? "ARM9" : "ARM7");
    cpu_struct *cpu = test_cpu(arm9), *other = test_cpu(!arm9);
    store_memory16(&cpu->memory_interface, 0x04000184, 0xC008);
    store_memory16(&other->memory_interface, 0x04000184, 0xC008);
    store_memory32(&other->memory_interface, 0x04000188, 0x600DF00D);
    u8 *entry = test_translate_opcodes(cpu, pc, program, 2);
    ASSERT_NE(entry, nullptr);
    test_exit_at(cpu, pc + 8);
    test_guest_state_struct state = {};
    for (u32 i = 0; i < 15; i++) state.reg[i] = 0x01020304u * (i + 1);
    state.reg[1] = 0x04100000;
    state.reg[2] = 0x04000188;
    state.flags = 0x10000000;
    for (u32 slot = 0; slot < 3; slot++) cpu->save_space[slot] = 0xBAD0BAD0 + slot;
    test_guest_state_struct start = state;
    test_run_block(cpu, entry, &state, 1000);
    EXPECT_EQ(state.reg[4], 0x600DF00Du);
    for (u32 i = 0; i < 15; i++) {
      if (i != 4) {
        EXPECT_EQ(state.reg[i], start.reg[i]) << "r" << i;
      }
    }
    EXPECT_EQ(state.flags & 0x10000000, 0x10000000u);
    EXPECT_EQ(load_memory32(&other->memory_interface, 0x04100000), start.reg[5]);
    store_memory16(&cpu->memory_interface, 0x04000184, 0x0008);
    store_memory16(&other->memory_interface, 0x04000184, 0x0008);
  }
}

}  // namespace
