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
    reinterpret_cast<dma_struct *>(&interim_dma_controllers[1])};

interim_memory_struct *interim_memory(memory_struct *memory) {
  return &interim_memory_state;
}

interim_dma_channel_struct *interim_dma_channel(dma_struct *dma, u32 channel_number) {
  return &reinterpret_cast<interim_dma_controller_struct *>(dma)->channels[channel_number];
}

static s32 interim_load_bios(system_struct *system, const char *name, const char *replacement,
                             u8 *buffer, u32 size) {
  if (load_system_file(system, name, buffer, size) == 0) return 0;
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
  if (interim_load_bios(system, "nds_bios_arm9.bin", "kelvash_bios_arm9.bin", interim_bios_arm9,
                        sizeof(interim_bios_arm9)) != 0 ||
      interim_load_bios(system, "nds_bios_arm7.bin", "kelvash_bios_arm7.bin", interim_bios_arm7,
                        sizeof(interim_bios_arm7)) != 0)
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

void reset_cpu_block(cpu_struct *cpu) {
}

// Block lookup: the hash tables, else build, link and translate the block
// from guest memory, with a depth cap on building branch targets.
namespace {
u32 interim_code_bitmap_word;
u32 interim_lookup_depth;
u32 interim_linking_delayed_targets;

u32 interim_reader_load32(void *context, u32 address) {
  return load_memory32(static_cast<cpu_struct *>(context), address);
}
u16 interim_reader_load16(void *context, u32 address) {
  return static_cast<u16>(load_memory16(static_cast<cpu_struct *>(context), address));
}
u32 *interim_reader_bitmap(void *context, u32 address) {
  return (address >> 24) == 0x02 ? &interim_code_bitmap_word : nullptr;
}

u8 *interim_lookup_recursive(cpu_struct *cpu, u32 pc) {
  if (interim_lookup_depth >= 8) return nullptr;
  return cpu_block_lookup_base(cpu, pc);
}

void interim_flush_all(cpu_struct *cpu) {
  translation_cache_struct *translation_cache = cpu->translation_cache;
  reset_translation_cache(translation_cache);
  memset(translation_cache->block_lookup_hash_main, 0, sizeof(translation_cache->block_lookup_hash_main));
  memset(translation_cache->block_lookup_hash_alternate, 0,
         sizeof(translation_cache->block_lookup_hash_alternate));
  memset(cpu->block_lookup_mini_hash, 0, sizeof(cpu->block_lookup_mini_hash));
  memset(cpu->alternate_cpu->block_lookup_mini_hash, 0, sizeof(cpu->block_lookup_mini_hash));
}
}  // namespace

u8 *interim_main_ram_base() { return interim_main_ram; }

u32 cpu_block_flush(cpu_struct *cpu, u32 target_pc) {
  interim_flush_all(cpu);
  return 0;
}

u8 *cpu_block_lookup_base(cpu_struct *cpu, u32 pc) {
  translation_cache_struct *translation_cache = cpu->translation_cache;
  u8 *entry = translation_cache_hash_lookup(translation_cache, pc);
  if (entry) return entry;
  u32 thumb_mode = pc & 1;
  u32 base_pc = thumb_mode ? pc & ~1u : pc & ~3u;
  u32 arm9 = cpu->type == ARM_CPU_TYPE_v5;
  // A full region is emptied and translation goes on.
  if (interim_lookup_depth == 0 &&
      translation_cache_region_needs_flush(translation_cache, cpu_block_region_of_pc(arm9, base_pc)))
    interim_flush_all(cpu);
  cpu_block_guest_reader_struct reader = {cpu, interim_reader_load32, interim_reader_load16,
                                          interim_reader_bitmap};
  cpu_block_struct cpu_block;
  interim_lookup_depth++;
  if (cpu_block_build(&cpu_block, translation_cache, &reader, arm9, base_pc, thumb_mode) !=
      CPU_BLOCK_BUILD_OK) {
    interim_lookup_depth--;
    return nullptr;
  }
  cpu_block_delayed_targets_struct *delayed = &translation_cache->delayed_targets;
  delayed->delayed_block_pc[delayed->delayed_block_position++] = base_pc | thumb_mode;
  cpu_block_resolve_links_with(cpu, &cpu_block, thumb_mode, interim_lookup_recursive);
  delayed->delayed_block_position--;
  cpu_block_liveness_analysis(&cpu_block);
  entry = cpu_translate_block(&cpu_block, cpu, base_pc, thumb_mode);
  cpu_block_free_instructions(&cpu_block);
  translation_cache->translation_stack_pointer = reinterpret_cast<u8 *>(cpu_block.branch_targets);
  if (entry) translation_cache_hash_insert(translation_cache, base_pc | thumb_mode, entry);
  interim_lookup_depth--;
  if (interim_lookup_depth == 0 && !interim_linking_delayed_targets) {
    interim_linking_delayed_targets = 1;
    cpu_translate_link_delayed_targets(cpu);
    delayed->position = 0;
    interim_linking_delayed_targets = 0;
  }
  return entry;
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
static interim_gamecard_struct interim_gamecard_state;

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

// backup
void backup_auto_save_step(backup_struct *backup) {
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

// config: defaults only; no settings file is read or written.
static interim_config_struct interim_config_state;

interim_config_struct *interim_config(config_struct *config) {
  return &interim_config_state;
}

void config_default(config_struct *config) {
  printf("Setting default configuration.\n");
  memset(&interim_config_state, 0, sizeof(interim_config_state));
}

s32 load_config_file(system_struct *system, const char *file_name, u32 game_specific) {
  return -1;
}

s32 load_directory_config_file(system_struct *system, const char *file_name) {
  return -1;
}

s32 save_directory_config_file(system_struct *system, const char *file_name) {
  return -1;
}

// input
void initialize_input(input_struct *input, system_struct *system) {
  platform_initialize_input();
}

void reset_input(input_struct *input) {
}

void update_input(input_struct *input) {
  platform_get_input(input);
}

void input_log_close(input_struct *input) {
}

// benchmark and frame pacing: no benchmark, no real-time pacing, no skipping.
static interim_benchmark_struct interim_benchmark_state;

interim_benchmark_struct *interim_benchmark(benchmark_struct *benchmark) {
  return &interim_benchmark_state;
}

void benchmark_step(benchmark_struct *benchmark) {
}

void system_initialize_frame_sync_counters(system_struct *system) {
  u64 ticks;
  get_ticks_us(&ticks);
  system->real_frame_ticks_base = ticks * 3;
  system->virtual_frame_ticks = 0;
}

void system_frame_sync(system_struct *system) {
  system->skip_current_frame = 0;
}

// command line: only the choice between the recompiler and the events-only loop.
void process_arguments(system_struct *system, int argc, char *argv[]) {
  printf("Processing command line options.\n");
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--interpreter") == 0) {
      printf("Using interpreter.\n");
      system->use_recompiler = 0;
    } else if (strcmp(argv[i], "--recompiler") == 0) {
      printf("Using recompiler.\n");
      system->use_recompiler = 1;
    }
  }
}

// per-game adjustments: the defaults for every game.
void apply_cycle_adjustment_hacks(system_struct *system) {
  system->cpu_cycle_adjustment = 0;
  system->geometry_cycle_multiplier = 0;
  system->dma_cycle_multiplier = 0;
  system->gamecard_delay = 1;
  system->vcount_edge_hack = 0;
  system->dma_consumes_cpu_cycles = 0;
  system->swap_stalls_geometry = 0;
  system->force_undeferred_2d = 0;
}

// cpu: mode switches with banked registers and interrupt entry, as far as
// the recompiler's runtime needs them.
namespace {
const u32 interim_mode_psr[ARM_CPU_MODE_COUNT] = {0x1F, 0x11, 0x12, 0x13, 0x17, 0x1B, 0x1F};
}

void execute_arm_set_cpu_mode(cpu_struct *cpu, u32 new_mode) {
  u32 current = cpu->mode;
  if (new_mode == current) return;
  if (new_mode == ARM_CPU_MODE_FIQ || current == ARM_CPU_MODE_FIQ) {
    for (u32 i = 0; i < 5; i++) {
      u32 value = cpu->reg[8 + i];
      cpu->reg[8 + i] = cpu->banked_reg_fiq[i];
      cpu->banked_reg_fiq[i] = value;
    }
  }
  cpu->banked_reg[current][0] = cpu->reg[13];
  cpu->banked_reg[current][1] = cpu->reg[14];
  cpu->reg[13] = cpu->banked_reg[new_mode][0];
  cpu->reg[14] = cpu->banked_reg[new_mode][1];
  cpu->mode = new_mode;
}

void execute_arm_set_cpu_mode_from_cpsr(cpu_struct *cpu) {
  static const u8 modes[16] = {0, 1, 2, 3, 6, 6, 6, 4, 6, 6, 6, 5, 6, 6, 6, 0};
  execute_arm_set_cpu_mode(cpu, modes[cpu->cpsr & 0xF]);
}

void execute_arm_raise_interrupt(cpu_struct *cpu) {
  u32 saved_cpsr = cpu->cpsr | ((cpu->pc & 1) ? ARM_CPSR_T_BIT : 0);
  u32 pc = cpu->pc & ~1u;
  execute_arm_set_cpu_mode(cpu, ARM_CPU_MODE_IRQ);
  cpu->reg[14] = pc + 4;
  cpu->spsr[ARM_CPU_MODE_IRQ] = saved_cpsr;
  cpu->cpsr = (cpu->cpsr & ~0x3Fu) | 0x92;
  u32 vector_base = cpu->coprocessor ? cpu->coprocessor->exception_vector_offset : 0;
  cpu->pc = 0x18 + vector_base;
  (void)interim_mode_psr;
}

// memory-access translators: until they land, loads, stores and coprocessor
// transfers take the undefined-instruction exception so that nothing runs
// wrongly in silence.
void cpu_translate_memory_op(cpu_translate_struct *cpu_translate, u32 opcode) {
  printf("FATAL: no translator for memory instruction %08x\n", opcode);
  fflush(stdout);
  cpu_translate_raise_exception(cpu_translate, ARM_CPU_EXCEPTION_UNDEFINED_INSTRUCTION,
                                ARM_CPU_MODE_UNDEFINED, ARM_COND_AL);
}
