// The I/O test machine.
#include "io_machine.h"

#include <cstdarg>

#include "gamecard.h"
#include "interim_services.h"
#include "io_access.h"
#include "rtc.h"
#include "spi_peripherals.h"
#include "video.h"

#include "geometry.h"
#include "interrupt.h"
#include "memory_support.h"

std::vector<std::string> io_machine_log;

static u32 slice_elapsed = 0;
static u32 slice_limit = 4260;
static bool machine_started = false;
static geometry_struct io_machine_geometry;

// The slice length the harness uses when no event is nearer.
#define IO_MACHINE_MAX_SLICE 4260

void io_machine_reset() {
  system_struct *system = &nds_system;
  memory_struct *memory = &system->memory;

  if (!machine_started) {
    // Start-up prints its progress; the tests compare their own output only.
    fflush(stdout);
    FILE *saved = stdout;
    stdout = fopen("/dev/null", "w");
    int result = start_test_machine(make_test_root_with_free_bios());
    fclose(stdout);
    stdout = saved;
    if (result != 0) {
      printf("ERROR: the test machine did not start.\n");
      abort();
    }
    machine_started = true;
  }
  system->event_list.base = nullptr;
  for (event_struct &event : system->event_list.event_storage)
    event.next = event.previous = nullptr;
  system->global_cycles = 0;
  system->frame_number = 0;
  system->dma_cycle_multiplier = 0;
  system->geometry_cycle_multiplier = 0;
  system->dma_consumes_cpu_cycles = 0;
  system->gamecard_delay = 0;
  memset(&system->spu, 0, sizeof(system->spu));
  interim_gamecard_struct *card = interim_gamecard(&system->gamecard);
  card->irq_scheduled = 0;
  card->dma_completion_timestamp = 0;
  card->receive_address = 0;
  card->receive_length = 0;
  memset(&io_machine_geometry, 0, sizeof(io_machine_geometry));
  memset(system->video.video_2d_engine, 0, sizeof(system->video.video_2d_engine));

  fflush(stdout);
  FILE *saved = stdout;
  stdout = fopen("/dev/null", "w");
  reset_memory(memory);
  reset_cpu(&system->cpu_arm9);
  reset_cpu(&system->cpu_arm7);
  fclose(stdout);
  stdout = saved;
  memset(memory->main_ram_code_bitmap_coarse, 0, sizeof(memory->main_ram_code_bitmap_coarse));
  memset(memory->main_ram_code_bitmap_fine, 0, sizeof(memory->main_ram_code_bitmap_fine));
  memory->geometry = &io_machine_geometry;
  io_machine_log.clear();

  system->scanline_number = 200;
  slice_elapsed = 0;
  slice_limit = IO_MACHINE_MAX_SLICE;
  system->cycles_to_next_event = IO_MACHINE_MAX_SLICE;
  system->cpu_arm9.cycles_remaining = IO_MACHINE_MAX_SLICE;
  system->cpu_arm7.cycles_remaining = IO_MACHINE_MAX_SLICE;
}

void io_machine_mark_code(u32 address, u32 length) {
  memory_struct *memory = &nds_system.memory;
  for (u32 a = address; a < address + length; a += 2) {
    u32 offset = a & 0x3FFFFF;
    memory->main_ram_code_bitmap_coarse[offset >> 16] |= 1u << ((offset >> 11) & 31);
    memory->main_ram_code_bitmap_fine[offset >> 6] |= 1u << ((offset >> 1) & 31);
  }
}

// The list's head delay counts from the running slice's start.
static void start_slice(system_struct *system) {
  event_struct *head = system->event_list.base;
  u32 length = slice_limit;
  if (head != nullptr && head->cycles_forward < length)
    length = head->cycles_forward;
  system->cycles_to_next_event = length;
  system->cpu_arm9.cycles_remaining = (s32)length;
  system->cpu_arm7.cycles_remaining = (s32)length;
  slice_elapsed = 0;
}

// Ends the running slice after `length` cycles and fires what fell due.
static void end_slice(system_struct *system, u32 length) {
  system->global_cycles += length;
  event_struct *head = system->event_list.base;
  if (head != nullptr)
    head->cycles_forward = (head->cycles_forward > length) ? head->cycles_forward - length : 0;
  while (system->event_list.base != nullptr && system->event_list.base->cycles_forward == 0) {
    event_struct *event = system->event_list.base;
    remove_event(&system->event_list, event->type);
    event->callback(system, event->data);
  }
  start_slice(system);
}

void io_machine_advance(u64 cycles) {
  system_struct *system = &nds_system;
  while (cycles > 0) {
    start_slice(system);
    u32 length = system->cycles_to_next_event;
    if (length > cycles)
      length = (u32)cycles;
    if (length == 0)
      length = 1;
    end_slice(system, length);
    cycles -= length;
  }
}

void io_machine_enter_slice(u32 elapsed) {
  system_struct *system = &nds_system;
  slice_elapsed = elapsed;
  system->cpu_arm9.cycles_remaining = (s32)system->cycles_to_next_event - (s32)elapsed;
  system->cpu_arm7.cycles_remaining = system->cpu_arm9.cycles_remaining;
}

void io_machine_leave_slice() {
  u32 elapsed = slice_elapsed;
  io_machine_advance(elapsed);
}

void io_machine_set_slice_limit(u32 cycles) {
  slice_limit = cycles;
  start_slice(&nds_system);
}

u64 io_machine_now() { return cpu_current_cycles(&nds_system.cpu_arm9); }

// The calls the I/O side makes into the video, card, slot-2 and peripheral units,
// recorded so that tests can check which side effects a register had. These
// replace the interim (weak) definitions while those units are absent.
static void log_call(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void log_call(const char *format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  io_machine_log.push_back(line);
}

// 2D engines and VRAM.
void video_2d_process_event(video_2d_struct *video_2d, video_2d_event_struct *event) {
  log_call("video_2d_process_event %u 0x%x 0x%x %u",
           (unsigned)(video_2d - nds_system.memory.video->video_2d_engine), event->address,
           event->value, event->byte_width);
}

void remap_vram(video_struct *video, u8 *vram_buffer, u32 vram_region, u32 vram_map_setting) {
  log_call("remap_vram %u 0x%x", vram_region, vram_map_setting);
}

// Game card, save chips, slot 2.
static u32 card_word = 0x11223344;

void gamecard_command(gamecard_struct *gamecard, u32 value) { log_call("gamecard_command 0x%x", value); }

u32 gamecard_read(gamecard_struct *gamecard) {
  interim_gamecard_struct *card = interim_gamecard(gamecard);
  if (card->receive_length == 0)
    return 0;
  card->receive_length--;
  card->receive_address += 4;
  if (card->receive_length == 0 && (io_read16(nds_system.memory.arm9_io_registers, 0x1A0) & 0x4000))
    log_call("gamecard_read raised irq");
  return card_word++;
}

void gamecard_write(gamecard_struct *gamecard, u32 value) { log_call("gamecard_write 0x%x", value); }

u8 gba_backup_load(gba_gamepak_struct *gba, u32 address) {
  log_call("gba_backup_load 0x%x", address);
  return 0x5A;
}

void gba_backup_store(gba_gamepak_struct *gba, u32 address, u32 value) {
  log_call("gba_backup_store 0x%x 0x%x", address, value);
}

// Clock and SPI bus.
u32 rtc_write(rtc_struct *rtc, u32 value) {
  log_call("rtc_write 0x%x", value);
  return value | 1;
}

void spi_control_write(spi_peripherals_struct *spi_peripherals, u32 value) {
  log_call("spi_control_write 0x%x", value);
}

u32 spi_data_write(spi_peripherals_struct *spi_peripherals, u32 value) {
  log_call("spi_data_write 0x%x", value);
  return 0xA5;
}
