// The real-time clock bit-banged as a game does it: status and BCD time
// reads with a custom time in UTC, 12-hour mode, the clock counting
// emulated time (its own 32,768 Hz oscillator, not display frames),
// writes that set the registers and the clock, chip select framing each
// command, and the save-state section.
#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "mem_file.h"
#include "storage_fixtures.h"
#include "system.h"

namespace {

constexpr u64 second = RTC_ARM9_CYCLES_PER_SECOND;

struct clock_bus : ::testing::Test {
  static rtc_struct rtc;
  time_t custom_time = 0;

  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    struct tm when = {};
    when.tm_year = 2023 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 14;
    when.tm_hour = 21;
    when.tm_min = 5;
    when.tm_sec = 9;
    custom_time = timegm(&when);
    memset(&rtc, 0, sizeof(rtc));
    initialize_rtc(&rtc, &nds_system);
    nds_system.config.rtc_system_time = 0;
    nds_system.global_cycles = 0;
    stdout_capture capture;
    reset_rtc(&rtc, 1, (u64)custom_time);
    EXPECT_EQ(capture.finish(), "Using custom RTC time: Tue Mar 14 21:05:09 2023\n");
  }
  void TearDown() override { nds_system.global_cycles = 0; }

  // One clock pulse with the data lines given; the result of the falling edge.
  u32 pulse(u32 lines) {
    rtc_write(&rtc, lines | 0x06);
    return rtc_write(&rtc, lines | 0x04);
  }
  void send(u8 byte) {
    for (u32 bit = 0; bit < 8; bit++) pulse(0x10 | ((byte >> bit) & 1));
  }
  u8 receive() {
    u8 byte = 0;
    for (u32 bit = 0; bit < 8; bit++) byte |= (pulse(0) & 1) << bit;
    return byte;
  }
  void deselect() { rtc_write(&rtc, 0x02); }
  // Command bytes carry the fixed code 0110 in their low four bits.
  std::vector<u8> read_command(u32 command, u32 count) {
    deselect();
    send((u8)(0x86 | (command << 4)));
    std::vector<u8> bytes;
    for (u32 i = 0; i < count; i++) bytes.push_back(receive());
    deselect();
    return bytes;
  }
  void write_command(u32 command, const std::vector<u8> &bytes) {
    deselect();
    send((u8)(0x06 | (command << 4)));
    for (u8 byte : bytes) send(byte);
    deselect();
  }
};

rtc_struct clock_bus::rtc;

TEST_F(clock_bus, FullTimeInBcd) {
  EXPECT_EQ(read_command(2, 7), (std::vector<u8>{0x23, 0x03, 0x14, 0x02, 0x61, 0x05, 0x09}));
  EXPECT_EQ(rtc.state, RTC_STATE_IDLE);
  EXPECT_EQ(read_command(6, 3), (std::vector<u8>{0x61, 0x05, 0x09}));
}

TEST_F(clock_bus, TwelveHourMode) {
  rtc.status1 &= ~0x02;
  EXPECT_EQ(read_command(2, 7)[4], 0x49);
  nds_system.global_cycles = second * 3600 * 3;  // 3 hours on: 00:05 the next day
  std::vector<u8> bytes = read_command(2, 7);
  EXPECT_EQ(bytes[2], 0x15);
  EXPECT_EQ(bytes[3], 0x03);
  EXPECT_EQ(bytes[4], 0x00);
}

// A second is 32,768 ticks of the clock's oscillator: 67,027,964 ARM9
// cycles, whatever the display does (60 frames are 1.0029 s).
TEST_F(clock_bus, OneSecondPerSecondOfEmulatedTime) {
  const struct {
    u64 cycles;
    u8 seconds;
    u8 minutes;
  } cases[] = {{0, 0x09, 0x05},
               {second - 1, 0x09, 0x05},
               {second, 0x10, 0x05},
               {60ull * 263 * 4260 - 200000, 0x09, 0x05},  // nearly 60 frames
               {61 * second, 0x10, 0x06},
               {51 * second, 0x00, 0x06}};
  for (const auto &c : cases) {
    nds_system.global_cycles = c.cycles;
    std::vector<u8> bytes = read_command(6, 3);
    EXPECT_EQ(bytes[2], c.seconds) << c.cycles;
    EXPECT_EQ(bytes[1], c.minutes) << c.cycles;
  }
}

TEST_F(clock_bus, WritesSetRegistersAndClockQuietly) {
  EXPECT_EQ(read_command(0, 1), std::vector<u8>{0x02});
  stdout_capture capture;
  write_command(0, {0x0C});  // 12-hour mode, general-purpose bits
  EXPECT_EQ(rtc.state, RTC_STATE_IDLE);
  EXPECT_EQ(read_command(0, 1), std::vector<u8>{0x0C});
  write_command(0, {0x02});
  write_command(7, {0x5A});
  EXPECT_EQ(read_command(7, 1), std::vector<u8>{0x5A});
  write_command(3, {0x81});
  EXPECT_EQ(read_command(3, 1), std::vector<u8>{0x81});
  write_command(5, {0x86, 0x93, 0xC5});
  EXPECT_EQ(read_command(5, 3), (std::vector<u8>{0x86, 0x93, 0xC5}));
  // INT1: one byte while status 2 bit 2 is clear, three (alarm 1) when set.
  write_command(1, {0x1F});
  write_command(4, {0x04});
  EXPECT_EQ(read_command(4, 1), std::vector<u8>{0x04});
  EXPECT_EQ(read_command(1, 3), (std::vector<u8>{0x00, 0x00, 0x1F}));
  write_command(1, {0x83, 0x52, 0x30});
  EXPECT_EQ(read_command(1, 3), (std::vector<u8>{0x83, 0x52, 0x30}));

  // The date and time written run on from there.
  write_command(2, {0x24, 0x02, 0x29, 0x04, 0x23, 0x59, 0x58});
  EXPECT_EQ(read_command(2, 7), (std::vector<u8>{0x24, 0x02, 0x29, 0x04, 0x63, 0x59, 0x58}));
  nds_system.global_cycles = 2 * second;
  EXPECT_EQ(read_command(2, 7), (std::vector<u8>{0x24, 0x03, 0x01, 0x05, 0x00, 0x00, 0x00}));
  write_command(6, {0x08, 0x30, 0x00});
  EXPECT_EQ(read_command(2, 7), (std::vector<u8>{0x24, 0x03, 0x01, 0x05, 0x08, 0x30, 0x00}));
  EXPECT_EQ(capture.finish(), "");
}

TEST_F(clock_bus, ChipSelectEndsEveryTransfer) {
  // A read cut after three bits, a write cut after its command: the next
  // command starts in step and the cut write changed nothing.
  deselect();
  send(0x86);
  receive();
  pulse(0);
  deselect();
  write_command(7, {});
  EXPECT_EQ(read_command(0, 1), std::vector<u8>{0x02});
  // A command byte without the fixed code is ignored until chip select drops.
  deselect();
  send(0xA0);
  EXPECT_EQ(rtc.state, RTC_STATE_IGNORING);
  EXPECT_EQ(receive(), 0x00);
  deselect();
  EXPECT_EQ(rtc.state, RTC_STATE_IDLE);
  EXPECT_EQ(read_command(6, 3), (std::vector<u8>{0x61, 0x05, 0x09}));
}

TEST_F(clock_bus, OnlyFallingEdgesMove) {
  send(0xA6);
  u8 position = rtc.shift_register_position;
  // Low held, rising, high held: nothing moves.
  rtc_write(&rtc, 0x04);
  rtc_write(&rtc, 0x06);
  rtc_write(&rtc, 0x06);
  EXPECT_EQ(rtc.shift_register_position, position);
  EXPECT_EQ(rtc.state, RTC_STATE_READING);
  // The falling edge shifts one bit out.
  rtc_write(&rtc, 0x04);
  EXPECT_EQ(rtc.shift_register_position, position + 1);
}

TEST_F(clock_bus, SaveStateSectionKeepsIndicesInRange) {
  send(0xA6);
  receive();
  std::vector<u8> buffer(64);
  mem_file_struct stream = {};
  stream.buffer = stream.buffer_ptr = buffer.data();
  rtc_store_savestate(&rtc, &stream, 13);
  EXPECT_EQ(stream.buffer_ptr - stream.buffer, 21);

  rtc_struct saved = rtc;
  stream.buffer_ptr = buffer.data();
  stdout_capture capture;
  rtc_load_savestate(&rtc, &stream, 13);
  EXPECT_EQ(capture.finish(), "RTC: Loaded savestate time Tue Mar 14 21:05:09 2023\n");
  EXPECT_EQ(memcmp(&saved.parameter_buffer, &rtc.parameter_buffer, 8), 0);
  EXPECT_EQ(rtc.parameter_buffer_position, saved.parameter_buffer_position);
  EXPECT_EQ(rtc.base_time, saved.base_time);

  buffer[8 + 8] = 200;  // parameter_buffer_position
  stream.buffer_ptr = buffer.data();
  stdout_capture quiet;
  rtc_load_savestate(&rtc, &stream, 13);
  quiet.finish();
  EXPECT_LT(rtc.parameter_buffer_position, 8);
  for (u32 i = 0; i < 64; i++) receive();
}

// From version 15 the section keeps what writes set: a state loaded in a
// later run has the clock the program set, not the host's.
TEST_F(clock_bus, SaveStateKeepsWrittenClockAndRegisters) {
  write_command(2, {0x30, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
  write_command(5, {0x81, 0x82, 0x83});
  write_command(7, {0x77});
  std::vector<u8> buffer(64);
  mem_file_struct stream = {};
  stream.buffer = stream.buffer_ptr = buffer.data();
  rtc_store_savestate(&rtc, &stream, 15);
  EXPECT_EQ(stream.buffer_ptr - stream.buffer, 40);

  stdout_capture quiet;
  reset_rtc(&rtc, 1, (u64)custom_time);
  EXPECT_EQ(read_command(7, 1), std::vector<u8>{0x00});
  stream.buffer_ptr = buffer.data();
  rtc_load_savestate(&rtc, &stream, 15);
  quiet.finish();
  EXPECT_EQ(read_command(2, 7), (std::vector<u8>{0x30, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}));
  EXPECT_EQ(read_command(5, 3), (std::vector<u8>{0x81, 0x82, 0x83}));
  EXPECT_EQ(read_command(7, 1), std::vector<u8>{0x77});
}

// Each tick's first ARM9 cycle, and back: whole seconds land on whole
// multiples of the clock rate.
TEST(Clock, TicksAndCycles) {
  EXPECT_EQ(rtc_first_cycle_of_tick(RTC_TICKS_PER_SECOND), second);
  EXPECT_EQ(rtc_first_cycle_of_tick(1), 2046u);
  for (u64 tick : {1ull, 1023ull, 16384ull, 32767ull, 32768ull, 32768ull * 86400 + 4097}) {
    u64 cycle = rtc_first_cycle_of_tick(tick);
    EXPECT_EQ(rtc_ticks_at(cycle), tick) << tick;
    EXPECT_EQ(rtc_ticks_at(cycle - 1), tick - 1) << tick;
  }
}

TEST(Clock, HexToBcd) {
  EXPECT_EQ(hex_to_bcd(0), 0x00u);
  EXPECT_EQ(hex_to_bcd(9), 0x09u);
  EXPECT_EQ(hex_to_bcd(10), 0x10u);
  EXPECT_EQ(hex_to_bcd(59), 0x59u);
}

}  // namespace
