// Interim definitions of services whose modules are being written in other
// branches. Each block stands in for one module and goes away when the real
// module lands; they hold just enough state for start-up, reset and the
// events-only run loop to work.
#include "system.h"

#include "arm/cpu_translate.h"

#include "backup.h"
#include "dma.h"
#include "gamecard.h"
#include "geometry.h"
#include "rtc.h"
#include "interim_services.h"
#include "platform.h"
#include "input.h"
#include "lua_hook.h"
#include "mem_file.h"
#include "cpu_block.h"
#include "spi_peripherals.h"
#include "cpu.h"
#include "event.h"
#include "ipc.h"
#include "mem_file.h"
#include "memory.h"
#include "video.h"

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

void video_store_savestate(video_struct *video, mem_file_struct *savestate_file, u32 version) {
  mem_file_write(savestate_file, &interim_display_control_a, sizeof(interim_display_control_a));
}

void video_load_savestate(video_struct *video, mem_file_struct *savestate_file, u32 version) {
  mem_file_read(savestate_file, &interim_display_control_a, sizeof(interim_display_control_a));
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

// The card's section with the fields the interim card has, in the card's
// order, then the save chip's protocol section.
void gamecard_store_savestate(gamecard_struct *gamecard, mem_file_struct *savestate_file,
                              u32 version) {
  interim_gamecard_struct *card = &interim_gamecard_state;
  mem_file_write(savestate_file, &card->receive_address, sizeof(card->receive_address));
  mem_file_write(savestate_file, &card->receive_length, sizeof(card->receive_length));
  mem_file_write(savestate_file, &card->dma_completion_timestamp,
                 sizeof(card->dma_completion_timestamp));
  mem_file_write(savestate_file, &card->irq_scheduled, sizeof(card->irq_scheduled));
  backup_store_savestate(card->backup, savestate_file);
}

void gamecard_load_savestate(gamecard_struct *gamecard, mem_file_struct *savestate_file,
                             u32 version) {
  interim_gamecard_struct *card = &interim_gamecard_state;
  mem_file_read(savestate_file, &card->receive_address, sizeof(card->receive_address));
  mem_file_read(savestate_file, &card->receive_length, sizeof(card->receive_length));
  mem_file_read(savestate_file, &card->dma_completion_timestamp,
                sizeof(card->dma_completion_timestamp));
  mem_file_read(savestate_file, &card->irq_scheduled, sizeof(card->irq_scheduled));
  backup_load_savestate(card->backup, savestate_file);
}


// spi_peripherals
void initialize_spi_peripherals(spi_peripherals_struct *spi_peripherals, system_struct *system) {
}

void reset_spi_peripherals(spi_peripherals_struct *spi_peripherals) {
}

void spi_peripherals_store_savestate(spi_peripherals_struct *spi_peripherals,
                                     mem_file_struct *savestate_file, u32 version) {
  touchscreen_struct *touchscreen = &spi_peripherals->touchscreen;
  mem_file_write(savestate_file, touchscreen->channel_data, sizeof(touchscreen->channel_data));
}

void spi_peripherals_load_savestate(spi_peripherals_struct *spi_peripherals,
                                    mem_file_struct *savestate_file, u32 version) {
  touchscreen_struct *touchscreen = &spi_peripherals->touchscreen;
  mem_file_read(savestate_file, touchscreen->channel_data, sizeof(touchscreen->channel_data));
}

// rtc
void initialize_rtc(rtc_struct *rtc, system_struct *system) {
}

void reset_rtc(rtc_struct *rtc, u32 use_custom_time, u64 custom_time) {
}

void rtc_store_savestate(rtc_struct *rtc, mem_file_struct *savestate_file, u32 version) {
}

void rtc_load_savestate(rtc_struct *rtc, mem_file_struct *savestate_file, u32 version) {
}




// SPI devices (touchscreen controller).
void touchscreen_set_position(touchscreen_struct *touchscreen, u32 x, u32 y) {
  touchscreen->channel_data[5] = x * 16;
  touchscreen->channel_data[1] = y * 16;
}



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

// Translators of memory access and coprocessor transfers: until they land,
// loads, stores and coprocessor transfers take the undefined-instruction
// exception so that nothing runs wrongly in silence.
void cpu_translate_memory_op(cpu_translate_struct *cpu_translate, u32 opcode) {
  printf("FATAL: no translator for memory instruction %08x\n", opcode);
  fflush(stdout);
  cpu_translate_raise_exception(cpu_translate, ARM_CPU_EXCEPTION_UNDEFINED_INSTRUCTION,
                                ARM_CPU_MODE_UNDEFINED, ARM_COND_AL);
}

// Geometry engine: the 3D registers and tables are kept; commands are dropped.
void queue_geometry_command(geometry_struct *geometry, u32 command, u32 parameter) {}

void queue_geometry_command_packed(geometry_struct *geometry, u32 command) {}

void queue_geometry_command_packed_multi(geometry_struct *geometry, u32 *packed_command_ptr,
                                         u32 packed_words) {}

u32 queue_geometry_command_packed_multi_cycles(geometry_struct *geometry, u32 *packed_command_ptr,
                                               u32 packed_words) {
  return 0;
}

u32 geometry_load_gxstat(geometry_struct *geometry) { return (1u << 25) | (1u << 26); }

u32 geometry_load_polygon_count(geometry_struct *geometry) { return 0; }

u32 geometry_load_vertex_count(geometry_struct *geometry) { return 0; }

s32 geometry_load_clip_matrix_element(geometry_struct *geometry, u32 index) { return 0; }

s32 geometry_load_direction_matrix_element(geometry_struct *geometry, u32 index) { return 0; }

void geometry_store_edge_color_entry(geometry_struct *geometry, u32 index, u32 value) {
  geometry->edge_colors[index & 7] = (u16)value;
}

u32 geometry_load_edge_color_entry(geometry_struct *geometry, u32 index) {
  return geometry->edge_colors[index & 7];
}

void geometry_store_toon_table_entry(geometry_struct *geometry, u32 index, u32 value) {
  geometry->toon_table[index & 31] = (u16)value;
}

u32 geometry_load_toon_table_entry(geometry_struct *geometry, u32 index) {
  return geometry->toon_table[index & 31];
}

void geometry_store_fog_table_entry(geometry_struct *geometry, u32 index, u32 value) {
  geometry->fog_table[index & 31] = value & 0x7F;
}

// The definitions below are weak: the I/O tests record these calls with
// their own definitions.

// 2D engines and VRAM bank controller.
__attribute__((weak)) void video_2d_process_event(video_2d_struct *video_2d,
                                                  video_2d_event_struct *event) {}

__attribute__((weak)) void remap_vram(video_struct *video, u8 *vram_buffer, u32 vram_region,
                                      u32 vram_map_setting) {}

// Game card bus protocol.
__attribute__((weak)) void gamecard_command(gamecard_struct *gamecard, u32 value) {}

__attribute__((weak)) u32 gamecard_read(gamecard_struct *gamecard) { return 0; }

__attribute__((weak)) void gamecard_write(gamecard_struct *gamecard, u32 value) {}

// Slot-2 cartridge.
__attribute__((weak)) u8 gba_backup_load(gba_gamepak_struct *gba, u32 address) { return 0xFF; }

__attribute__((weak)) void gba_backup_store(gba_gamepak_struct *gba, u32 address, u32 value) {}

// Real-time clock.
__attribute__((weak)) u32 rtc_write(rtc_struct *rtc, u32 value) { return value; }

// SPI devices.
__attribute__((weak)) void spi_control_write(spi_peripherals_struct *spi_peripherals, u32 value) {}

__attribute__((weak)) u32 spi_data_write(spi_peripherals_struct *spi_peripherals, u32 value) {
  return 0;
}
