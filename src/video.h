// The video state: VRAM bank mapping, the two 2D engines, the geometry
// engine and 3D renderer it holds, display capture and the frame driver with
// its 2D render thread.
#ifndef VIDEO_H
#define VIDEO_H

#include <pthread.h>

#include "common.h"
#include "geometry.h"
#include "texture_cache.h"
#include "video_2d.h"
#include "video_3d.h"

#pragma GCC visibility push(hidden)
struct system_struct;
struct memory_struct;
struct config_struct;
struct mem_file_struct;

#define VRAM_BANK_COUNT 9
#define VRAM_PAGE_SIZE 0x4000u
// Pages 0-511 of the ARM9 VRAM page map are the 2D VRAM view.
#define VRAM_2D_VIEW_PAGES 512u

enum vram_address_space_type_enum {
  VRAM_ADDRESS_SPACE_EXTENDED_PALETTE_BG_A = 0,
  VRAM_ADDRESS_SPACE_EXTENDED_PALETTE_BG_B = 1,
  VRAM_ADDRESS_SPACE_EXTENDED_PALETTE_OBJ_A = 2,
  VRAM_ADDRESS_SPACE_EXTENDED_PALETTE_OBJ_B = 3,
  VRAM_ADDRESS_SPACE_TEXTURE = 4,
  VRAM_ADDRESS_SPACE_TEXTURE_PALETTE = 5,
  VRAM_ADDRESS_SPACE_ARM9 = 6,
  VRAM_ADDRESS_SPACE_ARM7 = 7,
  VRAM_ADDRESS_SPACE_ARM9_MIRRORED_16K_A = 8,
  VRAM_ADDRESS_SPACE_ARM9_MIRRORED_16K_B = 9,
  VRAM_ADDRESS_SPACE_ARM9_MIRRORED_32K = 10,
  VRAM_ADDRESS_SPACE_UNMAPPED = 11,
  VRAM_ADDRESS_SPACE_INVALID = 12
};

struct vram_bank_map_struct {
  vram_address_space_type_enum address_space_type;
  u32 map_setting;
  u32 region_offset;
  u32 region_size;
};

struct capture_settings_struct {
  u16 *hires_bank_ptrs[4];
  u8 hires_valid[4];
  u16 *dest_bank_ptr;
  u16 *dest_bank_hires_ptr;
  u16 *dest_ptr;
  u16 *source_ptr;
  u32 dest_offset;
  // Where source B starts reading in the VRAM block, in 16-bit units
  // (DISPCAPCNT bits 26-27 x 0x4000).
  u32 read_offset;
  u16 width;
  u8 dest_bank;
  u8 source_bank;
  u8 height;
  u8 mode_a;
  u8 mode_b;
  u8 blend;
  u8 blend_a;
  u8 blend_b;
  u8 capturing;
};

struct video_struct {
  // VRAM bank controller.
  memory_struct *memory;
  config_struct *config;
  vram_bank_map_struct vram_bank_maps[VRAM_BANK_COUNT];
  u8 *vram_map[1024];
  u8 *vram_bank_ptrs[VRAM_BANK_COUNT];
  u8 *vram_control_ptrs[VRAM_BANK_COUNT];
  u16 *extended_palette_bg_slots[2][4];
  u16 *extended_palette_obj_slots[2];
  u8 *texture_slots[4];
  u16 *texture_palette_slots[6];
  u8 *arm7_vram_slots[2];
  u32 vram_map_dirty_bitmap_fine[16];
  u32 vram_map_dirty_bitmap_coarse;
  u16 vram_map_allocation_bitmap[1024];
  u8 vram_map_dirty_bit_numbers[1024];
  u16 extended_palette_bg_allocation_bitmap[2][4];
  u16 extended_palette_obj_allocation_bitmap[2];
  u16 texture_allocation_bitmap[4];
  u16 texture_palette_allocation_bitmap[6];
  u16 arm7_vram_allocation_bitmap[2];
  u16 *palette_ram[2];
  u16 *oam_ram[2];
  u16 remap_banks;
  u32 vram_abcd_dirty;
  u32 vram_efg_dirty;

  // The 2D engines, A first, and the 3D side.
  video_2d_struct video_2d_engine[2];
  geometry_struct geometry;
  video_3d_struct video_3d;
  texture_cache_struct texture_cache;

  // Frame driver.
  capture_settings_struct capture_settings;
  float realtime_speed_percentage;
  float rendered_frames_percentage;
  u16 scanlines_rendered;
  pthread_t render_thread;
  pthread_mutex_t mutex_render_begin;
  pthread_cond_t cv_render_begin;
  u8 var_render_begin;
  pthread_mutex_t mutex_render_done;
  pthread_cond_t cv_render_done;
  u8 var_render_done;
};

static_assert(std::is_trivially_copyable_v<video_struct>);

// Frame driver (video.cpp).
void initialize_video(video_struct *video, memory_struct *memory);
void reset_video(video_struct *video);
void start_frame(video_struct *video);
void video_render_scanlines(video_struct *video, u32 scanline_end);
void update_frame(video_struct *video);
void *video_render_thread(void *thread_data);
void video_store_savestate(video_struct *video, mem_file_struct *savestate_file, u32 version);
s32 video_load_savestate(video_struct *video, mem_file_struct *savestate_file, u32 version);

// Speed counters: folds one presented-or-skipped frame ending at now_us into
// the two percentages.
void video_update_speed_counters(video_struct *video, u64 now_us, u32 skipped);
void video_reset_speed_counters();

// VRAM bank controller (video_vram.cpp).
void remap_vram(video_struct *video, u8 *vram_buffer, u32 vram_region, u32 vram_map_setting);
void remap_vram_body(video_struct *video, u8 *vram_buffer, u32 vram_region,
                     u32 vram_map_setting, u32 unmap);
void video_remap_video_2d_vram(video_struct *video);
void video_reset_vram(video_struct *video);
void video_rebuild_vram(video_struct *video);


#pragma GCC visibility pop
#endif
