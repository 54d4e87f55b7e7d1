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
#include "mem_file.h"
#include "cpu_block.h"
#include "spi_peripherals.h"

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

// The CPU's save-state section: the fields the interim record has.
static void interim_cpu_savestate(cpu_struct *cpu, mem_file_struct *savestate_file, u32 store) {
  interim_cpu_struct *state = interim_cpu(cpu);
  if (store) {
    mem_file_write(savestate_file, &state->state, sizeof(state->state));
    mem_file_write(savestate_file, &state->pc, sizeof(state->pc));
    mem_file_write(savestate_file, &state->cpsr, sizeof(state->cpsr));
    mem_file_write(savestate_file, &state->cycles_remaining, sizeof(state->cycles_remaining));
  } else {
    mem_file_read(savestate_file, &state->state, sizeof(state->state));
    mem_file_read(savestate_file, &state->pc, sizeof(state->pc));
    mem_file_read(savestate_file, &state->cpsr, sizeof(state->cpsr));
    mem_file_read(savestate_file, &state->cycles_remaining, sizeof(state->cycles_remaining));
  }
}

void cpu_store_savestate(cpu_struct *cpu, mem_file_struct *savestate_file) {
  interim_cpu_savestate(cpu, savestate_file, 1);
}

void cpu_load_savestate(cpu_struct *cpu, mem_file_struct *savestate_file) {
  interim_cpu_savestate(cpu, savestate_file, 0);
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
static interim_dma_controller_struct interim_dma_controllers[2];
static interim_memory_struct interim_memory_state = {
    0, interim_arm9_io_registers, interim_arm7_io_registers,
    reinterpret_cast<dma_struct *>(&interim_dma_controllers[0]),
    reinterpret_cast<dma_struct *>(&interim_dma_controllers[1]),
    interim_bios_arm9, interim_bios_arm7, 0};

interim_memory_struct *interim_memory(memory_struct *memory) {
  return &interim_memory_state;
}

interim_dma_channel_struct *interim_dma_channel(dma_struct *dma, u32 channel_number) {
  return &reinterpret_cast<interim_dma_controller_struct *>(dma)->channels[channel_number];
}

static s32 interim_load_bios(system_struct *system, const char *name, const char *replacement,
                             u8 *buffer, u32 size, u8 custom_bit) {
  if (load_system_file(system, name, buffer, size) == 0) return 0;
  interim_memory_state.custom_bios_loaded |= custom_bit;
  return load_system_file(system, replacement, buffer, size);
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
  return 0;
}

void reset_memory(memory_struct *memory) {
  memset(interim_arm9_io_registers, 0, sizeof(interim_arm9_io_registers));
  memset(interim_arm7_io_registers, 0, sizeof(interim_arm7_io_registers));
  memset(interim_main_ram, 0, sizeof(interim_main_ram));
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

// memory: the save-state section holds what the interim memory has: both
// I/O arrays, main RAM and the DMA channels' registers.
static void interim_savestate_copy(mem_file_struct *savestate_file, void *data, u32 size,
                                   u32 store) {
  if (store)
    mem_file_write(savestate_file, data, size);
  else
    mem_file_read(savestate_file, data, size);
}

static void interim_dma_savestate(mem_file_struct *savestate_file, u32 store) {
  for (interim_dma_controller_struct &dma : interim_dma_controllers)
    for (interim_dma_channel_struct &channel : dma.channels) {
      interim_savestate_copy(savestate_file, &channel.dest_address, 4, store);
      interim_savestate_copy(savestate_file, &channel.control, 4, store);
      interim_savestate_copy(savestate_file, &channel.start_type, 1, store);
      interim_savestate_copy(savestate_file, &channel.event_scheduled, 1, store);
    }
}

void memory_store_savestate(memory_struct *memory, mem_file_struct *savestate_file, u32 version) {
  mem_file_write(savestate_file, interim_main_ram, sizeof(interim_main_ram));
  mem_file_write(savestate_file, interim_arm9_io_registers, sizeof(interim_arm9_io_registers));
  mem_file_write(savestate_file, interim_arm7_io_registers, sizeof(interim_arm7_io_registers));
  interim_dma_savestate(savestate_file, 1);
}

void memory_load_savestate(memory_struct *memory, mem_file_struct *savestate_file, u32 version) {
  mem_file_read(savestate_file, interim_main_ram, sizeof(interim_main_ram));
  mem_file_read(savestate_file, interim_arm9_io_registers, sizeof(interim_arm9_io_registers));
  mem_file_read(savestate_file, interim_arm7_io_registers, sizeof(interim_arm7_io_registers));
  interim_dma_savestate(savestate_file, 0);
}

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

void initialize_translation_cache(translation_cache_struct *translation_cache) {
}

void reset_translation_cache(translation_cache_struct *translation_cache) {
}

void reset_cpu_block(cpu_struct *cpu) {
}

void *cpu_block_lookup_base(cpu_struct *cpu, u32 pc) {
  return nullptr;
}

u32 cpu_block_flush(cpu_struct *cpu, u32 target_pc) {
  return 1;
}

void cpu_block_load_pc(cpu_struct *cpu) {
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
                                                         nullptr, nullptr};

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

void gamecard_store_savestate(gamecard_struct *gamecard, mem_file_struct *savestate_file,
                              u32 version) {
  mem_file_write(savestate_file, &interim_gamecard_state.irq_scheduled,
                 sizeof(interim_gamecard_state.irq_scheduled));
  backup_store_savestate(interim_gamecard_state.backup, savestate_file);
}

void gamecard_load_savestate(gamecard_struct *gamecard, mem_file_struct *savestate_file,
                             u32 version) {
  mem_file_read(savestate_file, &interim_gamecard_state.irq_scheduled,
                sizeof(interim_gamecard_state.irq_scheduled));
  backup_load_savestate(interim_gamecard_state.backup, savestate_file);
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


// CPU state (debugger fields).
void set_debug_mode(debug_struct *debug, u32 debug_mode) {
  debug->mode = debug_mode;
  debug->previous_mode = debug_mode;
}


// SPI devices (touchscreen controller).
void touchscreen_set_position(touchscreen_struct *touchscreen, u32 x, u32 y) {
  touchscreen->channel_data[5] = x * 16;
  touchscreen->channel_data[1] = y * 16;
}



// Recompiler (block log).
void cpu_block_log_all(system_struct *system, const char *file_name) {}
