// Process entry: start-up, the game named on the command line, the reset
// point and the run loop.
#include "system.h"

#include "interim_services.h"
#include "menu.h"
#include "options.h"
#include "platform.h"

int main(int argc, char *argv[]) {
  system_struct *system = &nds_system;

  // Standard output is the program's only log: keep whole lines even when
  // the process is stopped from outside.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  printf("Starting Kelvash (version %s)\n\n", KELVASH_VERSION);
  // Guest memory is mapped at host addresses equal to guest addresses.
  system->memory.memory_map_offset = 0;

  initialize_system(system);
  print_offset_defines();
  process_arguments(system, argc, argv);
  initialize_screen(system->color_depth);

  const char *path = command_line_game_file(argc, argv);
  if (path == nullptr) {
    menu(system, 1);
  } else {
    printf("Loading gamecard file %s.\n", path);
    if (load_nds(&system->gamecard, path) != 0) {
      printf("Gamecard load failed.\n");
      return -1;
    }
    set_screen_menu_off();
    reset_system(system);
  }

  // Every jump to the reset point resumes here with a fresh host stack.
  setjmp(system->reset_jmp);
  if (system->use_recompiler) {
    printf("Calling recompiler event update handler (@ %p).\n",
           (&system->cpu_arm9)->block_resume_ptr);
    recompiler_entry(system);
  } else {
    system_run_events_only(system);
  }
  return 0;
}
