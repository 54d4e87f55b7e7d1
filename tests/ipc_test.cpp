// IPCSYNC and the inter-processor FIFOs through both CPUs' registers: sync
// requests, the 16-word depth with full/empty flags, the error bit, the FIFO
// interrupts and the save-state section.
#include <gtest/gtest.h>

#include <vector>

#include "interrupt.h"
#include "io_access.h"
#include "io_machine.h"
#include "ipc.h"
#include "log_repeat.h"
#include "mem_file.h"

namespace {

memory_struct *memory() { return &nds_system.memory; }
u32 if_of(u8 *io) { return io_read32(io, IO_IF); }
u8 *io9() { return memory()->arm9_io_registers; }
u8 *io7() { return memory()->arm7_io_registers; }
u16 fifocnt9() { return load_io_register_arm9_16(memory(), IO_IPCFIFOCNT); }
u16 fifocnt7() { return load_io_register_arm7_16(memory(), IO_IPCFIFOCNT); }

class Ipc : public ::testing::Test {
 protected:
  void SetUp() override { io_machine_reset(); }
  void enable_fifos(u32 arm9_bits = 0, u32 arm7_bits = 0) {
    store_io_register_arm9_16(memory(), IO_IPCFIFOCNT, 0x8000 | arm9_bits);
    store_io_register_arm7_16(memory(), IO_IPCFIFOCNT, 0x8000 | arm7_bits);
  }
};

TEST_F(Ipc, ResetStateReadsEmptyOnBothSides) {
  EXPECT_EQ(fifocnt9(), 0x0101);
  EXPECT_EQ(fifocnt7(), 0x0101);
}

TEST_F(Ipc, SyncRequestInterruptsOnlyAnEnabledRemote) {
  store_io_register_arm7_16(memory(), IO_IPCSYNC, 0x4000);  // ARM7 accepts sync requests
  store_io_register_arm9_16(memory(), IO_IPCSYNC, 0x2B00);  // request, output 0xB

  EXPECT_EQ(if_of(io7()) & 0x10000, 0x10000u);
  EXPECT_EQ(load_io_register_arm7_16(memory(), IO_IPCSYNC), 0x400B);
  EXPECT_NE(nds_system.cpu_arm9.alert_flags & CPU_ALERT_EARLY_EXIT_ARM9, 0u);
  // The request bit is not kept in the writer's upper byte's neighbour.
  EXPECT_EQ(io_read8(io9(), IO_IPCSYNC + 2), 0);

  // The ARM9 has not enabled the interrupt: its data arrives, no request.
  store_io_register_arm7_16(memory(), IO_IPCSYNC, 0x2500);
  EXPECT_EQ(if_of(io9()), 0u);
  EXPECT_EQ(load_io_register_arm9_16(memory(), IO_IPCSYNC) & 0xF, 0x5);
  EXPECT_EQ(nds_system.cpu_arm7.alert_flags & CPU_ALERT_EARLY_EXIT_ARM9, 0u);

  // The ARM9's own input nibble is read-only to it.
  store_io_register_arm9_8(memory(), IO_IPCSYNC, 0x0F);
  EXPECT_EQ(load_io_register_arm9_16(memory(), IO_IPCSYNC) & 0xF, 0x5);
}

// A game that streams through the FIFO fills it over and over: the message
// is printed once for each CPU, then counted, the count printed once a
// second at most (on a clock the test moves).
u64 ipc_test_now_us;
u64 ipc_test_clock() { return ipc_test_now_us; }

TEST_F(Ipc, FillingTheFifoOverAndOverIsPrintedOnceThenCounted) {
  enable_fifos();
  log_repeat_clock_us = ipc_test_clock;
  ipc_test_now_us = 1000000;
  testing::internal::CaptureStdout();
  for (u32 fill = 0; fill <= 300; fill++) {
    if (fill == 300) ipc_test_now_us += LOG_REPEAT_INTERVAL_US;
    for (u32 i = 0; i < 16; i++) store_io_register_arm9_32(memory(), IO_IPCFIFOSEND, i);
    for (u32 i = 0; i < 16; i++) ASSERT_EQ(load_io_register_arm7_32(memory(), IO_IPCFIFORECV), i);
    if (fill % 100 != 0) continue;
    for (u32 i = 0; i < 16; i++) store_io_register_arm7_32(memory(), IO_IPCFIFOSEND, i);
    for (u32 i = 0; i < 16; i++) ASSERT_EQ(load_io_register_arm9_32(memory(), IO_IPCFIFORECV), i);
  }
  log_repeat_clock_us = log_repeat_monotonic_us;
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "CPU arm9 made its send FIFO full.\n"
            "CPU arm7 made its send FIFO full.\n"
            "CPU arm9 made its send FIFO full. (repeated 300 times)\n"
            "CPU arm7 made its send FIFO full. (repeated 3 times)\n");
}

TEST_F(Ipc, SixteenWordsFitTheSeventeenthIsLost) {
  enable_fifos();
  testing::internal::CaptureStdout();
  for (u32 i = 0; i < 16; i++)
    store_io_register_arm9_32(memory(), IO_IPCFIFOSEND, 0x100 + i);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "CPU arm9 made its send FIFO full.\n");
  EXPECT_EQ(fifocnt9() & 0x4003, 0x0002);  // full, not empty, no error
  EXPECT_EQ(fifocnt7() & 0x0300, 0x0200);

  store_io_register_arm9_32(memory(), IO_IPCFIFOSEND, 0xDEAD);
  EXPECT_EQ(fifocnt9() & 0x4000, 0x4000);

  for (u32 i = 0; i < 16; i++) {
    EXPECT_EQ(load_io_register_arm7_32(memory(), IO_IPCFIFORECV), 0x100 + i);
    EXPECT_EQ(fifocnt9() & 0x0002, 0);  // no longer full after the first read
  }
  EXPECT_EQ(fifocnt7() & 0x0300, 0x0100);
  EXPECT_EQ(fifocnt9() & 0x0003, 0x0001);

  // Reading empty: the word received last and the reader's error bit;
  // writing the bit clears it.
  EXPECT_EQ(load_io_register_arm7_32(memory(), IO_IPCFIFORECV), 0x10Fu);
  EXPECT_EQ(fifocnt7() & 0x4000, 0x4000);
  store_io_register_arm7_16(memory(), IO_IPCFIFOCNT, 0xC000);
  EXPECT_EQ(fifocnt7() & 0x4000, 0);
  EXPECT_EQ(fifocnt7() & 0x8000, 0x8000);
}

TEST_F(Ipc, FifoInterruptsAndAlerts) {
  enable_fifos(0x0004, 0x0400);  // ARM9: send-empty irq; ARM7: receive-not-empty irq
  // Enabling send-empty with an empty FIFO requests at once.
  EXPECT_EQ(if_of(io9()) & 0x20000, 0x20000u);
  store_io_register_arm9_32(memory(), IO_IF, 0x20000);

  store_io_register_arm7_32(memory(), IO_IE, 0x40000);
  store_io_register_arm7_32(memory(), IO_IME, 1);
  nds_system.cpu_arm9.alert_flags = 0;
  store_io_register_arm9_32(memory(), IO_IPCFIFOSEND, 1);
  EXPECT_EQ(if_of(io7()) & 0x40000, 0x40000u);
  EXPECT_EQ(nds_system.cpu_arm7.active_interrupts, 0x40000u);
  EXPECT_NE(nds_system.cpu_arm9.alert_flags & CPU_ALERT_EARLY_EXIT_ARM9, 0u);

  // Every send requests again, not only the first.
  store_io_register_arm7_32(memory(), IO_IF, 0x40000);
  store_io_register_arm9_32(memory(), IO_IPCFIFOSEND, 2);
  EXPECT_EQ(if_of(io7()) & 0x40000, 0x40000u);

  // Draining the FIFO requests send-empty on the ARM9.
  load_io_register_arm7_32(memory(), IO_IPCFIFORECV);
  EXPECT_EQ(if_of(io9()) & 0x20000, 0u);
  load_io_register_arm7_32(memory(), IO_IPCFIFORECV);
  EXPECT_EQ(if_of(io9()) & 0x20000, 0x20000u);

  // Enabling receive-not-empty with words waiting requests at once, with an
  // alert when the request is live.
  store_io_register_arm7_32(memory(), IO_IPCFIFOSEND, 7);
  store_io_register_arm9_32(memory(), IO_IE, 0x40000);
  store_io_register_arm9_32(memory(), IO_IME, 1);
  nds_system.cpu_arm9.alert_flags = 0;
  store_io_register_arm9_8(memory(), IO_IPCFIFOCNT + 1, 0x84);
  EXPECT_EQ(if_of(io9()) & 0x40000, 0x40000u);
  EXPECT_NE(nds_system.cpu_arm9.alert_flags & CPU_ALERT_CHECK_INTERRUPTS, 0u);
}

TEST_F(Ipc, NarrowReadsTakeWholeWords) {
  enable_fifos();
  store_io_register_arm7_32(memory(), IO_IPCFIFOSEND, 0x11112222);
  store_io_register_arm7_32(memory(), IO_IPCFIFOSEND, 0x33334444);
  EXPECT_EQ(load_io_register_arm9_16(memory(), IO_IPCFIFORECV), 0x2222);
  EXPECT_EQ(load_io_register_arm9_16(memory(), IO_IPCFIFORECV + 2), 0x3333);
  EXPECT_EQ(fifocnt9() & 0x0100, 0x0100);
}

TEST_F(Ipc, FlushDisabledAndNarrowSends) {
  enable_fifos();
  store_io_register_arm9_32(memory(), IO_IPCFIFOSEND, 5);
  store_io_register_arm9_8(memory(), IO_IPCFIFOCNT, 0x08);  // flush the send FIFO
  EXPECT_EQ(fifocnt9() & 0x0003, 0x0001);
  EXPECT_EQ(fifocnt7() & 0x0300, 0x0100);
  EXPECT_EQ(load_io_register_arm7_32(memory(), IO_IPCFIFORECV), 0u);

  // A narrow store sends the word on the bus: the stored part in every lane.
  testing::internal::CaptureStdout();
  store_io_register_arm9_16(memory(), IO_IPCFIFOSEND + 2, 0x1234);
  store_io_register_arm9_8(memory(), IO_IPCFIFOSEND + 1, 0x9A);
  store_io_register_arm7_8(memory(), IO_IPCFIFOSEND, 0x5C);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(ipc_fifo_count(&memory()->ipc_receive_arm7), 2u);
  EXPECT_EQ(load_io_register_arm7_32(memory(), IO_IPCFIFORECV), 0x12341234u);
  EXPECT_EQ(load_io_register_arm7_32(memory(), IO_IPCFIFORECV), 0x9A9A9A9Au);
  EXPECT_EQ(load_io_register_arm9_32(memory(), IO_IPCFIFORECV), 0x5C5C5C5Cu);

  // Disabled: a send is dropped without error, a read returns 0 unchanged.
  store_io_register_arm9_16(memory(), IO_IPCFIFOCNT, 0x0000);
  store_io_register_arm9_32(memory(), IO_IPCFIFOSEND, 5);
  EXPECT_EQ(ipc_fifo_count(&memory()->ipc_receive_arm7), 0u);
  EXPECT_EQ(fifocnt9() & 0x4000, 0);
}

// The recompiler's FIFO port routines move a word without a call only when
// the ring's slow_paths bits allow it: a disabled FIFO on either side or an
// interrupt enable the word could trigger sends it to the handlers.
struct slow_paths_case {
  u16 arm9_control, arm7_control;
  u8 ring9_slow, ring7_slow;  // the ARM9's and the ARM7's receive rings
};

TEST_F(Ipc, SlowPathBitsFollowBothControlRegisters) {
  const u8 both = IPC_SLOW_RECEIVE | IPC_SLOW_SEND;
  const slow_paths_case cases[] = {
      {0x0000, 0x0000, both, both},
      {0x8000, 0x8000, 0, 0},
      {0x8004, 0x8000, 0, IPC_SLOW_RECEIVE},  // ARM9 send-empty interrupt
      {0x8400, 0x8000, IPC_SLOW_SEND, 0},     // ARM9 receive interrupt
      {0x8000, 0x0000, IPC_SLOW_SEND, IPC_SLOW_RECEIVE},
      {0x8000, 0x8004, IPC_SLOW_RECEIVE, 0},
      {0x8404, 0x8404, both, both},
  };
  ipc_struct *ring9 = &memory()->ipc_receive_arm9, *ring7 = &memory()->ipc_receive_arm7;
  EXPECT_EQ(ring9->slow_paths, both) << "reset: both FIFOs disabled";
  EXPECT_EQ(ring7->slow_paths, both);
  for (const slow_paths_case &c : cases) {
    store_io_register_arm9_16(memory(), IO_IPCFIFOCNT, c.arm9_control);
    store_io_register_arm7_16(memory(), IO_IPCFIFOCNT, c.arm7_control);
    EXPECT_EQ(ring9->slow_paths, c.ring9_slow) << std::hex << c.arm9_control << " " << c.arm7_control;
    EXPECT_EQ(ring7->slow_paths, c.ring7_slow) << std::hex << c.arm9_control << " " << c.arm7_control;
  }

  // A save state brings its own IPCFIFOCNT (the I/O arrays load first): the
  // rings' bits follow them, not the registers before the load.
  enable_fifos();
  std::vector<u8> buffer(IPC_SAVESTATE_SIZE);
  mem_file_struct file = {};
  file.buffer = file.buffer_ptr = buffer.data();
  ipc_store_savestate(ring9, &file);
  io7()[IO_IPCFIFOCNT + 1] = 0x04;  // ARM7 disabled, receive interrupt on
  file.buffer_ptr = buffer.data();
  EXPECT_EQ(ipc_load_savestate(ring9, &file), 0);
  EXPECT_EQ(ring9->slow_paths, IPC_SLOW_SEND);
  EXPECT_EQ(ring7->slow_paths, both);
}

TEST_F(Ipc, SaveStateRoundTripAndBrokenPositions) {
  enable_fifos();
  for (u32 i = 0; i < 20; i++) {
    store_io_register_arm9_32(memory(), IO_IPCFIFOSEND, i);
    if (i % 2)
      load_io_register_arm7_32(memory(), IO_IPCFIFORECV);
  }
  ipc_struct *ring = &memory()->ipc_receive_arm7;
  ipc_struct saved = *ring;

  std::vector<u8> buffer(IPC_SAVESTATE_SIZE * 2);
  mem_file_struct file = {};
  file.buffer = file.buffer_ptr = buffer.data();
  ipc_store_savestate(ring, &file);
  EXPECT_EQ(file.buffer_ptr - file.buffer, IPC_SAVESTATE_SIZE);

  reset_ipc(ring);
  file.buffer_ptr = buffer.data();
  EXPECT_EQ(ipc_load_savestate(ring, &file), 0);
  EXPECT_EQ(memcmp(ring->fifo_data, saved.fifo_data, sizeof(saved.fifo_data)), 0);
  EXPECT_EQ(ring->fifo_read_position, saved.fifo_read_position);
  EXPECT_EQ(ring->fifo_write_position, saved.fifo_write_position);
  EXPECT_EQ(ring->status, saved.status);
  EXPECT_EQ(ipc_fifo_count(ring), 10u);

  // Positions past the ring are refused before they index it.
  buffer[65] = 200;
  file.buffer_ptr = buffer.data();
  testing::internal::CaptureStdout();
  EXPECT_EQ(ipc_load_savestate(ring, &file), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR: "), std::string::npos);
  EXPECT_EQ(file.buffer_ptr - file.buffer, IPC_SAVESTATE_SIZE);
  EXPECT_EQ(ring->status, IPC_STATUS_FIFO_EMPTY);
  EXPECT_EQ(ipc_fifo_dequeue(ring), 0u);
}

}  // namespace
