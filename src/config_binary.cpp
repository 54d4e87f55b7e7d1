// The binary settings files: the old "KVCF" settings format, read once and
// converted to text, and the directory configuration "kelvash.cf2".
#include <cstddef>
#include <unistd.h>

#include "config.h"

namespace {

// Highest "KVCF" version the loader accepts. It has to rise together with any field added to the
// table below under a new version.
const u32 config_binary_version_max = 8;
const u32 directory_config_version = 2;
const size_t directory_config_size = 1044;
const size_t directory_config_rom_directory_offset = 16;
// The display type sits right behind the 1,024-byte directory name, at 1040, so its four bytes end
// the record at 1044.
const size_t directory_config_display_type_offset = 16 + 1024;

// One field of the old binary format; `size` is 4 except for the user name.
struct config_binary_field_struct {
  // First file version that holds the field; files of that version and later ones carry it.
  u32 version;
  // Place in config_struct, not in the file: the file position follows from the sizes of the
  // entries before it.
  size_t offset;
  size_t size;
};

#define CONFIG_FIELD(version, field) {version, offsetof(config_struct, field), 4}

// The order here is the byte order of the payload, with versions never falling, so each newer
// version only appends. Moving, removing or resizing an entry would shift everything read after it
// in old files.
const config_binary_field_struct config_binary_fields[] = {
  CONFIG_FIELD(1, frameskip_type), CONFIG_FIELD(1, frameskip_value),
  CONFIG_FIELD(1, show_frame_counter), CONFIG_FIELD(1, screen_orientation),
  CONFIG_FIELD(1, screen_scaling), CONFIG_FIELD(1, screen_swap),
  CONFIG_FIELD(1, fast_forward), CONFIG_FIELD(1, enable_sound),
  CONFIG_FIELD(1, clock_speed),
  CONFIG_FIELD(2, threaded_3d), CONFIG_FIELD(2, mirror_touch),
  CONFIG_FIELD(2, compress_savestates), CONFIG_FIELD(2, savestate_snapshot),
  {3, offsetof(config_struct, firmware.username), 44},
  CONFIG_FIELD(3, firmware.language), CONFIG_FIELD(3, firmware.favorite_color),
  CONFIG_FIELD(3, firmware.birthday_month), CONFIG_FIELD(3, firmware.birthday_day),
  CONFIG_FIELD(3, enable_cheats),
  CONFIG_FIELD(4, unzip_roms), CONFIG_FIELD(4, backup_in_savestates),
  CONFIG_FIELD(4, frame_interval),
  CONFIG_FIELD(5, fix_main_2d_screen),
  CONFIG_FIELD(6, use_rtc_custom_time), CONFIG_FIELD(6, rtc_custom_time),
  CONFIG_FIELD(7, rtc_system_time), CONFIG_FIELD(7, disable_edge_marking),
  CONFIG_FIELD(8, hires_3d),
};

#undef CONFIG_FIELD

const u32 config_binary_field_count =
    sizeof(config_binary_fields) / sizeof(config_binary_fields[0]);

static_assert(sizeof(wchar_t) == 4, "the binary user name holds 4-byte characters");

u32 read_u32_le(const u8 *bytes) {
  // The top byte is widened to u32 first, because a shift of 24 on a promoted int could reach the
  // sign bit.
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<u32>(bytes[3]) << 24);
}

void write_u32_le(u8 *bytes, u32 value) {
  bytes[0] = value;
  bytes[1] = value >> 8;
  bytes[2] = value >> 16;
  bytes[3] = value >> 24;
}

// Adds up the fields a version holds: version 1 has nine of 4 bytes, so 36; version 2 adds four
// more, giving 52.
size_t config_binary_payload_size(u32 version) {
  size_t size = 0;
  for (u32 i = 0; i < config_binary_field_count; i++) {
    if (config_binary_fields[i].version <= version)
      size += config_binary_fields[i].size;
  }
  return size;
}

// Walks the table in step with the payload. Fields newer than the file are skipped without
// advancing the payload pointer and keep their present values. The caller must supply the full
// payload size for this version.
void config_binary_apply(config_struct *config, const u8 *payload, u32 version) {
  for (u32 i = 0; i < config_binary_field_count; i++) {
    const config_binary_field_struct *field = &config_binary_fields[i];
    if (field->version > version)
      continue;
    u8 *dest = reinterpret_cast<u8 *>(config) + field->offset;
    if (field->size == 4) {
      u32 value = read_u32_le(payload);
      memcpy(dest, &value, 4);
    } else {
      for (u32 c = 0; c < 11; c++)
        config->firmware.username[c] = static_cast<wchar_t>(read_u32_le(payload + c * 4));
    }
    payload += field->size;
  }
  // The file's eleventh character may be anything, so the terminator is forced here.
  config->firmware.username[10] = 0;
}

}  // namespace

// Returns 0 on success, which config_load_file_path turns into 1 to ask its caller for a text
// copy, and -1 on failure.
s32 config_load_binary_path(config_struct *config, const char *path, u32 game_specific) {
  u8 header[16];
  // Version 8, the largest, needs 152 bytes; new table entries must keep the sum within this
  // buffer.
  u8 payload[256];

  printf("Loading binary config file %s\n", path);

  FILE *file = fopen(path, "rb");
  if (file == nullptr) {
    printf("Config file %s does not exist.\n", path);
    return -1;
  }

  bool header_ok = (fread(header, 1, sizeof(header), file) == sizeof(header)) &&
                   (memcmp(header, "KVCF", 4) == 0);
  u32 version = header_ok ? read_u32_le(header + 4) : 0;
  // Harmless before the version check: an unknown higher version just sums the whole table, and
  // nothing is read until the check passes.
  size_t payload_size = config_binary_payload_size(version);

  // The whole payload is read before any field changes: a cut-off file
  // changes nothing and is not converted, so its settings stay in it.
  if (!header_ok || (version > config_binary_version_max) ||
      (fread(payload, 1, payload_size, file) != payload_size)) {
    puts("ERROR: Config file could not be loaded.");
    fclose(file);
    return -1;
  }
  fclose(file);

  // A game's own file must not change the global cheat switch, so its value is kept across the
  // load and put back.
  u32 enable_cheats = config->enable_cheats;
  config_binary_apply(config, payload, version);
  config_update_settings(config);
  if (game_specific)
    config->enable_cheats = enable_cheats;
  return 0;
}

s32 config_load_directory_path(config_struct *config, const char *path) {
  u8 record[directory_config_size];

  printf("Loading directory config file %s\n", path);

  FILE *file = fopen(path, "rb");
  if (file == nullptr) {
    printf("Directory config file %s does not exist.\n", path);
    return -1;
  }
  size_t length = fread(record, 1, sizeof(record), file);
  fclose(file);

  // A record too short to hold a version counts as 0 and is then refused for its length.
  u32 version = (length >= 8) ? read_u32_le(record + 4) : 0;
  if ((length < directory_config_display_type_offset) || (memcmp(record, "KVC2", 4) != 0) ||
      (version > directory_config_version)) {
    puts("ERROR: Directory config file could not be loaded.");
    return -1;
  }

  const u8 *rom_directory = record + directory_config_rom_directory_offset;
  // A directory name that runs to the end of its field is not a name: it is
  // dropped rather than read past its 1,024 bytes.
  if (memchr(rom_directory, 0, sizeof(config->rom_directory)) == nullptr) {
    printf("WARNING: Directory config file %s holds an unterminated ROM directory; "
           "using none.\n", path);
    config->rom_directory[0] = 0;
  } else {
    memcpy(config->rom_directory, rom_directory, sizeof(config->rom_directory));
  }

  // Version 1 records may end after the directory name, at 1040 bytes; version 2 needs the full
  // 1044.
  if (version >= 2) {
    if (length < directory_config_size) {
      puts("ERROR: Directory config file could not be loaded.");
      return -1;
    }
    config->file_list_display_type =
        read_u32_le(record + directory_config_display_type_offset);
  }

  // Loading also makes the directory the process's working directory; an empty name or one that
  // can't be entered counts as failure.
  if ((config->rom_directory[0] == 0) || (chdir(config->rom_directory) != 0)) {
    puts("ERROR: Directory config file could not be loaded.");
    return -1;
  }
  return 0;
}

s32 config_save_directory_path(config_struct *config, const char *path) {
  u8 record[directory_config_size];

  printf("Saving directory config to file named %s\n", path);

  memset(record, 0, sizeof(record));
  memcpy(record, "KVC2", 4);
  write_u32_le(record + 4, directory_config_version);
  // Copies at most 1,023 bytes, so the last byte stays zero from the memset and the loader finds a
  // terminator.
  memcpy(record + directory_config_rom_directory_offset, config->rom_directory,
         sizeof(config->rom_directory) - 1);
  write_u32_le(record + directory_config_display_type_offset,
               config->file_list_display_type);

  FILE *file = fopen(path, "wb");
  if (file == nullptr) {
    printf("ERROR: Couldn't save directory config file %s.\n", path);
    return -1;
  }
  size_t written = fwrite(record, 1, sizeof(record), file);
  // fclose comes first so that the file is closed even after a short write, and so that an error
  // while flushing buffered data is noticed.
  if ((fclose(file) != 0) || (written != sizeof(record))) {
    printf("ERROR: Couldn't save directory config file %s.\n", path);
    return -1;
  }
  return 0;
}
