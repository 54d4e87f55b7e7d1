// The command handlers of the interpreter, grouped by unit: matrices
// (geometry_matrix_commands.cpp), vertexes and their records
// (geometry_vertex_commands.cpp), material and lights (geometry_material.cpp)
// and the box, position and vector tests (geometry_tests.cpp). Each takes the
// command's parameter words.
#ifndef GEOMETRY_COMMANDS_H
#define GEOMETRY_COMMANDS_H

#include "geometry.h"

#pragma GCC visibility push(hidden)
// Declares the handlers that process_geometry_commands reaches through a table indexed by the low
// seven bits of the command code. The interpreter checks that the command's words are present,
// passes a pointer to the first, and afterwards steps over them by the count in
// geometry_command_parameters. A handler returns nothing and cannot change that step, so what it
// reads must agree with that count.
void geometry_command_mtx_mode(geometry_struct *geometry, const s32 *parameters);
void geometry_command_mtx_push(geometry_struct *geometry, const s32 *parameters);
void geometry_command_mtx_pop(geometry_struct *geometry, const s32 *parameters);
void geometry_command_mtx_store(geometry_struct *geometry, const s32 *parameters);
void geometry_command_mtx_restore(geometry_struct *geometry, const s32 *parameters);
// A command with a parameter count of 0 passes the interpreter's check even at the end of the
// stored words, so its pointer may then lie one past the last word and must not be read.
void geometry_command_mtx_identity(geometry_struct *geometry, const s32 *parameters);
void geometry_command_mtx_load_4x4(geometry_struct *geometry, const s32 *parameters);
void geometry_command_mtx_load_4x3(geometry_struct *geometry, const s32 *parameters);
void geometry_command_mtx_mult_4x4(geometry_struct *geometry, const s32 *parameters);
void geometry_command_mtx_mult_4x3(geometry_struct *geometry, const s32 *parameters);
void geometry_command_mtx_mult_3x3(geometry_struct *geometry, const s32 *parameters);
void geometry_command_mtx_scale(geometry_struct *geometry, const s32 *parameters);
void geometry_command_mtx_trans(geometry_struct *geometry, const s32 *parameters);

void geometry_command_color(geometry_struct *geometry, const s32 *parameters);
// The interpreter runs geometry_normal_inline for this code, alone or in the NORMAL, TEXCOORD,
// VTX_16 group, and does not reach the table entry; a change in behaviour has to cover both.
void geometry_command_normal(geometry_struct *geometry, const s32 *parameters);
void geometry_command_texcoord(geometry_struct *geometry, const s32 *parameters);
// Takes two words: the grouped step passes NORMAL word 0, TEXCOORD word 1 and this command words 2
// and 3, then advances by 4.
void geometry_command_vtx_16(geometry_struct *geometry, const s32 *parameters);
void geometry_command_vtx_10(geometry_struct *geometry, const s32 *parameters);
void geometry_command_vtx_xy(geometry_struct *geometry, const s32 *parameters);
void geometry_command_vtx_xz(geometry_struct *geometry, const s32 *parameters);
void geometry_command_vtx_yz(geometry_struct *geometry, const s32 *parameters);
void geometry_command_vtx_diff(geometry_struct *geometry, const s32 *parameters);
void geometry_command_teximage_param(geometry_struct *geometry, const s32 *parameters);
void geometry_command_pltt_base(geometry_struct *geometry, const s32 *parameters);
void geometry_command_begin_vtxs(geometry_struct *geometry, const s32 *parameters);

void geometry_command_dif_amb(geometry_struct *geometry, const s32 *parameters);
void geometry_command_spe_emi(geometry_struct *geometry, const s32 *parameters);
// The interpreter does not transform waiting vertexes before a table call; a handler changing
// state they depend on must do so first, as geometry_command_viewport does.
void geometry_command_light_vector(geometry_struct *geometry, const s32 *parameters);
void geometry_command_light_color(geometry_struct *geometry, const s32 *parameters);
void geometry_command_shininess(geometry_struct *geometry, const s32 *parameters);

void geometry_command_box_test(geometry_struct *geometry, const s32 *parameters);
void geometry_command_pos_test(geometry_struct *geometry, const s32 *parameters);
void geometry_command_vec_test(geometry_struct *geometry, const s32 *parameters);

// Records a vertex colour (COLOR, and DIF_AMB with bit 15).
void geometry_submit_color(geometry_struct *geometry, u32 color);

// The TEXCOORD-mode texture transform of (u, v) into the current coordinates.
void geometry_texture_transform_texcoord(geometry_struct *geometry, s32 u, s32 v);

#pragma GCC visibility pop
#endif
