// The I/O test machine.
#include "io_machine.h"


#include "gamecard.h"
#include "interim_services.h"
#include "io_access.h"
#include "log_repeat.h"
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
  // Each test sees the first of each repeated message, as after a reset.
  log_repeat_forget_all();

  if (!machine_started) {
    // Start-up prints its progress; the tests compare their own output only.
    fflush(stdout);
    FILE *saved = stdout;
    stdout = fopen("/dev/null", "w");
    int result = start_test_machine(make_test_root_with_free_bios());
    // The line events start and end frames through the real frame driver.
    initialize_video(&system->video, memory);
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
  // The sound unit reads its registers through its window pointers.
  system->spu.memory = memory;
  system->spu.io_region = memory->arm7_io_registers + ARM7_IO_SOUND_BASE;
  for (u32 i = 0; i < 16; i++) system->spu.channels[i].io_region = system->spu.io_region + 16 * i;
  gamecard_struct *card = &system->gamecard;
  card->irq_scheduled = 0;
  card->dma_completion_timestamp = 0;
  card->receive_address = 0;
  card->receive_length = 0;
  memset(&io_machine_geometry, 0, sizeof(io_machine_geometry));

  fflush(stdout);
  FILE *saved = stdout;
  stdout = fopen("/dev/null", "w");
  reset_memory(memory);
  reset_video(&system->video);
  reset_cpu(&system->cpu_arm9);
  reset_cpu(&system->cpu_arm7);
  fclose(stdout);
  stdout = saved;
  memset(memory->main_ram_code_bitmap_coarse, 0, sizeof(memory->main_ram_code_bitmap_coarse));
  memset(memory->main_ram_code_bitmap_fine, 0, sizeof(memory->main_ram_code_bitmap_fine));
  memory->geometry = &io_machine_geometry;
  // The units powered, as a program that draws leaves POWCNT1: the ports
  // of an unpowered unit take no stores (IoMap.UnpoweredUnitsKeepTheirPorts).
  io_write16(memory->arm9_io_registers, 0x304, 0x820F);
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

// The 2D engines' entry points are recorded by the I/O map test itself
// (tests/io_map_test.cpp); the card, slot-2, clock and SPI recorders are in
// io_device_fakes.cpp, linked only into the I/O tests.
