// The machine of the armhf fuzz targets and the form of their inputs (see
// fuzz_machine.h). Everything is slow under qemu-arm, so the parts of the
// file that no input changes are made once: the plain RAM stays in the file.
// The file has no CRC-32: one made right for every input is a check that
// only costs (a pass over 5 MB in the loader for each input).
#include "fuzz_machine.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "headless_runner.h"
#include "mem_file.h"
#include "savestate.h"
#include "system_savestate.h"

// Under qemu-arm the sanitizers' default unwinder finds no frames (their own
// check then aborts the program) and the leak checker cannot stop the
// threads it must look at; frame pointers give whole reports.
extern "C" const char *__asan_default_options() {
  return "fast_unwind_on_malloc=1:fast_unwind_on_fatal=1:detect_leaks=0";
}

namespace {

// Main RAM, ITCM, shared WRAM, DTCM, ARM7 WRAM and VRAM A to I, in the
// order memory_store_savestate writes them, right after the two CPUs.
constexpr u32 plain_ram_size = 0x400000 + 0x8000 + 0x8000 + 0x4000 + 0x10000 + 4 * 0x20000 +
                               0x10000 + 0x4000 + 0x4000 + 0x8000 + 0x4000;

struct machine_form_struct {
  // The running machine's sections: the plain RAM and the filling of every
  // input.
  std::vector<u8> running;
  u32 ram_start;
  // The sections' length for each version the loader reads.
  u32 size[SAVESTATE_VERSION + 1];
  // The state file as last written (header and body).
  std::vector<u8> file;
  int fd;
};

machine_form_struct form;

}  // namespace

// qemu-arm hands out fresh mappings downwards from where the last one went
// and, at the bottom, starts again just below 4 GB, above the 3 GB the
// address checker's shadow covers: its next large block there stops the
// program. Every state load maps and unmaps images of several MB, so a run
// reaches the bottom after a few dozen inputs. Holding the top gigabyte
// keeps every later mapping inside the covered space; the 16 MB below it
// too, as the checker fails on a block that ends exactly at its limit.
void fuzz_machine_hold_addresses() {
  const uintptr_t start = 0xBF000000u;
  const uintptr_t end = 0xFFFF0000u;
  const size_t step = 0x1000000;
  // The last step wraps to 0 (32-bit addresses).
  for (uintptr_t at = start; at >= start && at < end; at += step) {
    size_t length = end - at < step ? end - at : step;
    // Pieces already in use (none but qemu's own at the very top) stay.
    mmap(reinterpret_cast<void *>(at), length, PROT_NONE,
         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  }
}

namespace {

u32 cpu_sections_size() {
  std::vector<u8> image(0x10000);
  mem_file_struct stream = {nullptr, nullptr, 0, image.data(), image.data()};
  cpu_store_savestate(&nds_system.cpu_arm9, &stream);
  cpu_store_savestate(&nds_system.cpu_arm7, &stream);
  return (u32)(stream.buffer_ptr - image.data());
}

void write_blank_game(const std::string &path) {
  FILE *game = fopen(path.c_str(), "wb");
  std::string blank(512, '\0');
  if (game == nullptr || fwrite(blank.data(), 1, blank.size(), game) != blank.size() ||
      fclose(game) != 0)
    abort();
}

void write_file_bytes(u32 offset, u32 length) {
  if (pwrite(form.fd, form.file.data() + offset, length, offset) != (ssize_t)length) abort();
}

}  // namespace

u32 fuzz_machine_store(u8 *image) {
  mem_file_struct stream = {nullptr, nullptr, 0, image, image};
  system_store_savestate(&nds_system, &stream, SAVESTATE_VERSION);
  return (u32)(stream.buffer_ptr - image);
}

void fuzz_machine_start() {
  if (!form.running.empty()) return;
  fuzz_machine_hold_addresses();
  char started_in[4096];
  if (getcwd(started_in, sizeof(started_in)) == nullptr) abort();
  std::string directory = fuzz_directory();
  headless_prepare_directory(directory);
  write_blank_game(directory + "/game.nds");
  headless_initialize(directory);
  if (headless_load_game(directory + "/game.nds") != 0) abort();
  headless_reset(0);
  // The machine keeps its directory's full path; inputs and corpora given
  // by relative paths are found from where the program started.
  if (chdir(started_in) != 0) abort();

  std::vector<u8> image(SAVESTATE_IMAGE_SIZE);
  form.running.assign(image.begin(), image.begin() + fuzz_machine_store(image.data()));
  form.ram_start = cpu_sections_size();
  for (u32 version = 0; version <= SAVESTATE_VERSION; version++)
    form.size[version] = system_savestate_size(&nds_system, version, image.data());

  // The largest file any version gives, the plain RAM in place.
  u32 largest = *std::max_element(form.size, form.size + SAVESTATE_VERSION + 1);
  form.file.assign(SAVESTATE_HEADER_SIZE, 0);
  form.file.insert(form.file.end(), form.running.begin(), form.running.end());
  form.file.resize(SAVESTATE_HEADER_SIZE + std::max<size_t>(largest, form.running.size()));
  form.fd = open(fuzz_path("state.kss"), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (form.fd < 0) abort();
  write_file_bytes(0, (u32)form.file.size());
}

const char *fuzz_machine_write_state(const uint8_t *data, size_t size) {
  u32 header_version = size > 0 ? data[0] : SAVESTATE_VERSION;
  u32 version = std::min<u32>(header_version, SAVESTATE_VERSION);
  u32 machine_size = form.size[version];
  const uint8_t *input = size > 0 ? data + 1 : data;
  size_t length = size > 0 ? size - 1 : 0;
  u8 *body = form.file.data() + SAVESTATE_HEADER_SIZE;

  // Before the plain RAM: the CPUs, from the input as far as it goes.
  u32 ram_start = std::min(form.ram_start, machine_size);
  size_t before = std::min<size_t>(length, ram_start);
  memcpy(body, input, before);
  memcpy(body + before, form.running.data() + before, ram_start - before);
  // After it: everything else, the same way.
  u32 rest_start = std::min(ram_start + plain_ram_size, machine_size);
  u32 rest_size = machine_size - rest_start;
  size_t after = std::min<size_t>(length - before, rest_size);
  memcpy(body + rest_start, input + before, after);
  size_t filled = std::min<size_t>(std::max<size_t>(form.running.size(), rest_start + after),
                                   rest_start + rest_size);
  memcpy(body + rest_start + after, form.running.data() + rest_start + after,
         filled - (rest_start + after));
  memset(body + filled, 0, rest_start + rest_size - filled);

  savestate_header_struct header = {};
  memcpy(header.magic_string, SAVESTATE_MAGIC, SAVESTATE_MAGIC_SIZE);
  header.version = header_version;
  header.extensions = (nds_system.memory.custom_bios_loaded & 3) << 2;
  header.gamecard_code = nds_system.gamecard.game_code;
  memcpy(form.file.data(), &header, SAVESTATE_HEADER_SIZE);

  write_file_bytes(0, SAVESTATE_HEADER_SIZE + ram_start);
  write_file_bytes(SAVESTATE_HEADER_SIZE + rest_start, rest_size);
  if (ftruncate(form.fd, SAVESTATE_HEADER_SIZE + machine_size) != 0) abort();
  return fuzz_path("state.kss");
}

std::vector<u8> fuzz_machine_input(u32 version, const u8 *machine, size_t size) {
  std::vector<u8> input(1, (u8)version);
  if (size < (size_t)form.ram_start + plain_ram_size) return input;
  input.insert(input.end(), machine, machine + form.ram_start);
  input.insert(input.end(), machine + form.ram_start + plain_ram_size, machine + size);
  return input;
}
