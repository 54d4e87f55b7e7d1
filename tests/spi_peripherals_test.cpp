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
  EXPECT_EQ(get16(firmware, 0x3FE58), 0x200);
  EXPECT_EQ(get16(firmware, 0x3FE5E), 0xE00);
  EXPECT_EQ(get16(firmware, 0x3FE60), 0x800);
  EXPECT_EQ(block[0x62], 0xE0);
  EXPECT_EQ(block[0x63], 0x80);
  EXPECT_EQ(get16(firmware, 0x3FE64), 3);
  // Fields left as they were.
  EXPECT_EQ(get16(firmware, 0x3FE66), 0xAAAA);
  EXPECT_EQ(get16(firmware, 0x3FE74), 0xAAAA);
  EXPECT_EQ(get16(firmware, 0x3FEFE), 0xAAAA);
  EXPECT_EQ(get16(firmware, 0x3FE6C), 0xFF);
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

TEST_F(spi_bus, MicrophoneIsRequestedOnceWhenTheHostCaptureIsEnabled) {
  nds_system.microphone_status = 0;
  nds_system.spu.audio.enable_capture = 0;
  spi.touchscreen.channel_data[6] = 0x123;
  transfer(2, 0xE0);
  EXPECT_EQ(transfer(2, 0), 0u);
  EXPECT_EQ(spi.touchscreen.channel_data[6], 0);
  EXPECT_EQ(nds_system.microphone_status, 0);

  nds_system.spu.audio.enable_capture = 1;
  transfer(2, 0xE0);
  EXPECT_EQ(transfer(2, 0), 0u);
  EXPECT_EQ(nds_system.microphone_status, 1);
  transfer(2, 0xE0);
  EXPECT_EQ(transfer(2, 0), 0u);
  EXPECT_EQ(nds_system.microphone_status, 1);
  nds_system.spu.audio.enable_capture = 0;
  nds_system.microphone_status = 0;
}

TEST_F(spi_bus, PowerManagementRegisters) {
  // A running console: amplifier and both backlights on, nothing else.
  const u8 reset_values[4] = {0x0D, 0, 0, 0};
  EXPECT_EQ(memcmp(spi.power_management.registers, reset_values, 4), 0);
  // Write the microphone gain: the reply is the old value; bits 2-7 stay 0.
  transfer(0, 0x03);
  EXPECT_EQ(transfer(0, 0xFF, false), 0x00u);
  transfer(0, 0x83);
  EXPECT_EQ(transfer(0, 0x77, false), 0x03u);  // a read leaves it alone
  EXPECT_EQ(spi.power_management.registers[3], 0x03);
  // The battery status is read-only; register 0 bit 7 always reads 0.
  transfer(0, 0x01);
  transfer(0, 0x55, false);
  EXPECT_EQ(spi.power_management.registers[1], 0);
  transfer(0, 0x00);
  transfer(0, 0x8F, false);
  EXPECT_EQ(spi.power_management.registers[0], 0x0F);
  // Indices 4-127 are mirrors of the four registers.
  transfer(0, 0xFC);
  EXPECT_EQ(transfer(0, 0, false), 0x0Fu);
  transfer(0, 0x7E);
  transfer(0, 0xFF, false);
  EXPECT_EQ(spi.power_management.registers[2], 0x01);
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

// Reply bytes of a 12-bit conversion of `channel`.
u32 touch_reading(spi_bus &bus, u32 channel) {
  bus.transfer(2, 0x80 | (channel << 4));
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

TEST_F(spi_bus, FirmwareFlashIdentifiesAsTheDsChip) {
  initialize_spi_peripherals(&spi, &nds_system);
  transfer(1, 0x9F);
  u32 id0 = transfer(1, 0);
  u32 id1 = transfer(1, 0);
  u32 id2 = transfer(1, 0, false);
  EXPECT_EQ(id0, 0x20u);
  EXPECT_EQ(id1, 0x40u);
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
