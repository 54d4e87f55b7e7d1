// Command-line options: debugger settings, recompiler or none, colour depth,
// benchmark modes, fast forward and input recording.
#include <getopt.h>

#include "options.h"
#include "system.h"

namespace {

enum option_index_enum {
  OPTION_BREAKPOINT_ARM7 = 0,
  OPTION_BREAKPOINT_ARM9,
  OPTION_COUNTDOWN_ARM7,
  OPTION_COUNTDOWN_ARM9,
  OPTION_DEBUG_ARM7,
  OPTION_DEBUG_ARM9,
  OPTION_RECOMPILER,
  OPTION_COLOR_DEPTH,
  OPTION_BENCHMARK,
  OPTION_BENCH_FULL,
  OPTION_FAST_FORWARD,
  OPTION_INPUT_RECORD,
  OPTION_INPUT_PLAYBACK,
  OPTION_INTERPRETER,
  OPTION_BENCH_DISABLE
};

const struct option long_options[] = {
  {"breakpoint-arm7", required_argument, nullptr, OPTION_BREAKPOINT_ARM7},
  {"breakpoint-arm9", required_argument, nullptr, OPTION_BREAKPOINT_ARM9},
  {"countdown-arm7", required_argument, nullptr, OPTION_COUNTDOWN_ARM7},
  {"countdown-arm9", required_argument, nullptr, OPTION_COUNTDOWN_ARM9},
  {"debug-arm7", no_argument, nullptr, OPTION_DEBUG_ARM7},
  {"debug-arm9", no_argument, nullptr, OPTION_DEBUG_ARM9},
  {"recompiler", no_argument, nullptr, OPTION_RECOMPILER},
  {"color-depth", required_argument, nullptr, OPTION_COLOR_DEPTH},
  {"benchmark", required_argument, nullptr, OPTION_BENCHMARK},
  {"bench-full", required_argument, nullptr, OPTION_BENCH_FULL},
  {"fast-forward", no_argument, nullptr, OPTION_FAST_FORWARD},
  {"input-record", required_argument, nullptr, OPTION_INPUT_RECORD},
  {"input-playback", required_argument, nullptr, OPTION_INPUT_PLAYBACK},
  {"interpreter", no_argument, nullptr, OPTION_INTERPRETER},
  {"bench-disable", required_argument, nullptr, OPTION_BENCH_DISABLE},
  {nullptr, 0, nullptr, 0},
};

// Options 0 to 5: which CPU and which debugger mode each one sets.
struct debug_option_struct {
  bool arm9;
  u32 mode;
  const char *mode_name;
};

const debug_option_struct debug_options[6] = {
  {false, DEBUG_PC_BREAKPOINT, "PC_BREAKPOINT"},
  {true, DEBUG_PC_BREAKPOINT, "PC_BREAKPOINT"},
  {false, DEBUG_COUNTDOWN_BREAKPOINT, "COUNTDOWN_BREAKPOINT"},
  {true, DEBUG_COUNTDOWN_BREAKPOINT, "COUNTDOWN_BREAKPOINT"},
  {false, DEBUG_STEP, "STEP"},
  {true, DEBUG_STEP, "STEP"},
};

void process_debug_option(system_struct *system, u32 index, const char *value) {
  const debug_option_struct *option = &debug_options[index];
  cpu_struct *cpu = option->arm9 ? &system->cpu_arm9 : &system->cpu_arm7;
  printf("debug option %d: %s %s %s\n", index, option->arm9 ? "arm9" : "arm7",
         option->mode_name, value ? value : "");
  set_debug_breakpoint(system, &cpu->debug, option->mode, value);
}

void process_color_depth(system_struct *system, const char *value) {
  char *end;
  long depth = strtol(value, &end, 10);
  if ((end != value) && (*end == 0) && ((depth == 16) || (depth == 32))) {
    system->color_depth = static_cast<u8>(depth);
    printf("Using a color depth of %dbpp.\n", static_cast<int>(depth));
  } else {
    printf("Invalid color depth %s specified.\n", value);
  }
}

// The parts of the machine a benchmark run switches off from the start, as
// the benchmark's phases do: a mask of BENCHMARK_PHASE_NO_VIDEO_2D to
// BENCHMARK_PHASE_NO_AUDIO (for example 0x04 draws no 2D pixels).
void process_bench_disable(system_struct *system, const char *value) {
  const u32 allowed = BENCHMARK_PHASE_NO_VIDEO_2D | BENCHMARK_PHASE_NO_VIDEO_3D |
                      BENCHMARK_PHASE_NO_VIDEO_GEOMETRY | BENCHMARK_PHASE_NO_SCREEN_UPDATE |
                      BENCHMARK_PHASE_NO_AUDIO;
  char *end;
  unsigned long mask = strtoul(value, &end, 0);
  if ((end == value) || (*end != 0) || (mask & ~static_cast<unsigned long>(allowed))) {
    printf("Invalid benchmark disable mask %s (bits 0x04 to 0x40).\n", value);
    return;
  }
  system->benchmark.disable = static_cast<u32>(mask);
  printf("Benchmark: parts switched off: 0x%02lx.\n", mask);
}

// Settings given on the command line. reset_system reads the settings files
// again at every reset; these go back on top of them each time, so that an
// option holds for the whole run whatever a file says.
struct command_line_settings_struct {
  bool fast_forward;
};

command_line_settings_struct command_line_settings;

void process_option(system_struct *system, int index, const char *value) {
  switch (index) {
    case OPTION_BREAKPOINT_ARM7:
    case OPTION_BREAKPOINT_ARM9:
    case OPTION_COUNTDOWN_ARM7:
    case OPTION_COUNTDOWN_ARM9:
    case OPTION_DEBUG_ARM7:
    case OPTION_DEBUG_ARM9:
      process_debug_option(system, index, value);
      break;
    case OPTION_RECOMPILER:
      system->use_recompiler = 1;
      puts("Using recompiler.");
      break;
    case OPTION_COLOR_DEPTH:
      process_color_depth(system, value);
      break;
    case OPTION_BENCHMARK:
    case OPTION_BENCH_FULL:
      initialize_benchmark(&system->benchmark, system, strtoul(value, nullptr, 10),
                           (index == OPTION_BENCHMARK) ? 127 : BENCHMARK_PHASE_COMPLETE);
      set_fast_forward_option(system);
      break;
    case OPTION_FAST_FORWARD:
      set_fast_forward_option(system);
      break;
    case OPTION_INPUT_RECORD:
      input_log_record(&system->input, value);
      break;
    case OPTION_INPUT_PLAYBACK:
      input_log_playback(&system->input, value);
      break;
    case OPTION_INTERPRETER:
      system->use_recompiler = 0;
      puts("Using interpreter.");
      break;
    case OPTION_BENCH_DISABLE:
      process_bench_disable(system, value);
      break;
    default:
      // getopt_long has already complained about it.
      break;
  }
}

}  // namespace

void set_debug_breakpoint(system_struct *system, debug_struct *debug, u32 debug_mode,
                          const char *breakpoint_string) {
  set_debug_mode(debug, debug_mode);
  if (breakpoint_string != nullptr)
    debug->breakpoint = strtoull(breakpoint_string, nullptr, 16);
}

s32 process_arguments(system_struct *system, int argc, char *argv[]) {
  puts("Processing command line options.");
  // Starts the parser afresh, so that the options can be read more than once.
  optind = 0;
  command_line_settings = {};

  int result;
  do {
    int option_index = -1;
    result = getopt_long(argc, argv, "", long_options, &option_index);
    if (result >= 0)
      process_option(system, result, optarg);
  } while (result != -1);
  return result;
}

void set_fast_forward_option(system_struct *system) {
  command_line_settings.fast_forward = true;
  system->config.fast_forward = 1;
}

void apply_command_line_settings(system_struct *system) {
  if (command_line_settings.fast_forward) system->config.fast_forward = 1;
}

const char *command_line_game_file(int argc, char *argv[]) {
  // getopt_long moves the words that are neither options nor option values
  // behind the options; the first of them names the game.
  if ((optind > 0) && (optind < argc))
    return argv[optind];
  return nullptr;
}
