/*
 * Gives video tests one machine that is started once and reset before each test, with the ways
 * into its registers and VRAM. video_machine_reset() has to come first: the other functions use
 * the memory and video state it sets up. Writes go through the emulator's own event queue and
 * store handler, while the view functions return host pointers into VRAM.
 */
#include "video_machine.h"

#include "memory_support.h"
#include "memory.h"
#include "video.h"

static bool video_machine_started = false;

void video_machine_reset() {
  system_struct *system = &nds_system;
  if (!video_machine_started) {
    // Flushed before stdout is swapped, so that earlier output still reaches the real stream;
    // start-up messages go to /dev/null.
    fflush(stdout);
    FILE *saved = stdout;
    stdout = fopen("/dev/null", "w");
    start_test_machine(make_test_root_with_free_bios());
    fclose(stdout);
    stdout = saved;
    initialize_video(&system->video, &system->memory);
    video_machine_started = true;
  }
  system->config.fix_main_2d_screen = 0;
  system->config.hires_3d = 0;
  system->config.show_frame_counter = 0;
  system->config.threaded_3d = 0;
  system->skip_current_frame = 0;
  system->benchmark.disable = 0;
  system->scanline_number = 0;
  fflush(stdout);
  FILE *saved = stdout;
  stdout = fopen("/dev/null", "w");
  reset_memory(&system->memory);
  fclose(stdout);
  stdout = saved;
  // POWCNT1: the LCDs, both 2D engines and the 3D engines powered, as a
  // program that draws leaves it; bit 15: engine A on the top screen.
  video_machine_arm9_io()[0x304] = 0x0F;
  video_machine_arm9_io()[0x305] = 0x82;
  reset_video(&system->video);
}

void video_machine_write_2d(u32 engine, u32 address, u32 value, u32 byte_width, u32 line) {
  video_2d_struct *video_2d = &nds_system.video.video_2d_engine[engine];
  if (line < 192) {
    video_2d_queue_event(video_2d, address, value, byte_width, line);
    return;
  }
  video_2d_event_struct event = {address, value, (u8)line, (u8)byte_width};
  video_2d_process_event(video_2d, &event);
}

void video_machine_store_vramcnt(u32 bank, u8 value) {
  // VRAMCNT_H and _I follow WRAMCNT at 0x247.
  u32 offset = 0x240 + bank + (bank >= 7 ? 1 : 0);
  store_io_register_arm9_8(&nds_system.memory, offset, value);
}

u32 video_machine_arm9_load32(u32 address) {
  return load_memory32(nds_system.memory.memory_interface_arm9, address);
}

u32 video_machine_arm7_load32(u32 address) {
  return load_memory32(nds_system.memory.memory_interface_arm7, address);
}

u8 *video_machine_arm9_io() {
  return nds_system.memory.arm9_io_registers;
}

u8 *video_machine_arm9_vram(u32 address) {
  // The entry for a 16 KB page is biased, so the whole 24-bit offset is added and not just the
  // part within the page.
  return nds_system.video.vram_map[(address & 0xFFFFFF) >> 14] + (address & 0xFFFFFF);
}

u8 *video_machine_arm7_vram(u32 address) {
  // Bit 17 picks one of two 128 KB windows: 0x06020010 is offset 0x10 in the second.
  return nds_system.video.arm7_vram_slots[(address >> 17) & 1] + (address & 0x1FFFF);
}

u8 *video_machine_2d_view(u32 offset) {
  return nds_system.memory.vram_2d_remap_buffer + offset;
}
