// The ARM7 SPI bus: the control register picks the device, each data byte
// goes to it and its reply byte comes back.
#include "spi_peripherals.h"

#include "cpu.h"
#include "pacing.h"
#include "spu.h"
#include "system.h"

static u32 spi_device(u32 control) { return (control >> 8) & 3; }

void spi_control_write(spi_peripherals_struct *spi_peripherals, u32 value) {
  u32 old = spi_peripherals->control;
  if ((old & SPI_CONTROL_ENABLE) && spi_device(old) == 1 && !(value & SPI_CONTROL_ENABLE))
    backup_deselect(&spi_peripherals->flash_firmware);
  spi_peripherals->control = (u16)(value & SPI_CONTROL_WRITABLE);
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

// Single-ended (control bit 2) every channel converts. In differential
// mode only the touch inputs do: the temperature diodes and the battery
// read nothing, and channel 6 is the DS Lite controller's second input
// (IN2), wired to the reference voltage, instead of the microphone.
static u32 touchscreen_reading(spi_peripherals_struct *spi_peripherals, u32 channel,
                               u32 single_ended) {
  touchscreen_struct *touchscreen = &spi_peripherals->touchscreen;
  switch (channel) {
    case TOUCHSCREEN_CHANNEL_AUX_INPUT:
      return single_ended ? touchscreen_microphone(spi_peripherals) : 0xFFF;
    case TOUCHSCREEN_CHANNEL_TEMPERATURE_0:
    case TOUCHSCREEN_CHANNEL_BATTERY_VOLTAGE:
    case TOUCHSCREEN_CHANNEL_TEMPERATURE_1:
      return single_ended ? touchscreen->channel_data[channel] : 0;
    default:
      return touchscreen->channel_data[channel];
  }
}

// The reply stream after a control byte: a zero bit, the 12 bits of the
// conversion (most significant first), then zeros; with 8-bit transfers the
// first reply byte holds bits 11-5, the second bits 4-0. A new control byte
// may go out while the rest of a reply comes in. Before the first control
// byte of a selection the controller sends nothing (zeros).
static u32 touchscreen_write(spi_peripherals_struct *spi_peripherals, u32 value) {
  touchscreen_struct *touchscreen = &spi_peripherals->touchscreen;
  u32 channel = (touchscreen->control >> 4) & 7;
  u32 reply = 0;

  if (touchscreen->read_counter < 2) {
    u32 reading = touchscreen_reading(spi_peripherals, channel, touchscreen->control & 0x04);
    if (touchscreen->control & 0x08) reading &= ~0xFu;  // 8-bit conversion
    reply = touchscreen->read_counter == 0 ? (reading >> 5) & 0xFF : (reading << 3) & 0xFF;
    touchscreen->read_counter++;
  }
  if (value & 0x80) {
    touchscreen->control = (u8)value;
    touchscreen->read_counter = 0;
  }
  if (!(spi_peripherals->control & SPI_CONTROL_CONTINUOUS))
    touchscreen->read_counter = TOUCHSCREEN_NO_COMMAND;
  return reply;
}

// The DS Lite's chip (the console the firmware header names): registers
// 0-3 as on the original DS plus register 4, the backlight levels; indices
// 5-7 mirror register 4 and 8-127 mirror 0-7. Register 1 is read-only, and
// register 0's mute bit does not exist on the Lite. Register 4 reads 4 in
// bits 4-7 (how programs tell a Lite) and keeps bit 3 (external power) as
// it is.
static u32 power_management_register(u32 index) {
  index &= 7;
  return index > (u32)POWER_MANAGEMENT_BACKLIGHT_LEVEL ? (u32)POWER_MANAGEMENT_BACKLIGHT_LEVEL : index;
}

static u32 power_management_write(spi_peripherals_struct *spi_peripherals, u32 value) {
  static const u8 writable[5] = {0x7D, 0x00, 0x01, 0x03, 0x07};
  power_management_struct *power_management = &spi_peripherals->power_management;
  u32 reply = 0;

  if (power_management->state == 0) {
    power_management->index = (u8)value;
    power_management->state = 1;
  } else {
    u32 index = power_management_register(power_management->index);
    u8 *registers = power_management->registers;
    reply = registers[index];
    power_management->state = 0;
    if (!(power_management->index & 0x80) && writable[index]) {
      registers[index] = (u8)((registers[index] & ~writable[index]) | (value & writable[index]));
      // The console switches itself off: leave as quitting does, saves
      // written. Said on the console, or to a user the emulator would just
      // vanish (programs do this when they return from main).
      if (index == POWER_MANAGEMENT_CONTROL && (value & POWER_MANAGEMENT_SHUT_DOWN)) {
        puts("The program switched the console off.");
        fflush(stdout);
        pacing_services.quit(spi_peripherals->system);
      }
    }
  }
  if (!(spi_peripherals->control & SPI_CONTROL_CONTINUOUS)) power_management->state = 0;
  return reply;
}

static u32 spi_device_transfer(spi_peripherals_struct *spi_peripherals, u32 control, u32 value) {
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

u32 spi_data_write(spi_peripherals_struct *spi_peripherals, u32 value) {
  u32 control = spi_peripherals->control;
  if (!(control & SPI_CONTROL_ENABLE)) return 0;
  u32 reply = spi_device_transfer(spi_peripherals, control, value & 0xFF);
  // The transfer ends at once here, and with it comes the interrupt.
  if (control & SPI_CONTROL_IRQ_ENABLE) {
    cpu_struct *arm7 = &spi_peripherals->system->cpu_arm7;
    cpu_raise_interrupt(arm7, SPI_INTERRUPT_BIT);
    if (arm7->active_interrupts) arm7->alert_flags |= CPU_ALERT_CHECK_INTERRUPTS;
  }
  return reply;
}
