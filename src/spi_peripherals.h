// ARM7 SPI bus: firmware flash, touchscreen controller, power management.
#ifndef SPI_PERIPHERALS_H
#define SPI_PERIPHERALS_H

#include "common.h"

struct system_struct;

struct touchscreen_struct {
  u16 channel_data[8];
};

struct spi_peripherals_struct {
  touchscreen_struct touchscreen;
};

void initialize_spi_peripherals(spi_peripherals_struct *spi_peripherals, system_struct *system);
void reset_spi_peripherals(spi_peripherals_struct *spi_peripherals);
void touchscreen_set_position(touchscreen_struct *touchscreen, u32 x, u32 y);
void patch_firmware_header_data(u8 *firmware_data);
void spi_control_write(spi_peripherals_struct *spi_peripherals, u32 value);
u32 spi_data_write(spi_peripherals_struct *spi_peripherals, u32 value);

struct mem_file_struct;
void spi_peripherals_store_savestate(spi_peripherals_struct *spi_peripherals,
                                     mem_file_struct *savestate_file, u32 version);
void spi_peripherals_load_savestate(spi_peripherals_struct *spi_peripherals,
                                    mem_file_struct *savestate_file, u32 version);

#endif
