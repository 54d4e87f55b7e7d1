// Command-line options and the per-game timing adjustments.
#ifndef OPTIONS_H
#define OPTIONS_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct system_struct;
struct debug_struct;

s32 process_arguments(system_struct *system, int argc, char *argv[]);
// Fast-forward for the whole run, as "--fast-forward" gives it: every reset
// puts it back over the settings files.
void set_fast_forward_option(system_struct *system);
// Puts the settings given as options back over the ones just read from the
// settings files.
void apply_command_line_settings(system_struct *system);
// The game named on the command line: the first word left over once the
// options and their values have been taken, or null when there is none.
const char *command_line_game_file(int argc, char *argv[]);
void set_debug_breakpoint(system_struct *system, debug_struct *debug, u32 debug_mode,
                          const char *breakpoint_string);
void apply_cycle_adjustment_hacks(system_struct *system);
void apply_game_code_adjustments(system_struct *system, u32 game_code);

#pragma GCC visibility pop
#endif
