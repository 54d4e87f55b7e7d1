// The headless test runner. The run loop never returns, so the runner binds
// its own line-start callback, which calls the real one and, once the wanted
// frames are done, jumps back to the runner. Nothing between the run loop and
// the jump owns a destructor.
#include "headless_runner.h"

#include "temporary_directory.h"

#include "cpu_block.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "interim_services.h"
#include "gles_screen.h"
#include "options.h"
#include "platform.h"

struct headless_state_struct {
  u32 initialized;
  u32 running;
  u64 stop_frame;
  headless_frame_callback_type callback;
  void *callback_data;
  jmp_buf return_jmp;
};

static headless_state_struct headless_state;

static void headless_write_zero_file(const std::string &path, size_t size) {
  FILE *file = fopen(path.c_str(), "wb");
  if (file == nullptr) abort();
  std::string zeros(size, '\0');
  fwrite(zeros.data(), 1, size, file);
  fclose(file);
}

void headless_prepare_directory(const std::string &directory) {
  mkdir((directory + "/system").c_str(), 0755);
  headless_write_zero_file(directory + "/system/nds_bios_arm9.bin", 4096);
  headless_write_zero_file(directory + "/system/nds_bios_arm7.bin", 16384);
}

// Copies one whole file; false when it cannot be read or written whole, or
// holds other than `size` bytes.
static bool headless_copy_file(const std::string &from, const std::string &to, size_t size) {
  FILE *in = fopen(from.c_str(), "rb");
  if (in == nullptr) {
    printf("Cannot read %s\n", from.c_str());
    return false;
  }
  std::string bytes(size + 1, '\0');
  size_t got = fread(bytes.data(), 1, bytes.size(), in);
  fclose(in);
  if (got != size) {
    printf("%s holds %zu bytes, not %zu\n", from.c_str(), got, size);
    return false;
  }
  FILE *out = fopen(to.c_str(), "wb");
  if (out == nullptr) {
    printf("Cannot write %s\n", to.c_str());
    return false;
  }
  bool written = fwrite(bytes.data(), 1, size, out) == size;
  written = fclose(out) == 0 && written;
  if (!written) printf("Cannot write %s\n", to.c_str());
  return written;
}

bool headless_prepare_bios_directory(const std::string &directory) {
  std::string system = directory + "/system";
  mkdir(system.c_str(), 0755);
  const struct {
    const char *name;
    size_t size;
  } images[] = {{"kelvash_bios_arm9.bin", 4096}, {"kelvash_bios_arm7.bin", 16384}};
  for (const auto &image : images) {
    if (!headless_copy_file(std::string(KELVASH_BINARY_DIR) + "/system/" + image.name,
                            system + "/" + image.name, image.size))
      return false;
  }
  // The console's images would be taken before ours.
  unlink((system + "/nds_bios_arm9.bin").c_str());
  unlink((system + "/nds_bios_arm7.bin").c_str());
  return true;
}

bool headless_prepare_quiet_bios_directory(const std::string &directory) {
  if (!headless_prepare_bios_directory(directory)) return false;
  mkdir((directory + "/config").c_str(), 0755);
  FILE *config = fopen((directory + "/config/kelvash.cfg").c_str(), "w");
  if (config == nullptr) {
    printf("Cannot write %s/config/kelvash.cfg\n", directory.c_str());
    return false;
  }
  bool written = fputs("enable_sound = 0\n", config) >= 0;
  return fclose(config) == 0 && written;
}

std::string headless_temporary_directory() {
  // The machine keeps its memory file (about 100 MB) here: every run must
  // take it away again.
  std::string directory = make_temporary_directory("kelvash_test");
  remove_at_exit(directory);
  return directory;
}

void headless_initialize(const std::string &directory) {
  if (headless_state.initialized) return;
  if (chdir(directory.c_str()) != 0) abort();
  // The machine runs without a window: the screens stay in memory.
  screen_headless = 1;
  initialize_system(&nds_system);
  // Tests count frames, not wall time: no real-time pacing and no frame
  // skipping, however busy the machine running them is. Fast-forward is
  // held as the command-line option holds it, through every reset (a
  // settings file read there may say otherwise).
  set_fast_forward_option(&nds_system);
  nds_system.config.frameskip_type = FRAMESKIP_TYPE_NONE;
  initialize_screen(nds_system.color_depth);
  // As when a game is named on the command line: the DS screens, not the
  // menu surface, are the drawing targets.
  set_screen_menu_off();
  headless_state.initialized = 1;
}

s32 headless_load_game(const std::string &path) {
  return load_nds(&nds_system.gamecard, path.c_str());
}

static void headless_scanline_start(system_struct *system, void *data) {
  event_scanline_start_function(system, data);
  if (!headless_state.running || system->scanline_number != 0) return;
  if (headless_state.callback) headless_state.callback(system, headless_state.callback_data);
  if (system->frame_number >= headless_state.stop_frame) longjmp(headless_state.return_jmp, 1);
}

void headless_reset(u32 use_recompiler) {
  nds_system.use_recompiler = use_recompiler;
  reset_system(&nds_system);
  nds_system.config.frameskip_type = FRAMESKIP_TYPE_NONE;
  initialize_event(&nds_system.event_list, EVENT_TYPE_SCANLINE_START, headless_scanline_start,
                   &nds_system);
}

void headless_run_frames(u32 frames, headless_frame_callback_type callback, void *data) {
  if (frames == 0) return;
  headless_state.stop_frame = nds_system.frame_number + frames;
  headless_state.callback = callback;
  headless_state.callback_data = data;
  headless_state.running = 1;
  if (setjmp(headless_state.return_jmp) == 0) {
    // As in main: a restart from inside the loop jumps back here.
    setjmp(nds_system.reset_jmp);
    if (nds_system.use_recompiler)
      recompiler_entry(&nds_system);
    else
      system_run_events_only(&nds_system);
  }
  // Left from inside the event step, whose slice is already counted: the
  // next run must not count it again, so that frames run in several calls
  // keep the timing of one continuous run.
  nds_system.cycles_to_next_event = 0;
  headless_state.running = 0;
  headless_state.callback = nullptr;
}

u32 headless_load32(cpu_struct *cpu, u32 address) {
  return load_memory32(&cpu->memory_interface, address);
}

u8 *headless_io_registers(cpu_struct *cpu) {
  return (cpu)->io_region;
}

s32 headless_cycles_remaining(cpu_struct *cpu) {
  return (cpu)->cycles_remaining;
}

u32 headless_active_interrupts(cpu_struct *cpu) {
  return (cpu)->active_interrupts;
}

const u8 *headless_screen(u32 screen_number) {
  return static_cast<const u8 *>(get_screen_ptr(screen_number));
}

s32 headless_write_png(u32 screen_number, const std::string &path) {
  FILE *file = fopen(path.c_str(), "wb");
  if (file == nullptr) return -1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(file);
    return -1;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, 256, 192, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The fourth byte of every pixel is not part of the picture.
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  const u8 *screen = headless_screen(screen_number);
  u32 pitch = get_screen_pitch(screen_number);
  for (u32 y = 0; y < 192; y++)
    png_write_row(png, const_cast<png_bytep>(screen + y * pitch));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  fclose(file);
  return 0;
}
