// The geometry command queue: the four ways commands come in (direct
// command ports, GXFIFO words, geometry-FIFO DMA with and without cost),
// when the queue runs, and the swap stall.
//
// `commands` and `parameters` hold, from their starts, the complete commands
// not yet run, then the one group still waiting for parameter words:
// [commands, command_store_ptr) and [parameters, parameter_store_ptr) are
// complete, [command_store_ptr, command_store_ptr_advance) and
// [parameter_store_ptr, parameter_store_ptr_advance) the waiting group.
#include "geometry.h"
#include "geometry_machine.h"

namespace {

struct geometry_command_info_struct {
  u8 code;
  u8 parameters;
  u16 cycles;
};

constexpr geometry_command_info_struct geometry_command_info[] = {
    {GEOMETRY_COMMAND_MTX_MODE, 1, 1},        {GEOMETRY_COMMAND_MTX_PUSH, 0, 17},
    {GEOMETRY_COMMAND_MTX_POP, 1, 36},        {GEOMETRY_COMMAND_MTX_STORE, 1, 17},
    {GEOMETRY_COMMAND_MTX_RESTORE, 1, 36},    {GEOMETRY_COMMAND_MTX_IDENTITY, 0, 19},
    {GEOMETRY_COMMAND_MTX_LOAD_4x4, 16, 34},  {GEOMETRY_COMMAND_MTX_LOAD_4x3, 12, 30},
    {GEOMETRY_COMMAND_MTX_MULT_4x4, 16, 35},  {GEOMETRY_COMMAND_MTX_MULT_4x3, 12, 31},
    {GEOMETRY_COMMAND_MTX_MULT_3x3, 9, 28},   {GEOMETRY_COMMAND_MTX_SCALE, 3, 22},
    {GEOMETRY_COMMAND_MTX_TRANS, 3, 22},      {GEOMETRY_COMMAND_COLOR, 1, 1},
    {GEOMETRY_COMMAND_NORMAL, 1, 9},          {GEOMETRY_COMMAND_TEXCOORD, 1, 1},
    {GEOMETRY_COMMAND_VTX_16, 2, 9},          {GEOMETRY_COMMAND_VTX_10, 1, 8},
    {GEOMETRY_COMMAND_VTX_XY, 1, 8},          {GEOMETRY_COMMAND_VTX_XZ, 1, 8},
    {GEOMETRY_COMMAND_VTX_YZ, 1, 8},          {GEOMETRY_COMMAND_VTX_DIFF, 1, 8},
    {GEOMETRY_COMMAND_POLYGON_ATTR, 1, 1},    {GEOMETRY_COMMAND_TEXIMAGE_PARAM, 1, 1},
    {GEOMETRY_COMMAND_PLTT_BASE, 1, 1},       {GEOMETRY_COMMAND_DIF_AMB, 1, 4},
    {GEOMETRY_COMMAND_SPE_EMI, 1, 4},         {GEOMETRY_COMMAND_LIGHT_VECTOR, 1, 6},
    {GEOMETRY_COMMAND_LIGHT_COLOR, 1, 1},     {GEOMETRY_COMMAND_SHININESS, 32, 32},
    {GEOMETRY_COMMAND_BEGIN_VTXS, 1, 1},      {GEOMETRY_COMMAND_END_VTXS, 0, 1},
    {GEOMETRY_COMMAND_SWAP_BUFFERS, 1, 392},  {GEOMETRY_COMMAND_VIEWPORT, 1, 1},
    {GEOMETRY_COMMAND_BOX_TEST, 3, 103},      {GEOMETRY_COMMAND_POS_TEST, 2, 9},
    {GEOMETRY_COMMAND_VEC_TEST, 1, 5}};

struct geometry_command_tables_struct {
  u8 parameters[128];
  u16 cycles[128];
};

// Codes not in the list take no parameters and cost 1; code 0 costs 0.
constexpr geometry_command_tables_struct geometry_build_command_tables() {
  geometry_command_tables_struct tables{};
  for (u32 code = 0; code < 128; code++) tables.cycles[code] = code != 0;
  for (const geometry_command_info_struct &info : geometry_command_info) {
    tables.parameters[info.code] = info.parameters;
    tables.cycles[info.code] = info.cycles;
  }
  return tables;
}

constexpr geometry_command_tables_struct geometry_command_tables = geometry_build_command_tables();

// The largest group: four SHININESS codes in one packed word.
constexpr u32 geometry_group_max_codes = 4;
constexpr u32 geometry_group_max_parameters = 128;

u32 geometry_queued_bytes(const geometry_struct *geometry) {
  return (u32)(geometry->command_store_ptr - geometry->commands);
}

void geometry_run_if_full(geometry_struct *geometry) {
  if (geometry_queued_bytes(geometry) > GEOMETRY_QUEUE_RUN_THRESHOLD) process_geometry(geometry);
}

// A new group must fit behind everything queued; running the queue first
// makes room (only complete commands can stand in front of a new group).
// Returns 1 when it ran the queue.
u32 geometry_make_room_for_group(geometry_struct *geometry) {
  if (geometry->command_store_ptr_advance + geometry_group_max_codes >
          geometry->commands + GEOMETRY_COMMAND_QUEUE_SIZE ||
      geometry->parameter_store_ptr_advance + geometry_group_max_parameters >
          geometry->parameters + GEOMETRY_PARAMETER_QUEUE_SIZE) {
    process_geometry(geometry);
    return 1;
  }
  return 0;
}

void geometry_commit_group(geometry_struct *geometry) {
  geometry->command_store_ptr = geometry->command_store_ptr_advance;
  geometry->parameter_store_ptr = geometry->parameter_store_ptr_advance;
}

// One word for the group waiting for parameters (ports and GXFIFO alike).
void geometry_queue_parameter(geometry_struct *geometry, u32 parameter) {
  *geometry->parameter_store_ptr_advance++ = (s32)parameter;
  geometry->incoming_parameters_remaining--;
  if (geometry->incoming_parameters_remaining == 0) {
    geometry_commit_group(geometry);
    geometry_run_if_full(geometry);
  }
}

// Appends the non-zero codes of a packed word; returns the group's
// parameter count and adds the codes' cost to *cycles.
u32 geometry_append_packed_codes(geometry_struct *geometry, u32 word, u32 *cycles) {
  u32 parameters = 0;
  for (u32 shift = 0; shift < 32; shift += 8) {
    u32 code = (word >> shift) & 0x7F;
    if (code == 0) continue;
    *geometry->command_store_ptr_advance++ = (u8)code;
    parameters += geometry_command_parameters[code];
    *cycles += geometry_command_cycles[code];
  }
  return parameters;
}

// The first command after a port SWAP_BUFFERS is held and the ARM9 halted
// until the swap at vertical blank.
void geometry_stall(geometry_struct *geometry, u32 command, u32 parameter) {
  geometry->swap_spillover_command = command;
  geometry->swap_spillover_parameter = parameter;
  geometry->swap_stalled_cpu = 1;
  geometry_machine_stall_arm9(geometry);
}

}  // namespace

const u8 geometry_command_parameters[128] = {
#define GEOMETRY_ROW(i)                                                                        \
  geometry_command_tables.parameters[i], geometry_command_tables.parameters[i + 1],            \
      geometry_command_tables.parameters[i + 2], geometry_command_tables.parameters[i + 3],    \
      geometry_command_tables.parameters[i + 4], geometry_command_tables.parameters[i + 5],    \
      geometry_command_tables.parameters[i + 6], geometry_command_tables.parameters[i + 7]
    GEOMETRY_ROW(0),  GEOMETRY_ROW(8),  GEOMETRY_ROW(16),  GEOMETRY_ROW(24),
    GEOMETRY_ROW(32), GEOMETRY_ROW(40), GEOMETRY_ROW(48),  GEOMETRY_ROW(56),
    GEOMETRY_ROW(64), GEOMETRY_ROW(72), GEOMETRY_ROW(80),  GEOMETRY_ROW(88),
    GEOMETRY_ROW(96), GEOMETRY_ROW(104), GEOMETRY_ROW(112), GEOMETRY_ROW(120)};
#undef GEOMETRY_ROW

const u16 geometry_command_cycles[128] = {
#define GEOMETRY_ROW(i)                                                                  \
  geometry_command_tables.cycles[i], geometry_command_tables.cycles[i + 1],              \
      geometry_command_tables.cycles[i + 2], geometry_command_tables.cycles[i + 3],      \
      geometry_command_tables.cycles[i + 4], geometry_command_tables.cycles[i + 5],      \
      geometry_command_tables.cycles[i + 6], geometry_command_tables.cycles[i + 7]
    GEOMETRY_ROW(0),  GEOMETRY_ROW(8),  GEOMETRY_ROW(16),  GEOMETRY_ROW(24),
    GEOMETRY_ROW(32), GEOMETRY_ROW(40), GEOMETRY_ROW(48),  GEOMETRY_ROW(56),
    GEOMETRY_ROW(64), GEOMETRY_ROW(72), GEOMETRY_ROW(80),  GEOMETRY_ROW(88),
    GEOMETRY_ROW(96), GEOMETRY_ROW(104), GEOMETRY_ROW(112), GEOMETRY_ROW(120)};
#undef GEOMETRY_ROW

void queue_geometry_command(geometry_struct *geometry, u32 command, u32 parameter) {
  if (geometry->incoming_parameters_remaining != 0) {
    geometry_queue_parameter(geometry, parameter);
    return;
  }
  command &= 0x7F;
  if (geometry->swap_in_queue && geometry_machine_swap_stalls(geometry)) {
    geometry_stall(geometry, command, parameter);
    return;
  }
  if (command == GEOMETRY_COMMAND_SWAP_BUFFERS) geometry->swap_in_queue = 1;

  geometry_make_room_for_group(geometry);
  u32 parameters = geometry_command_parameters[command];
  *geometry->command_store_ptr_advance++ = (u8)command;
  if (parameters > 1) {
    *geometry->parameter_store_ptr_advance++ = (s32)parameter;
    geometry->incoming_parameters_remaining = (u8)(parameters - 1);
    return;
  }
  if (parameters == 1) *geometry->parameter_store_ptr_advance++ = (s32)parameter;
  geometry_commit_group(geometry);
  geometry_run_if_full(geometry);
  // Once a swap is queued through the ports, every later command that is
  // already complete runs at once.
  if (geometry->swap_in_queue) {
    process_geometry(geometry);
    geometry->swap_in_queue = 1;
  }
}

void queue_geometry_command_packed(geometry_struct *geometry, u32 command) {
  if (geometry->incoming_parameters_remaining != 0) {
    geometry_queue_parameter(geometry, command);
    return;
  }
  geometry_make_room_for_group(geometry);
  u32 cycles = 0;
  u32 parameters = geometry_append_packed_codes(geometry, command, &cycles);
  if (parameters != 0) {
    geometry->incoming_parameters_remaining = (u8)parameters;
    return;
  }
  geometry_commit_group(geometry);
  geometry_run_if_full(geometry);
}

// A run of GXFIFO words from DMA. The run is counted in command words after
// the bytes already queued, and the queue runs when that count reaches the
// threshold (>=: a count that starts above it must still trigger a run).
static u32 geometry_queue_packed_run(geometry_struct *geometry, const u32 *words, u32 count) {
  u32 index = 0;
  if (geometry->incoming_parameters_remaining != 0) {
    u32 take = count < geometry->incoming_parameters_remaining
                   ? count
                   : geometry->incoming_parameters_remaining;
    for (; index < take; index++) *geometry->parameter_store_ptr_advance++ = (s32)words[index];
    geometry->incoming_parameters_remaining -= (u8)take;
    if (geometry->incoming_parameters_remaining != 0) return 0;
    geometry_commit_group(geometry);
    if (index == count) return 0;
  }

  u32 cycles = 0;
  u32 counter = (u32)(geometry->command_store_ptr_advance - geometry->commands);
  while (index < count) {
    if (geometry_make_room_for_group(geometry)) counter = 0;
    u8 *group_codes = geometry->command_store_ptr_advance;
    s32 *group_parameters = geometry->parameter_store_ptr_advance;
    u32 parameters = geometry_append_packed_codes(geometry, words[index++], &cycles);
    u32 left = count - index;
    if (left < parameters) {
      geometry->command_store_ptr = group_codes;
      geometry->parameter_store_ptr = group_parameters;
      for (; index < count; index++) *geometry->parameter_store_ptr_advance++ = (s32)words[index];
      geometry->incoming_parameters_remaining = (u8)(parameters - left);
      return cycles;
    }
    for (u32 i = 0; i < parameters; i++)
      *geometry->parameter_store_ptr_advance++ = (s32)words[index++];
    geometry_commit_group(geometry);
    counter++;
    if (counter >= GEOMETRY_QUEUE_RUN_THRESHOLD) {
      process_geometry(geometry);
      counter = 0;
    }
  }
  geometry_commit_group(geometry);
  geometry->incoming_parameters_remaining = 0;
  return cycles;
}

void queue_geometry_command_packed_multi(geometry_struct *geometry, u32 *packed_command_ptr,
                                         u32 packed_words) {
  geometry_queue_packed_run(geometry, packed_command_ptr, packed_words);
}

u32 queue_geometry_command_packed_multi_cycles(geometry_struct *geometry, u32 *packed_command_ptr,
                                               u32 packed_words) {
  return geometry_queue_packed_run(geometry, packed_command_ptr, packed_words);
}

static void geometry_log_queue(geometry_struct *geometry, u32 bytes) {
  u32 words = (u32)(geometry->parameter_store_ptr - geometry->parameters);
  printf("logging %d commands, %d parameters\n", (int)bytes, (int)words);
  if (geometry->log.commands) fwrite(geometry->commands, 1, bytes, geometry->log.commands);
  if (geometry->log.parameters)
    fwrite(geometry->parameters, sizeof(s32), words, geometry->log.parameters);
}

u32 geometry_halted_for_swap(geometry_struct *geometry) {
  process_geometry(geometry);
  return geometry->waiting_for_swap;
}

void process_geometry(geometry_struct *geometry) {
  u32 bytes = geometry_queued_bytes(geometry);
  if (!geometry_machine_disabled(geometry) && bytes != 0) {
    if (geometry->log.mode == GEOMETRY_LOG_THIS_FRAME) geometry_log_queue(geometry, bytes);
    process_geometry_commands(geometry, bytes);
  }
  // The group still waiting for parameters moves to the array starts.
  u32 group_bytes = (u32)(geometry->command_store_ptr_advance - geometry->command_store_ptr);
  u32 group_words = (u32)(geometry->parameter_store_ptr_advance - geometry->parameter_store_ptr);
  memmove(geometry->commands, geometry->command_store_ptr, group_bytes);
  memmove(geometry->parameters, geometry->parameter_store_ptr, group_words * sizeof(s32));
  geometry->command_store_ptr = geometry->commands;
  geometry->parameter_store_ptr = geometry->parameters;
  geometry->command_store_ptr_advance = geometry->commands + group_bytes;
  geometry->parameter_store_ptr_advance = geometry->parameters + group_words;
  geometry->swap_in_queue = 0;
}
