// The SPI devices: the default firmware image and user settings checked
// against a CRC-16 computed here in another way, the firmware flash read over
// the bus, touch and microphone readings, the power-management registers and
// the save-state section.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config.h"
#include "fake_pacing.h"
#include "mem_file.h"
#include "system.h"

namespace {

// CRC-16/ARC through a 256-entry table, built independently of the bitwise
// form the firmware code uses.
u16 reference_crc16(u16 crc, const u8 *data, size_t length) {
  static u16 table[256];
  static bool built = false;
  if (!built) {
    // The table of a reflected CRC: the CRC of each byte value alone.
    for (u32 n = 0; n < 256; n++) {
      u16 value = (u16)n;
      for (u32 bit = 0; bit < 8; bit++) value = (value >> 1) ^ ((value & 1) ? 0xA001 : 0);
      table[n] = value;
    }
    built = true;
  }
  for (size_t i = 0; i < length; i++) crc = (u16)((crc >> 8) ^ table[(crc ^ data[i]) & 0xFF]);
  return crc;
}

u16 get16(const std::vector<u8> &data, u32 offset) { return data[offset] | (data[offset + 1] << 8); }
u32 get32(const std::vector<u8> &data, u32 offset) {
  return get16(data, offset) | (u32)get16(data, offset + 2) << 16;
}

TEST(Firmware, CrcMatchesThePublishedCheckValue) {
  const u8 text[] = "123456789";
  EXPECT_EQ(reference_crc16(0, text, 9), 0xBB3D);
  EXPECT_EQ(crc16_block(0, text, 9), 0xBB3D);
}

TEST(Firmware, DefaultHeaderBytesAndChecksum) {
  std::vector<u8> firmware(0x40000, 0);
  patch_firmware_header_data(firmware.data());
  EXPECT_EQ(memcmp(firmware.data() + 8, "MACP", 4), 0);
  EXPECT_EQ(firmware[0x1D], 0x20);
  EXPECT_EQ(get16(firmware, 0x20) * 8u, 0x3FE00u);
  EXPECT_EQ(get16(firmware, 0x2C), 0x138);
  EXPECT_EQ(memcmp(firmware.data() + 0x36, "\x00\x01\x02\x03\x04\x05", 6), 0);
  EXPECT_EQ(get16(firmware, 0x3C), 0x3FFE);
  EXPECT_EQ(get16(firmware, 0x3E), 0xFFFF);
  EXPECT_EQ(memcmp(firmware.data() + 0x40, "\x02\x18\x0C\x01", 4), 0);
  EXPECT_EQ(firmware[0x162], 0x19);
  for (u32 i = 0x163; i < 0x200; i++) ASSERT_EQ(firmware[i], 0xFF) << i;
  EXPECT_EQ(get16(firmware, 0x2A), reference_crc16(0, firmware.data() + 0x2C, 0x138));
}

TEST(Firmware, UserSettingsBlocks) {
  std::vector<u8> firmware(0x40000, 0xAA);
  config_firmware_struct settings = {};
  wcscpy(settings.username, L"Kelvash\u00e9");
  settings.language = 3;
  settings.favorite_color = 11;
  settings.birthday_month = 0;
  settings.birthday_day = 29;
  patch_firmware_user_data(&settings, firmware.data());

  const u8 *block = firmware.data() + 0x3FE00;
  EXPECT_EQ(memcmp(block, firmware.data() + 0x3FF00, 0x100), 0);
  EXPECT_EQ(get16(firmware, 0x3FE00), 5);
  EXPECT_EQ(block[2], 11);
  EXPECT_EQ(block[3], 1);  // month 0 is January
  EXPECT_EQ(block[4], 29);
  const wchar_t *name = L"Kelvash\u00e9";
  for (u32 i = 0; i < 8; i++) EXPECT_EQ(get16(firmware, 0x3FE06 + 2 * i), (u16)name[i]);
  EXPECT_EQ(get16(firmware, 0x3FE06 + 16), 0);
  EXPECT_EQ(get16(firmware, 0x3FE1A), 8);
  const char *message = "desperate kelvash measure";
  for (u32 i = 0; i < 25; i++) EXPECT_EQ(get16(firmware, 0x3FE1C + 2 * i), message[i]);
  EXPECT_EQ(get16(firmware, 0x3FE1C + 50), 0);
  EXPECT_EQ(get16(firmware, 0x3FE50), 25);
  // Calibration: adc 200h,200h at screen 21h,21h and E00h,800h at E1h,81h
  // (screen points count from 1,1).
  EXPECT_EQ(get16(firmware, 0x3FE58), 0x200);
  EXPECT_EQ(get16(firmware, 0x3FE5A), 0x200);
  EXPECT_EQ(block[0x5C], 0x21);
  EXPECT_EQ(block[0x5D], 0x21);
  EXPECT_EQ(get16(firmware, 0x3FE5E), 0xE00);
  EXPECT_EQ(get16(firmware, 0x3FE60), 0x800);
  EXPECT_EQ(block[0x62], 0xE1);
  EXPECT_EQ(block[0x63], 0x81);
  // Language 3, DS Lite backlight level 3, settings entered (bits 10, 11,
  // 13-15; bit 9, settings lost, clear).
  EXPECT_EQ(get16(firmware, 0x3FE64), 0xEC33);
  // No year entered (2000), the byte after it 0, the unused word FFh-filled.
  EXPECT_EQ(get16(firmware, 0x3FE66), 0x0000);
  EXPECT_EQ(get32(firmware, 0x3FE6C), 0xFFFFFFFFu);
  // Fields left as they were.
  EXPECT_EQ(get16(firmware, 0x3FE74), 0xAAAA);
  EXPECT_EQ(get16(firmware, 0x3FEFE), 0xAAAA);
  EXPECT_EQ(get16(firmware, 0x3FE72), reference_crc16(0xFFFF, block, 0x70));
  for (u32 i = 0x78; i < 0xFE; i++) ASSERT_EQ(block[i], 0) << i;
}

struct spi_bus : ::testing::Test {
  static spi_peripherals_struct spi;
  std::vector<u8> firmware = std::vector<u8>(0x40000, 0);

  void SetUp() override {
    memset(&spi, 0, sizeof(spi));
    spi.system = &nds_system;
    patch_firmware_header_data(firmware.data());
    initialize_backup(&spi.flash_firmware, BACKUP_TYPE_FLASH, firmware.data(), 0x40000, nullptr);
    reset_spi_peripherals(&spi);
  }

  u32 transfer(u32 device, u32 value, bool hold = true) {
    spi_control_write(&spi, 0x8000 | (device << 8) | (hold ? 0x800 : 0));
    return spi_data_write(&spi, value);
  }
};

spi_peripherals_struct spi_bus::spi;

TEST_F(spi_bus, FirmwareFlashReadsTheImage) {
  transfer(1, 0x03);
  transfer(1, 0x00);
  transfer(1, 0x00);
  transfer(1, 0x08);
  std::string read;
  for (u32 i = 0; i < 4; i++) read += (char)transfer(1, 0, i < 3);
  EXPECT_EQ(read, "MACP");
  // Chip select dropped: a new command starts.
  transfer(1, 0x03);
  transfer(1, 0x00);
  transfer(1, 0x00);
  transfer(1, 0x36);
  EXPECT_EQ(transfer(1, 0), 0x00u);
  EXPECT_EQ(transfer(1, 0), 0x01u);
  // Disabling the bus deselects the flash too.
  spi_control_write(&spi, 0);
  EXPECT_EQ(spi.flash_firmware.state, 0);
  EXPECT_EQ(spi_data_write(&spi, 0x03), 0u);
}

TEST_F(spi_bus, TouchAtTheCornerReadsTheTwelveBitPositions) {
  touchscreen_set_position(&spi.touchscreen, 255, 191);
  EXPECT_EQ(spi.touchscreen.channel_data[5], 4080);
  EXPECT_EQ(spi.touchscreen.channel_data[1], 3056);
  transfer(2, 0xD0);  // X, channel 5
  EXPECT_EQ(transfer(2, 0), 0x7Fu);
  EXPECT_EQ(transfer(2, 0x90), 0x80u);  // next control byte: Y, channel 1
  EXPECT_EQ(transfer(2, 0), 0x5Fu);
  EXPECT_EQ(transfer(2, 0), 0x80u);
  EXPECT_EQ(transfer(2, 0), 0x00u);
}

// A program converts the 12-bit readings with the calibration points of
// the user settings, as GBATEK's touch screen section gives it:
// scr = (adc - adc1) * (scr2 - scr1) / (adc2 - adc1) + (scr1 - 1). Every
// pixel touched must come back as itself.
TEST_F(spi_bus, CalibrationFormulaGivesBackThePixelTouched) {
  config_firmware_struct settings = {};
  patch_firmware_user_data(&settings, firmware.data());
  const u8 *block = firmware.data() + 0x3FE00;
  s32 adc_x1 = get16(firmware, 0x3FE58), adc_y1 = get16(firmware, 0x3FE5A);
  s32 adc_x2 = get16(firmware, 0x3FE5E), adc_y2 = get16(firmware, 0x3FE60);
  s32 scr_x1 = block[0x5C], scr_y1 = block[0x5D], scr_x2 = block[0x62], scr_y2 = block[0x63];
  const struct {
    u32 x, y;
  } touches[] = {{0, 0}, {1, 1}, {31, 31}, {32, 32}, {100, 50}, {128, 96}, {224, 128}, {255, 191}};
  for (const auto &touch : touches) {
    touchscreen_set_position(&spi.touchscreen, touch.x, touch.y);
    transfer(2, 0xD0);  // X, channel 5, differential, 12-bit
    u32 high = transfer(2, 0);
    s32 adc_x = (s32)((high << 5) | (transfer(2, 0x90) >> 3));  // then Y, channel 1
    high = transfer(2, 0);
    s32 adc_y = (s32)((high << 5) | (transfer(2, 0, false) >> 3));
    EXPECT_EQ(adc_x, (s32)touch.x * 16);
    s32 scr_x = (adc_x - adc_x1) * (scr_x2 - scr_x1) / (adc_x2 - adc_x1) + (scr_x1 - 1);
    s32 scr_y = (adc_y - adc_y1) * (scr_y2 - scr_y1) / (adc_y2 - adc_y1) + (scr_y1 - 1);
    EXPECT_EQ(scr_x, (s32)touch.x) << touch.x << "," << touch.y;
    EXPECT_EQ(scr_y, (s32)touch.y) << touch.x << "," << touch.y;
  }
  touchscreen_release(&spi.touchscreen);
}

// In differential mode (control bit 2 clear) only the touch inputs (X, Y,
// Z1, Z2) convert; the temperature diodes and the battery read nothing, and
// channel 6 is the DS Lite controller's second input, tied to the
// reference (FFFh). Single-ended, every channel converts.
TEST_F(spi_bus, DifferentialModeConvertsOnlyTheTouchInputs) {
  nds_system.spu.audio.enable_capture = 0;
  touchscreen_set_position(&spi.touchscreen, 64, 32);
  const struct {
    u32 channel;
    u32 differential, single_ended;
  } cases[] = {
      {0, 0x000, TOUCHSCREEN_TEMPERATURE_0}, {1, 32 * 16, 32 * 16},
      {2, 0x000, 0x000},                     {3, TOUCHSCREEN_PRESSED_Z1, TOUCHSCREEN_PRESSED_Z1},
      {5, 64 * 16, 64 * 16},                 {6, 0xFFF, 0x000},
      {7, 0x000, TOUCHSCREEN_TEMPERATURE_1},
  };
  for (const auto &test : cases) {
    for (u32 single_ended = 0; single_ended < 2; single_ended++) {
      transfer(2, 0x80 | (test.channel << 4) | (single_ended << 2));
      u32 high = transfer(2, 0);
      u32 reading = (high << 5) | (transfer(2, 0, false) >> 3);
      EXPECT_EQ(reading, single_ended ? test.single_ended : test.differential)
          << "channel " << test.channel << " single-ended " << single_ended;
    }
  }
  touchscreen_release(&spi.touchscreen);
}

TEST_F(spi_bus, MicrophoneIsRequestedOnceWhenTheHostCaptureIsEnabled) {
  nds_system.microphone_status = 0;
  nds_system.spu.audio.enable_capture = 0;
  spi.touchscreen.channel_data[6] = 0x123;
  transfer(2, 0xE4);
  EXPECT_EQ(transfer(2, 0), 0u);
  EXPECT_EQ(spi.touchscreen.channel_data[6], 0);
  EXPECT_EQ(nds_system.microphone_status, 0);

  nds_system.spu.audio.enable_capture = 1;
  transfer(2, 0xE4);
  EXPECT_EQ(transfer(2, 0), 0u);
  EXPECT_EQ(nds_system.microphone_status, 1);
  transfer(2, 0xE4);
  EXPECT_EQ(transfer(2, 0), 0u);
  EXPECT_EQ(nds_system.microphone_status, 1);
  nds_system.spu.audio.enable_capture = 0;
  nds_system.microphone_status = 0;
}

TEST_F(spi_bus, PowerManagementRegisters) {
  // A running DS Lite: amplifier and both backlights on, nothing else;
  // register 4 at the highest backlight level with 4 in bits 4-7.
  const u8 reset_values[5] = {0x0D, 0, 0, 0, 0x43};
  EXPECT_EQ(memcmp(spi.power_management.registers, reset_values, 5), 0);
  // Write the microphone gain: the reply is the old value; bits 2-7 stay 0.
  transfer(0, 0x03);
  EXPECT_EQ(transfer(0, 0xFF, false), 0x00u);
  transfer(0, 0x83);
  EXPECT_EQ(transfer(0, 0x77, false), 0x03u);  // a read leaves it alone
  EXPECT_EQ(spi.power_management.registers[3], 0x03);
  // The battery status is read-only; register 0 bit 7 always reads 0, and
  // the Lite has no mute bit (1).
  transfer(0, 0x01);
  transfer(0, 0x55, false);
  EXPECT_EQ(spi.power_management.registers[1], 0);
  transfer(0, 0x00);
  transfer(0, 0x8F, false);
  EXPECT_EQ(spi.power_management.registers[0], 0x0D);
  // Indices (read, write) and the register they reach: 5-7 are register 4,
  // 8-127 mirror 0-7.
  const struct {
    u8 index;
    u8 written;
    u8 register_number;
    u8 read_back;
  } mirrors[] = {
      {0x7C, 0x02, 4, 0x42}, {0x05, 0xFF, 4, 0x47}, {0x06, 0x01, 4, 0x41},
      {0x07, 0x03, 4, 0x43}, {0x7A, 0xFF, 2, 0x01}, {0x0B, 0xFF, 3, 0x03},
      {0x08, 0x0D, 0, 0x0D},
  };
  for (const auto &mirror : mirrors) {
    transfer(0, mirror.index);
    transfer(0, mirror.written, false);
    EXPECT_EQ(spi.power_management.registers[mirror.register_number], mirror.read_back)
        << (int)mirror.index;
    transfer(0, 0x80 | mirror.index);
    EXPECT_EQ(transfer(0, 0, false), (u32)mirror.read_back) << (int)mirror.index;
  }
  // Without the continuous bit the index byte ends the exchange.
  transfer(0, 0x02, false);
  EXPECT_EQ(spi.power_management.state, 0);
  // Bus disabled: no reply.
  spi_control_write(&spi, 0);
  EXPECT_EQ(spi_data_write(&spi, 0x84), 0u);
  EXPECT_EQ(spi.power_management.state, 0);
}

// The shut-down bit ends the program, and the user is told why: one line
// before the orderly exit, nothing for other control values.
TEST_F(spi_bus, ShutDownBitQuits) {
  fake_pacing_guard pacing(0);
  testing::internal::CaptureStdout();
  transfer(0, 0x00);
  transfer(0, 0x0D, false);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(fake_pacing.quits, 0u);
  EXPECT_EQ(out, "");
  testing::internal::CaptureStdout();
  transfer(0, 0x00);
  transfer(0, 0x4D, false);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(fake_pacing.quits, 1u);
  EXPECT_EQ(out, "The program switched the console off.\n");
}

// Reply bytes of a 12-bit conversion of `channel`: the touch inputs in
// differential mode, the others single-ended.
u32 touch_reading(spi_bus &bus, u32 channel) {
  bool touch_input = channel == 1 || channel == 3 || channel == 4 || channel == 5;
  bus.transfer(2, 0x80 | (channel << 4) | (touch_input ? 0 : 0x04));
  u32 high = bus.transfer(2, 0);
  u32 low = bus.transfer(2, 0, false);
  return (high << 5) | (low >> 3);
}

TEST_F(spi_bus, PenUpPressureAndTemperature) {
  // Pen up: X 000h, Y FFFh, no pressure contact.
  EXPECT_EQ(touch_reading(*this, 5), 0x000u);
  EXPECT_EQ(touch_reading(*this, 1), 0xFFFu);
  EXPECT_EQ(touch_reading(*this, 3), 0x000u);
  EXPECT_EQ(touch_reading(*this, 4), 0xFFFu);
  // Room temperature by the uncalibrated formula: K = (TP1 - TP0) * 8568 / 4096.
  u32 kelvin = (touch_reading(*this, 7) - touch_reading(*this, 0)) * 8568 / 4096;
  EXPECT_GE(kelvin, 293u);
  EXPECT_LE(kelvin, 303u);
  // Touching: X * (Z2 / Z1 - 1) near 1024 all over the screen.
  for (u32 x : {0u, 16u, 128u, 255u}) {
    touchscreen_set_position(&spi.touchscreen, x, 100);
    u32 adc_x = touch_reading(*this, 5);
    double z1 = touch_reading(*this, 3), z2 = touch_reading(*this, 4);
    ASSERT_GT(z1, 0);
    ASSERT_LE(z2, 4095);
    double pressure = (adc_x < 256 ? 256 : adc_x) * (z2 / z1 - 1);
    EXPECT_NEAR(pressure, 1024, 16) << x;
  }
  touchscreen_release(&spi.touchscreen);
  EXPECT_EQ(touch_reading(*this, 5), 0x000u);
}

TEST_F(spi_bus, FirmwareFlashIdentifiesAsTheDsLiteChip) {
  initialize_spi_peripherals(&spi, &nds_system);
  transfer(1, 0x9F);
  u32 id0 = transfer(1, 0);
  u32 id1 = transfer(1, 0);
  u32 id2 = transfer(1, 0, false);
  EXPECT_EQ(id0, 0x20u);
  EXPECT_EQ(id1, 0x50u);
  EXPECT_EQ(id2, 0x12u);
}

TEST_F(spi_bus, SaveStateSection) {
  spi.control = 0x8A00;
  spi.touchscreen.channel_data[5] = 1234;
  spi.touchscreen.control = 0xD0;
  spi.touchscreen.read_counter = 1;
  spi.power_management.registers[6] = 0x42;
  spi.power_management.state = 1;
  std::vector<u8> buffer(128);
  mem_file_struct stream = {};
  stream.buffer = stream.buffer_ptr = buffer.data();
  spi_peripherals_store_savestate(&spi, &stream, 13);
  EXPECT_EQ(stream.buffer_ptr - stream.buffer, 2 + 9 + 16 + 2 + 10);

  static spi_peripherals_struct loaded;
  memset(&loaded, 0, sizeof(loaded));
  stream.buffer_ptr = buffer.data();
  spi_peripherals_load_savestate(&loaded, &stream, 13);
  EXPECT_EQ(loaded.control, 0x8A00);
  EXPECT_EQ(loaded.touchscreen.channel_data[5], 1234);
  EXPECT_EQ(loaded.touchscreen.read_counter, 1);
  EXPECT_EQ(loaded.power_management.registers[6], 0x42);

  memset(&loaded, 0, sizeof(loaded));
  stream.buffer_ptr = buffer.data();
  spi_peripherals_load_savestate(&loaded, &stream, 5);
  EXPECT_EQ(stream.buffer_ptr - stream.buffer, 2 + 9 + 16 + 2);
  EXPECT_EQ(loaded.power_management.registers[6], 0);
}

}  // namespace
