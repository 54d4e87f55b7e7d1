// ARM7 SPI bus: firmware flash, touchscreen controller, power management.
#ifndef SPI_PERIPHERALS_H
#define SPI_PERIPHERALS_H

#include "common.h"

struct system_struct;

struct spi_peripherals_struct {
  u32 unused;
};

void initialize_spi_peripherals(spi_peripherals_struct *spi_peripherals, system_struct *system);
void reset_spi_peripherals(spi_peripherals_struct *spi_peripherals);

#endif
