// Minimal stand-ins for services of modules that have not landed yet. Each
// block is removed when its module arrives.
#include "cpu.h"
#include "dma.h"
#include "event.h"
#include "gamecard.h"
#include "geometry.h"
#include "ipc.h"
#include "mem_file.h"
#include "rtc.h"
#include "memory.h"
#include "spi_peripherals.h"
#include "spu.h"
#include "system.h"
#include "texture_cache.h"
#include "video.h"

// System core: reading a system file of an exact size.
s32 load_system_file(system_struct *system, const char *file_name, u8 *buffer, u32 size) {
  char path[2048];
  snprintf(path, sizeof(path), "%s%csystem%c%s", system->root_path, dir_separator, dir_separator,
           file_name);
  FILE *file = fopen(path, "rb");
  if (!file) {
    printf("***Failed to load system file %s.\n", path);
    return -1;
  }
  fseek(file, 0, SEEK_END);
  long file_size = ftell(file);
  fseek(file, 0, SEEK_SET);
  if (file_size != (long)size) {
    printf("***System file %s is the wrong size (should be %d bytes, is %d)\n", path, (int)size,
           (int)file_size);
    fclose(file);
    return -1;
  }
  size_t read = fread(buffer, 1, size, file);
  fclose(file);
  if (read != size) {
    printf("***System file %s failed to load.\n", path);
    return -1;
  }
  return 0;
}

// Event scheduler: a working delta list (a new event goes before others due
// at the same time) and the DMA completion callback.
void initialize_event(event_list_struct *event_list, u32 event_type, event_callback_type callback,
                      void *data) {
  event_struct *event = &event_list->event_storage[event_type];
  event->callback = callback;
  event->data = data;
  event->type = (u8)event_type;
}

void schedule_event(event_list_struct *event_list, u32 cycles_forward, u32 event_type) {
  event_struct *event = &event_list->event_storage[event_type];
  event_struct *previous = nullptr;
  event_struct *current = event_list->base;

  while (current != nullptr && current->cycles_forward < cycles_forward) {
    cycles_forward -= current->cycles_forward;
    previous = current;
    current = current->next;
  }
  event->cycles_forward = cycles_forward;
  event->previous = previous;
  event->next = current;
  if (current != nullptr) {
    current->cycles_forward -= cycles_forward;
    current->previous = event;
  }
  if (previous != nullptr)
    previous->next = event;
  else
    event_list->base = event;
}

void remove_event(event_list_struct *event_list, u32 event_type) {
  event_struct *event = &event_list->event_storage[event_type];
  if (event->previous == nullptr && event_list->base != event)
    return;
  if (event->next != nullptr) {
    event->next->cycles_forward += event->cycles_forward;
    event->next->previous = event->previous;
  }
  if (event->previous != nullptr)
    event->previous->next = event->next;
  else
    event_list->base = event->next;
  event->next = nullptr;
  event->previous = nullptr;
}

void event_force_task_switch_function(system_struct *, void *) {}

void event_dma_complete_function(system_struct *system, void *data) {
  dma_channel_struct *channel = (dma_channel_struct *)data;
  if (!(channel->control & DMA_CONTROL_REPEAT)) {
    channel->control &= ~DMA_CONTROL_ENABLE;
    u8 *reg = (u8 *)channel->io_region + 8;
    u32 value;
    memcpy(&value, reg, 4);
    value &= ~DMA_CONTROL_ENABLE;
    memcpy(reg, &value, 4);
  }
  if (channel->control & DMA_CONTROL_IRQ)
    cpu_raise_interrupt(channel->cpu, 0x100u << channel->channel_number);
  channel->event_scheduled = 0;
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

// Sound unit.
void update_spu(system_struct *system) {}

void spu_key_on(spu_struct *spu, u32 channel_number) { spu->channels[channel_number & 15].active = 1; }

void spu_capture_control(spu_struct *spu, u32 capture_number, u32 value) {}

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

// 3D renderer's texture cache.
u32 texture_cache_build_pixel_custom_alpha(u32 pixel, u32 alpha) {
  u32 red = pixel & 0x1F;
  u32 green = (pixel >> 5) & 0x1F;
  u32 blue = (pixel >> 10) & 0x1F;
  red = (red << 1) | (red != 0);
  green = (green << 1) | (green != 0);
  blue = (blue << 1) | (blue != 0);
  return red | (green << 8) | (blue << 16) | ((alpha & 0x1F) << 24);
}

// The definitions below are weak: the I/O tests record these calls with
// their own definitions.

// 2D engines and VRAM bank controller.
__attribute__((weak)) void video_2d_process_event(video_2d_struct *video_2d,
                                                  video_2d_event_struct *event) {}

__attribute__((weak)) void video_render_scanlines(video_struct *video, u32 scanline_number) {}

__attribute__((weak)) void remap_vram(video_struct *video, u8 *vram_buffer, u32 vram_region,
                                      u32 vram_map_setting) {}

// Game card bus protocol.
__attribute__((weak)) void gamecard_command(gamecard_struct *gamecard, u32 value) {}

__attribute__((weak)) u32 gamecard_read(gamecard_struct *gamecard) { return 0; }

__attribute__((weak)) void gamecard_write(gamecard_struct *gamecard, u32 value) {}

// Serial save chip.
__attribute__((weak)) u32 backup_transfer(backup_struct *backup, u32 value) { return 0xFF; }

__attribute__((weak)) void backup_deselect(backup_struct *backup) {}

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
