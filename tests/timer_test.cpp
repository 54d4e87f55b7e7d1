// Timers through the I/O registers of both CPUs: prescalers, reload on
// overflow, count-up chaining, counts read mid-slice, and when the overflow
// interrupt arrives on the event list.
#include <gtest/gtest.h>

#include "interrupt.h"
#include "io_access.h"
#include "io_machine.h"
#include "timer.h"

namespace {

memory_struct *memory() { return &nds_system.memory; }
cpu_struct *arm9() { return &nds_system.cpu_arm9; }
cpu_struct *arm7() { return &nds_system.cpu_arm7; }

u32 arm9_if() { return io_read32(memory()->arm9_io_registers, IO_IF); }
u32 arm7_if() { return io_read32(memory()->arm7_io_registers, IO_IF); }

void store16(bool is_arm9, u32 offset, u32 value) {
  if (is_arm9)
    store_io_register_arm9_16(memory(), offset, value);
  else
    store_io_register_arm7_16(memory(), offset, value);
}

u16 load16(bool is_arm9, u32 offset) {
  return is_arm9 ? load_io_register_arm9_16(memory(), offset)
                 : load_io_register_arm7_16(memory(), offset);
}

class Timers : public ::testing::Test {
 protected:
  void SetUp() override { io_machine_reset(); }
};

TEST_F(Timers, PrescalersOnBothCpus) {
  const u32 shifts[4] = {1, 7, 9, 11};
  for (int cpu = 0; cpu < 2; cpu++) {
    for (u32 setting = 0; setting < 4; setting++) {
      io_machine_reset();
      bool is_arm9 = (cpu == 0);
      u32 offset = 0x100 + 4 * setting;  // timer n uses prescaler n here
      store16(is_arm9, offset, 0);
      store16(is_arm9, offset + 2, 0x80 | setting);
      io_machine_advance(40000);
      SCOPED_TRACE(::testing::Message() << "cpu " << cpu << " setting " << setting);
      EXPECT_EQ(load16(is_arm9, offset), (u16)(40000 >> shifts[setting]));
      // Byte reads go through the same computation.
      EXPECT_EQ(is_arm9 ? load_io_register_arm9_8(memory(), offset)
                        : load_io_register_arm7_8(memory(), offset),
                (u8)(40000 >> shifts[setting]));
    }
  }
}

TEST_F(Timers, OverflowEveryTwoCyclesWithInterrupt) {
  // A two-cycle slice, as when the ARM7 forces short slices.
  nds_system.cycles_to_next_event = 2;
  arm9()->cycles_remaining = 2;
  store_io_register_arm9_16(memory(), 0x100, 0xFFFF);
  store_io_register_arm9_16(memory(), 0x102, 0x00C0);

  for (int i = 1; i <= 4; i++) {
    io_machine_advance(1);
    EXPECT_EQ(arm9_if() & 0x8, 0u) << i;
    io_machine_advance(1);
    EXPECT_EQ(arm9_if() & 0x8, 0x8u) << i;
    EXPECT_EQ(nds_system.global_cycles, 2u * i);
    store_io_register_arm9_32(memory(), IO_IF, 0x8);
  }
}

TEST_F(Timers, OverflowInsideTheSliceWaitsForItsEnd) {
  // Started 100 cycles into a 4260-cycle slice with 512 cycles to overflow:
  // the overflow is taken when the slice ends, then every 512 cycles.
  io_machine_enter_slice(100);
  store_io_register_arm9_32(memory(), 0x104, 0x00C0FF00);  // reload and start in one store
  io_machine_leave_slice();

  io_machine_advance(4159);
  EXPECT_EQ(arm9_if() & 0x10, 0u);
  io_machine_advance(1);
  EXPECT_EQ(arm9_if() & 0x10, 0x10u);
  EXPECT_EQ(nds_system.global_cycles, 4260u);

  store_io_register_arm9_32(memory(), IO_IF, 0x10);
  io_machine_advance(511);
  EXPECT_EQ(arm9_if() & 0x10, 0u);
  io_machine_advance(1);
  EXPECT_EQ(arm9_if() & 0x10, 0x10u);
}

TEST_F(Timers, RunningTimerReadMidSlice) {
  store_io_register_arm9_16(memory(), 0x108, 0x1000);
  store_io_register_arm9_16(memory(), 0x10A, 0x0081);  // prescaler 1: one count per 128 cycles
  io_machine_enter_slice(1000);
  u16 first = load_io_register_arm9_16(memory(), 0x108);
  io_machine_enter_slice(1256);
  u16 second = load_io_register_arm9_16(memory(), 0x108);
  EXPECT_EQ(first, 0x1000 + (1000 >> 7));
  EXPECT_EQ(second - first, 2);
  // A 32-bit read has the control half on top.
  EXPECT_EQ(load_io_register_arm9_32(memory(), 0x108), (0x0081u << 16) | second);
}

TEST_F(Timers, ReloadAppliesAtOverflowAndStopReadsReload) {
  io_machine_set_slice_limit(16);
  store_io_register_arm7_16(memory(), 0x100, 0xFFF0);
  store_io_register_arm7_16(memory(), 0x102, 0x0080);  // 16 counts of 2 cycles: overflow at 32
  io_machine_advance(20);
  EXPECT_EQ(load_io_register_arm7_16(memory(), 0x100), 0xFFFA);

  // A new reload value neither moves the running period nor its count...
  store_io_register_arm7_16(memory(), 0x100, 0xFF00);
  EXPECT_EQ(load_io_register_arm7_16(memory(), 0x100), 0xFFFA);
  io_machine_advance(12);  // overflow at 32: the count restarts from the new reload
  EXPECT_EQ(load_io_register_arm7_16(memory(), 0x100), 0xFF00);
  // ... and the next period is the new reload's: 256 counts, 512 cycles.
  io_machine_advance(32);
  EXPECT_EQ(load_io_register_arm7_16(memory(), 0x100), 0xFF10);
  EXPECT_EQ(nds_system.global_cycles, 64u);
  io_machine_advance(478);
  EXPECT_EQ(load_io_register_arm7_16(memory(), 0x100), 0xFFFF);
  EXPECT_EQ(arm7()->timers[0].reload_timestamp, 32u);
  io_machine_advance(2);
  EXPECT_EQ(load_io_register_arm7_16(memory(), 0x100), 0xFF00);
  EXPECT_EQ(arm7()->timers[0].reload_timestamp, 544u);

  store_io_register_arm7_16(memory(), 0x102, 0x0000);
  io_machine_advance(10);
  EXPECT_EQ(load_io_register_arm7_16(memory(), 0x100), 0xFF00);
  EXPECT_EQ(nds_system.event_list.base, nullptr);
}

// A count-up timer overflows like any other: it reloads (a reload written
// while it runs waits for that), interrupts and counts up its own count-up
// neighbour, without an event of its own.
TEST_F(Timers, CountUpChainOverflowsLikeAnyTimer) {
  io_machine_set_slice_limit(4);
  store_io_register_arm9_16(memory(), 0x108, 0x0000);
  store_io_register_arm9_16(memory(), 0x10A, 0x0084);  // timer 2 counts timer 1
  store_io_register_arm9_16(memory(), 0x104, 0xFFFE);
  store_io_register_arm9_16(memory(), 0x106, 0x00C4);  // count-up, interrupt on, enabled
  store_io_register_arm9_16(memory(), 0x100, 0xFFFE);
  store_io_register_arm9_16(memory(), 0x102, 0x0080);  // overflow every 4 cycles

  io_machine_advance(4);
  EXPECT_EQ(load_io_register_arm9_16(memory(), 0x104), 0xFFFF);
  EXPECT_EQ(arm9_if() & 0x10, 0u);
  store_io_register_arm9_16(memory(), 0x104, 0xFFFD);
  EXPECT_EQ(load_io_register_arm9_16(memory(), 0x104), 0xFFFF);
  io_machine_advance(4);
  EXPECT_EQ(load_io_register_arm9_16(memory(), 0x104), 0xFFFD);
  EXPECT_EQ(load_io_register_arm9_16(memory(), 0x108), 0x0001);
  EXPECT_EQ(arm9_if() & 0x10, 0x10u);
  io_machine_advance(4);
  EXPECT_EQ(load_io_register_arm9_16(memory(), 0x104), 0xFFFE);
  EXPECT_EQ(arm9()->timers[1].event_pending, 0);
  EXPECT_EQ(arm9()->timers[2].event_pending, 0);
  // Timer 2 has no interrupt enabled.
  EXPECT_EQ(arm9_if() & 0x20, 0u);
}

TEST_F(Timers, OverflowInterruptReachesActiveInterrupts) {
  store_io_register_arm7_32(memory(), IO_IE, 0x40);
  store_io_register_arm7_32(memory(), IO_IME, 1);
  store_io_register_arm7_32(memory(), 0x10C, 0x00C0FFFF);
  io_machine_advance(nds_system.cycles_to_next_event);
  EXPECT_EQ(arm7_if() & 0x40, 0x40u);
  EXPECT_EQ(nds_system.cpu_arm7.active_interrupts, 0x40u);
  EXPECT_EQ(arm9_if(), 0u);
}

TEST_F(Timers, ByteStoresOnlyStore) {
  store_io_register_arm9_8(memory(), 0x102, 0x80);
  EXPECT_EQ(arm9()->timers[0].control, 0);
  EXPECT_EQ(arm9()->timers[0].event_pending, 0);
  EXPECT_EQ(io_read8(memory()->arm9_io_registers, 0x102), 0x80);
}

}  // namespace
