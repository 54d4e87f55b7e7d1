// ARM7 SPI bus: firmware flash, touchscreen controller (with the microphone
// as its auxiliary input) and the power-management chip; also the default
// firmware image and the logo copy into the free replacement ARM9 BIOS.
#ifndef SPI_PERIPHERALS_H
#define SPI_PERIPHERALS_H

#include "common.h"
#include "backup.h"

#pragma GCC visibility push(hidden)
struct system_struct;
struct memory_struct;
struct mem_file_struct;
struct config_firmware_struct;

#define SPI_CONTROL_BUSY 0x80
#define SPI_CONTROL_DEVICE 0x100
#define SPI_CONTROL_SIZE 0x400
#define SPI_CONTROL_CONTINUOUS 0x800
#define SPI_CONTROL_IRQ_ENABLE 0x4000
#define SPI_CONTROL_ENABLE 0x8000
// The bits a store keeps: the busy flag is read-only (transfers end at once
// here) and bits 2-6, 12 and 13 do not exist.
#define SPI_CONTROL_WRITABLE 0xCF03
// IF bit of the end-of-transfer interrupt.
#define SPI_INTERRUPT_BIT 0x800000

// The firmware flash's JEDEC identification: manufacturer, memory type,
// capacity of the DS Lite's 256 KB ST M35PE20.
#define FIRMWARE_FLASH_ID_0 0x20
#define FIRMWARE_FLASH_ID_1 0x50
#define FIRMWARE_FLASH_ID_2 0x12

// Touch controller readings with the pen up (12-bit): X reads 000h, Y FFFh,
// and the pressure plates see no contact.
#define TOUCHSCREEN_RELEASED_X 0x000
#define TOUCHSCREEN_RELEASED_Y 0xFFF
#define TOUCHSCREEN_RELEASED_Z1 0x000
#define TOUCHSCREEN_RELEASED_Z2 0xFFF
// Z1 while the pen is down; Z2 follows X so that X * (Z2 / Z1 - 1) stays
// near TOUCHSCREEN_PRESSURE.
#define TOUCHSCREEN_PRESSED_Z1 0x200
#define TOUCHSCREEN_PRESSURE 1024
// The two temperature diodes at about 25 degrees C: TP1 - TP0 = 143 gives
// 143 * 8568 / 4096 = 299 K.
#define TOUCHSCREEN_TEMPERATURE_0 0x2E2
#define TOUCHSCREEN_TEMPERATURE_1 0x371
// read_counter when no command has been sent since chip select: replies 0.
#define TOUCHSCREEN_NO_COMMAND 3

// Power-management register 0 on a running console: sound amplifier and
// both backlights on, no mute, blink or shut-down.
#define POWER_MANAGEMENT_CONTROL_RUNNING 0x0D
// Register 4 at start: 4 in bits 4-7 (fixed), on battery, the maximum of
// the four backlight levels (as the firmware's settings give it).
#define POWER_MANAGEMENT_BACKLIGHT_RUNNING 0x43
#define POWER_MANAGEMENT_SHUT_DOWN 0x40

enum touchscreen_channel_enum {
  TOUCHSCREEN_CHANNEL_TEMPERATURE_0 = 0,
  TOUCHSCREEN_CHANNEL_Y_POSITION = 1,
  TOUCHSCREEN_CHANNEL_BATTERY_VOLTAGE = 2,
  TOUCHSCREEN_CHANNEL_Z1_POSITION = 3,
  TOUCHSCREEN_CHANNEL_Z2_POSITION = 4,
  TOUCHSCREEN_CHANNEL_X_POSITION = 5,
  TOUCHSCREEN_CHANNEL_AUX_INPUT = 6,
  TOUCHSCREEN_CHANNEL_TEMPERATURE_1 = 7,
};

enum power_management_register_enum {
  POWER_MANAGEMENT_CONTROL = 0,
  POWER_MANAGEMENT_BATTERY_STATUS = 1,
  POWER_MANAGEMENT_MICROPHONE_AMP = 2,
  POWER_MANAGEMENT_MICROPHONE_GAIN = 3,
  POWER_MANAGEMENT_BACKLIGHT_LEVEL = 4,
};

struct touchscreen_struct {
  u16 channel_data[8];
  u8 control;
  u8 read_counter;
};

struct power_management_struct {
  u8 state;
  u8 index;
  u8 registers[8];
};

struct spi_peripherals_struct {
  backup_struct flash_firmware;
  touchscreen_struct touchscreen;
  power_management_struct power_management;
  system_struct *system;
  u16 control;
};

#define FIRMWARE_SIZE 0x40000
#define FIRMWARE_USER_SETTINGS_OFFSET 0x3FE00

void initialize_spi_peripherals(spi_peripherals_struct *spi_peripherals, system_struct *system);
void reset_spi_peripherals(spi_peripherals_struct *spi_peripherals);
void reset_touchscreen(touchscreen_struct *touchscreen);
void reset_power_management(power_management_struct *power_management);
void spi_control_write(spi_peripherals_struct *spi_peripherals, u32 value);
u32 spi_data_write(spi_peripherals_struct *spi_peripherals, u32 value);
void touchscreen_set_position(touchscreen_struct *touchscreen, u32 x, u32 y);
void touchscreen_release(touchscreen_struct *touchscreen);
void spi_peripherals_store_savestate(spi_peripherals_struct *spi_peripherals,
                                     mem_file_struct *savestate_file, u32 version);
void spi_peripherals_load_savestate(spi_peripherals_struct *spi_peripherals,
                                    mem_file_struct *savestate_file, u32 version);

// The default firmware image and its user settings (firmware.cpp).
u16 crc16_block(u16 start, const u8 *data, u32 length);
void patch_firmware_header_data(u8 *firmware_data);
void patch_firmware_user_data(const config_firmware_struct *config_firmware, u8 *firmware_data);
void memory_copy_nintendo_logo(memory_struct *memory, const u8 *rom_data);


#pragma GCC visibility pop
#endif
