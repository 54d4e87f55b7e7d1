// Serial save chip and save files.
#ifndef BACKUP_H
#define BACKUP_H

#include "common.h"

struct backup_struct;

void backup_auto_save_step(backup_struct *backup);

#endif
