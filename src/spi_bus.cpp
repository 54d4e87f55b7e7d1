// The ARM7 SPI bus: the control register picks the device, each data byte
// goes to it and its reply byte comes back.
#include "spi_peripherals.h"

#include "spu.h"
#include "system.h"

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
  s32 sample = spu_get_microphone_sample(&system->spu, system->global_cycles);
  return (u32)((sample + 0x8000) >> 4) & 0xFFF;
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
