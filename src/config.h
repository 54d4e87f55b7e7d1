// Settings record, settings files and control bindings.
#ifndef CONFIG_H
#define CONFIG_H

#include "common.h"

struct system_struct;

struct config_struct {
  u32 unused;
};

void config_default(config_struct *config);
s32 load_config_file(system_struct *system, const char *file_name, u32 game_specific);
s32 load_directory_config_file(system_struct *system, const char *file_name);
s32 save_directory_config_file(system_struct *system, const char *file_name);

#endif
