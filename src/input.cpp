// Per-frame input step: host controls to KEYINPUT and EXTKEYIN, the stylus,
// the lid, the hotkeys, the keypad interrupt, and input recording/playback.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cpu_block.h"
#include "input.h"
#include "lua_hook.h"
#include "menu.h"
#include "platform.h"
#include "savestate.h"
#include "screen.h"
#include "system.h"

namespace {

// Runs the input step of a frame: host input goes into input_struct, a Lua script may act on it,
// playback or recording follows, then hotkeys, and what remains becomes key registers, touchscreen
// state and interrupts. button_status, one bit per control index, carries the data between these
// stages, and hotkeys clear bits in it as they act. Recording and playback share the capture
// buffer, with capture_ptr as the write or read position. initialize_input has to run first, since
// the other steps rely on the system pointer and capture_ptr it sets.
const u32 io_keyinput = 0x130;
const u32 io_keycnt = 0x132;
const u32 io_extkeyin = 0x136;
const u32 io_ime = 0x208;
const u32 io_ie = 0x210;
const u32 io_if = 0x214;

const u32 keycnt_irq_enable = 1 << 14;
const u32 keycnt_irq_and = 1 << 15;
const u32 key_mask = 0x3FF;

// KEYINPUT bits 0-9 in order, by the control that drives each.
const u8 keyinput_controls[10] = {
  CONTROL_INDEX_A, CONTROL_INDEX_B, CONTROL_INDEX_SELECT, CONTROL_INDEX_START,
  CONTROL_INDEX_RIGHT, CONTROL_INDEX_LEFT, CONTROL_INDEX_UP, CONTROL_INDEX_DOWN,
  CONTROL_INDEX_R, CONTROL_INDEX_L,
};

// Built ahead of time so the fault handler does not format strings.
char input_crash_path[1056];

u32 control_bit(u32 control_index) {
  return 1u << control_index;
}

// memcpy lets the register sit at any byte address without breaking alignment or aliasing rules.
u16 io_read16(const u8 *io, u32 offset) {
  u16 value;
  memcpy(&value, io + offset, sizeof(value));
  return value;
}

void io_write16(u8 *io, u32 offset, u16 value) {
  memcpy(io + offset, &value, sizeof(value));
}

u32 io_read32(const u8 *io, u32 offset) {
  u32 value;
  memcpy(&value, io + offset, sizeof(value));
  return value;
}

void io_write32(u8 *io, u32 offset, u32 value) {
  memcpy(io + offset, &value, sizeof(value));
}

// Sets the request in IF and refreshes the cached active_interrupts, which is IE & IF while IME
// bit 0 is set and 0 otherwise. During a geometry stall the cached set is left alone and only IF
// records the request.
void input_raise_interrupt(cpu_struct *cpu, u8 *io, u32 irq) {
  u32 interrupt_flags = io_read32(io, io_if) | irq;
  io_write32(io, io_if, interrupt_flags);
  if (!(cpu->state & ARM_CPU_STATE_GEOMETRY_STALL)) {
    cpu->active_interrupts =
        (io_read32(io, io_ime) & 1) ? (interrupt_flags & io_read32(io, io_ie)) : 0;
  }
}

// KEYCNT bit 15 clear asks for any of the selected keys, set for all of
// them. A register that selects no key never fires.
bool keypad_condition_holds(u32 keycnt, u32 pressed) {
  u32 selected = keycnt & key_mask;
  // Without the test for an empty selection, the all-keys case below would hold at all times, as 0
  // == 0.
  if (!(keycnt & keycnt_irq_enable) || (selected == 0))
    return false;
  // With keys 0 and 1 selected, KEYCNT 0xC003 needs pressed to contain 3, while 0x4003 is met by
  // 1, 2 or 3.
  if (keycnt & keycnt_irq_and)
    return (pressed & selected) == selected;
  return (pressed & selected) != 0;
}

// Adds a record only when something changed since the last call. The position counts only while
// the stylus touches, so a stale position makes no records. This also runs when no recording was
// asked for, which gives the crash dump its contents.
void input_record_step(input_struct *input) {
  system_struct *system = input->system;
  bool changed = (input->button_status != input->last_button_status) ||
                 (input->touch_status != input->last_touch_status) ||
                 (input->touch_status && ((input->touch_x != input->last_touch_x) ||
                                          (input->touch_y != input->last_touch_y)));
  if (!changed)
    return;

  // Records start at multiples of 10, so the last one to pass starts at 524260 and ends at 524270,
  // inside the 524288-byte buffer. After that, changes reach neither the buffer nor the file.
  if (input->capture_ptr < input->capture_buffer + INPUT_CAPTURE_RECORD_LIMIT) {
    u32 bits = (input->button_status & 0x7FFFFFFF) | (input->touch_status ? 0x80000000 : 0);
    input_entry_write(input->capture_ptr, static_cast<u32>(system->frame_number), bits,
                      input->touch_x, input->touch_y);
    if (input->log_file != nullptr) {
      fwrite(input->capture_ptr, 1, INPUT_LOG_ENTRY_SIZE, input->log_file);
      // Flushed for each record, so that input already logged does not sit in the stdio buffer if
      // the process dies.
      fflush(input->log_file);
    }
    input->capture_ptr += INPUT_LOG_ENTRY_SIZE;
  }
  input->last_button_status = input->button_status;
  input->last_touch_status = input->touch_status;
  input->last_touch_x = input->touch_x;
  input->last_touch_y = input->touch_y;
}

void input_hotkey_log_translation(input_struct *input) {
  system_struct *system = input->system;
  char path[2100];
  snprintf(path, sizeof(path), "%s%cprofiles%c%s_translation_post.txt", system->root_path,
           dir_separator, dir_separator, system->gamecard_name);
  printf("Logging recompiled block information to %s.\n", path);
  cpu_block_log_all(system, path);
}

void input_hotkey_save_state(input_struct *input) {
  system_struct *system = input->system;
  u16 *top = static_cast<u16 *>(malloc(256 * 192 * sizeof(u16)));
  u16 *bottom = static_cast<u16 *>(malloc(256 * 192 * sizeof(u16)));
  // Either allocation may fail alone; free accepts null, so both cases share the cleanup below.
  if ((top != nullptr) && (bottom != nullptr)) {
    screen_copy16(top, 0);
    screen_copy16(bottom, 1);
    save_state_index(system, system->config.savestate_number, top, bottom);
  } else {
    puts("ERROR: Out of memory for the save state screenshots.");
  }
  free(top);
  free(bottom);
}

// Returns 1 when the state was loaded and this frame's input step is over.
u32 input_hotkey_load_state(input_struct *input) {
  system_struct *system = input->system;
  debug_struct *debug_arm9 = &system->cpu_arm9.debug;
  debug_struct *debug_arm7 = &system->cpu_arm7.debug;

  printf("load state @ %llx, %llx in.\n",
         static_cast<unsigned long long>(debug_arm9->instruction_count),
         static_cast<unsigned long long>(debug_arm7->instruction_count));
  // A CPU that was waiting for a state load starts stepping now; the mode is changed before the
  // load itself.
  if (debug_arm9->mode == DEBUG_LOAD_STATE_BREAKPOINT)
    set_debug_mode(debug_arm9, DEBUG_STEP);
  if (debug_arm7->mode == DEBUG_LOAD_STATE_BREAKPOINT)
    set_debug_mode(debug_arm7, DEBUG_STEP);
  // load_state_index answers 0 on success, which becomes 1 here. After a failed load the frame's
  // input step carries on.
  return load_state_index(system, system->config.savestate_number, nullptr, nullptr, 0) == 0;
}

// Acts on the hotkeys; returns 1 when this frame's input step ends here.
u32 input_process_hotkeys(input_struct *input) {
  system_struct *system = input->system;
  config_struct *config = &system->config;
  // A reference, so clearing a bit changes button_status itself, which the key registers are built
  // from later. Recording and playback have already run, so a recording contains the hotkeys and
  // playing it back triggers them.
  u32 &buttons = input->button_status;

  if (buttons & control_bit(CONTROL_INDEX_DEBUG_BREAK_ARM9)) {
    set_debug_mode(&system->cpu_arm9.debug, DEBUG_STEP);
    buttons &= ~control_bit(CONTROL_INDEX_DEBUG_BREAK_ARM9);
  }
  if (buttons & control_bit(CONTROL_INDEX_DEBUG_BREAK_ARM7)) {
    set_debug_mode(&system->cpu_arm7.debug, DEBUG_STEP);
    buttons &= ~control_bit(CONTROL_INDEX_DEBUG_BREAK_ARM7);
  }
  // Written every frame while held: the log shows the latest translations.
  if (buttons & control_bit(CONTROL_INDEX_LOG_TRANSLATION))
    input_hotkey_log_translation(input);
  if (buttons & control_bit(CONTROL_INDEX_SAVE_STATE)) {
    input_hotkey_save_state(input);
    buttons &= ~control_bit(CONTROL_INDEX_SAVE_STATE);
  }
  if (buttons & control_bit(CONTROL_INDEX_LOAD_STATE)) {
    // Cleared before acting, because the return below would otherwise leave the bit set in
    // button_status.
    buttons &= ~control_bit(CONTROL_INDEX_LOAD_STATE);
    if (input_hotkey_load_state(input))
      return 1;
  }
  if (buttons & control_bit(CONTROL_INDEX_MENU)) {
    buttons &= ~control_bit(CONTROL_INDEX_MENU);
    menu(system, 0);
    return 1;
  }
  if (buttons & control_bit(CONTROL_INDEX_LOAD_GAME)) {
    buttons &= ~control_bit(CONTROL_INDEX_LOAD_GAME);
    menu(system, 1);
    return 1;
  }
  if (buttons & control_bit(CONTROL_INDEX_FAST_FORWARD)) {
    buttons &= ~control_bit(CONTROL_INDEX_FAST_FORWARD);
    config->fast_forward = !config->fast_forward;
  }
  if (buttons & control_bit(CONTROL_INDEX_SWAP_SCREENS)) {
    buttons &= ~control_bit(CONTROL_INDEX_SWAP_SCREENS);
    config->screen_swap ^= 1;
    set_screen_swap(config->screen_swap);
  }
  if (buttons & control_bit(CONTROL_INDEX_SWAP_ORIENTATION_A)) {
    buttons &= ~control_bit(CONTROL_INDEX_SWAP_ORIENTATION_A);
    // Hotkey A flips bit 0 and hotkey B bit 1, so together they reach all four orientations: from
    // 0, A gives 1, then B gives 3.
    config->screen_orientation ^= 1;
    set_screen_orientation(config->screen_orientation);
  }
  if (buttons & control_bit(CONTROL_INDEX_SWAP_ORIENTATION_B)) {
    buttons &= ~control_bit(CONTROL_INDEX_SWAP_ORIENTATION_B);
    config->screen_orientation ^= 2;
    set_screen_orientation(config->screen_orientation);
  }
  if (buttons & control_bit(CONTROL_INDEX_QUIT))
    quit(system);
  return 0;
}

void input_update_key_registers(input_struct *input, u32 previous_buttons) {
  system_struct *system = input->system;
  u8 *io_arm9 = system->memory.arm9_io_registers;
  u8 *io_arm7 = system->memory.arm7_io_registers;
  u32 buttons = input->button_status;

  // Gathers the keys active high, as the KEYCNT test needs them; the registers get the inverse. A
  // and Start held give pressed 0x009 and KEYINPUT 0x3F6.
  u32 pressed = 0;
  for (u32 bit = 0; bit < 10; bit++) {
    if (buttons & control_bit(keyinput_controls[bit]))
      pressed |= 1u << bit;
  }

  // Bits 2-5 always read 1. X, Y and the stylus clear their bits while active, but the lid bit is
  // set while the lid is closed. X held with the stylus down and the lid open gives 0x3E.
  u32 extkeyin = 0x3C;
  if (!(buttons & control_bit(CONTROL_INDEX_X)))
    extkeyin |= 0x01;
  if (!(buttons & control_bit(CONTROL_INDEX_Y)))
    extkeyin |= 0x02;
  if (!input->touch_status)
    extkeyin |= 0x40;
  if (buttons & control_bit(CONTROL_INDEX_HINGE))
    extkeyin |= 0x80;

  if (input->touch_status)
    touchscreen_set_position(&system->spi_peripherals.touchscreen, input->touch_x,
                             input->touch_y);
  else
    touchscreen_release(&system->spi_peripherals.touchscreen);

  // Each CPU is tested against its own KEYCNT. The test looks at the keys held now, not at a
  // change, so a held combination requests the interrupt again on each frame that gets here.
  if (keypad_condition_holds(io_read16(io_arm9, io_keycnt), pressed))
    input_raise_interrupt(&system->cpu_arm9, io_arm9, ARM_CPU_IRQ_KEYPAD);
  if (keypad_condition_holds(io_read16(io_arm7, io_keycnt), pressed))
    input_raise_interrupt(&system->cpu_arm7, io_arm7, ARM_CPU_IRQ_KEYPAD);

  io_write16(io_arm9, io_keyinput, ~pressed & key_mask);
  io_write16(io_arm7, io_keyinput, ~pressed & key_mask);
  // EXTKEYIN is written for the ARM7 only.
  io_write16(io_arm7, io_extkeyin, extkeyin);

  // Fires on the frame where the lid goes from closed to open; closing it raises nothing.
  if ((previous_buttons & control_bit(CONTROL_INDEX_HINGE)) &&
      !(buttons & control_bit(CONTROL_INDEX_HINGE)))
    input_raise_interrupt(&system->cpu_arm7, io_arm7, ARM_CPU_IRQ_SCREEN_UNFOLD);
}

}  // namespace

void (*input_get_host_input)(input_struct *input) = platform_get_input;

void initialize_input(input_struct *input, system_struct *system) {
  input->system = system;
  input->log_mode = INPUT_LOG_NONE;
  input->log_file = nullptr;
  input->capture_ptr = input->capture_buffer;
  snprintf(input_crash_path, sizeof(input_crash_path), "%s%cinput_capture_crash.ir",
           system->root_path, dir_separator);
  platform_initialize_input();
}

// Starts playback when a recording named after the game card exists, then rewinds the capture
// buffer and releases all controls. log_mode is not cleared, so a recording or playback already
// under way stays in that mode.
void reset_input(input_struct *input) {
  system_struct *system = input->system;
  char path[2100];
  struct stat file_stat;

  snprintf(path, sizeof(path), "%s%cinput_record%c%s.ir", system->root_path, dir_separator,
           dir_separator, system->gamecard_name);
  // Checked first because input_log_load prints an error for a file it cannot open, and having no
  // recording is the normal case.
  if (stat(path, &file_stat) == 0)
    input_log_load(input, path);
  snprintf(input_crash_path, sizeof(input_crash_path), "%s%cinput_capture_crash.ir",
           system->root_path, dir_separator);

  // input_log_load fills the buffer but leaves capture_ptr alone; this makes playback start at the
  // first record.
  input->capture_ptr = input->capture_buffer;
  input->button_status = 0;
  input->touch_status = 0;
  input->touch_x = 0;
  input->touch_y = 0;
  input->touch_pressure = 0;
  input->hinge_closed = 0;
  platform_initialize_input();
}

void update_input(input_struct *input) {
  system_struct *system = input->system;
  // Taken before the host input overwrites it, for the lid-opening test at the end of the step.
  u32 previous_buttons = input->button_status;

  input_get_host_input(input);
  if (system->config.enable_lua && lua_is_active())
    lua_on_frame_update();

  if (input->log_mode == INPUT_LOG_PLAYBACK)
    input_playback_step(input, system->frame_number);
  else
    input_record_step(input);

  // When a hotkey ends the step, key registers, touchscreen and keypad interrupts stay untouched
  // for this frame.
  if (input_process_hotkeys(input))
    return;
  input_update_key_registers(input, previous_buttons);
}

// Creates or empties the file. The mode changes only once the file is open, and only records made
// from then on are written to it.
void input_log_record(input_struct *input, const char *file_name) {
  input->log_file = fopen(file_name, "wb");
  if (input->log_file == nullptr) {
    printf("Couldn't open %s for input recording.\n", file_name);
    return;
  }
  printf("Recording input to %s.\n", file_name);
  input->log_mode = INPUT_LOG_RECORD;
}

// Reading begins at the current capture_ptr, which is the buffer's start after initialize_input or
// reset_input.
void input_log_playback(input_struct *input, const char *file_name) {
  input_log_load(input, file_name);
}

void input_log_close(input_struct *input) {
  if ((input->log_mode == INPUT_LOG_RECORD) && (input->log_file != nullptr)) {
    fclose(input->log_file);
    // With the pointer null, a second close does nothing and later records go to the buffer only.
    input->log_file = nullptr;
  }
}

// Uses plain open, write and close, which may be called from a signal handler, unlike stdio.
// Playback is skipped because the buffer then holds a loaded file, and an empty path means
// initialize_input has not run.
void input_log_write_crash(input_struct *input) {
  if ((input->log_mode == INPUT_LOG_PLAYBACK) || (input_crash_path[0] == 0))
    return;
  const u8 *start = input->capture_buffer;
  const u8 *end = input->capture_ptr;
  // After a fault capture_ptr may itself be damaged, so it must lie within the buffer before it
  // bounds the write.
  if ((end < start) || (end > start + INPUT_CAPTURE_BUFFER_SIZE))
    return;

  int fd = open(input_crash_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0)
    return;
  while (start < end) {
    // write may take fewer bytes than asked: of 100 bytes it may accept 60, and the next pass
    // offers the other 40. An error or 0 ends the loop, so it cannot spin.
    ssize_t written = write(fd, start, end - start);
    if (written <= 0)
      break;
    start += written;
  }
  close(fd);
}
