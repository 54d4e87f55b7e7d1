/* The result block through which a guest test program reports to the
 * headless runner. Plain C, shared by the guest programs and the host tests.
 *
 * Each CPU owns one block in main RAM (upper mirror addresses, so they stay
 * valid whatever the RAM size): the ARM9 at 0x027FF000, the ARM7 at
 * 0x027FF100 (main RAM offsets 0x3FF000 and 0x3FF100). A program clears
 * its block with status RUNNING and writes the magic last, then its checks
 * and values, then PASS or FAIL last. The runner reads the blocks after a
 * fixed number of frames: a block without the magic means the program never
 * started. See guest/README.md. */
#ifndef KELVASH_GUEST_RESULT_H
#define KELVASH_GUEST_RESULT_H

#include <stdint.h>

#define KELVASH_RESULT_ARM9_ADDRESS 0x027FF000u
#define KELVASH_RESULT_ARM7_ADDRESS 0x027FF100u
#define KELVASH_RESULT_MAIN_RAM_OFFSET(address) ((address) & 0x3FFFFFu)

#define KELVASH_RESULT_MAGIC 0x4B565254u /* "TRVK" in memory order */

enum kelvash_result_status_enum {
  KELVASH_RESULT_RUNNING = 1,
  KELVASH_RESULT_PASS = 2,
  KELVASH_RESULT_FAIL = 3
};

#define KELVASH_RESULT_VALUES 56

/* 256 bytes. */
typedef struct kelvash_result_struct {
  uint32_t magic;
  uint32_t status;          /* kelvash_result_status_enum */
  uint32_t program_id;      /* which program wrote it (KELVASH_PROGRAM_*) */
  uint32_t progress;        /* grows while the program runs (frames, steps) */
  uint32_t checks_run;
  uint32_t checks_failed;
  uint32_t first_failed_check; /* index of the first failed check, or ~0 */
  uint32_t value_count;     /* values[] entries in use */
  uint32_t values[KELVASH_RESULT_VALUES]; /* program-specific numbers */
} kelvash_result_struct;

enum kelvash_program_enum {
  KELVASH_PROGRAM_ARM9_SIEVE_CRC = 1,
  KELVASH_PROGRAM_ARM7_SIEVE_CRC = 2,
  KELVASH_PROGRAM_THUMB = 3,
  KELVASH_PROGRAM_VBLANK_IRQ = 4,
  KELVASH_PROGRAM_BIOS_CALLS = 5,
  KELVASH_PROGRAM_IDLE = 6,
  KELVASH_PROGRAM_DEMO = 7,
  KELVASH_PROGRAM_SOFT_RESET = 8,
  KELVASH_PROGRAM_BENCH_CPU = 9,
  KELVASH_PROGRAM_BENCH_IDLE = 10,
  KELVASH_PROGRAM_BENCH_BUSY = 11,
  KELVASH_PROGRAM_BENCH_SOUND = 70,
  KELVASH_PROGRAM_SAVESTATE_MIX = 12,
  KELVASH_PROGRAM_VRAM_BANKS = 13,
  KELVASH_PROGRAM_TIMER_IRQ = 14,
  KELVASH_PROGRAM_WAIT_FOR_INTERRUPT = 15,
  KELVASH_PROGRAM_CPU_CLOCKS = 16,
  KELVASH_PROGRAM_CPU_MODES = 17,
  KELVASH_PROGRAM_SOUND_CHANNELS = 18,
  KELVASH_PROGRAM_SOUND_CAPTURE = 71,
  KELVASH_PROGRAM_SOUND_CONTROL = 72,
  KELVASH_PROGRAM_BACKGROUNDS = 19,
  KELVASH_PROGRAM_SCENE_2D = 24,
  KELVASH_PROGRAM_BENCH_2D = 25,
  KELVASH_PROGRAM_CARD_BUS = 30,
  KELVASH_PROGRAM_SAVE_CHIP = 31,
  KELVASH_PROGRAM_DIVIDER = 40,
  KELVASH_PROGRAM_BLOCK_TRANSFER = 41,
  KELVASH_PROGRAM_TIMER_RELOAD = 42,
  KELVASH_PROGRAM_CODE_ALIAS = 43,
  KELVASH_PROGRAM_SHARED_PC = 44,
  KELVASH_PROGRAM_SCENE_3D = 60,
  KELVASH_PROGRAM_BENCH_3D = 62,
  KELVASH_PROGRAM_BENCH_3D_LIST = 67,
  KELVASH_PROGRAM_SCENE_3D_CASES = 63,
  KELVASH_PROGRAM_THUMB_RANDOM = 45,
  KELVASH_PROGRAM_IPC_FIFO = 46,
  KELVASH_PROGRAM_MEMORY_WINDOWS = 47,
  KELVASH_PROGRAM_TIMER_STOP = 48,
  KELVASH_PROGRAM_CP15_TRACE = 49,
  KELVASH_PROGRAM_HARDWARE_CORNERS = 53,
  KELVASH_PROGRAM_KEY_INPUT = 50,
  KELVASH_PROGRAM_GEOMETRY_3D = 51,
  KELVASH_PROGRAM_LARGE_BITMAP = 26,
  KELVASH_PROGRAM_DISPLAY_CAPTURE = 27,
  KELVASH_PROGRAM_OBJ_MOSAIC = 28,
  KELVASH_PROGRAM_OBJ_BITMAPS = 29,
  KELVASH_PROGRAM_GEOMETRY_STATUS = 52,
  KELVASH_PROGRAM_RENDER_MODES_3D = 64,
  KELVASH_PROGRAM_HOMEBREW_ARGUMENTS = 80,
  KELVASH_PROGRAM_SD_CARD = 81,
  KELVASH_PROGRAM_SAVE_PROTOCOL = 82,
  KELVASH_PROGRAM_RTC_CLOCK = 90,
  KELVASH_PROGRAM_HOMEBREW_CLOCK = 91,
  KELVASH_PROGRAM_SPI_DEVICES = 92,
  KELVASH_PROGRAM_DMA_ADDRESS = 93,
  KELVASH_PROGRAM_CARD_DMA = 94,
  KELVASH_PROGRAM_SLOT2_STATUS = 95,
  KELVASH_PROGRAM_DISPLAY_TIMING = 96,
  KELVASH_PROGRAM_THUMB_CALLS = 97,
  KELVASH_PROGRAM_DTCM_LOAD_MODE = 98
};

#endif
