// Memory-access translators and their runtime routines over the real bus:
// loads, stores, swaps and block transfers against native execution (the
// test process is an ARM CPU and guest memory below 0x04000000 sits at the
// same host addresses), the unaligned and out-of-window ARM9 loads, loads
// completed by the fault handler, self-modifying code through the store
// checks, wait-for-interrupt, and the crash report.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "arm/signal_handlers.h"
#include "code_page.h"
#include "coprocessor.h"
#include "cpu_block.h"
#include "headless_runner.h"
#include "input.h"
#include "memory.h"
#include "memory_support.h"
#include "system.h"
#include "translate_harness.h"
#include "translating_machine.h"

namespace {

constexpr u32 block_pc = 0x02001000;
constexpr u32 data_address = 0x02100000;

u32 pc_relative(u32 *at, u32 *target, u32 opcode) {
  s32 offset = static_cast<s32>(reinterpret_cast<uintptr_t>(target) - (reinterpret_cast<uintptr_t>(at) + 8));
  return offset >= 0 ? opcode | 0x00800000 | static_cast<u32>(offset) : opcode | static_cast<u32>(-offset);
}

// Native bracket: r0-r14 and NZCVQ from a record, one instruction, back.
struct native_runner_struct {
  test_code_page_struct page;
  u32 *instruction;
};

native_runner_struct native_runner_create() {
  native_runner_struct runner = {test_code_page_create(4096), nullptr};
  u32 *code = runner.page.base;
  u32 *data = code + 64;
  u32 *p = code;
  *p++ = 0xE92D4FF0;
  *p = pc_relative(p, data + 0, 0xE50FD000); p++;
  *p = pc_relative(p, data + 1, 0xE50F0000); p++;
  *p++ = 0xE5901040;
  *p++ = 0xE128F001;
  *p++ = 0xE8907FFF;
  runner.instruction = p;
  *p++ = 0xE1A00000;
  *p = pc_relative(p, data + 2, 0xE50F0000); p++;
  *p = pc_relative(p, data + 1, 0xE51F0000); p++;
  *p++ = 0xE9807FFE;
  *p++ = 0xE10F1000;
  *p++ = 0xE5801040;
  *p = pc_relative(p, data + 2, 0xE51F1000); p++;
  *p++ = 0xE5801000;
  *p = pc_relative(p, data + 0, 0xE51FD000); p++;
  *p++ = 0xE8BD8FF0;
  return runner;
}

struct native_state_struct {
  u32 reg[16];
  u32 apsr;
};

u32 *guest_data() { return reinterpret_cast<u32 *>(static_cast<uintptr_t>(data_address)); }

void fill_data() {
  for (u32 i = 0; i < 256; i++) guest_data()[i] = 0x80F1E203u * (i + 1) ^ (i << 7);
}

class MemoryTranslateTest : public ::testing::Test {
 public:
  // Both suites share one machine: it is started once per process.
  static void SetUpTestSuite() {
    static bool started = false;
    if (started) return;
    started = true;
    // Our own BIOS images, so that software interrupts reach real handlers.
    ASSERT_NO_FATAL_FAILURE(start_translating_test_machine());
  }
  void SetUp() override { runner = native_runner_create(); }
  void TearDown() override { test_code_page_destroy(&runner.page); }

  void run_translated(u32 arm9, const u32 *opcodes, u32 count, test_guest_state_struct *state) {
    cpu_struct *cpu = test_cpu(arm9);
    u8 *entry = test_translate_opcodes(cpu, block_pc, opcodes, count);
    ASSERT_NE(entry, nullptr);
    test_exit_at(cpu, block_pc + 4 * count);
    test_run_block(cpu, entry, state, 1000);
    EXPECT_EQ(cpu->pc, block_pc + 4 * count);
  }

  // Runs opcode natively and translated on both CPUs from the same start;
  // registers, flags and the data area must agree.
  void check(u32 opcode, const test_guest_state_struct &start) {
    fill_data();
    test_guest_state_struct native = start;
    *runner.instruction = opcode;
    test_code_page_flush(runner.page.base, runner.page.base + 64);
    native_state_struct record;
    memcpy(record.reg, native.reg, sizeof(record.reg));
    record.apsr = native.flags & 0xF8000000;
    test_code_page_call(runner.page.base, static_cast<u32>(reinterpret_cast<uintptr_t>(&record)), 0);
    memcpy(native.reg, record.reg, 15 * sizeof(u32));
    std::vector<u32> native_data(guest_data(), guest_data() + 256);
    for (u32 arm9 = 0; arm9 < 2; arm9++) {
      fill_data();
      test_guest_state_struct translated = start;
      run_translated(arm9, &opcode, 1, &translated);
      for (u32 i = 0; i < 15; i++)
        EXPECT_EQ(translated.reg[i], native.reg[i]) << std::hex << "opcode " << opcode << " r" << std::dec << i
                                                    << (arm9 ? " ARM9" : " ARM7");
      for (u32 i = 0; i < 256; i++)
        ASSERT_EQ(guest_data()[i], native_data[i]) << std::hex << "opcode " << opcode << " word " << i;
    }
  }

  native_runner_struct runner;
};

test_guest_state_struct start_state() {
  test_guest_state_struct state = {};
  for (u32 i = 0; i < 15; i++) state.reg[i] = 0x11111111u * i;
  state.reg[1] = data_address + 0x100;
  state.reg[2] = 8;
  state.reg[8] = data_address + 0x200;
  state.reg[13] = data_address + 0x300;
  state.flags = 0x60000000;
  return state;
}

TEST_F(MemoryTranslateTest, SingleTransfersMatchNativeExecution) {
  const u32 opcodes[] = {
      0xE5910004,  // ldr r0, [r1, #4]
      0xE5310004,  // ldr r0, [r1, #-4]!
      0xE4910FFC,  // ldr r0, [r1], #0xffc
      0xE7910102,  // ldr r0, [r1, r2, lsl #2]
      0xE7310102,  // ldr r0, [r1, -r2, lsl #2]!
      0xE5D13003,  // ldrb r3, [r1, #3]
      0xE1D140B6,  // ldrh r4, [r1, #6]
      0xE1D150D7,  // ldrsb r5, [r1, #7]
      0xE19160F2,  // ldrsh r6, [r1, r2]
      0xE5987010,  // ldr r7, [r8, #16]
      0xE59DA008,  // ldr r10, [sp, #8]
      0xE5810008,  // str r0, [r1, #8]
      0xE5A1A010,  // str r10, [r1, #16]!
      0xE4C19001,  // strb r9, [r1], #1
      0xE18170B2,  // strh r7, [r1, r2]
      0xE5811000,  // str r1, [r1]
      0x15810004,  // strne r0, [r1, #4]
      0x05810004,  // streq r0, [r1, #4]
      0x05910004,  // ldreq r0, [r1, #4]
      0x15910004,  // ldrne r0, [r1, #4]
      0xE1914093,  // ldrex-free swp: swp r4, r3, [r1]
      0xE1414093,  // swpb r4, r3, [r1]
      0xE1013091,  // swp r3, r1, [r1]
  };
  for (u32 opcode : opcodes) {
    if (opcode == 0xE1914093) opcode = 0xE1014093;
    check(opcode, start_state());
  }
}

TEST_F(MemoryTranslateTest, BlockTransfersMatchNativeExecution) {
  const u32 opcodes[] = {
      0xE8910FF0,  // ldmia r1, {r4-r11}
      0xE8B8000F,  // ldmia r8!, {r0-r3}
      0xE9310060,  // ldmdb r1!, {r5, r6}
      0xE9910180,  // ldmib r1, {r7, r8}
      0xE8110003,  // ldmda r1, {r0, r1}
      0xE92D4FF0,  // stmdb sp!, {r4-r11, lr}
      0xE8BD0FF0,  // ldmia sp!, {r4-r11}
      0xE881000F,  // stmia r1, {r0-r3}
      0xE9A10300,  // stmib r1!, {r8, r9}
      0xE8017F00,  // stmda r1, {r8-r14}
      0xE8A10006,  // stmia r1!, {r1, r2}  (stored before write-back)
      0x18B8000F,  // ldmneia r8!, {r0-r3}
      0x08B8000F,  // ldmeqia r8!, {r0-r3}
      0x0881000F,  // stmeqia r1, {r0-r3}
      0xE8910010,  // ldmia r1, {r4}
      0xE8A10010,  // stmia r1!, {r4}
  };
  for (u32 opcode : opcodes) {
    SCOPED_TRACE(opcode);
    check(opcode, start_state());
  }
}

// ARMv7 leaves these undefined, so they have their own expectations.
TEST_F(MemoryTranslateTest, BaseInTheLoadListWithWriteBack) {
  struct case_struct {
    u32 arm9;
    u32 opcode;
    u32 expected_base;
  } cases[] = {
      {1, 0xE8B10003, 0x44},       // ldmia r1!, {r0, r1}: highest, loaded value
      {1, 0xE8B10006, data_address + 0x108},  // ldmia r1!, {r1, r2}: written back
      {0, 0xE8B10006, 0x41},       // the ARM7 keeps the loaded value
      {0, 0xE8B10003, 0x44},
      // The base alone: the ARM9 writes back, the ARM7 keeps the loaded value.
      {1, 0xE8B10002, data_address + 0x104},  // ldmia r1!, {r1}
      {1, 0xE9B10002, data_address + 0x104},  // ldmib r1!, {r1}
      {0, 0xE8B10002, 0x41},
      {0, 0xE9B10002, 0x44},
  };
  for (const case_struct &c : cases) {
    fill_data();
    guest_data()[0x40] = 0x41;
    guest_data()[0x41] = 0x44;
    test_guest_state_struct state = start_state();
    run_translated(c.arm9, &c.opcode, 1, &state);
    EXPECT_EQ(state.reg[1], c.expected_base) << std::hex << c.opcode << " arm9 " << c.arm9;
  }
}

TEST_F(MemoryTranslateTest, BaseInTheStoreListWithWriteBack) {
  const u32 opcode = 0xE8A10003;  // stmia r1!, {r0, r1}: base listed second
  for (u32 arm9 = 0; arm9 < 2; arm9++) {
    fill_data();
    test_guest_state_struct state = start_state();
    run_translated(arm9, &opcode, 1, &state);
    EXPECT_EQ(guest_data()[0x41], arm9 ? data_address + 0x100 : data_address + 0x108) << arm9;
    EXPECT_EQ(state.reg[1], data_address + 0x108);
  }
}

TEST_F(MemoryTranslateTest, DoublewordTransfersOnTheArm9) {
  fill_data();
  test_guest_state_struct state = start_state();
  const u32 load[] = {0xE1C140D8};  // ldrd r4, [r1, #8]
  run_translated(1, load, 1, &state);
  EXPECT_EQ(state.reg[4], guest_data()[0x42]);
  EXPECT_EQ(state.reg[5], guest_data()[0x43]);
  const u32 store[] = {0xE1E120F8};  // strd r2, [r1, #8]!
  state = start_state();
  run_translated(1, store, 1, &state);
  EXPECT_EQ(guest_data()[0x42], 8u);
  EXPECT_EQ(guest_data()[0x43], 0x33333333u);
  EXPECT_EQ(state.reg[1], data_address + 0x108);
}

// The empty list: the addresses move as for sixteen registers (the base by
// 0x40 with write-back); the ARM9 transfers nothing, the ARM7 transfers r15
// alone at the first of the sixteen addresses: a load leaves for the loaded
// address, a store writes the instruction's address + 12.
TEST_F(MemoryTranslateTest, EmptyRegisterList) {
  constexpr u32 landing = 0x02200000;
  struct case_struct {
    u32 opcode;
    s32 base_change;
    s32 slot;  // byte offset from the base of the ARM7's transfer
    u32 load;
  } cases[] = {
      {0xE8B10000, 0x40, 0, 1},        // ldmia r1!, {}
      {0xE9B10000, 0x40, 4, 1},        // ldmib r1!, {}
      {0xE8310000, -0x40, -0x3C, 1},   // ldmda r1!, {}
      {0xE9310000, -0x40, -0x40, 1},   // ldmdb r1!, {}
      {0xE8910000, 0, 0, 1},           // ldmia r1, {}
      {0xE8A10000, 0x40, 0, 0},        // stmia r1!, {}
      {0xE9210000, -0x40, -0x40, 0},   // stmdb r1!, {}
      {0xE8210000, -0x40, -0x3C, 0},   // stmda r1!, {}
  };
  for (u32 arm9 = 0; arm9 < 2; arm9++) {
    for (const case_struct &c : cases) {
      SCOPED_TRACE(::testing::Message() << std::hex << c.opcode << " arm9 " << arm9);
      fill_data();
      u32 slot = (0x100 + c.slot) / 4;
      if (c.load) guest_data()[slot] = landing;
      std::vector<u32> expected(guest_data(), guest_data() + 256);
      if (!arm9 && !c.load) expected[slot] = block_pc + 12;
      test_guest_state_struct state = start_state();
      cpu_struct *cpu = test_cpu(arm9);
      u8 *entry = test_translate_opcodes(cpu, block_pc, &c.opcode, 1);
      ASSERT_NE(entry, nullptr);
      test_exit_at(cpu, block_pc + 4);
      test_exit_at(cpu, landing);
      test_run_block(cpu, entry, &state, 1000);
      EXPECT_EQ(state.reg[1], data_address + 0x100 + c.base_change);
      EXPECT_EQ(cpu->pc, (!arm9 && c.load) ? landing : block_pc + 4);
      EXPECT_EQ(std::vector<u32>(guest_data(), guest_data() + 256), expected);
    }
  }
}

TEST_F(MemoryTranslateTest, UnalignedWordLoadRotates) {
  u32 *word = reinterpret_cast<u32 *>(static_cast<uintptr_t>(0x02000000));
  *word = 0x44332211;
  for (u32 arm9 = 0; arm9 < 2; arm9++) {
    test_guest_state_struct state = start_state();
    state.reg[1] = 0x02000001;
    const u32 load[] = {0xE5910000};  // ldr r0, [r1]
    run_translated(arm9, load, 1, &state);
    EXPECT_EQ(state.reg[0], 0x11443322u) << arm9;
  }
}

// The ARM9's inline loads: past the window, below 0 and at host addresses
// with nothing behind them all give the bus value and execution goes on.
TEST_F(MemoryTranslateTest, Arm9LoadsOutsideTheMappedWindowReadTheBus) {
  memory_interface_struct *bus = &nds_system.cpu_arm9.memory_interface;
  struct case_struct {
    u32 base;
    u32 opcode;
    u32 expected;
  } cases[] = {
      {0x03FFFFFC, 0xE5910004, load_memory32(bus, 0x04000000)},  // ldr r0, [r1, #4]
      {0x03FFFFFC, 0xE1D100B4, load_memory16(bus, 0x04000000)},  // ldrh r0, [r1, #4]
      {0x03FFFFFC, 0xE1D100D4, static_cast<u32>(static_cast<s8>(load_memory8(bus, 0x04000000)))},
      {0x00000004, 0xE5110008, load_memory32(bus, 0xFFFFFFFC)},  // ldr r0, [r1, #-8]
      {0x00000100, 0xE5910000, load_memory32(bus, 0x00000100)},  // host page 0: fault handler
      {0x00000101, 0xE1D100D0, static_cast<u32>(static_cast<s8>(load_memory8(bus, 0x101)))},
  };
  for (const case_struct &c : cases) {
    test_guest_state_struct state = start_state();
    state.reg[1] = c.base;
    const u32 program[] = {c.opcode, 0xE2803001};  // then add r3, r0, #1
    run_translated(1, program, 2, &state);
    EXPECT_EQ(state.reg[0], c.expected) << std::hex << c.opcode << " at " << c.base;
    EXPECT_EQ(state.reg[3], c.expected + 1);
  }
}

// ARM9 loads keep the register allocation and the cached flags: flags set
// before a load and read after it, and guest registers that live only in
// host r0, r1 or r14 (r7-r11), come through the direct load, the slow path
// (unaligned, I/O) and the fault handler alike.
TEST_F(MemoryTranslateTest, Arm9LoadsKeepFlagsAndRegistersOnEveryPath) {
  memory_interface_struct *bus = &nds_system.cpu_arm9.memory_interface;
  u32 *word = reinterpret_cast<u32 *>(static_cast<uintptr_t>(0x02000000));
  *word = 0x44332211;
  struct address_case_struct {
    u32 address;
    u32 expected;
  } addresses[] = {
      {data_address, 0},                                  // direct
      {0x02000001, 0x11443322},                           // unaligned: slow path
      {0x04000000, load_memory32(bus, 0x04000000)},       // I/O: slow path
      {0x00000100, load_memory32(bus, 0x00000100)},       // no host page: fault handler
  };
  struct program_struct {
    const char *name;
    u32 opcodes[7];
    u32 result_reg;
  } programs[] = {
      // mov r8, #0x5A00; mov r9, #0xA5; cmp r2, r3; ldr r4, [r1]; mrs r6, cpsr;
      // add r7, r8, r9
      {"home base", {0xE3A08C5A, 0xE3A090A5, 0xE1520003, 0xE5914000, 0xE10F6000, 0xE0887009}, 4},
      // mov r8, r1; mov r9, #0xA5; cmp r2, r3; ldr r10, [r8]; mrs r6, cpsr;
      // add r7, r8, r9
      {"base and result in r0-r14 temporaries",
       {0xE1A08001, 0xE3A090A5, 0xE1520003, 0xE598A000, 0xE10F6000, 0xE0887009}, 10},
      // mov r8, #0x5A00; cmp r2, r3; ldrb r9, [r1]; mrs r6, cpsr; ldr r10, [r1];
      // add r7, r8, r9 (two loads in a row, the second with flags dead)
      {"two loads", {0xE3A08C5A, 0xE1520003, 0xE5D19000, 0xE10F6000, 0xE591A000, 0xE0887009}, 10},
  };
  for (const program_struct &program : programs) {
    for (const address_case_struct &c : addresses) {
      fill_data();
      u32 expected = c.address == data_address ? guest_data()[0] : c.expected;
      test_guest_state_struct state = start_state();
      state.reg[1] = c.address;
      state.reg[2] = 0x80000000;  // cmp 0x80000000, 1: N0 Z0 C1 V1
      state.reg[3] = 1;
      state.flags = 0xC0000000;
      run_translated(1, program.opcodes, 6, &state);
      SCOPED_TRACE(testing::Message() << program.name << " at " << std::hex << c.address);
      EXPECT_EQ(state.reg[program.result_reg], expected);
      EXPECT_EQ(state.reg[6] >> 28, 0x3u);
      EXPECT_EQ(state.flags >> 28, 0x3u);
      if (program.opcodes[0] == 0xE1A08001) {
        EXPECT_EQ(state.reg[8], c.address);
        EXPECT_EQ(state.reg[7], c.address + 0xA5);
      } else if (program.opcodes[2] == 0xE5D19000) {
        EXPECT_EQ(state.reg[7], 0x5A00 + (expected & 0xFF));
      } else {
        EXPECT_EQ(state.reg[8], 0x5A00u);
        EXPECT_EQ(state.reg[7], 0x5AA5u);
      }
    }
  }
}

// The registers guest loops poll (0x04000000-0x040000FF, 0x04000180-0x04000187)
// are read by the load routines straight from the CPU's own I/O array: each
// CPU sees its own pattern, at every width, the same as through the bus, with
// V kept. A timer's counter just past the first range is still computed by
// its handler (a running timer's count from the time since its start, not
// the array's start value).
TEST_F(MemoryTranslateTest, PolledIoRegistersReadTheirOwnCpusArray) {
  struct case_struct {
    u32 address;
    u32 opcode;
    u32 width;
  } cases[] = {
      {0x04000006, 0xE1D140B0, 2},  // ldrh r4, [r1]: VCOUNT
      {0x040000DC, 0xE5914000, 4},  // ldr r4, [r1]: DMA3CNT
      {0x040000DF, 0xE5D14000, 1},  // ldrb r4, [r1]
      {0x040000FE, 0xE1D140B0, 2},  // last halfword before the timers
      {0x04000180, 0xE5914000, 4},  // IPCSYNC
      {0x04000184, 0xE1D140B0, 2},  // IPCFIFOCNT
      {0x04000187, 0xE5D14000, 1},
      {0x04000188, 0xE5914000, 4},  // past the second range: the handler
  };
  for (u32 arm9 = 0; arm9 < 2; arm9++) {
    cpu_struct *cpu = test_cpu(arm9);
    std::vector<u8> saved(cpu->io_region, cpu->io_region + 0x200);
    for (u32 i = 0; i < 0x200; i++) cpu->io_region[i] = static_cast<u8>(i * 7 + (arm9 ? 0x40 : 0x90));
    // Timer 0 running at F/1024 for 0x100 ticks and half a tick: its count
    // is computed, not the array's start value.
    timer_struct saved_timer = cpu->timers[0];
    cpu->timers[0].control = 0x83;
    cpu->timers[0].prescale = 11;
    u16 timer_start;
    memcpy(&timer_start, cpu->io_region + 0x100, 2);
    u64 slice_start = nds_system.global_cycles + nds_system.cycles_to_next_event - 1000;
    cpu->timers[0].reload_timestamp = slice_start - (0x100u << 11) - 1024;
    for (const case_struct &c : cases) {
      u32 expected = 0;
      memcpy(&expected, cpu->io_region + (c.address - 0x04000000), c.width);
      u32 bus = c.width == 4   ? load_memory32(&cpu->memory_interface, c.address)
                : c.width == 2 ? load_memory16(&cpu->memory_interface, c.address)
                               : load_memory8(&cpu->memory_interface, c.address);
      EXPECT_EQ(bus, expected) << std::hex << c.address;
      test_guest_state_struct state = start_state();
      state.reg[1] = c.address;
      state.reg[2] = 0x80000000;  // cmp 0x80000000, 1: N0 Z0 C1 V1
      state.reg[3] = 1;
      const u32 program[] = {0xE1520003, c.opcode, 0xE10F6000};  // cmp r2, r3; load; mrs r6, cpsr
      run_translated(arm9, program, 3, &state);
      SCOPED_TRACE(testing::Message() << (arm9 ? "ARM9 " : "ARM7 ") << std::hex << c.address);
      EXPECT_EQ(state.reg[4], expected);
      EXPECT_EQ(state.reg[6] >> 28, 0x3u);
    }
    test_guest_state_struct state = start_state();
    state.reg[1] = 0x04000100;
    const u32 timer_program[] = {0xE1D140B0};  // ldrh r4, [r1]
    run_translated(arm9, timer_program, 1, &state);
    EXPECT_EQ(state.reg[4], static_cast<u16>(timer_start + 0x100u)) << (arm9 ? "ARM9" : "ARM7");
    cpu->timers[0] = saved_timer;
    memcpy(cpu->io_region, saved.data(), saved.size());
  }
}

// ARM9 stores test the page-table word inline and store to the host page,
// or call the runtime; flags set before and read after, and guest
// registers held only in host r0, r1 or r14, come through both ways.
TEST_F(MemoryTranslateTest, Arm9StoresKeepFlagsAndRegistersOnEveryPath) {
  memory_interface_struct *bus = &nds_system.cpu_arm9.memory_interface;
  struct store_case_struct {
    u32 address;
    u32 stored;  // what the word at the aligned address reads afterwards
  } addresses[] = {
      {data_address + 8, 0x5A00},  // direct
      {data_address + 6, 0x5A00},  // unaligned word store: the aligned word
      {0x04000290, 0x5A00},        // DIV_NUMER (I/O): the runtime
  };
  // mov r8, #0x5A00; cmp r2, r3; str r8, [r1] or str r10, [r1]; mrs r6, cpsr;
  // add r7, r8, #1. The third: cmp r2, r3; str r4, [r1]; mrs r6, cpsr;
  // mov r8, #0x5A00; add r7, r8, #1, with nothing in r0, r1 or r14 to keep.
  const u32 stores[][5] = {
      {0xE3A08C5A, 0xE1520003, 0xE5818000, 0xE10F6000, 0xE2887001},
      {0xE3A08C5A, 0xE1520003, 0xE581A000, 0xE10F6000, 0xE2887001},
      {0xE1520003, 0xE5814000, 0xE10F6000, 0xE3A08C5A, 0xE2887001}};
  for (const store_case_struct &c : addresses) {
    for (const auto &store : stores) {
      fill_data();
      store_memory32(bus, c.address & ~3u, 0);
      const u32 *program = store;
      test_guest_state_struct state = start_state();
      state.reg[1] = c.address;
      state.reg[2] = 0x80000000;  // cmp 0x80000000, 1: N0 Z0 C1 V1
      state.reg[3] = 1;
      state.reg[10] = 0x5A00;
      state.reg[4] = 0x5A00;
      state.flags = 0xC0000000;
      run_translated(1, program, 5, &state);
      SCOPED_TRACE(testing::Message() << std::hex << "store at " << c.address);
      EXPECT_EQ(load_memory32(bus, c.address & ~3u), c.stored);
      EXPECT_EQ(state.reg[6] >> 28, 0x3u);
      EXPECT_EQ(state.reg[7], 0x5A01u);
      EXPECT_EQ(state.reg[8], 0x5A00u);
    }
  }
}

// ARM9 loads with a written-back immediate offset on every path: the base
// ends at the address read (pre-indexed) or that address stepped by the
// offset (post-indexed, one host load with write-back too), also when the
// load faults into the handler or takes the slow path.
TEST_F(MemoryTranslateTest, Arm9WriteBackLoadsUpdateTheBaseOnEveryPath) {
  memory_interface_struct *bus = &nds_system.cpu_arm9.memory_interface;
  fill_data();
  *reinterpret_cast<u32 *>(static_cast<uintptr_t>(0x02000000)) = 0x44332211;
  struct case_struct {
    u32 base;
    u32 opcode;
    u32 address;  // the base afterwards
    u32 expected;
  } cases[] = {
      {data_address, 0xE4910008, data_address + 8, guest_data()[0]},        // ldr r0, [r1], #8
      {data_address + 8, 0xE4110004, data_address + 4, guest_data()[2]},    // ldr r0, [r1], #-4
      {data_address + 5, 0xE4D10FFF, data_address + 0x1004, guest_data()[1] >> 8 & 0xFF},  // ldrb r0, [r1], #4095
      {data_address + 2, 0xE0D100B6, data_address + 8, guest_data()[0] >> 16},  // ldrh r0, [r1], #6
      {data_address + 3, 0xE05100D3, data_address, static_cast<u32>(static_cast<s8>(guest_data()[0] >> 24))},
      {0x00000100, 0xE4910008, 0x00000108, load_memory32(bus, 0x00000100)},  // fault handler
      {0x00000101, 0xE05100D1, 0x00000100, static_cast<u32>(static_cast<s8>(load_memory8(bus, 0x101)))},
      {0x00000102, 0xE0D100B2, 0x00000104, load_memory16(bus, 0x00000102)},  // ldrh r0, [r1], #2
      {0x04000004, 0xE4D10004, 0x04000008, load_memory8(bus, 0x04000004)},   // I/O: slow path
      {0x04000000, 0xE41100FC, 0x03FFFF04, load_memory32(bus, 0x04000000)},  // ldr r0, [r1], #-252
      {0x02000001, 0xE4910004, 0x02000005, 0x11443322},  // unaligned: slow path
      {data_address, 0xE5B10008, data_address + 8, guest_data()[2]},      // ldr r0, [r1, #8]!
      {data_address + 8, 0xE5310004, data_address + 4, guest_data()[1]},  // ldr r0, [r1, #-4]!
      {data_address, 0xE1F100B6, data_address + 6, guest_data()[1] >> 16},  // ldrh r0, [r1, #6]!
      {0x03FFFFF8, 0xE5B10008, 0x04000000, load_memory32(bus, 0x04000000)},  // past the window
      {0x000000F8, 0xE5B10008, 0x00000100, load_memory32(bus, 0x00000100)},  // fault handler
      {0x04000000, 0xE5F10004, 0x04000004, load_memory8(bus, 0x04000004)},  // I/O: slow path
  };
  for (const case_struct &c : cases) {
    test_guest_state_struct state = start_state();
    state.reg[1] = c.base;
    // the load; cmp r2, r3 (flags then read); add r3, r1, #1
    state.reg[2] = 0x80000000;
    state.reg[3] = 1;
    const u32 program[] = {0xE1520003, c.opcode, 0xE10F6000, 0xE2813001};
    run_translated(1, program, 4, &state);
    SCOPED_TRACE(testing::Message() << std::hex << c.opcode << " from " << c.base);
    EXPECT_EQ(state.reg[0], c.expected);
    EXPECT_EQ(state.reg[1], c.address);
    EXPECT_EQ(state.reg[3], c.address + 1);
    EXPECT_EQ(state.reg[6] >> 28, 0x3u);
  }
}

// Host loads with write-back after the base (post-indexed) in a block.
u32 post_indexed_loads(const u8 *entry) {
  const u32 *code = reinterpret_cast<const u32 *>(entry);
  u32 words = cpu_block_metadata_of_entry(entry)->translated_length / 4u, count = 0;
  for (u32 i = 0; i < words; i++) {
    u32 word = code[i];
    if ((word & 0x0F100000) == 0x04100000 || ((word & 0x0F500090) == 0x00500090 && (word & 0x60))) count++;
  }
  return count;
}

// A load of [rn] followed by an ADD or SUB of rn (the Thumb pair LDRB,
// ADDS Rn, #1 becomes one) is one post-indexed host load when nothing
// reads the step's flags: the base, the value and the flags come out as
// the two instructions give them on every path, and the pair stays apart
// when the step's flags are read.
TEST_F(MemoryTranslateTest, Arm9LoadAndBaseStepOnEveryPath) {
  memory_interface_struct *bus = &nds_system.cpu_arm9.memory_interface;
  fill_data();
  *reinterpret_cast<u32 *>(static_cast<uintptr_t>(0x02000000)) = 0x44332211;
  struct address_case_struct {
    u32 base;
    u32 word, halfword, byte;  // what the bus reads there
  } addresses[] = {
      {data_address + 4, guest_data()[1], guest_data()[1] & 0xFFFF, guest_data()[1] & 0xFF},  // direct
      {0x00000100, load_memory32(bus, 0x100), load_memory16(bus, 0x100), load_memory8(bus, 0x100)},  // fault
      {0x04000004, load_memory32(bus, 0x04000004), load_memory16(bus, 0x04000004), load_memory8(bus, 0x04000004)},
      {0x02000001, 0x11443322, 0, 0x22},  // unaligned word: slow path (halfwords not run there)
  };
  struct program_struct {
    const char *name;
    u32 opcodes[6];
    u32 size;     // 4, 2 or 1
    s32 step;
    u32 fused;    // post-indexed host loads expected
    u32 own_flags;  // r6 holds the step's flags, not the compare's
  } programs[] = {
      // cmp r2, r3; ldr r0, [r1]; add r1, r1, #8; mrs r6, cpsr; add r3, r1, #1
      {"ldr, add", {0xE1520003, 0xE5910000, 0xE2811008, 0xE10F6000, 0xE2813001}, 4, 8, 1, 0},
      // ldrh r0, [r1]; subs r1, r1, #2; cmp r2, r3; mrs r6, cpsr; add r3, r1, #1
      {"ldrh, subs", {0xE1D100B0, 0xE2511002, 0xE1520003, 0xE10F6000, 0xE2813001}, 2, -2, 1, 0},
      // cmp r2, r3; ldrb r0, [r1]; add r1, r1, #0xFF0; mrs r6, cpsr; add r3, r1, #1
      {"ldrb, add 0xff0", {0xE1520003, 0xE5D10000, 0xE2811EFF, 0xE10F6000, 0xE2813001}, 1, 0xFF0, 1, 0},
      // cmp r2, r3; ldrb r0, [r1]; adds r1, r1, #1; mrs r6, cpsr; add r3, r1, #1 (flags read)
      {"ldrb, adds read", {0xE1520003, 0xE5D10000, 0xE2911001, 0xE10F6000, 0xE2813001}, 1, 1, 0, 1},
      // cmp r2, r3; ldr r1, [r1]; add r1, r1, #4; ... (the base loaded)
      {"ldr r1, add", {0xE1520003, 0xE5911000, 0xE2811004, 0xE10F6000, 0xE2813001}, 4, 4, 0, 0},
  };
  cpu_struct *arm9 = test_cpu(1);
  for (const program_struct &program : programs) {
    u8 *entry = test_translate_opcodes(arm9, block_pc, program.opcodes, 5);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(post_indexed_loads(entry), program.fused) << program.name;
    for (const address_case_struct &c : addresses) {
      if (program.size == 2 && (c.base & 1)) continue;
      SCOPED_TRACE(testing::Message() << program.name << " from " << std::hex << c.base);
      test_guest_state_struct state = start_state();
      state.reg[1] = c.base;
      state.reg[2] = 0x80000000;  // cmp 0x80000000, 1: N0 Z0 C1 V1
      state.reg[3] = 1;
      state.flags = 0xC0000000;
      run_translated(1, program.opcodes, 5, &state);
      u32 value = program.size == 4 ? c.word : program.size == 2 ? c.halfword : c.byte;
      u32 base_after = c.base + static_cast<u32>(program.step);
      if (program.opcodes[1] == 0xE5911000) {
        EXPECT_EQ(state.reg[1], value + 4);
        continue;
      }
      EXPECT_EQ(state.reg[0], value);
      EXPECT_EQ(state.reg[1], base_after);
      EXPECT_EQ(state.reg[3], base_after + 1);
      // adds r1, r1, #1 from these bases: N0 Z0 C0 V0.
      EXPECT_EQ(state.reg[6] >> 28, program.own_flags ? 0x0u : 0x3u);
      EXPECT_EQ(state.flags >> 28, program.own_flags ? 0x0u : 0x3u);
    }
  }
}

TEST_F(MemoryTranslateTest, FaultHandlerCompletesOnlySingleLoadsInTranslatedCode) {
  u32 pc = static_cast<u32>(reinterpret_cast<uintptr_t>(nds_system.translation_cache.translation_buffer_main)) + 64;
  EXPECT_TRUE(signal_handler_completes_load(&nds_system, pc, 0xE5920000));   // ldr
  EXPECT_TRUE(signal_handler_completes_load(&nds_system, pc, 0xE1D200D0));   // ldrsb
  EXPECT_FALSE(signal_handler_completes_load(&nds_system, pc, 0xE5820000));  // str
  EXPECT_FALSE(signal_handler_completes_load(&nds_system, pc, 0xE8920003));  // ldm
  EXPECT_FALSE(signal_handler_completes_load(&nds_system, pc, 0xE1C200D0));  // ldrd
  EXPECT_TRUE(signal_handler_completes_load(&nds_system, pc, 0xE4D23001));   // ldrb r3, [r2], #1
  EXPECT_TRUE(signal_handler_completes_load(&nds_system, pc, 0xE0D100B2));   // ldrh r0, [r1], #2
  EXPECT_FALSE(signal_handler_completes_load(&nds_system, pc, 0xE6923001));  // ldr r3, [r2], r1
  EXPECT_FALSE(signal_handler_completes_load(&nds_system, pc, 0xE09100B2));  // ldrh r0, [r1], r2
  EXPECT_FALSE(signal_handler_completes_load(&nds_system, 0x1000, 0xE5920000));
}

TEST_F(MemoryTranslateTest, CoprocessorReadsAndWaitForInterrupt) {
  test_guest_state_struct state = start_state();
  const u32 read_id[] = {0xEE100F10, 0xEE101F30};  // mrc p15,0,r0,c0,c0,0 / r1 c0,c0,1
  run_translated(1, read_id, 2, &state);
  EXPECT_EQ(state.reg[0], 0x41009561u);
  EXPECT_EQ(state.reg[1], 0x0F0D2112u);

  cpu_struct *cpu = test_cpu(1);
  state = start_state();
  const u32 wait[] = {0xE2822001, 0xEE070F90, 0xE2822001};  // add; mcr c7,c0,4; add
  u8 *entry = test_translate_opcodes(cpu, block_pc, wait, 3);
  test_run_block(cpu, entry, &state, 1000);
  EXPECT_EQ(cpu->state, ARM_CPU_STATE_HALTED);
  EXPECT_EQ(cpu->pc, block_pc + 8);
  EXPECT_EQ(state.reg[2], 9u);
  EXPECT_EQ(cpu->block_resume_ptr, nullptr);
  cpu->state = ARM_CPU_STATE_ACTIVE;
}

// Self-modifying code: guest code built by the block builder from guest
// memory, so its page carries the code marks.
class SelfModifyingTest : public MemoryTranslateTest {
 public:
  static constexpr u32 program_pc = 0x02003000;
  // Translated stores reach main RAM through pages that are read-only where
  // they hold code: the tests write their programs with no code translated.
  void SetUp() override {
    MemoryTranslateTest::SetUp();
    cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
  }
  u32 *program() { return reinterpret_cast<u32 *>(static_cast<uintptr_t>(program_pc)); }
  u32 run(test_guest_state_struct *state) { return test_run_until_halted(1, program_pc, state); }
  void check_program(u32 store_opcode) {
    u32 code[] = {0xE3A00001, store_opcode, 0xE0833000, 0xEE070F90};  // mov r0,#1; store; add r3,r3,r0; wfi
    memcpy(program(), code, sizeof(code));
    cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
    test_guest_state_struct state = start_state();
    state.reg[1] = 0xE3A00002;  // mov r0, #2
    state.reg[2] = program_pc;
    state.reg[3] = 0;
    state.reg[5] = store_opcode;
    EXPECT_EQ(run(&state), program_pc + 16);
    EXPECT_EQ(state.reg[3], 1u);  // the store resumed after itself
    EXPECT_EQ(program()[0], 0xE3A00002u);
    EXPECT_EQ(run(&state), program_pc + 16);
    EXPECT_EQ(state.reg[3], 3u);  // the new instruction ran
    // Storing the value already there flushes nothing: no block is
    // translated again.
    u8 *code_ptr = nds_system.translation_cache.translation_ptr_main;
    EXPECT_EQ(run(&state), program_pc + 16);
    EXPECT_EQ(state.reg[3], 5u);
    EXPECT_EQ(nds_system.translation_cache.translation_ptr_main, code_ptr);
  }
};

// A literal read by a pc-relative load and then overwritten by a guest
// store: the next pass sees the new value.
TEST_F(SelfModifyingTest, OverwrittenLiteralIsSeenOnTheNextPass) {
  // ldr r0, [pc, #8]; add r3, r3, r0; str r1, [r2]; wfi; literal
  u32 code[] = {0xE59F0008, 0xE0833000, 0xE5821000, 0xEE070F90, 5};
  memcpy(program(), code, sizeof(code));
  cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
  test_guest_state_struct state = start_state();
  state.reg[1] = 7;
  state.reg[2] = program_pc + 16;
  state.reg[3] = 0;
  EXPECT_EQ(run(&state), program_pc + 16);
  EXPECT_EQ(state.reg[3], 5u);
  EXPECT_EQ(run(&state), program_pc + 16);
  EXPECT_EQ(state.reg[3], 12u);
}

// A store into code leaves the block with guest registers that live only in
// host r0-r14 temporaries (the value in r0 here): the block that resumes
// after it reads them back from the CPU record.
TEST_F(SelfModifyingTest, StoreIntoCodeKeepsRegistersHeldInTemporaries) {
  // mov r0, #1; mov r8, r1; str r8, [r2]; add r3, r3, r0; add r4, r8, #0; wfi
  u32 code[] = {0xE3A00001, 0xE1A08001, 0xE5828000, 0xE0833000, 0xE2884000, 0xEE070F90};
  memcpy(program(), code, sizeof(code));
  cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
  test_guest_state_struct state = start_state();
  state.reg[1] = 0xE3A00002;  // mov r0, #2
  state.reg[2] = program_pc;
  state.reg[3] = 0;
  EXPECT_EQ(run(&state), program_pc + 24);
  EXPECT_EQ(state.reg[3], 1u);  // the store resumed after itself
  EXPECT_EQ(state.reg[4], 0xE3A00002u);
  EXPECT_EQ(state.reg[8], 0xE3A00002u);
  // The second pass stores the value already there: the call returns into
  // the block, which still has guest r8 in its temporary.
  state.reg[4] = 0;
  EXPECT_EQ(run(&state), program_pc + 24);
  EXPECT_EQ(state.reg[3], 3u);  // the new instruction ran
  EXPECT_EQ(state.reg[4], 0xE3A00002u);
}

// Stores into the page of the code but beside it (data next to the code):
// each size lands, nothing is translated again, and the block goes on.
TEST_F(SelfModifyingTest, StoresBesideCodeInItsPageChangeNoTranslation) {
  // str r1, [r2]; strh r1, [r2, #4]; strb r1, [r2, #6]; add r3, r3, #1; wfi
  u32 code[] = {0xE5821000, 0xE1C210B4, 0xE5C21006, 0xE2833001, 0xEE070F90};
  memcpy(program(), code, sizeof(code));
  u32 *data = program() + 64;
  data[0] = 0;
  data[1] = 0;
  cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
  test_guest_state_struct state = start_state();
  state.reg[1] = 0x89ABCDEF;
  state.reg[2] = program_pc + 256;
  state.reg[3] = 0;
  EXPECT_EQ(run(&state), program_pc + 20);
  u8 *code_ptr = nds_system.translation_cache.translation_ptr_main;
  EXPECT_EQ(data[0], 0x89ABCDEFu);
  EXPECT_EQ(data[1], 0x00EFCDEFu);
  state.reg[1] = 0x01234567;
  EXPECT_EQ(run(&state), program_pc + 20);
  EXPECT_EQ(state.reg[3], 2u);
  EXPECT_EQ(data[0], 0x01234567u);
  EXPECT_EQ(data[1], 0x00674567u);
  EXPECT_EQ(nds_system.translation_cache.translation_ptr_main, code_ptr);
}

TEST_F(SelfModifyingTest, StoreIntoCodeRunsTheNewInstruction) { check_program(0xE5821000); }
TEST_F(SelfModifyingTest, BlockStoreIntoCodeRunsTheNewInstruction) { check_program(0xE8820022); }

// A Thumb bubble sort built by the block builder from guest memory: BL
// pair, PUSH and POP with pc, LDMIA and STMIA with write-back, conditional
// branches; it returns to an ARM stub that halts.
TEST_F(SelfModifyingTest, ThumbBubbleSortSortsSixtyFourWords) {
  const u16 thumb[] = {0xF000, 0xF801, 0x4738, 0xB570, 0x3901, 0xD00D, 0x1C02, 0x1C0B,
                       0xCA30, 0x42AC, 0xDD04, 0x1C26, 0x1C2C, 0x1C35, 0x3A08, 0xC230,
                       0x3A04, 0x3B01, 0xD1F4, 0xE7EF, 0xBD70};
  constexpr u32 thumb_pc = 0x02004000, stub_pc = 0x02004100, array = 0x02005000;
  memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(thumb_pc)), thumb, sizeof(thumb));
  *reinterpret_cast<u32 *>(static_cast<uintptr_t>(stub_pc)) = 0xEE070F90;  // wait for interrupt
  s32 *words = reinterpret_cast<s32 *>(static_cast<uintptr_t>(array));
  std::vector<s32> expected;
  for (u32 i = 0; i < 64; i++) {
    words[i] = static_cast<s32>((i * 0x9E3779B1u) ^ (i << 29));
    expected.push_back(words[i]);
  }
  std::sort(expected.begin(), expected.end());
  cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
  cpu_struct *cpu = test_cpu(1);
  cpu->state = ARM_CPU_STATE_ACTIVE;
  test_guest_state_struct state = start_state();
  state.reg[0] = array;
  state.reg[1] = 64;
  state.reg[7] = stub_pc;
  state.reg[13] = 0x02006000;
  u8 *entry = cpu_block_lookup_base(cpu, thumb_pc | 1);
  ASSERT_NE(entry, nullptr);
  test_run_block(cpu, entry, &state, 1000000);
  EXPECT_EQ(cpu->state, ARM_CPU_STATE_HALTED);
  EXPECT_EQ(cpu->pc, stub_pc + 4);
  EXPECT_EQ(state.reg[13], 0x02006000u);
  EXPECT_EQ(std::vector<s32>(words, words + 64), expected);
}

// Thumb's literal load and moves of registers without a host home (r8,
// and r7 under MOVS whose N and Z nobody reads) go straight into the
// destination's host register: no move from a temporary in the
// translation, and the values the guest expects.
// ldr r1, [pc, #8]; mov r4, r8; movs r2, r7; adds r4, r4, r1; bx r5;
// nop; .word 0x12345678
TEST_F(SelfModifyingTest, ThumbLiteralsAndHighRegisterMovesLoadInPlace) {
  const u16 thumb[] = {0x4902, 0x4644, 0x003A, 0x1864, 0x4728, 0x46C0, 0x5678, 0x1234};
  constexpr u32 thumb_pc = 0x02004300, stub_pc = 0x02004100;
  memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(thumb_pc)), thumb, sizeof(thumb));
  *reinterpret_cast<u32 *>(static_cast<uintptr_t>(stub_pc)) = 0xEE070F90;  // wait for interrupt
  cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
  cpu_struct *cpu = test_cpu(1);
  cpu->state = ARM_CPU_STATE_ACTIVE;
  test_guest_state_struct state = start_state();
  state.reg[5] = stub_pc;
  state.reg[7] = 0x77777777;
  state.reg[8] = 0x81111111;
  u8 *entry = cpu_block_lookup_base(cpu, thumb_pc | 1);
  ASSERT_NE(entry, nullptr);
  const u32 *code = reinterpret_cast<const u32 *>(entry);
  u32 moves_from_temporaries = 0, literal_moves = 0;
  for (u32 i = 0; i < cpu_block_metadata_of_entry(entry)->translated_length / 4u; i++) {
    u32 source = code[i] & 0xF;
    if ((code[i] & 0x0FEF0FF0) == 0x01A00000 && (source <= 1 || source == 14)) moves_from_temporaries++;
    if (code[i] == 0xE3053678) literal_moves++;  // movw r3 (guest r1's home), #0x5678
  }
  EXPECT_EQ(moves_from_temporaries, 0u);
  EXPECT_EQ(literal_moves, 1u);
  test_run_block(cpu, entry, &state, 1000);
  EXPECT_EQ(cpu->pc, stub_pc + 4);
  EXPECT_EQ(state.reg[1], 0x12345678u);
  EXPECT_EQ(state.reg[2], 0x77777777u);
  EXPECT_EQ(state.reg[4], 0x81111111u + 0x12345678u);
  EXPECT_EQ(state.reg[8], 0x81111111u);
  EXPECT_EQ(state.flags & 0xF0000000, 0x80000000u);  // adds: N
}

// A Thumb SWI enters our BIOS through the vector block and comes back to
// the next Thumb instruction with the caller's registers intact.
TEST_F(SelfModifyingTest, ThumbSoftwareInterruptReturnsWithRegistersIntact) {
  const u16 thumb[] = {0xDF09, 0x4738};  // swi 0x09 (Div); bx r7
  constexpr u32 thumb_pc = 0x02004200, stub_pc = 0x02004100;
  memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(thumb_pc)), thumb, sizeof(thumb));
  *reinterpret_cast<u32 *>(static_cast<uintptr_t>(stub_pc)) = 0xEE070F90;
  cpu_struct *cpu = test_cpu(1);
  cpu->mode = ARM_CPU_MODE_USER;
  cpu->cpsr = 0x1F;
  cpu->banked_reg[ARM_CPU_MODE_SUPERVISOR][0] = 0x02007000;
  cpu_block_flush(cpu, 0xFFFFFFFF);
  cpu->state = ARM_CPU_STATE_ACTIVE;
  test_guest_state_struct start = start_state();
  start.reg[0] = static_cast<u32>(-100);
  start.reg[1] = 7;
  start.reg[7] = stub_pc;
  start.reg[13] = 0x02006000;
  start.reg[14] = 0x0200ABCD;
  test_guest_state_struct state = start;
  u8 *entry = cpu_block_lookup_base(cpu, thumb_pc | 1);
  ASSERT_NE(entry, nullptr);
  test_run_block(cpu, entry, &state, 1000000);
  EXPECT_EQ(cpu->state, ARM_CPU_STATE_HALTED);
  EXPECT_EQ(cpu->pc, stub_pc + 4);
  EXPECT_EQ(cpu->mode, static_cast<u32>(ARM_CPU_MODE_USER));
  EXPECT_EQ(state.reg[0], static_cast<u32>(-14));
  EXPECT_EQ(state.reg[1], static_cast<u32>(-2));
  EXPECT_EQ(state.reg[3], 14u);
  for (u32 i : {2u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u})
    EXPECT_EQ(state.reg[i], start.reg[i]) << "r" << i;
}

TEST(CrashReportTest, UnhandledFaultPrintsTheReportAndSavesTheInput) {
  std::string root = make_test_root_with_free_bios();
  std::string output;
  int status = run_in_child(
      [&]() {
        snprintf(nds_system.root_path, sizeof(nds_system.root_path), "%s", root.c_str());
        initialize_input(&nds_system.input, &nds_system);
        nds_system.input.capture_ptr = nds_system.input.capture_buffer + 30;
        nds_system.video.texture_cache.texture_bytes_allocated = 65536;
        nds_system.video.texture_cache.elements_allocated = 12;
        initialize_signal_handlers(&nds_system);
        // Through a volatile pointer variable: the compiler cannot see it is
        // a null page, and the store really happens.
        volatile u32 *volatile unmapped = reinterpret_cast<volatile u32 *>(static_cast<uintptr_t>(0x10));
        *unmapped = 1;
        return 0;
      },
      &output);
  EXPECT_EQ(status, 128 + SIGSEGV);
  EXPECT_NE(output.find("FATAL: Unhandled SIG_SEGV: caused by instruction "), std::string::npos) << output;
  EXPECT_NE(output.find("address 10"), std::string::npos) << output;
  EXPECT_NE(output.find("3 input records, attempting to write to input_capture_crash.ir."), std::string::npos);
  // The texture cache's line comes after the translation cache's and before
  // the input records.
  size_t translation = output.find("Translation cache details:\n");
  size_t textures = output.find("\n\n65536 texture cache bytes allocated, 12 texture cache elements.\n");
  size_t records = output.find("3 input records");
  ASSERT_NE(translation, std::string::npos) << output;
  ASSERT_NE(textures, std::string::npos) << output;
  EXPECT_LT(translation, textures);
  EXPECT_EQ(textures + 2 + strlen("65536 texture cache bytes allocated, 12 texture cache elements.\n"),
            records)
      << output;
  struct stat file_stat;
  ASSERT_EQ(stat((root + "/input_capture_crash.ir").c_str(), &file_stat), 0);
  EXPECT_EQ(file_stat.st_size, 30);
}

}  // namespace
