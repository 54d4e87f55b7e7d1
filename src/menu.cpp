// The on-screen menu. Until it exists there is nothing to browse or choose:
// without a game it ends the program, with one it returns at once.
#include "menu.h"

#include "system.h"

void menu(system_struct *system, u32 start_file_dialog) {
  if (system->gamecard_name[0] == '\0') {
    printf("No game file named; there is no menu to choose one.\n");
    quit(system);
  }
}

void menu_bios_warning(system_struct *system) {
}
