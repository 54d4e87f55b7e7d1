// The machine record, one-time start-up, the per-game reset, the run loop
// without the recompiler and the orderly exit.
#include "system.h"

#include "arm_runtime.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cctype>

#include "audio.h"
#include "interim_services.h"
#include "options.h"
#include "linux/quit_watchdog.h"
#include "log_repeat.h"
#include "lua_hook.h"
#include "menu.h"
#include "platform.h"
#include "savestate.h"
#include "screen.h"

system_struct nds_system;

// What start-up has opened so far, so that an exit from a failed start-up
// never calls into a device that was never opened.
#define SYSTEM_STARTED_AUDIO 0x1
static u32 system_started_devices;

static const char *system_directory_names[] = {
    "backup", "savestates", "config", "profiles", "unzip_cache",
    "system", "input_record", "cheats", "slot2", "scripts"};

void initialize_system_directory(system_struct *system, const char *name) {
  char path[1024];
  struct stat st;

  if (snprintf(path, sizeof(path), "%s%c%s", system->root_path, dir_separator, name) >=
      (int)sizeof(path)) {
    printf("Checking directory %s%c%s: path too long.\n", system->root_path, dir_separator, name);
    return;
  }
  printf("Checking directory %s: ", path);
  if (stat(path, &st) == 0) {
    printf("It's there.\n");
    return;
  }
  printf("Doesn't exist, creating.\n");
  mkdir(path, 0755);
}

void initialize_system_directories(system_struct *system) {
  for (const char *name : system_directory_names) initialize_system_directory(system, name);
}

s32 load_system_file(system_struct *system, const char *file_name, u8 *buffer, u32 size) {
  char path[1024];
  int length = snprintf(path, sizeof(path), "%s%csystem%c%s", system->root_path, dir_separator,
                        dir_separator, file_name);
  FILE *file = length < (int)sizeof(path) ? fopen(path, "rb") : nullptr;
  if (file == nullptr) {
    printf("***Failed to load system file %s.\n", path);
    return -1;
  }
  struct stat st;
  s32 result = -1;
  if (fstat(fileno(file), &st) != 0 || (u64)st.st_size != size) {
    printf("***System file %s is the wrong size (should be %d bytes, is %d)\n", path, (int)size,
           (int)st.st_size);
  } else if (fread(buffer, 1, size, file) != size) {
    printf("***System file %s failed to load.\n", path);
  } else {
    result = 0;
  }
  fclose(file);
  return result;
}

int initialize_system(system_struct *system) {
  initialize_lua(system);
  platform_initialize(system);

  if (getcwd(system->root_path, sizeof(system->root_path)) == nullptr)
    printf("getcwd for root path failed.\n");
  memcpy(system->user_root_path, system->root_path, sizeof(system->root_path));
  initialize_system_directories(system);

  config_default(&system->config);
  load_directory_config_file(system, "kelvash.cf2");
  load_config_file(system, "kelvash.cfg", 0);

  initialize_cpu(&system->cpu_arm9, system, ARM_CPU_TYPE_v5, &system->cpu_arm7);
  initialize_cpu(&system->cpu_arm7, system, ARM_CPU_TYPE_v4, &system->cpu_arm9);
  initialize_translation_cache(&system->translation_cache);
  // Translated code reaches the runtime with plain branches (+-32 MB); a
  // program that cannot run any guest code fails.
  if (arm_runtime_check_reach(&system->translation_cache) < 0) quit(system, 1);
  initialize_input(&system->input, system);

  if (initialize_memory(&system->memory, system) < 0) {
    menu_bios_warning(system);
    printf("FATAL: Could not load system files.\n");
    // The program did not run: the status says so to scripts and launchers.
    quit(system, 1);
  }

  initialize_video(&system->video, &system->memory);
  initialize_spu(&system->spu, system);
  system_started_devices |= SYSTEM_STARTED_AUDIO;
  initialize_gamecard(&system->gamecard, system);
  initialize_spi_peripherals(&system->spi_peripherals, system);
  initialize_rtc(&system->rtc, system);
  initialize_event_list(&system->event_list, system);

  system->use_recompiler = 1;
  system->color_depth = 32;
  system->benchmark.phases_active = 0;
  system->benchmark.active = 0;
  system->gamecard_filename[0] = '\0';
  system->gamecard_name[0] = '\0';
  return 1;
}

// Points both CPUs at the recompiler and translates the blocks they start in:
// the SWI and IRQ vectors and the block at each program counter.
// Execution resumes past the block's prologue. An entry point with no code
// behind it (I/O, unmapped memory) aborts the first fetch; a CPU without
// even an abort vector stays halted.
static void reset_system_resume_point(cpu_struct *cpu) {
  u8 *block = cpu_block_lookup_base(cpu, cpu->pc);
  if (!block) block = cpu_block_prefetch_abort(cpu, cpu->pc);
  if (!block) cpu->state = ARM_CPU_STATE_HALTED;
  cpu->block_resume_ptr = block ? block + 8 : nullptr;
}

void reset_system_recompiler(system_struct *system) {
  cpu_struct *arm9 = &system->cpu_arm9;
  cpu_struct *arm7 = &system->cpu_arm7;
  u32 vector_base = system->memory.coprocessor.exception_vector_offset;

  arm9->next_action_callback = recompiler_cpu_next_action_arm9_to_arm7;
  arm7->next_action_callback = recompiler_cpu_next_action_arm7_to_event_update;
  printf("Performing recompiler base block translation (%x %x).\n", arm9->pc, arm7->pc);

  arm9->swi_block_ptr = cpu_block_lookup_base(&system->cpu_arm9, vector_base + 0x08);
  arm9->irq_block_ptr = cpu_block_lookup_base(&system->cpu_arm9, vector_base + 0x18);
  arm7->swi_block_ptr = cpu_block_lookup_base(&system->cpu_arm7, 0x08);
  arm7->irq_block_ptr = cpu_block_lookup_base(&system->cpu_arm7, 0x18);

  reset_system_resume_point(arm9);
  reset_system_resume_point(arm7);
}

static void reset_system_devices(system_struct *system) {
  config_struct *config = &system->config;

  reset_cpu(&system->cpu_arm9);
  reset_cpu(&system->cpu_arm7);
  reset_cpu_block(&system->cpu_arm9);
  reset_translation_cache(&system->translation_cache);
  reset_memory(&system->memory);
  reset_video(&system->video);
  reset_gamecard(&system->gamecard);
  reset_spi_peripherals(&system->spi_peripherals);
  reset_spu(&system->spu);
  reset_input(&system->input);
  reset_rtc(&system->rtc, config->use_rtc_custom_time, config->rtc_custom_time);
  reset_event_list(&system->event_list);
}

void system_load_settings(system_struct *system) {
  char game_config_name[1024 + 8];

  load_config_file(system, "kelvash.cfg", 0);
  snprintf(game_config_name, sizeof(game_config_name), "%s.cfg", system->gamecard_name);
  load_config_file(system, game_config_name, 1);
  apply_command_line_settings(system);
}

void reset_system(system_struct *system) {
  // The new run's messages are printed again, however often the last one
  // printed them.
  log_repeat_forget_all();
  system_load_settings(system);
  reset_system_devices(system);

  system->cycles_to_next_event = 0;
  system->scanline_number = 262;
  system->frame_number = 0;
  system->global_cycles = 0;
  system->microphone_status = 0;

  update_screen();
  event_force_task_switch_function(system, nullptr);
  // Line 262 wraps to line 0: the first frame starts here.
  event_scanline_start_function(system, nullptr);
  audio_unpause(&system->spu.audio);

  gamecard_load_program(&system->gamecard);
  apply_cycle_adjustment_hacks(system);

  if (system->use_recompiler) {
    reset_system_recompiler(system);
  } else {
    (&system->cpu_arm9)->block_resume_ptr = nullptr;
    (&system->cpu_arm7)->block_resume_ptr = nullptr;
    (&system->cpu_arm9)->next_action_callback = cpu_next_action_arm9_to_arm7;
    (&system->cpu_arm7)->next_action_callback = cpu_next_action_arm7_to_event_update;
  }
  set_font_narrow_small();
  system_initialize_frame_sync_counters(system);
}

// A share in percent; with nothing counted (no lookups at all) the share is
// 0 rather than the "nan" of 0/0.
static double quit_percent(u64 part, u64 total) {
  return total ? (double)part * 100.0 / (double)total : 0.0;
}

static void quit_print_statistics(system_struct *system) {
  interim_translation_cache_statistics_struct *stats =
      interim_translation_cache_statistics(&system->translation_cache);
  u64 mini_hash_hits = stats->mini_hash_accesses - stats->mini_hash_misses;

  printf("%llu mini hash hits out of %llu accesses (%lf%%)\n", (unsigned long long)mini_hash_hits,
         (unsigned long long)stats->mini_hash_accesses,
         quit_percent(mini_hash_hits, stats->mini_hash_accesses));
  printf("%llu hash accesses:\n", (unsigned long long)stats->hash_accesses);
  printf(" %lf%% hit in one hop\n", quit_percent(stats->hash_hops[0], stats->hash_accesses));
  printf(" %lf%% hit in two hops\n", quit_percent(stats->hash_hops[1], stats->hash_accesses));
  printf(" %lf%% hit in three hops\n", quit_percent(stats->hash_hops[2], stats->hash_accesses));
  printf(" %lf%% hit in four or more hops\n",
         quit_percent(stats->hash_hops[3], stats->hash_accesses));
}

void quit(system_struct *system, int status) {
  // However it was asked for, the exit is bounded: writing the saves or
  // stopping the screen thread must not hold the process.
  quit_watchdog_arm();
  if (!system->use_recompiler) printf("(CPU profiling disabled)\n");
  quit_print_statistics(system);
  // A state saved just before quitting must land whole on disk.
  savestate_wait_for_writer();
  save_directory_config_file(system, "kelvash.cf2");
  if (system->gamecard_name[0] != '\0') gamecard_close(&system->gamecard);
  if (system_started_devices & SYSTEM_STARTED_AUDIO) audio_exit(&system->spu.audio);
  input_log_close(&system->input);
  quit_watchdog_saved(status);
  uninitialize_memory(&system->memory);
  platform_quit();

  // The render threads keep running until the process ends and use static
  // state; leave without running any destructor under them.
  fflush(nullptr);
  _exit(status);
}

void print_offset_defines() {
  printf("Offset defines (nds_system @ %p):\n", (void *)&nds_system);
  printf("#define %-45s 0x%03X\n", "SPU_CHANNEL_SIZE", (unsigned)sizeof(spu_channel_struct));
}

void execute_cpu(cpu_struct *cpu) {
  cpu_struct *state = cpu;
  state->next_action_callback(state->system);
}

// Without the recompiler no guest instruction executes: a CPU is granted the
// slice and, running no code, has spent it when the slice ends. Keeping the
// credit would let cycles_remaining grow by every slice and overflow after
// about 32 emulated seconds.
static void cpu_events_only_slice(cpu_struct *cpu, u32 slice) {
  cpu_struct *state = cpu;
  if (state->state != ARM_CPU_STATE_ACTIVE) {
    state->cycles_remaining = -1;
    return;
  }
  s64 granted = (s64)state->cycles_remaining + slice;
  state->cycles_remaining = (s32)(granted - slice);
}

void cpu_next_action_arm7_to_event_update(system_struct *system) {
  execute_events(system);
  execute_arm_trigger_interrupts(&system->cpu_arm9);
  execute_arm_trigger_interrupts(&system->cpu_arm7);
  system->cycles_to_next_event = system->event_list.base->cycles_forward;
  cpu_events_only_slice(&system->cpu_arm9, system->cycles_to_next_event);
}

void cpu_next_action_arm9_to_arm7(system_struct *system) {
  cpu_events_only_slice(&system->cpu_arm7, system->cycles_to_next_event);
}

// The next-action chain written as a loop, so that the host stack stays flat
// without relying on tail calls: each callback does its step and returns.
// Nothing here may own a destructor: the reset point longjmps across it.
void system_run_events_only(system_struct *system) {
  for (;;) {
    execute_cpu(&system->cpu_arm7);
    execute_cpu(&system->cpu_arm9);
  }
}
