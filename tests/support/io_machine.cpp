// The I/O test machine.
#include "io_machine.h"

#include <cstdarg>

#include "geometry.h"
#include "interrupt.h"
#include "io_access.h"
#include "timer.h"

std::vector<std::string> io_machine_log;
u32 io_machine_code_start = 0;
u32 io_machine_code_end = 0;
u8 *io_machine_main_ram = nullptr;
u8 io_machine_wram[0x8000];

static u32 io_machine_code_word = 1;
static u32 slice_elapsed = 0;
static u32 slice_limit = 4260;

// The slice length the harness uses when no event is nearer.
#define IO_MACHINE_MAX_SLICE 4260

// The two 16 KB halves are swapped, so that only a copy that asks the getter
// again at each page boundary lands in the right place.
static u8 *wram_get_pointer(memory_struct *memory, u32 address) {
  u32 half = ((address >> 14) & 1) ^ 1;
  return io_machine_wram + half * 0x4000 + (address & 0x3FFF);
}

static u32 *code_bitmap_getter(memory_struct *memory, memory_region_struct *region, u32 address) {
  return &io_machine_code_word;
}

static void set_null(memory_region_struct *region) {
  memset(region, 0, sizeof(*region));
  region->mask = 0x1FFFF;
  region->load_access = MEMORY_REGION_TYPE_NULL_MEMORY;
  region->store_access = MEMORY_REGION_TYPE_NULL_MEMORY;
}

static void setup_regions(memory_struct *memory, memory_region_struct *regions, bool arm9) {
  for (u32 i = 0; i < MEMORY_REGION_COUNT; i++)
    set_null(&regions[i]);
  for (u32 i = 4; i < 6; i++) {
    regions[i].mask = 0x3FFFFF;
    regions[i].load_access = MEMORY_REGION_TYPE_DIRECT_MEMORY;
    regions[i].store_access = MEMORY_REGION_TYPE_DIRECT_MEMORY;
    regions[i].load_handler.direct_memory = memory->main_ram;
    regions[i].store_handler.direct_memory = memory->main_ram;
    regions[i].get_code_bitmap_coarse = code_bitmap_getter;
    regions[i].get_code_bitmap_fine = code_bitmap_getter;
  }
  for (u32 i = 6; i < 8; i++) {
    regions[i].mask = 0x3FFF;
    regions[i].load_access = MEMORY_REGION_TYPE_EXTENDED_MAP_MEMORY;
    regions[i].store_access = MEMORY_REGION_TYPE_EXTENDED_MAP_MEMORY;
    regions[i].load_handler.get_pointer = wram_get_pointer;
    regions[i].store_handler.get_pointer = wram_get_pointer;
  }
  u32 io_regions = arm9 ? 2 : 1;
  for (u32 i = 8; i < 8 + io_regions; i++) {
    regions[i].mask = 0x7FFFFF;
    regions[i].load_access = MEMORY_REGION_TYPE_EXTENDED_FUNCTION_MEMORY;
    regions[i].store_access = MEMORY_REGION_TYPE_EXTENDED_FUNCTION_MEMORY;
    regions[i].load_handler.extended_function =
        arm9 ? &ext_function_io_load_arm9 : &ext_function_io_load_arm7;
    regions[i].store_handler.extended_function =
        arm9 ? &ext_function_io_store_arm9 : &ext_function_io_store_arm7;
  }
}

static void setup_cpu(system_struct *system, cpu_struct *cpu, u32 type, cpu_struct *other,
                      u8 *io) {
  cpu->type = (u8)type;
  cpu->system = system;
  cpu->memory = &system->memory;
  cpu->alternate_cpu = other;
  cpu->io_region = io;
  cpu->geometry = system->memory.geometry;
  for (u32 i = 0; i < 4; i++) {
    timer_struct *timer = &cpu->timers[i];
    timer->cpu = cpu;
    timer->irq_mask = 0x8u << i;
    timer->number = (u8)i;
    timer->reload_cycles = 0x10000;
    initialize_event(&system->event_list, 3 + 4 * type + i,
                     (event_callback_type)event_timer_overflow_function, timer);
  }
}

static video_struct io_machine_video;
static geometry_struct io_machine_geometry;
static gamecard_struct io_machine_gamecard;
static spi_peripherals_struct io_machine_spi;
static rtc_struct io_machine_rtc;

void io_machine_reset() {
  system_struct *system = &nds_system;
  memory_struct *memory = &system->memory;

  if (io_machine_main_ram == nullptr)
    io_machine_main_ram = (u8 *)calloc(1, 0x400000);
  memset(system, 0, sizeof(*system));
  memset(io_machine_main_ram, 0, 0x400000);
  memset(io_machine_wram, 0, sizeof(io_machine_wram));
  memset(&io_machine_video, 0, sizeof(io_machine_video));
  memset(&io_machine_geometry, 0, sizeof(io_machine_geometry));
  memset(&io_machine_gamecard, 0, sizeof(io_machine_gamecard));
  io_machine_log.clear();
  io_machine_code_start = io_machine_code_end = 0;
  slice_elapsed = 0;
  slice_limit = IO_MACHINE_MAX_SLICE;

  memory->system = system;
  memory->main_ram = io_machine_main_ram;
  memory->video = &io_machine_video;
  memory->geometry = &io_machine_geometry;
  memory->spu = &system->spu;
  memory->gamecard = &io_machine_gamecard;
  memory->spi_peripherals = &io_machine_spi;
  memory->rtc = &io_machine_rtc;
  io_machine_gamecard.io_region = memory->arm9_io_registers;
  io_machine_gamecard.system = system;

  setup_cpu(system, &system->cpu_arm9, ARM_CPU_TYPE_v5, &system->cpu_arm7, memory->arm9_io_registers);
  setup_cpu(system, &system->cpu_arm7, ARM_CPU_TYPE_v4, &system->cpu_arm9, memory->arm7_io_registers);
  setup_regions(memory, memory->memory_regions_arm9, true);
  setup_regions(memory, memory->memory_regions_arm7, false);

  initialize_dma(&memory->dma_arm9, memory, memory->memory_regions_arm9, memory->arm9_io_registers,
                 &system->cpu_arm9);
  initialize_dma(&memory->dma_arm7, memory, memory->memory_regions_arm7, memory->arm7_io_registers,
                 &system->cpu_arm7);
  initialize_ipc(&memory->ipc_receive_arm9, &system->cpu_arm9, &memory->ipc_receive_arm7);
  initialize_ipc(&memory->ipc_receive_arm7, &system->cpu_arm7, &memory->ipc_receive_arm9);
  reset_ipc(&memory->ipc_receive_arm9);
  reset_ipc(&memory->ipc_receive_arm7);

  system->scanline_number = 200;
  system->cycles_to_next_event = IO_MACHINE_MAX_SLICE;
  system->cpu_arm9.cycles_remaining = IO_MACHINE_MAX_SLICE;
  system->cpu_arm7.cycles_remaining = IO_MACHINE_MAX_SLICE;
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

u64 io_machine_now() { return cpu_current_cycles(&nds_system.cpu_arm9); }

void io_machine_set_slice_limit(u32 cycles) {
  slice_limit = cycles;
  start_slice(&nds_system);
}
