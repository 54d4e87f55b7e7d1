// The command interpreter: runs complete commands from the start of the
// queue, each taking its parameter words in order. Vertexes are only
// recorded here; they are transformed in batches (geometry_transform_vertexes)
// whenever a change would alter how the recorded ones are transformed or lit.
#include "geometry_commands.h"

#include "geometry_engine.h"
#include "geometry_vertex_input.h"

namespace {

typedef void (*geometry_command_handler)(geometry_struct *geometry, const s32 *parameters);

void geometry_command_ignored(geometry_struct *, const s32 *) {}

void geometry_command_end_vtxs(geometry_struct *, const s32 *) {}

void geometry_command_polygon_attr(geometry_struct *geometry, const s32 *parameters) {
  geometry->polygon_attribute = (u32)parameters[0];
}

void geometry_command_swap_buffers(geometry_struct *geometry, const s32 *parameters) {
  geometry->waiting_for_swap = 1;
  geometry->update_render_settings = (u8)parameters[0];
  geometry_transform_vertexes(geometry);
  geometry_flush_polygons(geometry);
  geometry_log_step(geometry);
}

// Polygons given so far keep the viewport they were given under.
void geometry_command_viewport(geometry_struct *geometry, const s32 *parameters) {
  u32 p = (u32)parameters[0];
  s32 x1 = p & 0xFF;
  s32 y1 = (p >> 8) & 0xFF;
  s32 x2 = (p >> 16) & 0xFF;
  s32 y2 = p >> 24;
  if (y1 > 191) y1 -= 256;
  geometry_transform_vertexes(geometry);
  geometry_flush_polygons(geometry);
  geometry->viewport_x = (u16)x1;
  geometry->viewport_y = (u16)y1;
  geometry->viewport_width = (u16)(x2 - x1 + 1);
  geometry->viewport_height = (u16)(y2 - y1 + 1);
}

constexpr geometry_command_handler geometry_handler_for(u32 code) {
  switch (code) {
    case GEOMETRY_COMMAND_MTX_MODE: return geometry_command_mtx_mode;
    case GEOMETRY_COMMAND_MTX_PUSH: return geometry_command_mtx_push;
    case GEOMETRY_COMMAND_MTX_POP: return geometry_command_mtx_pop;
    case GEOMETRY_COMMAND_MTX_STORE: return geometry_command_mtx_store;
    case GEOMETRY_COMMAND_MTX_RESTORE: return geometry_command_mtx_restore;
    case GEOMETRY_COMMAND_MTX_IDENTITY: return geometry_command_mtx_identity;
    case GEOMETRY_COMMAND_MTX_LOAD_4x4: return geometry_command_mtx_load_4x4;
    case GEOMETRY_COMMAND_MTX_LOAD_4x3: return geometry_command_mtx_load_4x3;
    case GEOMETRY_COMMAND_MTX_MULT_4x4: return geometry_command_mtx_mult_4x4;
    case GEOMETRY_COMMAND_MTX_MULT_4x3: return geometry_command_mtx_mult_4x3;
    case GEOMETRY_COMMAND_MTX_MULT_3x3: return geometry_command_mtx_mult_3x3;
    case GEOMETRY_COMMAND_MTX_SCALE: return geometry_command_mtx_scale;
    case GEOMETRY_COMMAND_MTX_TRANS: return geometry_command_mtx_trans;
    case GEOMETRY_COMMAND_COLOR: return geometry_command_color;
    case GEOMETRY_COMMAND_NORMAL: return geometry_command_normal;
    case GEOMETRY_COMMAND_TEXCOORD: return geometry_command_texcoord;
    case GEOMETRY_COMMAND_VTX_16: return geometry_command_vtx_16;
    case GEOMETRY_COMMAND_VTX_10: return geometry_command_vtx_10;
    case GEOMETRY_COMMAND_VTX_XY: return geometry_command_vtx_xy;
    case GEOMETRY_COMMAND_VTX_XZ: return geometry_command_vtx_xz;
    case GEOMETRY_COMMAND_VTX_YZ: return geometry_command_vtx_yz;
    case GEOMETRY_COMMAND_VTX_DIFF: return geometry_command_vtx_diff;
    case GEOMETRY_COMMAND_POLYGON_ATTR: return geometry_command_polygon_attr;
    case GEOMETRY_COMMAND_TEXIMAGE_PARAM: return geometry_command_teximage_param;
    case GEOMETRY_COMMAND_PLTT_BASE: return geometry_command_pltt_base;
    case GEOMETRY_COMMAND_DIF_AMB: return geometry_command_dif_amb;
    case GEOMETRY_COMMAND_SPE_EMI: return geometry_command_spe_emi;
    case GEOMETRY_COMMAND_LIGHT_VECTOR: return geometry_command_light_vector;
    case GEOMETRY_COMMAND_LIGHT_COLOR: return geometry_command_light_color;
    case GEOMETRY_COMMAND_SHININESS: return geometry_command_shininess;
    case GEOMETRY_COMMAND_BEGIN_VTXS: return geometry_command_begin_vtxs;
    case GEOMETRY_COMMAND_END_VTXS: return geometry_command_end_vtxs;
    case GEOMETRY_COMMAND_SWAP_BUFFERS: return geometry_command_swap_buffers;
    case GEOMETRY_COMMAND_VIEWPORT: return geometry_command_viewport;
    case GEOMETRY_COMMAND_BOX_TEST: return geometry_command_box_test;
    case GEOMETRY_COMMAND_POS_TEST: return geometry_command_pos_test;
    case GEOMETRY_COMMAND_VEC_TEST: return geometry_command_vec_test;
    default: return geometry_command_ignored;
  }
}

struct geometry_handler_table_struct {
  geometry_command_handler handlers[256];
};

constexpr geometry_handler_table_struct geometry_build_handler_table() {
  geometry_handler_table_struct table{};
  for (u32 code = 0; code < 256; code++) table.handlers[code] = geometry_handler_for(code & 0x7F);
  return table;
}

constexpr geometry_handler_table_struct geometry_handler_table = geometry_build_handler_table();

}  // namespace

// Every command found complete in the queue runs in this run, also those
// behind a SWAP_BUFFERS: they go into the page still being filled, as the
// port path's later commands do.
void process_geometry_commands(geometry_struct *geometry, u32 commands) {
  const s32 *parameters = geometry->parameters;
  const s32 *parameters_end = geometry->parameter_store_ptr;
  for (u32 i = 0; i < commands; i++) {
    u32 code = geometry->commands[i] & 0x7F;
    u32 count = geometry_command_parameters[code];
    // The queue only holds complete commands here; a run never reads
    // parameter words it was not given.
    if (parameters + count > parameters_end) break;
    // The usual group of a lit, textured vertex runs as one step when all
    // four of its parameter words are here.
    if (code == GEOMETRY_COMMAND_NORMAL && i + 2 < commands &&
        (geometry->commands[i + 1] & 0x7F) == GEOMETRY_COMMAND_TEXCOORD &&
        (geometry->commands[i + 2] & 0x7F) == GEOMETRY_COMMAND_VTX_16 &&
        parameters + 4 <= parameters_end) {
      geometry_normal_inline(geometry, parameters);
      geometry_texcoord_inline(geometry, parameters + 1);
      geometry_vtx_16_inline(geometry, parameters + 2);
      parameters += 4;
      i += 2;
      continue;
    }
    // A vertex's commands inline; the rest through the table.
    switch (code) {
      case GEOMETRY_COMMAND_NORMAL: geometry_normal_inline(geometry, parameters); break;
      case GEOMETRY_COMMAND_TEXCOORD: geometry_texcoord_inline(geometry, parameters); break;
      case GEOMETRY_COMMAND_VTX_16: geometry_vtx_16_inline(geometry, parameters); break;
      default: geometry_handler_table.handlers[code](geometry, parameters); break;
    }
    parameters += count;
  }
}
