// The ARM7 SPI bus: the control register picks the device, each data byte
// goes to it and its reply byte comes back.
#include "spi_peripherals.h"

#include "mem_file.h"
#include "spu.h"
#include "system.h"
#include "interim_services.h"

void initialize_spi_peripherals(spi_peripherals_struct *spi_peripherals, system_struct *system) {
  spi_peripherals->system = system;
  initialize_backup(&spi_peripherals->flash_firmware, BACKUP_TYPE_FLASH,
                    interim_memory(&system->memory)->firmware_data, FIRMWARE_SIZE, nullptr);
  spi_peripherals->flash_firmware.firmware = 1;
}

void reset_touchscreen(touchscreen_struct *touchscreen) {
  memset(touchscreen->channel_data, 0, sizeof(touchscreen->channel_data));
  touchscreen->control = 0;
  touchscreen->read_counter = 0;
}

void reset_power_management(power_management_struct *power_management) {
  power_management->registers[POWER_MANAGEMENT_CONTROL] = 0x7F;
  power_management->registers[POWER_MANAGEMENT_BATTERY_STATUS] = 0;
  power_management->registers[POWER_MANAGEMENT_MICROPHONE_AMP] = 0;
  power_management->registers[POWER_MANAGEMENT_MICROPHONE_GAIN] = 0;
  power_management->registers[POWER_MANAGEMENT_BACKLIGHT_LEVEL] = 0x0F;
  power_management->index = 0;
  power_management->state = 0;
}

void reset_spi_peripherals(spi_peripherals_struct *spi_peripherals) {
  reset_backup(&spi_peripherals->flash_firmware);
  reset_touchscreen(&spi_peripherals->touchscreen);
  reset_power_management(&spi_peripherals->power_management);
  spi_peripherals->control = 0;
}

void touchscreen_set_position(touchscreen_struct *touchscreen, u32 x, u32 y) {
  touchscreen->channel_data[TOUCHSCREEN_CHANNEL_X_POSITION] = (u16)(x * 16);
  touchscreen->channel_data[TOUCHSCREEN_CHANNEL_Y_POSITION] = (u16)(y * 16);
}

static u32 spi_device(u32 control) { return (control >> 8) & 3; }

void spi_control_write(spi_peripherals_struct *spi_peripherals, u32 value) {
  u32 old = spi_peripherals->control;
  if ((old & SPI_CONTROL_ENABLE) && spi_device(old) == 1 && !(value & SPI_CONTROL_ENABLE))
    backup_deselect(&spi_peripherals->flash_firmware);
  spi_peripherals->control = (u16)value;
}

// The microphone is the controller's auxiliary input; the first read asks
// for the host capture, which opens at the next vertical blank.
static u32 touchscreen_microphone(spi_peripherals_struct *spi_peripherals) {
  system_struct *system = spi_peripherals->system;
  touchscreen_struct *touchscreen = &spi_peripherals->touchscreen;

  if (!system->spu.audio.enable_capture) {
    touchscreen->channel_data[TOUCHSCREEN_CHANNEL_AUX_INPUT] = 0;
    return 0;
  }
  if (system->microphone_status == 0) {
    system->microphone_status = 1;
    return 0;
  }
  if (system->microphone_status == 1) return 0;
  s32 sample = spu_get_microphone_sample(&system->spu, system->global_cycles + 0x8000);
  return (u32)(sample >> 4) & 0xFFF;
}

static u32 touchscreen_write(spi_peripherals_struct *spi_peripherals, u32 value) {
  touchscreen_struct *touchscreen = &spi_peripherals->touchscreen;
  u32 channel = (touchscreen->control >> 4) & 7;
  u32 reading = channel == TOUCHSCREEN_CHANNEL_AUX_INPUT ? touchscreen_microphone(spi_peripherals)
                                                         : touchscreen->channel_data[channel];
  u32 reply = 0;

  if (touchscreen->read_counter == 0) {
    reply = (reading >> 5) & 0xFF;
    touchscreen->read_counter = 1;
  } else if (touchscreen->read_counter == 1) {
    if (touchscreen->control & 0x08) reading &= ~0xFu;
    reply = (reading << 3) & 0xFF;
    touchscreen->read_counter = 2;
  }
  if (value & 0x80) {
    touchscreen->control = (u8)value;
    touchscreen->read_counter = 0;
  }
  if (!(spi_peripherals->control & SPI_CONTROL_CONTINUOUS)) touchscreen->read_counter = 0;
  return reply;
}

// Indices above the chip's eight registers read 0 and take no writes.
static u32 power_management_write(spi_peripherals_struct *spi_peripherals, u32 value) {
  power_management_struct *power_management = &spi_peripherals->power_management;
  u32 reply = 0;

  if (power_management->state == 0) {
    power_management->index = (u8)value;
    power_management->state = 1;
  } else {
    u32 index = power_management->index & 0x7F;
    if (index < 8) {
      reply = power_management->registers[index];
      if (!(power_management->index & 0x80) && index != POWER_MANAGEMENT_BATTERY_STATUS)
        power_management->registers[index] = (u8)value;
    }
    power_management->state = 0;
  }
  if (!(spi_peripherals->control & SPI_CONTROL_CONTINUOUS)) power_management->state = 0;
  return reply;
}

u32 spi_data_write(spi_peripherals_struct *spi_peripherals, u32 value) {
  u32 control = spi_peripherals->control;
  if (!(control & SPI_CONTROL_ENABLE)) return 0;
  value &= 0xFF;

  switch (spi_device(control)) {
    case 0: return power_management_write(spi_peripherals, value);
    case 1: {
      u32 reply = backup_transfer(&spi_peripherals->flash_firmware, (u8)value);
      if (!(control & SPI_CONTROL_CONTINUOUS)) backup_deselect(&spi_peripherals->flash_firmware);
      return reply;
    }
    case 2: return touchscreen_write(spi_peripherals, value);
    default: return 0;
  }
}

void spi_peripherals_store_savestate(spi_peripherals_struct *spi_peripherals,
                                     mem_file_struct *savestate_file) {
  touchscreen_struct *touchscreen = &spi_peripherals->touchscreen;
  power_management_struct *power_management = &spi_peripherals->power_management;

  mem_file_write(savestate_file, &spi_peripherals->control, 2);
  backup_store_savestate(&spi_peripherals->flash_firmware, savestate_file);
  mem_file_write(savestate_file, touchscreen->channel_data, sizeof(touchscreen->channel_data));
  mem_file_write(savestate_file, &touchscreen->control, 1);
  mem_file_write(savestate_file, &touchscreen->read_counter, 1);
  mem_file_write(savestate_file, &power_management->state, 1);
  mem_file_write(savestate_file, &power_management->index, 1);
  mem_file_write(savestate_file, power_management->registers, 8);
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
  if (version >= 6) {
    mem_file_read(savestate_file, &power_management->state, 1);
    mem_file_read(savestate_file, &power_management->index, 1);
    mem_file_read(savestate_file, power_management->registers, 8);
  }
}
