// Interim definitions of services whose modules are being written in other
// branches. Each block stands in for one module and goes away when the real
// module lands; they hold just enough state for start-up, reset and the
// events-only run loop to work.
#include "system.h"

#include "arm/cpu_translate.h"
#include "coprocessor.h"
#include "cpu.h"

#include "backup.h"
#include "dma.h"
#include "interim_services.h"
#include "platform.h"
#include "input.h"
#include "lua_hook.h"
#include "savestate.h"
#include "cpu_block.h"
#include "spi_peripherals.h"
#include "cpu.h"
#include "event.h"
#include "ipc.h"
#include "mem_file.h"
#include "memory.h"
#include "video.h"

// dma: no transfer moves data yet.
u32 dma_transfer(dma_struct *dma, u32 channel_number) {
  return 0;
}

// translation cache and the recompiler's entry points: guest code does not
// run yet, so the recompiler's loop is the events-only loop.
static interim_translation_cache_statistics_struct interim_statistics;

interim_translation_cache_statistics_struct *interim_translation_cache_statistics(
    translation_cache_struct *translation_cache) {
  return &interim_statistics;
}

void recompiler_entry(system_struct *system) {
  system_run_events_only(system);
}

void recompiler_cpu_next_action_arm9_to_arm7(system_struct *system) {
  cpu_next_action_arm9_to_arm7(system);
}

void recompiler_cpu_next_action_arm7_to_event_update(system_struct *system) {
  cpu_next_action_arm7_to_event_update(system);
}

// video: 2D engine A's display control and the frame driver, which only
// presents the screens.
static u32 interim_display_control_a;

u32 *interim_video_display_control_a(video_struct *video) {
  return &interim_display_control_a;
}

void initialize_video(video_struct *video, memory_struct *memory) {
}

void reset_video(video_struct *video) {
  interim_display_control_a = 0;
}

void video_render_scanlines(video_struct *video, u32 scanline_number) {
}

void start_frame(video_struct *video) {
}

void update_frame(video_struct *video) {
  if (!nds_system.skip_current_frame) update_screen();
}

// gamecard: the card's fields the core uses and loading a game by its names.
// The card's save chip is a real one with nothing to save until the card
// itself lands.
static backup_struct interim_gamecard_backup;
static interim_gamecard_struct interim_gamecard_state = {0, nullptr, &interim_gamecard_backup,
                                                         nullptr};

interim_gamecard_struct *interim_gamecard(gamecard_struct *gamecard) {
  return &interim_gamecard_state;
}

void initialize_gamecard(gamecard_struct *gamecard, system_struct *system) {
}

void reset_gamecard(gamecard_struct *gamecard) {
  interim_gamecard_state.irq_scheduled = 0;
}

s32 load_nds(gamecard_struct *gamecard, const char *file_name) {
  FILE *file = fopen(file_name, "rb");
  if (file == nullptr) return -1;
  fclose(file);

  system_struct *system = &nds_system;
  snprintf(system->gamecard_path, sizeof(system->gamecard_path), "%s", file_name);
  const char *slash = strrchr(file_name, '/');
  snprintf(system->gamecard_filename, sizeof(system->gamecard_filename), "%s",
           slash ? slash + 1 : file_name);
  memcpy(system->gamecard_name, system->gamecard_filename, sizeof(system->gamecard_name));
  char *dot = strrchr(system->gamecard_name, '.');
  if (dot != nullptr) *dot = '\0';
  return 0;
}

void gamecard_load_program(gamecard_struct *gamecard) {
}

void gamecard_close(gamecard_struct *gamecard) {
}

void gba_backup_auto_save_step(gba_gamepak_struct *gba) {
}


// spi_peripherals
void initialize_spi_peripherals(spi_peripherals_struct *spi_peripherals, system_struct *system) {
}

void reset_spi_peripherals(spi_peripherals_struct *spi_peripherals) {
}

// rtc
void initialize_rtc(rtc_struct *rtc, system_struct *system) {
}

void reset_rtc(rtc_struct *rtc, u32 use_custom_time, u64 custom_time) {
}




// SPI devices (touchscreen controller).
void touchscreen_set_position(touchscreen_struct *touchscreen, u32 x, u32 y) {
  touchscreen->channel_data[5] = x * 16;
  touchscreen->channel_data[1] = y * 16;
}

// Save states.
s32 save_state_index(system_struct *system, u32 index, u16 *snapshot_top,
                     u16 *snapshot_bottom) {
  puts("ERROR: Save states are not available in this build.");
  return -1;
}

s32 load_state_index(system_struct *system, u32 index, u16 *snapshot_top,
                     u16 *snapshot_bottom, u32 snapshot_only) {
  puts("ERROR: Save states are not available in this build.");
  return -1;
}


// Recompiler (block log).
void cpu_block_log_all(system_struct *system, const char *file_name) {}

// Timers: the overflow callback.
void event_timer_overflow_function(system_struct *, timer_struct *) {}

// DMA engine.
void initialize_dma(dma_struct *dma, memory_struct *memory, memory_region_struct *memory_regions,
                    u8 *io_registers, cpu_struct *cpu) {
  dma->memory = memory;
  dma->memory_regions = memory_regions;
  for (u32 i = 0; i < 4; i++) {
    dma->channels[i].cpu = cpu;
    dma->channels[i].io_region = (u32 *)(io_registers + 0xB0 + 12 * i);
    dma->channels[i].channel_number = (u8)i;
  }
}
void reset_dma(dma_struct *) {}
void dma_store_savestate(dma_struct *, mem_file_struct *, u32) {}
void dma_load_savestate(dma_struct *, mem_file_struct *, u32) {}

// Inter-processor FIFO.
void initialize_ipc(ipc_struct *ipc, cpu_struct *cpu, ipc_struct *alternate_ipc) {
  ipc->cpu = cpu;
  ipc->alternate_ipc = alternate_ipc;
  ipc->io_region = cpu->io_region;
}
void reset_ipc(ipc_struct *) {}
void ipc_store_savestate(ipc_struct *, mem_file_struct *) {}
void ipc_load_savestate(ipc_struct *, mem_file_struct *) {}

// SPI devices: the default firmware header.
void patch_firmware_header_data(u8 *) {}

// 2D engines: the deferred write queue.
void video_2d_queue_event(video_2d_struct *video_2d, u32 address, u32 value, u32 byte_width,
                          u32 scanline_number) {
  video_2d->queued_writes++;
  video_2d->last_address = address;
  video_2d->last_value = value;
  video_2d->last_width = byte_width;
  video_2d->last_line = scanline_number;
}

