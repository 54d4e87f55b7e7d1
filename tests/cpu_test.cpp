// Guest CPU state changes: exception and IRQ entry, bank switches, waking
// and the two interrupt-raising rules, and the CPU save-state section.
#include <gtest/gtest.h>

#include "coprocessor.h"
#include "cpu.h"
#include "cpu_translate_conventions.h"
#include "mem_file.h"
#include "system.h"

namespace {

// The tests put one of the two CPU structs in the global nds_system into a known state, call a
// single core routine on it and compare the fields it leaves. SetUp resets both CPUs and then
// fills the live and banked registers with marker values, so an expected number tells which bank
// it came from: 0x10D is the live r13, 0x1002 the banked r13 of mode 2 and 0x2002 its r14. The
// live registers belong to the current mode, and a mode change swaps them with the bank. Tests use
// the ARM7 unless they name the other CPU.
class CpuTest : public ::testing::Test {
 protected:
  cpu_struct *cpu = &nds_system.cpu_arm7;
  u8 io[0x8000] = {};
  coprocessor_struct cp15 = {};

  void SetUp() override {
    for (cpu_struct *c : {&nds_system.cpu_arm9, &nds_system.cpu_arm7}) {
      // nds_system outlives each test, so banks and SPSRs left by the test before are wiped here.
      memset(c->banked_reg, 0, sizeof(c->banked_reg));
      memset(c->banked_reg_fiq, 0, sizeof(c->banked_reg_fiq));
      memset(c->spsr, 0, sizeof(c->spsr));
    }
    nds_system.cpu_arm9.type = ARM_CPU_TYPE_v5;
    nds_system.cpu_arm7.type = ARM_CPU_TYPE_v4;
    nds_system.cpu_arm9.alternate_cpu = &nds_system.cpu_arm7;
    nds_system.cpu_arm7.alternate_cpu = &nds_system.cpu_arm9;
    nds_system.cpu_arm9.system = nds_system.cpu_arm7.system = &nds_system;
    cp15.exception_vector_offset = 0xFFFF0000;
    nds_system.cpu_arm9.coprocessor = &cp15;
    nds_system.cpu_arm7.coprocessor = nullptr;
    // Reset has to come before the marker fill, because it writes r13 and some banked stacks
    // itself and would overwrite the markers.
    reset_cpu(&nds_system.cpu_arm9);
    reset_cpu(&nds_system.cpu_arm7);
    for (cpu_struct *c : {&nds_system.cpu_arm9, &nds_system.cpu_arm7}) {
      // Both CPUs share one I/O array here, so a register set through set_io32 is seen by either.
      c->io_region = io;
      for (u32 i = 0; i < 16; i++) c->reg[i] = 0x100 + i;
      for (u32 m = 0; m < ARM_CPU_MODE_COUNT; m++) {
        c->banked_reg[m][0] = 0x1000 + m;
        c->banked_reg[m][1] = 0x2000 + m;
      }
      // Bit 0 of pc is the Thumb state; this even address starts the CPU in ARM state.
      c->pc = 0x02000100;
    }
  }

  void set_io32(u32 offset, u32 value) { memcpy(io + offset, &value, 4); }
  u32 io32(u32 offset) {
    u32 value;
    memcpy(&value, io + offset, 4);
    return value;
  }
};

// What one exception type must leave behind: mode is the index into banked_reg and spsr, while
// cpsr_mode is the five-bit field in the CPSR.
struct exception_case {
  u32 type;
  u32 mode;
  u32 cpsr_mode;
  u32 lr;  // expected r14
  u32 sp;  // expected r13
};

// The expected r14 depends on the type: pc itself for undefined, SWI and prefetch abort, pc - 4
// for a data abort (0x020000FC), pc + 4 for IRQ and FIQ. Reset entry leaves the banked 0x2003
// alone, and the reserved type stays in bank 0, so its live 0x10D and 0x10E remain.
TEST_F(CpuTest, ExceptionEntryTable) {
  // From system mode at pc 0x02000100, with banked r13 = 0x1000 + mode.
  const exception_case cases[] = {
      {ARM_CPU_EXCEPTION_RESET, ARM_CPU_MODE_SUPERVISOR, 0x13, 0x2003, 0x1003},
      {ARM_CPU_EXCEPTION_UNDEFINED_INSTRUCTION, ARM_CPU_MODE_UNDEFINED, 0x1B, 0x02000100, 0x1005},
      {ARM_CPU_EXCEPTION_SOFTWARE_INTERRUPT, ARM_CPU_MODE_SUPERVISOR, 0x13, 0x02000100, 0x1003},
      {ARM_CPU_EXCEPTION_PREFETCH_ABORT, ARM_CPU_MODE_ABORT, 0x17, 0x02000100, 0x1004},
      {ARM_CPU_EXCEPTION_DATA_ABORT, ARM_CPU_MODE_ABORT, 0x17, 0x020000FC, 0x1004},
      {ARM_CPU_EXCEPTION_RESERVED, ARM_CPU_MODE_SYSTEM, 0x10, 0x10E, 0x10D},
      {ARM_CPU_EXCEPTION_INTERRUPT, ARM_CPU_MODE_IRQ, 0x12, 0x02000104, 0x1002},
      {ARM_CPU_EXCEPTION_FAST_INTERRUPT, ARM_CPU_MODE_FIQ, 0x11, 0x02000104, 0x1001},
  };
  for (cpu_struct *c : {&nds_system.cpu_arm7, &nds_system.cpu_arm9}) {
    for (const exception_case &test : cases) {
      // Each entry changes mode, banks and SPSR, so every case starts again from a full set-up.
      SetUp();
      c->cpsr = 0x1F | 0x40;  // system mode, F set, I clear
      execute_arm_raise_exception(c, test.type);
      // Vectors lie 4 bytes apart from the base, which is the coprocessor's offset on the ARM9 and
      // 0 on the ARM7.
      u32 base = c->type == ARM_CPU_TYPE_v5 ? 0xFFFF0000u : 0;
      SCOPED_TRACE(testing::Message() << "type " << test.type << " cpu " << (int)c->type);
      EXPECT_EQ(c->pc, base + 4 * test.type);
      EXPECT_EQ(c->mode, test.mode);
      EXPECT_EQ(c->cpsr & 0x1F, test.cpsr_mode);
      EXPECT_EQ(c->cpsr & 0xE0, 0xC0u);  // I set, F kept, T clear
      EXPECT_EQ(c->reg[14], test.lr);
      EXPECT_EQ(c->reg[13], test.sp);
      EXPECT_EQ(c->spsr[test.mode], 0x5Fu);
      // The reserved type switches no bank, so nothing is saved for it; the saving done by FIQ
      // entry is checked in FastInterruptBanksR8ToR14.
      if (test.mode != ARM_CPU_MODE_SYSTEM && test.type != ARM_CPU_EXCEPTION_FAST_INTERRUPT) {
        EXPECT_EQ(c->banked_reg[ARM_CPU_MODE_SYSTEM][0], 0x10Du);
        EXPECT_EQ(c->banked_reg[ARM_CPU_MODE_SYSTEM][1], 0x10Eu);
      }
    }
  }
}

// Reset leaves each CPU with the system, interrupt and supervisor stacks
// that the console's boot sets up; the other banked registers keep their
// values, and an interrupt or SWI taken right after reset runs on those
// stacks.
TEST_F(CpuTest, ResetLeavesTheBootStacks) {
  struct reset_stack_case {
    cpu_struct *cpu;
    u32 system_stack, irq_stack, supervisor_stack;
  };
  const reset_stack_case cases[] = {{&nds_system.cpu_arm7, 0x0380FD80, 0x0380FF80, 0x0380FFC0},
                                    {&nds_system.cpu_arm9, 0x03002F7C, 0x03003F80, 0x03003FC0}};
  for (const reset_stack_case &test : cases) {
    SCOPED_TRACE(testing::Message() << "cpu " << (int)test.cpu->type);
    cpu_struct *c = test.cpu;
    // This second reset runs over the markers, so a bank it does not touch still shows them below,
    // such as 0x1004 for the abort stack.
    reset_cpu(c);
    EXPECT_EQ(c->reg[13], test.system_stack);
    EXPECT_EQ(c->banked_reg[ARM_CPU_MODE_IRQ][0], test.irq_stack);
    EXPECT_EQ(c->banked_reg[ARM_CPU_MODE_SUPERVISOR][0], test.supervisor_stack);
    EXPECT_EQ(c->banked_reg[ARM_CPU_MODE_IRQ][1], 0x2002u);
    EXPECT_EQ(c->banked_reg[ARM_CPU_MODE_ABORT][0], 0x1004u);
    EXPECT_EQ(c->banked_reg[ARM_CPU_MODE_FIQ][0], 0x1001u);

    c->pc = 0x02000100;
    execute_arm_raise_interrupt(c);
    EXPECT_EQ(c->reg[13], test.irq_stack);
    EXPECT_EQ(c->banked_reg[ARM_CPU_MODE_SYSTEM][0], test.system_stack);
    // The interrupt left the CPU in IRQ mode with the system stack in its bank; resetting again
    // makes the SWI start from the boot state too.
    reset_cpu(c);
    c->pc = 0x02000100;
    execute_arm_raise_exception(c, ARM_CPU_EXCEPTION_SOFTWARE_INTERRUPT);
    EXPECT_EQ(c->reg[13], test.supervisor_stack);
  }
}

// Translated code keeps the guest's V and Q in a save slot and N, Z and C
// in native_flags: a reset starts both CPUs with all five clear, whatever
// the run before it left there.
TEST_F(CpuTest, ResetClearsTheFlagsOfTheRunBefore) {
  for (cpu_struct *c : {&nds_system.cpu_arm9, &nds_system.cpu_arm7}) {
    SCOPED_TRACE(testing::Message() << "cpu " << (int)c->type);
    c->save_space[CPU_SAVE_SPACE_GUEST_V] = CPU_SAVE_SPACE_GUEST_VQ_BITS;
    c->native_flags = 0xE0000000u;
    // Bits 31 to 27 are N, Z, C, V and Q; only system mode, 0x1F, may be left of this value.
    c->cpsr = 0xF800001Fu;
    reset_cpu(c);
    EXPECT_EQ(c->save_space[CPU_SAVE_SPACE_GUEST_V], 0u);
    EXPECT_EQ(c->native_flags, 0u);
    EXPECT_EQ(c->cpsr, 0x1Fu);
  }
}

// FIQ has its own r8-r14; every other mode shares r8-r12 and has its own
// sp and lr. Entering FIQ and leaving it to another mode keeps both sets.
TEST_F(CpuTest, FastInterruptBanksR8ToR14) {
  // The CPSR and mode are written directly, without a bank switch, so the live markers now count
  // as supervisor's registers.
  cpu->cpsr = 0x13;
  cpu->mode = ARM_CPU_MODE_SUPERVISOR;
  execute_arm_raise_exception(cpu, ARM_CPU_EXCEPTION_FAST_INTERRUPT);
  EXPECT_EQ(cpu->banked_reg[ARM_CPU_MODE_SUPERVISOR][0], 0x10Du);
  EXPECT_EQ(cpu->banked_reg[ARM_CPU_MODE_SUPERVISOR][1], 0x10Eu);
  EXPECT_EQ(cpu->reg[13], 0x1001u);
  // These values differ from the shared 0x108 to 0x10C, so a mix-up of the two r8-r12 sets shows
  // in the loops below.
  for (u32 i = 8; i < 13; i++) cpu->reg[i] = 0xF00 + i;
  execute_arm_set_cpsr(cpu, 0x1F);
  EXPECT_EQ(cpu->mode, (u32)ARM_CPU_MODE_SYSTEM);
  // System mode: the shared r8-r12 of supervisor mode, its own sp and lr.
  for (u32 i = 8; i < 13; i++) EXPECT_EQ(cpu->reg[i], 0x100 + i) << i;
  EXPECT_EQ(cpu->banked_reg[ARM_CPU_MODE_FIQ][1], 0x02000104u);
  execute_arm_set_cpsr(cpu, 0x11);
  for (u32 i = 8; i < 13; i++) EXPECT_EQ(cpu->reg[i], 0xF00 + i) << i;
  EXPECT_EQ(cpu->reg[14], 0x02000104u);
  // Supervisor's own sp and lr were 0x10D and 0x10E, which fit the same 0x100 + i pattern, so this
  // loop can run on to r14.
  execute_arm_set_cpsr(cpu, 0x13);
  for (u32 i = 8; i < 15; i++) EXPECT_EQ(cpu->reg[i], 0x100 + i) << i;
}

// The T bit comes from bit 0 of pc, not from the CPSR given: 0x1F is saved as 0x3F. The return
// address drops that bit before adding 4, so 0x02000101 gives 0x02000104, and a handler's SUBS pc,
// lr, #4 comes back to the interrupted instruction.
TEST_F(CpuTest, InterruptInThumbState) {
  cpu->pc = 0x02000101;
  cpu->cpsr = 0x1F;
  execute_arm_raise_interrupt(cpu);
  EXPECT_EQ(cpu->spsr[ARM_CPU_MODE_IRQ], 0x3Fu);
  EXPECT_EQ(cpu->reg[14], 0x02000104u);
  EXPECT_EQ(cpu->pc, 0x18u);
  EXPECT_EQ(cpu->cpsr, 0x92u);
  EXPECT_EQ(cpu->reg[13], 0x1002u);
}

// Entry from IRQ mode into IRQ mode must not swap banks: the live r13 stays, and loading the stale
// banked 0x1002 would lose the handler's stack. Only r14 and the SPSR are overwritten.
TEST_F(CpuTest, InterruptWhileInInterruptMode) {
  cpu->cpsr = 0x12;
  cpu->mode = ARM_CPU_MODE_IRQ;
  cpu->reg[13] = 0x5555;
  execute_arm_raise_interrupt(cpu);
  EXPECT_EQ(cpu->reg[13], 0x5555u);
  EXPECT_EQ(cpu->reg[14], 0x02000104u);
  EXPECT_EQ(cpu->spsr[ARM_CPU_MODE_IRQ], 0x12u);
  EXPECT_EQ(cpu->banked_reg[ARM_CPU_MODE_IRQ][0], 0x1002u);
}

TEST_F(CpuTest, Arm9InterruptUsesVectorBase) {
  cpu_struct *arm9 = &nds_system.cpu_arm9;
  execute_arm_raise_interrupt(arm9);
  EXPECT_EQ(arm9->pc, 0xFFFF0018u);
  // The base is looked up at each entry, so a change takes effect with the very next interrupt.
  cp15.exception_vector_offset = 0;
  arm9->cpsr = 0x1F;
  execute_arm_raise_interrupt(arm9);
  EXPECT_EQ(arm9->pc, 0x18u);
}

TEST_F(CpuTest, ModeBitsMapToBanks) {
  // User (0x10) and system (0x1F) share bank 0, and the mode values tried that have no bank of
  // their own map to 6, the invalid bank.
  const std::pair<u32, u32> cases[] = {{0x10, 0}, {0x11, 1}, {0x12, 2}, {0x13, 3}, {0x17, 4},
                                       {0x1B, 5}, {0x1F, 0}, {0x14, 6}, {0x0F, 6}, {0x00, 6}};
  for (const auto &test : cases) EXPECT_EQ(arm_get_cpu_mode_from_psr(test.first), test.second);
  // A CPSR write can enter a pending interrupt, which would change the mode checked here.
  cpu->active_interrupts = 0;
  execute_arm_set_cpsr(cpu, 0x94);
  EXPECT_EQ(cpu->mode, (u32)ARM_CPU_MODE_INVALID);
  EXPECT_EQ(cpu->reg[13], 0x1006u);
  EXPECT_EQ(cpu->banked_reg[0][0], 0x10Du);
}

TEST_F(CpuTest, StatusWriteTakesPendingInterrupt) {
  cpu->cpsr = 0x9F;
  cpu->active_interrupts = 1;
  execute_arm_set_cpsr(cpu, 0x13);
  EXPECT_EQ(cpu->alert_flags & CPU_ALERT_INTERRUPTED, (u32)CPU_ALERT_INTERRUPTED);
  EXPECT_EQ(cpu->mode, (u32)ARM_CPU_MODE_IRQ);
  EXPECT_EQ(cpu->spsr[ARM_CPU_MODE_IRQ], 0x13u);
  EXPECT_EQ(cpu->pc, 0x18u);
}

// User mode has no SPSR. Slot 0 holds a supervisor value that would change the CPSR if the restore
// used it.
TEST_F(CpuTest, SpsrRestoreDoesNothingInUserMode) {
  cpu->cpsr = 0x10;
  cpu->spsr[0] = 0x13;
  execute_arm_spsr_restore(cpu);
  EXPECT_EQ(cpu->cpsr, 0x10u);
}

TEST_F(CpuTest, HaltedCpuWithMaskedInterruptsWakesWithoutVector) {
  cpu->cpsr = 0x9F;
  cpu->state = ARM_CPU_STATE_HALTED;
  cpu->active_interrupts = 1;
  execute_arm_trigger_interrupts(cpu);
  EXPECT_EQ(cpu->state, ARM_CPU_STATE_ACTIVE);
  EXPECT_EQ(cpu->pc, 0x02000100u);
}

TEST_F(CpuTest, Arm7WakeFromSleepWakesArm9) {
  cpu->cpsr = 0x1F;
  cpu->state = ARM_CPU_STATE_SLEEP;
  nds_system.cpu_arm9.state = ARM_CPU_STATE_SLEEP;
  cpu->active_interrupts = 1;
  execute_arm_trigger_interrupts(cpu);
  EXPECT_EQ(cpu->state, ARM_CPU_STATE_ACTIVE);
  EXPECT_EQ(nds_system.cpu_arm9.state, ARM_CPU_STATE_ACTIVE);
  EXPECT_EQ(cpu->pc, 0x18u);
}

// A request is recorded in IF in each state tried, but active_interrupts follows only if the rule
// lets it: the plain rule needs an active or halted CPU, the keypad rule also accepts sleep, and a
// geometry stall blocks both.
TEST_F(CpuTest, RaisingInterruptsFollowsTwoRules) {
  struct raise_case {
    u8 state;
    bool keypad_rule;
    bool updates;
  };
  const raise_case cases[] = {
      {ARM_CPU_STATE_ACTIVE, false, true},        {ARM_CPU_STATE_HALTED, false, true},
      {ARM_CPU_STATE_SLEEP, false, false},        {ARM_CPU_STATE_GEOMETRY_STALL, false, false},
      {ARM_CPU_STATE_ACTIVE, true, true},         {ARM_CPU_STATE_HALTED, true, true},
      {ARM_CPU_STATE_SLEEP, true, true},          {ARM_CPU_STATE_GEOMETRY_STALL, true, false},
  };
  for (const raise_case &test : cases) {
    // IF and active_interrupts would otherwise carry over from the case before.
    set_io32(CPU_IO_IME, 1);
    set_io32(CPU_IO_IE, ARM_CPU_IRQ_KEYPAD | ARM_CPU_IRQ_VBLANK);
    set_io32(CPU_IO_IF, 0);
    cpu->active_interrupts = 0;
    cpu->state = test.state;
    if (test.keypad_rule)
      cpu_raise_interrupt_unless_stalled(cpu, ARM_CPU_IRQ_KEYPAD);
    else
      cpu_raise_interrupt(cpu, ARM_CPU_IRQ_KEYPAD);
    SCOPED_TRACE(testing::Message() << "state " << (int)test.state << " rule " << test.keypad_rule);
    EXPECT_EQ(io32(CPU_IO_IF), (u32)ARM_CPU_IRQ_KEYPAD);
    EXPECT_EQ(cpu->active_interrupts, test.updates ? (u32)ARM_CPU_IRQ_KEYPAD : 0u);
  }
  // With IME clear, even an active CPU with the source enabled in IE gets no active interrupt.
  set_io32(CPU_IO_IME, 0);
  cpu->state = ARM_CPU_STATE_ACTIVE;
  cpu_raise_interrupt(cpu, ARM_CPU_IRQ_VBLANK);
  EXPECT_EQ(cpu->active_interrupts, 0u);
}

TEST_F(CpuTest, SaveStateRoundTrip) {
  u8 image[512] = {};
  mem_file_struct file = {nullptr, nullptr, 0, image, image};
  cpu->timers[2].event_pending = 1;
  // The value needs more than 32 bits, so a timestamp cut to a word would be noticed.
  cpu->timers[2].reload_timestamp = 0x123456789ull;
  cpu->spsr[3] = 0xABCD;
  cpu->active_interrupts = 7;
  cpu->cycles_remaining = -42;
  cpu_store_savestate(cpu, &file);
  // Store and load must both move the pointer by exactly the section size, or whatever follows in
  // the same buffer would be read from the wrong place.
  EXPECT_EQ(file.buffer_ptr - image, CPU_SAVESTATE_SIZE);
  u32 saved_regs[16];
  memcpy(saved_regs, cpu->reg, sizeof(cpu->reg));
  // The live values are wiped so that a match afterwards can only come from the image.
  memset(cpu->reg, 0, sizeof(cpu->reg));
  cpu->timers[2].event_pending = 0;
  cpu->spsr[3] = 0;
  cpu->cycles_remaining = 0;
  file.buffer_ptr = image;
  cpu_load_savestate(cpu, &file);
  EXPECT_EQ(file.buffer_ptr - image, CPU_SAVESTATE_SIZE);
  EXPECT_EQ(cpu->timers[2].event_pending, 1);
  EXPECT_EQ(cpu->timers[2].reload_timestamp, 0x123456789ull);
  EXPECT_EQ(cpu->spsr[3], 0xABCDu);
  EXPECT_EQ(cpu->cycles_remaining, -42);
  EXPECT_EQ(0, memcmp(cpu->reg, saved_regs, sizeof(cpu->reg)));
  EXPECT_EQ(cpu->active_interrupts, 7u);  // not part of the section
}

// The size is 512 << field, with the field in bits 1 to 5 of the value: 0x0A gives field 5 and 512
// << 5 = 0x4000. It is raised to at least 4 KB, then clipped so that the region ends no higher
// than 0xFFFFF000; a base at that address gets 0.
TEST_F(CpuTest, TcmSizeRule) {
  const struct {
    u32 base;
    u32 value;
    u32 size;
  } cases[] = {
      {0x027E0000, 0x027E0000, 0x1000},      // field 0: at least 4 KB
      {0x027E0000, 0x027E000A, 0x4000},      // field 5: 16 KB
      {0, 0x20, 0x2000000},                  // field 16: 32 MB
      {0xFFFFF000, 0xFFFFF03E, 0},           // field 31 at the top: no room, no wrap
      {0xFFFF0000, 0xFFFF001E, 0xF000},      // clipped below the last page
      {0x80000000, 0x8000003E, 0x7FFFF000},  // clipped below 4 GB
      {0, 0x3E, 0xFFFFF000},
  };
  for (const auto &test : cases) {
    u32 size = coprocessor_tcm_virtual_size(test.base, test.value);
    EXPECT_EQ(size, test.size) << std::hex << test.value;
    // The sum is made in 64 bits, since a 32-bit one could wrap to a small number and pass.
    EXPECT_LE((u64)test.base + size, 0xFFFFF000ull);
  }
}

}  // namespace
