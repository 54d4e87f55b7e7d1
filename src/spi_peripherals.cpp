// The SPI devices' start-up, reset, touch input and save-state section; the
// bus itself is in spi_bus.cpp.
#include "spi_peripherals.h"

#include "mem_file.h"
#include "spu.h"
#include "system.h"

// Prepares, resets and saves the state that the SPI bus code works on. Initialization comes first,
// because it stores the system pointer the bus code follows and ties the flash chip to the
// firmware memory. Touch input is not queued: setting a position or releasing overwrites the
// channel readings, which the bus code picks up when the program asks for a conversion. The store
// and load functions must list the same fields in the same order, so a change to one needs the
// same change in the other.
void initialize_spi_peripherals(spi_peripherals_struct *spi_peripherals, system_struct *system) {
  spi_peripherals->system = system;
  initialize_backup(&spi_peripherals->flash_firmware, BACKUP_TYPE_FLASH,
                    system->memory.firmware_data, FIRMWARE_SIZE, nullptr);
  spi_peripherals->flash_firmware.firmware = 1;
  // The DS Lite's 256 KB ST M35PE20: manufacturer, type and capacity,
  // kept lowest byte first (the chip sends jedec_id[2] first).
  u8 *id = spi_peripherals->flash_firmware.jedec_id;
  id[0] = FIRMWARE_FLASH_ID_2;
  id[1] = FIRMWARE_FLASH_ID_1;
  id[2] = FIRMWARE_FLASH_ID_0;
  id[3] = 0;
}

// The memset has to come first, as it would wipe the temperature and released-pen readings set
// after it. Channels not set again, such as the auxiliary input, stay 0.
void reset_touchscreen(touchscreen_struct *touchscreen) {
  memset(touchscreen->channel_data, 0, sizeof(touchscreen->channel_data));
  touchscreen->channel_data[TOUCHSCREEN_CHANNEL_TEMPERATURE_0] = TOUCHSCREEN_TEMPERATURE_0;
  touchscreen->channel_data[TOUCHSCREEN_CHANNEL_TEMPERATURE_1] = TOUCHSCREEN_TEMPERATURE_1;
  touchscreen_release(touchscreen);
  touchscreen->control = 0;
  // A counter of 0 would mean that the first reply byte of a conversion is due; this value makes
  // touchscreen_write answer zeros until a control byte arrives.
  touchscreen->read_counter = TOUCHSCREEN_NO_COMMAND;
}

void reset_power_management(power_management_struct *power_management) {
  power_management->registers[POWER_MANAGEMENT_CONTROL] = POWER_MANAGEMENT_CONTROL_RUNNING;
  power_management->registers[POWER_MANAGEMENT_BATTERY_STATUS] = 0;
  power_management->registers[POWER_MANAGEMENT_MICROPHONE_AMP] = 0;
  power_management->registers[POWER_MANAGEMENT_MICROPHONE_GAIN] = 0;
  power_management->registers[POWER_MANAGEMENT_BACKLIGHT_LEVEL] = POWER_MANAGEMENT_BACKLIGHT_RUNNING;
  power_management->index = 0;
  // State 0 makes the next byte a register index; in state 1 it would be taken as data for the
  // register in index.
  power_management->state = 0;
}

void reset_spi_peripherals(spi_peripherals_struct *spi_peripherals) {
  reset_backup(&spi_peripherals->flash_firmware);
  reset_touchscreen(&spi_peripherals->touchscreen);
  reset_power_management(&spi_peripherals->power_management);
  // Cleared directly, not through spi_control_write, which would also deselect the flash chip when
  // the enable bit falls; the chip has just had its own reset.
  spi_peripherals->control = 0;
}

// Takes screen pixels and scales them to the controller's 12-bit range: x = 255 gives 4080 and y =
// 191 gives 3056. Nothing is clamped here, so coordinates must already lie on the screen.
void touchscreen_set_position(touchscreen_struct *touchscreen, u32 x, u32 y) {
  u32 adc_x = x * 16;
  touchscreen->channel_data[TOUCHSCREEN_CHANNEL_X_POSITION] = (u16)adc_x;
  touchscreen->channel_data[TOUCHSCREEN_CHANNEL_Y_POSITION] = (u16)(y * 16);
  // Pressure: X * (Z2 / Z1 - 1) = TOUCHSCREEN_PRESSURE; near the left edge
  // X is taken as 256 so that Z2 stays inside 12 bits.
  u32 z1 = TOUCHSCREEN_PRESSED_Z1;
  // The minimum also prevents a division by zero at x = 0. Pixels 0 to 15 all use 256, x = 16
  // reaches it exactly, and x = 128 divides by 2048, so Z2 moves closer to Z1 towards the right.
  u32 divisor = adc_x < 256 ? 256 : adc_x;
  touchscreen->channel_data[TOUCHSCREEN_CHANNEL_Z1_POSITION] = (u16)z1;
  touchscreen->channel_data[TOUCHSCREEN_CHANNEL_Z2_POSITION] =
      (u16)(z1 + z1 * TOUCHSCREEN_PRESSURE / divisor);
}

// Changes only the four touch channels, leaving control and read_counter alone, so a reply already
// under way continues with the released readings.
void touchscreen_release(touchscreen_struct *touchscreen) {
  touchscreen->channel_data[TOUCHSCREEN_CHANNEL_X_POSITION] = TOUCHSCREEN_RELEASED_X;
  touchscreen->channel_data[TOUCHSCREEN_CHANNEL_Y_POSITION] = TOUCHSCREEN_RELEASED_Y;
  touchscreen->channel_data[TOUCHSCREEN_CHANNEL_Z1_POSITION] = TOUCHSCREEN_RELEASED_Z1;
  touchscreen->channel_data[TOUCHSCREEN_CHANNEL_Z2_POSITION] = TOUCHSCREEN_RELEASED_Z2;
}

// The fields are written without tags or lengths, so their order and sizes are the format.
void spi_peripherals_store_savestate(spi_peripherals_struct *spi_peripherals,
                                     mem_file_struct *savestate_file, u32 version) {
  touchscreen_struct *touchscreen = &spi_peripherals->touchscreen;
  power_management_struct *power_management = &spi_peripherals->power_management;

  mem_file_write(savestate_file, &spi_peripherals->control, 2);
  backup_store_savestate(&spi_peripherals->flash_firmware, savestate_file);
  mem_file_write(savestate_file, touchscreen->channel_data, sizeof(touchscreen->channel_data));
  mem_file_write(savestate_file, &touchscreen->control, 1);
  mem_file_write(savestate_file, &touchscreen->read_counter, 1);
  // States below version 6 have no power management part; writing it for them would shift whatever
  // follows in the file.
  if (version >= 6) {
    mem_file_write(savestate_file, &power_management->state, 1);
    mem_file_write(savestate_file, &power_management->index, 1);
    mem_file_write(savestate_file, power_management->registers, 8);
  }
}

void spi_peripherals_load_savestate(spi_peripherals_struct *spi_peripherals,
                                    mem_file_struct *savestate_file, u32 version) {
  touchscreen_struct *touchscreen = &spi_peripherals->touchscreen;
  power_management_struct *power_management = &spi_peripherals->power_management;

  mem_file_read(savestate_file, &spi_peripherals->control, 2);
  backup_load_savestate(&spi_peripherals->flash_firmware, savestate_file);
  mem_file_read(savestate_file, touchscreen->channel_data, sizeof(touchscreen->channel_data));
  mem_file_read(savestate_file, &touchscreen->control, 1);
  mem_file_read(savestate_file, &touchscreen->read_counter, 1);
  // The byte comes from the file and can be anything up to 255; larger values are brought back to
  // the idle one.
  if (touchscreen->read_counter > TOUCHSCREEN_NO_COMMAND)
    touchscreen->read_counter = TOUCHSCREEN_NO_COMMAND;
  // For an older state nothing is read here, and power management keeps the values it had before
  // the load.
  if (version >= 6) {
    mem_file_read(savestate_file, &power_management->state, 1);
    mem_file_read(savestate_file, &power_management->index, 1);
    mem_file_read(savestate_file, power_management->registers, 8);
  }
}
