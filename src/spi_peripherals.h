// ARM7 SPI bus: firmware flash, touchscreen controller, power management.
#ifndef SPI_PERIPHERALS_H
#define SPI_PERIPHERALS_H

#include "common.h"

struct system_struct;

struct spi_peripherals_struct {
  u32 unused;
};

void patch_firmware_header_data(u8 *firmware_data);
void spi_control_write(spi_peripherals_struct *spi_peripherals, u32 value);
u32 spi_data_write(spi_peripherals_struct *spi_peripherals, u32 value);

#endif
