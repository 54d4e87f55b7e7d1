// Minimal stand-ins for services of modules that have not landed yet. Each
// block is removed when its module arrives.
#include "cpu.h"
#include "dma.h"
#include "event.h"
#include "ipc.h"
#include "mem_file.h"
#include "memory.h"
#include "spi_peripherals.h"
#include "system.h"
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

// Event scheduler: slot binding and removal.
void initialize_event(event_list_struct *, u32, event_callback_type, void *) {}
void remove_event(event_list_struct *, u32) {}
void event_force_task_switch_function(system_struct *, void *) {}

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
