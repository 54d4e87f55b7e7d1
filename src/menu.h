// The modal on-screen menu.
#ifndef MENU_H
#define MENU_H

#include "common.h"

struct system_struct;

void menu(system_struct *system, u32 start_file_dialog);
void menu_bios_warning(system_struct *system);

#endif
