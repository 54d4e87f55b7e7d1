// Interim definitions of services whose modules are being written in other
// branches. Each block stands in for one module and goes away when the real
// module lands; they hold just enough state for start-up, reset and the
// events-only run loop to work.
#include "system.h"

#include "backup.h"
#include "dma.h"
#include "interim_services.h"
#include "platform.h"
#include "input.h"
#include "lua_hook.h"
#include "savestate.h"
#include "cpu_block.h"
#include "spi_peripherals.h"
#include "mem_file.h"
#include "memory.h"

// cpu: the CPU record's fields the core uses, and the per-slice interrupt check.
static interim_cpu_struct interim_cpu_arm9;
static interim_cpu_struct interim_cpu_arm7;

interim_cpu_struct *interim_cpu(cpu_struct *cpu) {
  return cpu == &nds_system.cpu_arm9 ? &interim_cpu_arm9 : &interim_cpu_arm7;
}

u32 interim_exception_vector_offset(cpu_struct *cpu) {
  return 0xFFFF0000;
}

static void interim_event_timer_overflow_function(system_struct *system, void *data) {
}

void initialize_cpu(cpu_struct *cpu, system_struct *system, u32 cpu_type,
                    cpu_struct *alternate_cpu) {
  interim_cpu_struct *state = interim_cpu(cpu);
  state->system = system;
  state->alternate_cpu = alternate_cpu;
  state->io_region = cpu_type == ARM_CPU_TYPE_v5
                         ? interim_memory(&system->memory)->arm9_io_registers
                         : interim_memory(&system->memory)->arm7_io_registers;
  for (u32 i = 0; i < 4; i++)
    initialize_event(&system->event_list, EVENT_TYPE_TIMER_ARM7_0 + 4 * cpu_type + i,
                     interim_event_timer_overflow_function, state);
}

void reset_cpu(cpu_struct *cpu) {
  interim_cpu_struct *state = interim_cpu(cpu);
  state->pc = 0;
  state->cpsr = 0x1F;
  state->state = ARM_CPU_STATE_ACTIVE;
  state->active_interrupts = 0;
  state->cycles_remaining = -1;
  state->alert_flags = 0;
}

void execute_arm_trigger_interrupts(cpu_struct *cpu) {
  interim_cpu_struct *state = interim_cpu(cpu);
  if (state->active_interrupts == 0) return;
  state->alert_flags = 0;
  u8 old_state = state->state;
  state->state = ARM_CPU_STATE_ACTIVE;
  if (cpu != &nds_system.cpu_arm7 || old_state == ARM_CPU_STATE_ACTIVE) return;
  if (old_state != ARM_CPU_STATE_HALTED) interim_cpu(state->alternate_cpu)->state &= ~2;
  event_force_task_switch_function(state->system, nullptr);
}

void cpu_raise_interrupt(cpu_struct *cpu, u32 irq_bits) {
  interim_cpu_struct *state = interim_cpu(cpu);
  u8 *io = state->io_region;
  u32 request, enable, master;
  memcpy(&request, io + 0x214, 4);
  request |= irq_bits;
  memcpy(io + 0x214, &request, 4);
  if (state->state & (ARM_CPU_STATE_SLEEP | ARM_CPU_STATE_GEOMETRY_STALL)) return;
  memcpy(&enable, io + 0x210, 4);
  memcpy(&master, io + 0x208, 4);
  state->active_interrupts = (master & 1) ? request & enable : 0;
}

// memory: I/O arrays, BIOS images, a main RAM image and the DMA channels.
struct interim_dma_controller_struct {
  interim_dma_channel_struct channels[4];
};
alignas(4) static u8 interim_arm9_io_registers[0x8000];
alignas(4) static u8 interim_arm7_io_registers[0x8000];
alignas(4) static u8 interim_main_ram[0x400000];
static u8 interim_bios_arm9[4096];
static u8 interim_bios_arm7[16384];
static u8 interim_firmware[0x40000];
// Shared WRAM and ARM7 WRAM, 0x037F8000-0x0380FFFF.
static u8 interim_arm7_wram[0x18000];
static interim_dma_controller_struct interim_dma_controllers[2];
static u8 interim_region_tables[2];
static interim_memory_struct interim_memory_state = {
    0, interim_arm9_io_registers, interim_arm7_io_registers,
    reinterpret_cast<dma_struct *>(&interim_dma_controllers[0]),
    reinterpret_cast<dma_struct *>(&interim_dma_controllers[1]),
    interim_main_ram, interim_bios_arm9, interim_firmware, nullptr,
    reinterpret_cast<memory_region_struct *>(&interim_region_tables[0]),
    reinterpret_cast<memory_region_struct *>(&interim_region_tables[1]), 0};

interim_memory_struct *interim_memory(memory_struct *memory) {
  return &interim_memory_state;
}

interim_dma_channel_struct *interim_dma_channel(dma_struct *dma, u32 channel_number) {
  return &reinterpret_cast<interim_dma_controller_struct *>(dma)->channels[channel_number];
}

static s32 interim_load_bios(system_struct *system, const char *name, const char *replacement,
                             u8 *buffer, u32 size, u8 custom_flag) {
  if (load_system_file(system, name, buffer, size) == 0) return 0;
  if (load_system_file(system, replacement, buffer, size) != 0) return -1;
  interim_memory_state.custom_bios_loaded |= custom_flag;
  return 0;
}

s32 initialize_memory(memory_struct *memory, system_struct *system) {
  for (u32 i = 0; i < 4; i++) {
    interim_dma_channel_struct *channel = &interim_dma_controllers[0].channels[i];
    channel->cpu = &system->cpu_arm9;
    channel->io_region = reinterpret_cast<u32 *>(interim_arm9_io_registers + 0xB0 + 12 * i);
    channel->channel_number = i;
    initialize_event(&system->event_list, EVENT_TYPE_DMA_COMPLETE_0 + i,
                     event_dma_complete_function, channel);
    channel = &interim_dma_controllers[1].channels[i];
    channel->cpu = &system->cpu_arm7;
    channel->io_region = reinterpret_cast<u32 *>(interim_arm7_io_registers + 0xB0 + 12 * i);
    channel->channel_number = i;
  }
  interim_memory_state.custom_bios_loaded = 0;
  if (interim_load_bios(system, "nds_bios_arm9.bin", "kelvash_bios_arm9.bin", interim_bios_arm9,
                        sizeof(interim_bios_arm9), CUSTOM_BIOS_LOADED_ARM9) != 0 ||
      interim_load_bios(system, "nds_bios_arm7.bin", "kelvash_bios_arm7.bin", interim_bios_arm7,
                        sizeof(interim_bios_arm7), CUSTOM_BIOS_LOADED_ARM7) != 0)
    return -1;
  if (load_system_file(system, "nds_firmware.bin", interim_firmware, sizeof(interim_firmware)) != 0) {
    memset(interim_firmware, 0, sizeof(interim_firmware));
    patch_firmware_header_data(interim_firmware);
  }
  return 0;
}

void reset_memory(memory_struct *memory) {
  memset(interim_arm9_io_registers, 0, sizeof(interim_arm9_io_registers));
  memset(interim_arm7_io_registers, 0, sizeof(interim_arm7_io_registers));
  memset(interim_main_ram, 0, sizeof(interim_main_ram));
  memset(interim_arm7_wram, 0, sizeof(interim_arm7_wram));
  // The boot code leaves the user settings in main RAM.
  patch_firmware_user_data(&nds_system.config.firmware, interim_firmware);
  memcpy(interim_main_ram + 0x3FFC80, interim_firmware + 0x3FE00, 0x70);
  for (interim_dma_controller_struct &dma : interim_dma_controllers)
    for (interim_dma_channel_struct &channel : dma.channels) {
      channel.control = 0;
      channel.start_type = 0;
      channel.dest_address = 0;
      channel.event_scheduled = 0;
    }
}

void uninitialize_memory(memory_struct *memory) {
}

static u8 *interim_guest_pointer(cpu_struct *cpu, u32 address) {
  if ((address >> 24) == 0x02) return interim_main_ram + (address & 0x3FFFFF);
  if (address >= 0x037F8000 && address < 0x03810000)
    return interim_arm7_wram + (address - 0x037F8000);
  if ((address >> 24) == 0x04 && (address & 0xFFFFFF) < 0x8000)
    return interim_cpu(cpu)->io_region + (address & 0x7FFF);
  return nullptr;
}

u32 load_memory8(cpu_struct *cpu, u32 address) {
  if (address >= 0x10000000) return 0xFF;
  u8 *pointer = interim_guest_pointer(cpu, address);
  return pointer ? *pointer : 0;
}

u32 load_memory16(cpu_struct *cpu, u32 address) {
  if (address >= 0x10000000) return 0xFFFF;
  u16 value = 0;
  u8 *pointer = interim_guest_pointer(cpu, address & ~1u);
  if (pointer) memcpy(&value, pointer, sizeof(value));
  return value;
}

u32 load_memory32(cpu_struct *cpu, u32 address) {
  if (address >= 0x10000000) return 0xFFFFFFFF;
  u32 value = 0;
  u8 *pointer = interim_guest_pointer(cpu, address & ~3u);
  if (pointer) memcpy(&value, pointer, sizeof(value));
  return value;
}

// Block copies into main RAM and the ARM7's WRAM, byte by byte so that no
// copy leaves its buffer; other areas are reported and skipped.
u32 memory_region_block_memory_load(memory_region_struct *memory_regions, memory_struct *memory,
                                    u32 address, const u8 *source, u32 length) {
  cpu_struct *cpu = memory_regions == interim_memory_state.memory_regions_arm9
                        ? &nds_system.cpu_arm9
                        : &nds_system.cpu_arm7;
  for (u32 i = 0; i < length; i++) {
    u8 *pointer = interim_guest_pointer(cpu, address + i);
    if (pointer == nullptr || (address + i) >> 24 == 0x04) {
      printf("can't get ptr @ %x\n", address + i);
      return 0;
    }
    *pointer = source[i];
  }
  return 0;
}

// Slot-2 RAM: a 32 MB buffer; the slot-2 cartridge's ROM is only recorded.
s32 memory_setup_slot2_ram(memory_struct *memory) {
  if (interim_memory_state.slot2_ram == nullptr)
    interim_memory_state.slot2_ram = static_cast<u8 *>(calloc(1, 0x2000000));
  return interim_memory_state.slot2_ram ? 0 : -1;
}

void memory_setup_slot2_gba(memory_struct *memory, u8 *rom_data, u32 rom_size) {
}

// dma: no transfer moves data yet.
u32 dma_transfer(dma_struct *dma, u32 channel_number) {
  return 0;
}

// dma: a card transfer drains the card's words into memory at once.
u32 dma_transfer_gamecard(dma_struct *dma, dma_channel_struct *channel, gamecard_struct *gamecard) {
  interim_dma_channel_struct *state = reinterpret_cast<interim_dma_channel_struct *>(channel);
  memory_region_struct *regions = dma == interim_memory_state.dma_arm9
                                      ? interim_memory_state.memory_regions_arm9
                                      : interim_memory_state.memory_regions_arm7;
  while (gamecard->receive_length) {
    u32 word = gamecard_read(gamecard);
    memory_region_block_memory_load(regions, &nds_system.memory, state->dest_address,
                                    reinterpret_cast<u8 *>(&word), 4);
    state->dest_address += 4;
  }
  state->control &= ~0x80000000u;
  return 0;
}

// translation cache and the recompiler's entry points: guest code does not
// run yet, so the recompiler's loop is the events-only loop.
static interim_translation_cache_statistics_struct interim_statistics;

interim_translation_cache_statistics_struct *interim_translation_cache_statistics(
    translation_cache_struct *translation_cache) {
  return &interim_statistics;
}

void initialize_translation_cache(translation_cache_struct *translation_cache) {
}

void reset_translation_cache(translation_cache_struct *translation_cache) {
}

void reset_cpu_block(cpu_struct *cpu) {
}

void *cpu_block_lookup_base(cpu_struct *cpu, u32 pc) {
  return nullptr;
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

// backup: the chip's protocol section of a save state.
void backup_store_savestate(backup_struct *backup, mem_file_struct *savestate_file) {
  mem_file_write(savestate_file, &backup->access_address, 4);
  mem_file_write(savestate_file, &backup->mode, 2);
  mem_file_write(savestate_file, &backup->state, 1);
  mem_file_write(savestate_file, &backup->status, 1);
  mem_file_write(savestate_file, &backup->state_step, 1);
}

void backup_load_savestate(backup_struct *backup, mem_file_struct *savestate_file) {
  mem_file_read(savestate_file, &backup->access_address, 4);
  mem_file_read(savestate_file, &backup->mode, 2);
  mem_file_read(savestate_file, &backup->state, 1);
  mem_file_read(savestate_file, &backup->status, 1);
  mem_file_read(savestate_file, &backup->state_step, 1);
}

// CPU state (debugger fields).
void set_debug_mode(debug_struct *debug, u32 debug_mode) {
  debug->mode = debug_mode;
  debug->previous_mode = debug_mode;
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
