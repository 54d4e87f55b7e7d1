// The machine's side of the cheats: the custom file's path, and the run of
// the active cheats once a frame. Codes read and write memory as the ARM7
// sees it (the interpreter is cheat_engine.cpp).
#include "cheat.h"

#include "cheat_engine.h"
#include "guest_store.h"
#include "system.h"

namespace {

// These functions connect the cheat interpreter to the running machine: it receives a table of
// callbacks whose context is the system, and each callback casts that back to reach the ARM7. The
// per-frame entry points build this table and a budget and hand both to the engine. The custom
// cheat functions derive a per-game path and leave the file itself to the file-level loader and
// saver.
u32 arm7_load(void *context, u32 address, u32 width) {
  memory_interface_struct *memory = &((system_struct *)context)->cpu_arm7.memory_interface;
  return width == 1 ? load_memory8(memory, address)
         : width == 2 ? load_memory16(memory, address)
                      : load_memory32(memory, address);
}

u32 arm7_store(void *context, u32 address, u32 value, u32 width) {
  return guest_store_memory(&((system_struct *)context)->cpu_arm7, address, value, width);
}

void report_modified_code(void *context, u32 code_bits) {
  printf("Cheat modified code.\n");
  fflush(stdout);
  guest_store_drop_code(&((system_struct *)context)->cpu_arm7, code_bits);
}

}  // namespace

cheat_machine_struct cheat_arm7_machine(system_struct *system) {
  // Filled by position, so the order must match the fields of cheat_machine_struct.
  return {system, arm7_load, arm7_store, report_modified_code};
}

void process_cheat(system_struct *system, cheat_struct *cheat, u32 frame_count) {
  cheat_machine_struct machine = cheat_arm7_machine(system);
  // Each call gets a fresh budget, so running several cheats through here does not make them share
  // one; process_cheats passes a single budget for the active list.
  cheat_budget_struct budget = cheat_frame_budget();
  if (!cheat->stopped) cheat_engine_run(&machine, cheat, frame_count, &budget);
}

void process_cheats(system_struct *system, cheat_directory_struct *cheat_directory,
                    u32 frame_count) {
  cheat_machine_struct machine = cheat_arm7_machine(system);
  cheat_engine_run_active(&machine, cheat_directory, frame_count, cheat_frame_budget());
}

namespace {

s32 custom_cheat_path(system_struct *system, char *path, size_t size) {
  int length = snprintf(path, size, "%s%ccheats%c%s.cht", system->user_root_path, dir_separator,
                        dir_separator, system->gamecard_name);
  // snprintf returns the full length it needed, so a result equal to the size already means a cut
  // path: with 1024 bytes, 1023 characters fit.
  return length < 0 || (size_t)length >= size ? -1 : 0;
}

}  // namespace

s32 load_custom_cheats(cheat_directory_struct *cheat_directory, system_struct *system) {
  char path[1024];
  if (custom_cheat_path(system, path, sizeof(path)) != 0) {
    // The previous custom cheats must not stay loaded for this game. The active list holds
    // pointers to cheats, so it is rebuilt right after they are freed.
    free_custom_cheats(cheat_directory);
    set_active_cheats(cheat_directory);
    return -1;
  }
  return load_custom_cheats_file(cheat_directory, path);
}

s32 save_custom_cheats(cheat_directory_struct *cheat_directory, system_struct *system) {
  char path[1024];
  if (custom_cheat_path(system, path, sizeof(path)) != 0) return -1;
  return save_custom_cheats_file(cheat_directory, path);
}
