/* Stores pseudo-random values to a range of the CPU's own I/O registers,
 * pass after pass, for ever: a stress of the machine, not of the program.
 * Whatever lands in the interrupt, memory-control, divider or device
 * registers, emulated time must go on; the program itself runs from main RAM
 * (ARM9, stack in DTCM) or ARM7 WRAM, which none of these registers moves.
 *
 * It waits `start_frame` frames (VBlankIntrWait), then stores. progress =
 * whole passes over the range; values[0] = the generator after the last
 * whole pass, values[1] = stores per pass. The interrupt handler
 * acknowledges whatever it is called for, so random IE/IME/IF values do not
 * leave it spinning.
 *
 * Settings: the image's own (IO_RANDOM_* below), or the block a host wrote
 * at KELVASH_IO_RANDOM_SETTINGS_ADDRESS (kelvash_guest_io_random.h). */
#include "kelvash_guest.h"
#include "kelvash_guest_io_random.h"

#ifndef IO_RANDOM_FIRST
#define IO_RANDOM_FIRST 0x04000180u
#endif
#ifndef IO_RANDOM_LAST
#define IO_RANDOM_LAST 0x040003FCu
#endif
#ifndef IO_RANDOM_SKIP_FIRST
#define IO_RANDOM_SKIP_FIRST 1u
#endif
#ifndef IO_RANDOM_SKIP_LAST
#define IO_RANDOM_SKIP_LAST 0u
#endif
#ifndef IO_RANDOM_SKIP2_FIRST
#define IO_RANDOM_SKIP2_FIRST 1u
#endif
#ifndef IO_RANDOM_SKIP2_LAST
#define IO_RANDOM_SKIP2_LAST 0u
#endif

#define IO_SETTINGS ((volatile kelvash_io_random_settings_struct *)KELVASH_IO_RANDOM_SETTINGS_ADDRESS)

static kelvash_io_random_settings_struct settings = {
    KELVASH_IO_RANDOM_MAGIC, IO_RANDOM_FIRST, IO_RANDOM_LAST, IO_RANDOM_SKIP_FIRST,
    IO_RANDOM_SKIP_LAST, IO_RANDOM_SKIP2_FIRST, IO_RANDOM_SKIP2_LAST, 4, 12345, 30};

static void take_host_settings(void) {
  volatile kelvash_io_random_settings_struct *host = IO_SETTINGS;
  if (host->magic != KELVASH_IO_RANDOM_MAGIC)
    return;
  settings.first = host->first;
  settings.last = host->last;
  settings.skip_first = host->skip_first;
  settings.skip_last = host->skip_last;
  settings.skip2_first = host->skip2_first;
  settings.skip2_last = host->skip2_last;
  settings.width = host->width;
  settings.seed = host->seed;
  settings.start_frame = host->start_frame;
}

static int skipped(u32 address) {
  return (address >= settings.skip_first && address <= settings.skip_last) ||
         (address >= settings.skip2_first && address <= settings.skip2_last);
}

static u32 stores_per_pass(void) {
  u32 count = 0;
  for (u32 address = settings.first; address <= settings.last; address += settings.width)
    count += !skipped(address);
  return count;
}

/* One pass; kept out of line so that the generator lives in registers. */
static u32 __attribute__((noinline)) store_pass(u32 x) {
  u32 first = settings.first, last = settings.last, width = settings.width;
  for (u32 address = first; address <= last; address += width) {
    if (skipped(address))
      continue;
    x = kelvash_io_random_next(x);
    if (width == 4)
      REG32(address) = x;
    else if (width == 2)
      REG16(address) = (u16)x;
    else
      REG8(address) = (u8)x;
  }
  return x;
}

int main(void) {
  result_begin(KELVASH_PROGRAM_IO_RANDOM);
  take_host_settings();
  if (settings.width != 1 && settings.width != 2)
    settings.width = 4;
  u32 per_pass = stores_per_pass();
  KELVASH_RESULT->values[1] = per_pass;
  KELVASH_RESULT->value_count = 2;
  vblank_irq_start();
  for (u32 frame = 0; frame < settings.start_frame; frame++)
    bios_vblank_intr_wait();
  u32 x = settings.seed;
  KELVASH_RESULT->values[0] = x;
  for (u32 passes = 1;; passes++) {
    x = store_pass(x);
    KELVASH_RESULT->values[0] = x;
    result_progress(passes);
  }
}
