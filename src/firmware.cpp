// The default firmware image built when no firmware file is present, the
// user-settings blocks rewritten from the settings at every reset, and the
// logo the free replacement ARM9 BIOS checks the card header against.
#include "spi_peripherals.h"

#include "config.h"
#include "memory.h"
#include "system.h"

static void put16(u8 *data, u32 offset, u32 value) {
  data[offset] = (u8)value;
  data[offset + 1] = (u8)(value >> 8);
}

static void put32(u8 *data, u32 offset, u32 value) {
  put16(data, offset, value & 0xFFFF);
  put16(data, offset + 2, value >> 16);
}

// CRC-16/ARC: reflected polynomial 0xA001, from a given start value.
u16 crc16_block(u16 start, const u8 *data, u32 length) {
  u32 crc = start;
  for (u32 i = 0; i < length; i++) {
    crc ^= data[i];
    for (u32 bit = 0; bit < 8; bit++) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return (u16)crc;
}

void patch_firmware_header_data(u8 *firmware_data) {
  static const u8 mac_address[6] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05};

  memcpy(firmware_data + 0x08, "MACP", 4);
  firmware_data[0x1D] = 0x20;
  put16(firmware_data, 0x20, FIRMWARE_USER_SETTINGS_OFFSET / 8);
  put16(firmware_data, 0x2C, 0x138);
  memcpy(firmware_data + 0x36, mac_address, sizeof(mac_address));
  put16(firmware_data, 0x3C, 0x3FFE);
  put16(firmware_data, 0x3E, 0xFFFF);
  firmware_data[0x40] = 0x02;
  firmware_data[0x41] = 0x18;
  firmware_data[0x42] = 0x0C;
  firmware_data[0x43] = 0x01;
  firmware_data[0x162] = 0x19;
  memset(firmware_data + 0x163, 0xFF, 0x200 - 0x163);
  put16(firmware_data, 0x2A, crc16_block(0, firmware_data + 0x2C, 0x138));
}

// The language and flags word: the language, the DS Lite's backlight at
// its highest level (as the power device starts), and the settings marked
// as entered (bits 10, 11 and 13-15 set, bit 9 clear), so that no program
// asks for the user's details again.
static u32 firmware_language_flags(u32 language) {
  return (language & 7) | (3u << 4) | 0xEC00u;
}

static void patch_user_block(const config_firmware_struct *config_firmware, u8 *block) {
  static const char message[] = "desperate kelvash measure";

  put16(block, 0x00, 5);
  block[0x02] = (u8)config_firmware->favorite_color;
  block[0x03] = (u8)(config_firmware->birthday_month + 1);
  block[0x04] = (u8)config_firmware->birthday_day;
  block[0x05] = 0;
  memset(block + 0x06, 0, 20);
  u32 length = 0;
  while (length < 10 && config_firmware->username[length] != 0) {
    put16(block, 0x06 + 2 * length, (u32)config_firmware->username[length] & 0xFFFF);
    length++;
  }
  put16(block, 0x1A, length);
  memset(block + 0x1C, 0, 52);
  for (u32 i = 0; i < 25; i++) put16(block, 0x1C + 2 * i, (u8)message[i]);
  put16(block, 0x50, 25);
  memset(block + 0x52, 0, 6);
  // Touch calibration: the controller reads 16 per pixel (adc 200h at
  // pixel 20h, E00h,800h at E0h,80h); the screen points count from 1,1,
  // and programs subtract that 1 again.
  put16(block, 0x58, 0x200);
  put16(block, 0x5A, 0x200);
  block[0x5C] = 0x20 + 1;
  block[0x5D] = 0x20 + 1;
  put16(block, 0x5E, 0xE00);
  put16(block, 0x60, 0x800);
  block[0x62] = 0xE0 + 1;
  block[0x63] = 0x80 + 1;
  put16(block, 0x64, firmware_language_flags(config_firmware->language));
  block[0x66] = 0;  // year 2000: no date was entered in a boot menu
  block[0x67] = 0;
  put32(block, 0x68, 0);
  put32(block, 0x6C, 0xFFFFFFFF);
  put16(block, 0x70, 0);
  put16(block, 0x72, crc16_block(0xFFFF, block, 0x70));
  memset(block + 0x78, 0, 134);
}

void patch_firmware_user_data(const config_firmware_struct *config_firmware, u8 *firmware_data) {
  patch_user_block(config_firmware, firmware_data + FIRMWARE_USER_SETTINGS_OFFSET);
  patch_user_block(config_firmware, firmware_data + FIRMWARE_USER_SETTINGS_OFFSET + 0x100);
}

void memory_copy_nintendo_logo(memory_struct *memory, const u8 *rom_data) {
  if (memory->custom_bios_loaded & CUSTOM_BIOS_LOADED_ARM9)
    memcpy(memory->arm9_bios + 0x20, rom_data + 0xC0, 158);
}
