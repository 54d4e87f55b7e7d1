// The settings files under "<user root>/config": the machine-record side of
// the settings readers and writers in config.cpp and config_binary.cpp.
#include "config.h"
#include "system.h"

// Each load or save here builds its path with config_setup_path in a 1024-byte stack buffer, then
// hands that path and the system's config record to a path-based reader or writer. The result goes
// back to the caller unchanged, except in load_config_file, which may also write the file again.
void config_setup_path(system_struct *system, char *dest, const char *file_name) {
  int length = snprintf(dest, 1024, "%s%cconfig%c%s", system->user_root_path,
                        dir_separator, dir_separator, file_name);
  // snprintf returns the length it wanted, without the terminator, so 1023 characters still fit
  // and 1024 is the first length that is cut.
  if (length >= 1024)
    printf("WARNING: Config path for %s is too long.\n", file_name);
}

s32 load_config_file(system_struct *system, const char *file_name, u32 game_specific) {
  char path[1024];

  config_setup_path(system, path, file_name);
  s32 result = config_load_file_path(&system->config, path, game_specific);
  // A result of 1 asks for the file to be rewritten from the record just loaded; callers see 0
  // instead.
  if (result == 1) {
    printf(" Saving converted config file %s.\n", path);
    save_config_file(system, file_name, game_specific);
    return 0;
  }
  return result;
}

s32 save_config_file(system_struct *system, const char *file_name, u32 game_specific) {
  char path[1024];

  config_setup_path(system, path, file_name);
  return config_save_file_path(&system->config, path, game_specific);
}

s32 load_config_file_binary(system_struct *system, const char *file_name,
                            u32 game_specific) {
  char path[1024];

  config_setup_path(system, path, file_name);
  return config_load_binary_path(&system->config, path, game_specific);
}

s32 load_directory_config_file(system_struct *system, const char *file_name) {
  char path[1024];

  config_setup_path(system, path, file_name);
  return config_load_directory_path(&system->config, path);
}

s32 save_directory_config_file(system_struct *system, const char *file_name) {
  char path[1024];

  config_setup_path(system, path, file_name);
  return config_save_directory_path(&system->config, path);
}
