// Runs the machine inside a test process without a display: start-up in a
// working directory, an optional game, N frames of the never-returning run
// loop (left through the line-start event and a longjmp), then access to
// guest memory, the I/O registers and both screens.
#ifndef HEADLESS_RUNNER_H
#define HEADLESS_RUNNER_H

#include <string>

#include "system.h"

// Called at the start of every frame's line 0 while frames run.
typedef void (*headless_frame_callback_type)(system_struct *system, void *data);

// Makes `directory` a working directory with zero-filled BIOS images of the
// exact sizes in its "system" directory.
void headless_prepare_directory(const std::string &directory);
// Makes `directory` a working directory whose "system" directory holds our
// own BIOS images from the build ("kelvash_bios_arm9.bin",
// "kelvash_bios_arm7.bin") and no console images, so that guest programs
// run with real BIOS code. Returns false, after printing why, when an image
// is missing or cannot be copied whole.
bool headless_prepare_bios_directory(const std::string &directory);
// The same, with a "config/kelvash.cfg" that turns sound off, as the guest
// program tests want: they check values, and a sound device only slows them.
bool headless_prepare_quiet_bios_directory(const std::string &directory);
// A fresh temporary directory (under TMPDIR or /tmp), removed when the
// process exits.
std::string headless_temporary_directory();

// Changes into `directory` and starts the machine once per process.
void headless_initialize(const std::string &directory);
// Loads a game file; returns load_nds's result.
s32 headless_load_game(const std::string &path);
// Resets the machine; with `use_recompiler` 0 the run loop runs events only
// and no guest instruction executes.
void headless_reset(u32 use_recompiler = 0);
// Runs `frames` whole frames from the current line 0.
void headless_run_frames(u32 frames, headless_frame_callback_type callback = nullptr,
                         void *data = nullptr);

u32 headless_load32(cpu_struct *cpu, u32 address);
// The CPU's I/O register array (offsets from 0x04000000).
u8 *headless_io_registers(cpu_struct *cpu);
// The CPU record's run state the tests look at.
s32 headless_cycles_remaining(cpu_struct *cpu);
u32 headless_active_interrupts(cpu_struct *cpu);
// DS screen `screen_number` (0 or 1): 256 x 192 pixels of red, green, blue
// and an unused byte, `get_screen_pitch` bytes a line.
const u8 *headless_screen(u32 screen_number);
// Writes a screen as an RGB PNG; returns 0 or -1.
s32 headless_write_png(u32 screen_number, const std::string &path);

#endif
