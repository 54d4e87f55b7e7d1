// DMA through the control registers: every address-mode pair at both widths
// against a unit-by-unit reference (overlapping ranges included), transfers
// that cross bus regions and page-getter pages, handler and null regions,
// costs and completion timing, the code-overwritten alert, the triggered
// start types, card, display and geometry-FIFO transfers, and save states.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu_block.h"
#include "dma.h"
#include "event.h"
#include "interim_services.h"
#include "interrupt.h"
#include "io_access.h"
#include "io_machine.h"
#include "ipc.h"
#include "log_repeat.h"
#include "mem_file.h"

namespace {

memory_struct *memory() {
  return &nds_system.memory;
}
u8 *io9() {
  return memory()->arm9_io_registers;
}
u8 *io7() {
  return memory()->arm7_io_registers;
}
u8 *ram() {
  return memory()->main_ram;
}

void setup_channel(bool is_arm9, u32 channel, u32 source, u32 dest) {
  u32 base = IO_DMA_BASE + 12 * channel;
  if (is_arm9) {
    store_io_register_arm9_32(memory(), base, source);
    store_io_register_arm9_32(memory(), base + 4, dest);
  } else {
    store_io_register_arm7_32(memory(), base, source);
    store_io_register_arm7_32(memory(), base + 4, dest);
  }
}

void start_channel(bool is_arm9, u32 channel, u32 control) {
  u32 offset = IO_DMA_BASE + 12 * channel + 8;
  if (is_arm9)
    store_io_register_arm9_32(memory(), offset, control);
  else
    store_io_register_arm7_32(memory(), offset, control);
}

class Dma : public ::testing::Test {
 protected:
  void SetUp() override { io_machine_reset(); }
};

// The reference: moving units one at a time in transfer order.
void reference_move(std::vector<u8> &bytes, u32 source, u32 dest, s32 source_step, s32 dest_step,
                    u32 count, u32 unit) {
  for (u32 i = 0; i < count; i++) {
    memmove(&bytes[dest], &bytes[source], unit);
    source += source_step;
    dest += dest_step;
  }
}

TEST_F(Dma, AddressModePairsMatchUnitByUnitMoves) {
  const s32 steps[4] = {1, -1, 0, 1};
  // Destination offsets from the source in units: apart (for 20 units),
  // overlapping ahead, overlapping behind, near and far.
  const s32 placements[4] = {64, 3, -3, -40};
  // 300 units run the block copy's long loop as well as its tail.
  const u32 counts[2] = {20, 300};
  const u32 area = 0x1000;

  for (u32 count : counts) {
    for (u32 width32 = 0; width32 < 2; width32++) {
      u32 unit = width32 ? 4 : 2;
      for (u32 source_control = 0; source_control < 4; source_control++) {
        for (u32 dest_control = 0; dest_control < 4; dest_control++) {
          for (s32 placement : placements) {
            io_machine_reset();
            for (u32 i = 0; i < 0x2000; i++) ram()[area - 0x800 + i] = (u8)(i * 7 + 1);
            std::vector<u8> expected(ram(), ram() + 0x4000);

            u32 source = 0x02000000 + area;
            u32 dest = source + placement * (s32)unit;
            u32 control = DMA_CONTROL_ENABLE | (width32 << 26) | (source_control << 23) |
                          (dest_control << 21) | count;
            SCOPED_TRACE(::testing::Message()
                         << "count " << count << " width " << unit << " source control "
                         << source_control << " dest control " << dest_control << " placement "
                         << placement);
            setup_channel(true, 1, source, dest);
            start_channel(true, 1, control);

            s32 source_step = steps[source_control] * (s32)unit;
            s32 dest_step = steps[dest_control] * (s32)unit;
            if (source_control != 3)
              reference_move(expected, area, area + placement * (s32)unit, source_step, dest_step,
                             count, unit);
            ASSERT_EQ(memcmp(expected.data(), ram(), expected.size()), 0);

            dma_channel_struct *channel = &memory()->dma_arm9.channels[1];
            u32 moved = (source_control == 3) ? 0 : count;
            EXPECT_EQ(channel->source_address, source + source_step * (s32)moved);
            EXPECT_EQ(channel->dest_address,
                      dest_control == 3 ? dest : dest + dest_step * (s32)moved);
            EXPECT_EQ(io_read32(io9(), IO_DMA_BASE + 12 + 8) & DMA_CONTROL_ENABLE, 0u);
          }
        }
      }
    }
  }
}

TEST_F(Dma, CrossesRegionAndPageGetterBoundaries) {
  // With WRAMCNT 1 the ARM7 sees shared WRAM's first half at 0x03000000
  // and its mirror at 0x03004000: a copy across that boundary must ask the
  // page getter again.
  store_io_register_arm9_8(memory(), 0x247, 1);
  u8 *wram = memory()->wram;
  u8 *arm7_wram = memory()->arm7_wram;
  for (u32 i = 0; i < 16; i++) ram()[0x3FFFF0 + i] = (u8)(0xA0 + i);
  // Main RAM's last 16 bytes (the end of its mirror in region 5) into WRAM.
  setup_channel(false, 0, 0x02FFFFF0, 0x03003FF8);
  start_channel(false, 0, DMA_CONTROL_ENABLE | DMA_CONTROL_WIDTH_32 | 4);
  EXPECT_EQ(io_read32(wram, 0x3FF8), 0xA3A2A1A0u);
  EXPECT_EQ(io_read32(wram, 0x3FFC), 0xA7A6A5A4u);
  EXPECT_EQ(io_read32(wram, 0x0000), 0xABAAA9A8u);
  EXPECT_EQ(io_read32(wram, 0x0004), 0xAFAEADACu);
  EXPECT_EQ(io_read32(wram, 0x4000), 0u);
  EXPECT_EQ(io_read32(arm7_wram, 0x4000), 0u);

  // Back down across the same page boundary, decrementing both sides.
  setup_channel(false, 2, 0x03004004, 0x02100010);
  start_channel(false, 2, DMA_CONTROL_ENABLE | DMA_CONTROL_WIDTH_32 | (1u << 23) | (1u << 21) | 4);
  EXPECT_EQ(io_read32(ram(), 0x100010), 0xAFAEADACu);
  EXPECT_EQ(io_read32(ram(), 0x10000C), 0xABAAA9A8u);
  EXPECT_EQ(io_read32(ram(), 0x100008), 0xA7A6A5A4u);
  EXPECT_EQ(io_read32(ram(), 0x100004), 0xA3A2A1A0u);
  EXPECT_EQ(memory()->dma_arm7.channels[2].source_address, 0x03003FF4u);

  // The ARM9's share is the second half, at 0x03000000 too.
  io_write32(ram(), 0x300, 0x66666666);
  setup_channel(true, 0, 0x02000300, 0x03000000);
  start_channel(true, 0, DMA_CONTROL_ENABLE | DMA_CONTROL_WIDTH_32 | 1);
  EXPECT_EQ(io_read32(wram, 0x4000), 0x66666666u);

  // With WRAMCNT 3 the ARM9 has no WRAM: its stores are swallowed, its
  // loads read 0.
  store_io_register_arm9_8(memory(), 0x247, 3);
  io_write32(wram, 0x4000, 0);
  io_write32(ram(), 0x300, 0x55555555);
  setup_channel(true, 0, 0x02000300, 0x03000000);
  start_channel(true, 0, DMA_CONTROL_ENABLE | DMA_CONTROL_WIDTH_32 | 1);
  EXPECT_EQ(io_read32(wram, 0), 0xABAAA9A8u);
  EXPECT_EQ(io_read32(wram, 0x4000), 0u);
  setup_channel(true, 0, 0x03000000, 0x02000300);
  start_channel(true, 0, DMA_CONTROL_ENABLE | DMA_CONTROL_WIDTH_32 | 1);
  EXPECT_EQ(io_read32(ram(), 0x300), 0u);

  // Stepping past the end of the last region reads the null buffer.
  io_write32(ram(), 0x200, 0x12345678);
  setup_channel(true, 3, 0x0FFFFFFC, 0x02000200);
  start_channel(true, 3, DMA_CONTROL_ENABLE | DMA_CONTROL_WIDTH_32 | 2);
  EXPECT_EQ(io_read32(ram(), 0x200), 0u);
}

TEST_F(Dma, HandlerAndNullRegions) {
  // Memory to a fixed handler port: eight words into the ARM7's receive FIFO.
  store_io_register_arm9_16(memory(), IO_IPCFIFOCNT, 0x8000);
  store_io_register_arm7_16(memory(), IO_IPCFIFOCNT, 0x8000);
  for (u32 i = 0; i < 8; i++) io_write32(ram(), 0x1000 + 4 * i, 0x1000 + i);
  setup_channel(true, 0, 0x02001000, 0x04000188);
  start_channel(true, 0, DMA_CONTROL_ENABLE | DMA_CONTROL_WIDTH_32 | (2u << 21) | 8);
  EXPECT_EQ(ipc_fifo_count(&memory()->ipc_receive_arm7), 8u);

  // A fixed handler source into memory: the ARM7 drains its FIFO by DMA.
  setup_channel(false, 1, 0x04100000, 0x02002000);
  start_channel(false, 1, DMA_CONTROL_ENABLE | DMA_CONTROL_WIDTH_32 | (2u << 23) | 8);
  for (u32 i = 0; i < 8; i++) EXPECT_EQ(io_read32(ram(), 0x2000 + 4 * i), 0x1000 + i);

  // 16-bit stores through the ARM9's I/O handlers: two timer reloads.
  io_write32(ram(), 0x3000, 0x2222FFFF);
  setup_channel(true, 1, 0x02003000, 0x04000100);
  start_channel(true, 1, DMA_CONTROL_ENABLE | 1);
  EXPECT_EQ(nds_system.cpu_arm9.timers[0].reload_value, 0xFFFF);

  // A null source reads zeros; a null destination swallows the data.
  io_write32(ram(), 0x4000, 0xFFFFFFFF);
  setup_channel(true, 2, 0x0B000000, 0x02004000);
  start_channel(true, 2, DMA_CONTROL_ENABLE | DMA_CONTROL_WIDTH_32 | 1);
  EXPECT_EQ(io_read32(ram(), 0x4000), 0u);
  setup_channel(true, 2, 0x02004000, 0x0B000000);
  start_channel(true, 2, DMA_CONTROL_ENABLE | DMA_CONTROL_WIDTH_32 | 0x10);
  EXPECT_EQ(io_read32(ram(), 0x4000), 0u);
}

TEST_F(Dma, CostTables) {
  // ARM9, main RAM to main RAM: non-sequential, 9 cycles a halfword.
  EXPECT_EQ(dma_calculate_cycles(0x02000000, 0x02100000, 10, ARM_CPU_TYPE_v5), 90u);
  // ARM9, main RAM to VRAM, words: only VRAM's sequential cost.
  EXPECT_EQ(
      dma_calculate_cycles(0x02000000, 0x06000000, DMA_CONTROL_WIDTH_32 | 10, ARM_CPU_TYPE_v5),
      20u);
  // ARM7, main RAM to WRAM, words: both sides' sequential costs.
  EXPECT_EQ(
      dma_calculate_cycles(0x02000000, 0x03800000, DMA_CONTROL_WIDTH_32 | 10, ARM_CPU_TYPE_v4),
      30u);
  // Slot 2 to I/O on the ARM9; addresses above 0x0FFFFFFF count as region 0.
  EXPECT_EQ(dma_calculate_cycles(0x08000000, 0x04000000, 1, ARM_CPU_TYPE_v5), 7u);
  EXPECT_EQ(dma_calculate_cycles(0xFFFF0000, 0x00000000, 1, ARM_CPU_TYPE_v4), 1u);
  // A count of 0 is 0x200000 units.
  EXPECT_EQ(dma_calculate_cycles(0x02000000, 0x03000000, 0, ARM_CPU_TYPE_v5), 0x200000u * 2);
}

// The count field: 21 bits on the ARM9, 14 bits on ARM7 channels 0-2 and 16
// bits on ARM7 channel 3, 0 meaning one more than the largest count. Words
// from a fixed source into main RAM: the destination address moves by the
// units moved.
struct dma_count_case {
  bool is_arm9;
  u32 channel;
  u32 field;     // what the game writes into the count bits
  u32 expected;  // units moved
};

TEST_F(Dma, CountFieldWidthsAndZeroOnBothCpus) {
  std::vector<dma_count_case> cases;
  for (u32 channel = 0; channel < 4; channel++) {
    u32 arm7_largest = (channel == 3) ? 0xFFFF : 0x3FFF;
    cases.push_back({true, channel, 0, 0x200000});
    cases.push_back({true, channel, 1, 1});
    cases.push_back({true, channel, 0x1FFFFF, 0x1FFFFF});
    cases.push_back({false, channel, 0, arm7_largest + 1});
    cases.push_back({false, channel, 1, 1});
    cases.push_back({false, channel, arm7_largest, arm7_largest});
    // Bits above the channel's field are not part of the count.
    cases.push_back({false, channel, arm7_largest + 2, 1});
  }
  const u32 source = 0x02000000;
  const u32 dest = 0x02000100;
  for (const dma_count_case &row : cases) {
    SCOPED_TRACE(std::string(row.is_arm9 ? "ARM9" : "ARM7") + " channel " +
                 std::to_string(row.channel) + " field " + std::to_string(row.field));
    u32 sentinel = 0x5A5A5A5A;
    memcpy(ram(), "\x11\x22\x33\x44", 4);
    memcpy(ram() + (0x100 + 4 * row.expected) % 0x400000, &sentinel, 4);
    setup_channel(row.is_arm9, row.channel, source, dest);
    start_channel(row.is_arm9, row.channel,
                  DMA_CONTROL_ENABLE | DMA_CONTROL_WIDTH_32 | (2u << 23) | row.field);
    dma_struct *dma = row.is_arm9 ? &memory()->dma_arm9 : &memory()->dma_arm7;
    dma_channel_struct *channel = &dma->channels[row.channel];
    EXPECT_EQ(channel->dest_address, dest + 4 * row.expected);
    EXPECT_EQ(channel->control & DMA_CONTROL_ENABLE, 0u);
    u32 first, last;
    memcpy(&first, ram() + 0x100, 4);
    memcpy(&last, ram() + (0x100 + 4 * (row.expected - 1)) % 0x400000, 4);
    EXPECT_EQ(first, 0x44332211u);
    EXPECT_EQ(last, 0x44332211u);
    if (4 * row.expected < 0x400000 - 0x100) {
      u32 after;
      memcpy(&after, ram() + 0x100 + 4 * row.expected, 4);
      EXPECT_EQ(after, sentinel) << "moved past the count";
    }
  }
}

TEST_F(Dma, CompletionTimingWithTheCostMultiplier) {
  cpu_struct *arm9 = &nds_system.cpu_arm9;
  store_io_register_arm9_32(memory(), IO_IE, 0xF00);
  store_io_register_arm9_32(memory(), IO_IME, 1);

  // Without a multiplier the interrupt is there at once.
  setup_channel(true, 0, 0x02000000, 0x02100000);
  start_channel(true, 0, DMA_CONTROL_ENABLE | DMA_CONTROL_IRQ | 100);
  EXPECT_EQ(arm9->active_interrupts, 0x100u);
  EXPECT_NE(arm9->alert_flags & CPU_ALERT_CHECK_INTERRUPTS, 0u);
  store_io_register_arm9_32(memory(), IO_IF, 0x100);

  // With 2x: 100 halfwords at 9 cycles, doubled, from 100 cycles into the slice.
  nds_system.dma_cycle_multiplier = 2;
  arm9->alert_flags = 0;
  setup_channel(true, 2, 0x02000000, 0x02100000);
  io_machine_enter_slice(100);
  start_channel(true, 2, DMA_CONTROL_ENABLE | DMA_CONTROL_IRQ | 100);
  EXPECT_EQ(memory()->dma_arm9.channels[2].completion_timestamp, 100u + 1800u);
  EXPECT_NE(arm9->alert_flags & CPU_ALERT_EARLY_EXIT_ARM9, 0u);
  EXPECT_EQ(io_read32(io9(), IO_IF) & 0x400, 0u);
  // The data has moved; the enable bit waits for the completion.
  EXPECT_NE(io_read32(io9(), 0xB0 + 24 + 8) & DMA_CONTROL_ENABLE, 0u);
  io_machine_leave_slice();

  io_machine_advance(1799);
  EXPECT_EQ(io_read32(io9(), IO_IF) & 0x400, 0u);
  io_machine_advance(1);
  EXPECT_EQ(io_read32(io9(), IO_IF) & 0x400, 0x400u);
  EXPECT_EQ(nds_system.global_cycles, 1900u);
  EXPECT_EQ(io_read32(io9(), 0xB0 + 24 + 8) & DMA_CONTROL_ENABLE, 0u);
  EXPECT_EQ(memory()->dma_arm9.channels[2].event_scheduled, 0);

  // The ARM7 completes at once whatever the multiplier.
  setup_channel(false, 3, 0x02000000, 0x02100000);
  start_channel(false, 3, DMA_CONTROL_ENABLE | DMA_CONTROL_IRQ | 100);
  EXPECT_EQ(io_read32(io7(), IO_IF) & 0x800, 0x800u);

  // With the CPU paying for it, its slice shrinks by the cost.
  nds_system.dma_consumes_cpu_cycles = 1;
  setup_channel(true, 1, 0x02000000, 0x02100000);
  s32 before = arm9->cycles_remaining;
  start_channel(true, 1, DMA_CONTROL_ENABLE | 10);
  EXPECT_EQ(arm9->cycles_remaining, before - 180);
}

TEST_F(Dma, OverwrittenCodeRaisesTheAlert) {
  io_machine_mark_code(0x02010000, 4);
  setup_channel(true, 0, 0x02000000, 0x02010010);
  start_channel(true, 0, DMA_CONTROL_ENABLE | 4);
  EXPECT_EQ(nds_system.cpu_arm9.alert_flags & CPU_ALERT_DMA_MODIFIED_CODE, 0u);
  // Decrementing from 0x02010010 reaches down to 0x02010002.
  setup_channel(true, 0, 0x02000000, 0x02010010);
  start_channel(true, 0, DMA_CONTROL_ENABLE | (1u << 21) | 8);
  EXPECT_NE(nds_system.cpu_arm9.alert_flags & CPU_ALERT_DMA_MODIFIED_CODE, 0u);
  setup_channel(false, 0, 0x02000000, 0x02010000);
  store_io_register_arm7_32(memory(), IO_DMA_BASE + 8, (1u << 28) | DMA_CONTROL_ENABLE | 2);
  EXPECT_EQ(dma_transfer(&memory()->dma_arm7, 0), 1u);
  EXPECT_NE(nds_system.cpu_arm7.alert_flags & CPU_ALERT_DMA_MODIFIED_CODE, 0u);
}

// Translated code shares its 2 KB pieces with whatever follows it, as a
// program's variables do: only a copy that reaches a byte of the code itself
// may raise the alert, however many pieces the copy spans.
struct code_neighbour_case {
  const char *what;
  u32 dest;
  u32 control;  // count and address mode
  bool alerts;
};

TEST_F(Dma, CopyBesideCodeLeavesItAlone) {
  const u32 decrement = 1u << 21;
  const code_neighbour_case cases[] = {
      {"8 KB from just after the code", 0x02010408, 2048, false},
      {"2 KB over two pieces ending just before it", 0x0200FC00, 512, false},
      {"decrementing down to just after it", 0x02012000, decrement | 1791, false},
      {"fixed destination next to it", 0x02010408, (2u << 21) | 64, false},
      {"8 KB across the code", 0x0200F000, 2048, true},
      {"one word over its last halfword", 0x02010404, 1, true},
      {"decrementing down over its last halfword", 0x02012000, decrement | 1792, true},
  };
  for (const code_neighbour_case &test : cases) {
    io_machine_reset();
    io_machine_mark_code(0x02010400, 8);
    setup_channel(true, 3, 0x02100000, test.dest);
    start_channel(true, 3, DMA_CONTROL_ENABLE | DMA_CONTROL_WIDTH_32 | test.control);
    EXPECT_EQ((nds_system.cpu_arm9.alert_flags & CPU_ALERT_DMA_MODIFIED_CODE) != 0, test.alerts)
        << test.what;
  }
}

// Code at the start of the copy's first piece, which the copy does not
// reach, must not hide code further on that it does reach; through a mirror
// of main RAM as well.
TEST_F(Dma, CodeInALaterPieceIsFoundPastCodeInTheFirst) {
  const struct {
    const char *what;
    u32 dest;
    u32 words;
    bool alerts;
  } cases[] = {
      {"8 KB from just after the first code", 0x02010008, 2048, true},
      {"up to just before the later code", 0x02010008, 1534, false},
      {"its first word", 0x02010008, 1535, true},
      {"8 KB through a mirror", 0x02C10008, 2048, true},
      {"through a mirror, up to just before it", 0x02C10008, 1534, false},
  };
  for (const auto &test : cases) {
    io_machine_reset();
    io_machine_mark_code(0x02010000, 8);
    io_machine_mark_code(0x02011800, 4);
    setup_channel(true, 3, 0x02100000, test.dest);
    start_channel(true, 3, DMA_CONTROL_ENABLE | DMA_CONTROL_WIDTH_32 | test.words);
    EXPECT_EQ((nds_system.cpu_arm9.alert_flags & CPU_ALERT_DMA_MODIFIED_CODE) != 0, test.alerts)
        << test.what;
  }
}

TEST_F(Dma, Arm7CopyBesideWramCodeLeavesItAlone) {
  memory_struct *memory = &nds_system.memory;
  memset(memory->arm7_wram_code_bitmap_coarse, 0, sizeof(memory->arm7_wram_code_bitmap_coarse));
  memset(memory->arm7_wram_code_bitmap_fine, 0, sizeof(memory->arm7_wram_code_bitmap_fine));
  // Code in the ARM7's first 0x364 bytes, as a small ARM7 program has it.
  cpu_block_mark_code(memory->arm7_wram_code_bitmap_coarse, memory->arm7_wram_code_bitmap_fine, 0,
                      0x364);
  // 2 KB: over the code's piece and into the next.
  setup_channel(false, 3, 0x03801000, 0x03800364);
  start_channel(false, 3, DMA_CONTROL_ENABLE | DMA_CONTROL_WIDTH_32 | 512);
  EXPECT_EQ(nds_system.cpu_arm7.alert_flags & CPU_ALERT_DMA_MODIFIED_CODE, 0u);
  setup_channel(false, 3, 0x03801000, 0x03800360);
  start_channel(false, 3, DMA_CONTROL_ENABLE | DMA_CONTROL_WIDTH_32 | 512);
  EXPECT_NE(nds_system.cpu_arm7.alert_flags & CPU_ALERT_DMA_MODIFIED_CODE, 0u);
  memset(memory->arm7_wram_code_bitmap_coarse, 0, sizeof(memory->arm7_wram_code_bitmap_coarse));
  memset(memory->arm7_wram_code_bitmap_fine, 0, sizeof(memory->arm7_wram_code_bitmap_fine));
}

TEST_F(Dma, ByteStoresStartAndLatch) {
  io_write32(ram(), 0, 0xCAFEF00D);
  setup_channel(true, 0, 0x02000000, 0x02000100);
  store_io_register_arm9_16(memory(), IO_DMA_BASE + 8, 2);
  store_io_register_arm9_8(memory(), IO_DMA_BASE + 11, 0x80 | 0x08);  // enable, VBlank start
  dma_channel_struct *channel = &memory()->dma_arm9.channels[0];
  EXPECT_EQ(channel->start_type, DMA_START_TYPE_ARM9_VBLANK);
  EXPECT_EQ(io_read32(ram(), 0x100), 0u);  // waits for its trigger
  // While the latch is enabled a second store only updates the latch.
  store_io_register_arm9_8(memory(), IO_DMA_BASE + 11, 0x80);
  EXPECT_EQ(channel->start_type, DMA_START_TYPE_ARM9_VBLANK);
  EXPECT_EQ(channel->control, 0x80000002u);
  EXPECT_EQ(io_read32(ram(), 0x100), 0u);
  // Disabled, then enabled as immediate: runs at once.
  store_io_register_arm9_8(memory(), IO_DMA_BASE + 11, 0x00);
  store_io_register_arm9_8(memory(), IO_DMA_BASE + 11, 0x80);
  EXPECT_EQ(io_read32(ram(), 0x100), 0xCAFEF00Du);
  // The ARM7 has no byte case: a byte store only stores.
  setup_channel(false, 0, 0x02000000, 0x02000200);
  store_io_register_arm7_16(memory(), IO_DMA_BASE + 8, 2);
  store_io_register_arm7_8(memory(), IO_DMA_BASE + 11, 0x80);
  EXPECT_EQ(io_read32(ram(), 0x200), 0u);
  EXPECT_EQ(memory()->dma_arm7.channels[0].control, 0u);
}

// The display timing's own line events (hblank, line start, the wrap to
// line 0) drive the channels while the frame runs.
TEST_F(Dma, VblankHblankAndDisplayStartsFromARunningFrame) {
  system_struct *system = &nds_system;
  dma_struct *dma = &memory()->dma_arm9;
  initialize_event_list(&system->event_list, system);
  for (u32 i = 0; i < 64; i++) io_write16(ram(), 0x8000 + 2 * i, (u16)(i + 1));

  // Display start: armed now, runs when the frame wraps to line 0.
  setup_channel(true, 3, 0x02008000, 0x0200B000);
  start_channel(true, 3, DMA_CONTROL_ENABLE | (3u << 27) | 4);
  EXPECT_EQ(io_read16(ram(), 0xB000), 0);
  system->scanline_number = 262;
  event_scanline_start_function(system, system);
  EXPECT_EQ(system->scanline_number, 0);
  EXPECT_EQ(io_read16(ram(), 0xB006), 4);
  EXPECT_EQ(dma->channels[3].control & DMA_CONTROL_ENABLE, 0u);

  // Two lines pass, then a repeating HBlank channel is armed mid-frame.
  io_machine_advance(2 * 4260);
  EXPECT_EQ(system->scanline_number, 2);
  EXPECT_EQ(io_read16(memory()->arm9_io_registers, 0x006), 2);
  setup_channel(true, 1, 0x02008000, 0x02009000);
  start_channel(true, 1, DMA_CONTROL_ENABLE | DMA_CONTROL_REPEAT | (2u << 27) | 2);
  EXPECT_EQ(io_read16(ram(), 0x9000), 0);  // waits for the next hblank

  io_machine_advance(3211);
  EXPECT_EQ(io_read16(ram(), 0x9000), 0);
  io_machine_advance(1);  // line 2's hblank, 1606 bus cycles into the line
  EXPECT_EQ(io_read16(ram(), 0x9002), 2);
  io_machine_advance(3 * 4260);  // the hblanks of lines 3, 4 and 5
  EXPECT_EQ(system->scanline_number, 5);
  EXPECT_EQ(io_read16(ram(), 0x900E), 8);
  EXPECT_EQ(io_read16(ram(), 0x9010), 0);
  EXPECT_EQ(dma->channels[1].source_address, 0x02008010u);
  EXPECT_NE(dma->channels[1].control & DMA_CONTROL_ENABLE, 0u);

  // VBlank: the vertical-blank step starts its channels like this, once.
  setup_channel(true, 2, 0x02008000, 0x0200A000);
  start_channel(true, 2, DMA_CONTROL_ENABLE | DMA_CONTROL_IRQ | (1u << 27) | 8);
  io_machine_advance(4260);
  EXPECT_EQ(io_read16(ram(), 0xA000), 0);
  trigger_event_dma(dma, DMA_START_TYPE_ARM9_VBLANK);
  EXPECT_EQ(io_read16(ram(), 0xA00E), 8);
  EXPECT_EQ(dma->channels[2].control & DMA_CONTROL_ENABLE, 0u);
  EXPECT_EQ(io_read32(io9(), IO_IF) & 0x400, 0x400u);
  io_write16(ram(), 0xA000, 0xFFFF);
  trigger_event_dma(dma, DMA_START_TYPE_ARM9_VBLANK);
  EXPECT_EQ(io_read16(ram(), 0xA000), 0xFFFF);

  // The ARM7's VBlank channel alike.
  setup_channel(false, 0, 0x02008000, 0x0200C000);
  start_channel(false, 0, DMA_CONTROL_ENABLE | (1u << 28) | 1);
  trigger_event_dma(&memory()->dma_arm7, DMA_START_TYPE_ARM7_VBLANK);
  EXPECT_EQ(io_read16(ram(), 0xC000), 1);
}

TEST_F(Dma, GeometryFifoDisplayAndCard) {
  // Geometry-FIFO start: handed over at once and completed.
  setup_channel(true, 0, 0x02000000, 0x04000400);
  start_channel(true, 0,
                DMA_CONTROL_ENABLE | DMA_CONTROL_WIDTH_32 | DMA_CONTROL_IRQ | (7u << 27) | 112);
  EXPECT_EQ(io_read32(io9(), IO_IF) & 0x100, 0x100u);
  EXPECT_EQ(io_read32(io9(), IO_DMA_BASE + 8) & DMA_CONTROL_ENABLE, 0u);

  // With a geometry cost the completion goes through the channel's event;
  // a short block drops its enable bit at once.
  store_io_register_arm9_32(memory(), IO_IF, 0x100);
  nds_system.geometry_cycle_multiplier = 4;
  io_machine_enter_slice(10);
  start_channel(true, 0,
                DMA_CONTROL_ENABLE | DMA_CONTROL_WIDTH_32 | DMA_CONTROL_IRQ | (7u << 27) | 112);
  EXPECT_EQ(io_read32(io9(), IO_DMA_BASE + 8) & DMA_CONTROL_ENABLE, 0u);
  EXPECT_EQ(memory()->dma_arm9.channels[0].event_scheduled, 1);
  EXPECT_EQ(io_read32(io9(), IO_IF) & 0x100, 0u);
  io_machine_leave_slice();
  EXPECT_EQ(io_read32(io9(), IO_IF) & 0x100, 0x100u);
  EXPECT_EQ(memory()->dma_arm9.channels[0].event_scheduled, 0);

  // Display DMA: a pointer to the line's row of main RAM.
  setup_channel(true, 3, 0x02040000, 0);
  start_channel(true, 3, DMA_CONTROL_ENABLE | DMA_CONTROL_REPEAT | (4u << 27) | 0x80);
  u16 *line = dma_transfer_display(&memory()->dma_arm9, 3, 5);
  EXPECT_EQ((u8 *)line, ram() + 0x40000 + 5 * 512);

  // Card DMA, one word at a time repeating: all the pending words, the
  // card's registers and interrupt.
  gamecard_struct *gamecard = memory()->gamecard;
  gamecard_struct *card = gamecard;
  io_write16(io9(), 0x1A0, 0x4000);
  io_write32(io9(), 0x1A4, 0x80800000);
  setup_channel(true, 1, 0x04100010, 0x02020000);
  start_channel(true, 1,
                DMA_CONTROL_ENABLE | DMA_CONTROL_REPEAT | DMA_CONTROL_WIDTH_32 | (5u << 27) | 1);
  card->receive_length = 4;
  u64 card_start = io_machine_now();
  EXPECT_EQ(dma_transfer_gamecard(&memory()->dma_arm9, 1, gamecard), 0u);
  EXPECT_EQ(io_read32(ram(), 0x2000C) - io_read32(ram(), 0x20000), 3u);
  EXPECT_EQ(card->receive_length, 0u);
  EXPECT_EQ(card->receive_address, 16u);
  EXPECT_EQ(io_read32(io9(), 0x1A4), 0u);
  EXPECT_EQ(io_read16(io9(), 0x1A0), 0x4000);
  EXPECT_EQ(card->dma_completion_timestamp, card_start + 160);
  EXPECT_EQ(memory()->dma_arm9.channels[1].dest_address, 0x02020010u);
  // gamecard_delay is 0 here: the interrupt is raised at once, by the DMA.
  EXPECT_EQ(io_read32(io9(), IO_IF) & 0x80000, 0x80000u);
  for (const std::string &call : io_machine_log)
    EXPECT_EQ(call.find("raised irq"), std::string::npos);

  // With the delay the interrupt comes 40 cycles a word later.
  store_io_register_arm9_32(memory(), IO_IF, 0x80000);
  nds_system.gamecard_delay = 1;
  card->receive_length = 2;
  dma_transfer_gamecard(&memory()->dma_arm9, 1, gamecard);
  EXPECT_EQ(card->irq_scheduled, 1);
  EXPECT_EQ(nds_system.event_list.event_storage[EVENT_TYPE_GAMECARD_IRQ].cycles_forward, 80u);

  // Into translated code: the alert and its message.
  io_machine_mark_code(0x02030000, 4);
  setup_channel(true, 2, 0x04100010, 0x02030000);
  start_channel(true, 2, DMA_CONTROL_ENABLE | DMA_CONTROL_WIDTH_32 | (5u << 27) | 1);
  card->receive_length = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(dma_transfer_gamecard(&memory()->dma_arm9, 2, gamecard), 1u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "DMA from gamecard modified code.\n");
}

// Games load overlays by card DMA into code, one after another: the
// message is printed once, then counted, the count printed once a second
// at most (on a clock the test moves).
u64 dma_test_now_us;
u64 dma_test_clock() { return dma_test_now_us; }

TEST_F(Dma, CardDmaIntoCodeOverAndOverIsPrintedOnceThenCounted) {
  gamecard_struct *gamecard = memory()->gamecard;
  log_repeat_clock_us = dma_test_clock;
  dma_test_now_us = 1000000;
  testing::internal::CaptureStdout();
  for (u32 i = 0; i <= 200; i++) {
    if (i == 200) dma_test_now_us += LOG_REPEAT_INTERVAL_US;
    io_write16(io9(), 0x1A0, 0x4000);
    io_write32(io9(), 0x1A4, 0x80800000);
    io_machine_mark_code(0x02030000, 4);
    setup_channel(true, 2, 0x04100010, 0x02030000);
    start_channel(true, 2, DMA_CONTROL_ENABLE | DMA_CONTROL_WIDTH_32 | (5u << 27) | 1);
    gamecard->receive_length = 1;
    ASSERT_EQ(dma_transfer_gamecard(&memory()->dma_arm9, 2, gamecard), 1u) << i;
  }
  log_repeat_clock_us = log_repeat_monotonic_us;
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "DMA from gamecard modified code.\n"
            "DMA from gamecard modified code. (repeated 200 times)\n");
}

TEST_F(Dma, SaveStateSections) {
  dma_struct *dma = &memory()->dma_arm9;
  for (u32 i = 0; i < 4; i++) {
    dma->channels[i].source_address = 0x02000000 + i;
    dma->channels[i].dest_address = 0x03000000 + i;
    dma->channels[i].control = 0x80000000 | i;
    dma->channels[i].start_type = (u8)i;
    dma->channels[i].completion_timestamp = 0x123456789ULL * (i + 1);
    dma->channels[i].event_scheduled = (u8)(i & 1);
  }
  std::vector<u8> buffer(4 * DMA_CHANNEL_SAVESTATE_SIZE);
  mem_file_struct file = {};
  file.buffer = file.buffer_ptr = buffer.data();
  dma_store_savestate(dma, &file, 13);
  EXPECT_EQ(file.buffer_ptr - file.buffer, 4 * DMA_CHANNEL_SAVESTATE_SIZE);

  dma_struct saved = *dma;
  reset_dma(dma);
  file.buffer_ptr = buffer.data();
  dma_load_savestate(dma, &file, 13);
  for (u32 i = 0; i < 4; i++) {
    EXPECT_EQ(dma->channels[i].source_address, saved.channels[i].source_address);
    EXPECT_EQ(dma->channels[i].control, saved.channels[i].control);
    EXPECT_EQ(dma->channels[i].completion_timestamp, saved.channels[i].completion_timestamp);
    EXPECT_EQ(dma->channels[i].event_scheduled, saved.channels[i].event_scheduled);
  }

  // Version 4 has no event flag: 21 bytes a channel, flags cleared.
  std::vector<u8> old(4 * 21);
  for (u32 i = 0; i < 4; i++) {
    io_write32(old.data(), 21 * i + 8, 0x80000000 | i);
    old[21 * i + 12] = 0xFF;  // a start type no channel can have
  }
  file.buffer = file.buffer_ptr = old.data();
  dma_load_savestate(dma, &file, 4);
  EXPECT_EQ(file.buffer_ptr - file.buffer, 4 * 21);
  EXPECT_EQ(dma->channels[3].control, 0x80000003u);
  EXPECT_EQ(dma->channels[3].start_type, 7);
  EXPECT_EQ(dma->channels[1].event_scheduled, 0);
}

}  // namespace

// The display reads only the channels of display_channels: each start
// type on each channel, a restart with another type, and a savestate load
// must leave the bits equal to the channels' latched start types.
TEST_F(Dma, DisplayChannelsFollowTheStartTypes) {
  dma_struct *dma = &memory()->dma_arm9;
  const u32 types[] = {1, 2, 3, 4, 5, 6};
  for (u32 channel = 0; channel < 4; channel++) {
    for (u32 type : types) {
      setup_channel(true, channel, 0x02040000, 0x02050000);
      start_channel(true, channel, DMA_CONTROL_ENABLE | DMA_CONTROL_REPEAT | (type << 27) | 0x80);
      u32 expected = 0;
      for (u32 i = 0; i < 4; i++)
        if (dma->channels[i].start_type == DMA_START_TYPE_ARM9_MEMORY_DISPLAY) expected |= 1u << i;
      ASSERT_EQ(dma->display_channels, expected) << "channel " << channel << " type " << type;
      ASSERT_EQ((dma->display_channels >> channel) & 1, type == 4 ? 1u : 0u);
      // A write while enabled keeps the latched type; a stop does too.
      start_channel(true, channel, DMA_CONTROL_ENABLE | (1u << 27));
      ASSERT_EQ((dma->display_channels >> channel) & 1, type == 4 ? 1u : 0u);
      start_channel(true, channel, 0);
      ASSERT_EQ((dma->display_channels >> channel) & 1, type == 4 ? 1u : 0u);
    }
    // Left on the display start for the next channels' cases.
    start_channel(true, channel, DMA_CONTROL_ENABLE | DMA_CONTROL_REPEAT | (4u << 27) | 0x80);
  }
  EXPECT_EQ(dma->display_channels, 0xF);

  std::vector<u8> buffer(4 * DMA_CHANNEL_SAVESTATE_SIZE);
  mem_file_struct file = {};
  file.buffer = file.buffer_ptr = buffer.data();
  dma->channels[1].start_type = DMA_START_TYPE_ARM9_HBLANK;
  dma_store_savestate(dma, &file, 13);
  reset_dma(dma);
  EXPECT_EQ(dma->display_channels, 0);
  file.buffer_ptr = buffer.data();
  dma_load_savestate(dma, &file, 13);
  EXPECT_EQ(dma->display_channels, 0xD);
}
