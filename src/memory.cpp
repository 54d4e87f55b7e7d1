// Host backing of guest memory: the two shared-memory objects, the fixed low
// view at memory_map_offset, the 2D VRAM window, the BIOS and firmware
// images, the power-on state, release at exit and the save-state section.
#include "memory.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cpu.h"
#include "low_view_store_sites.h"
#include "mem_file.h"
#include "spi_peripherals.h"
#include "system.h"

#define DYNAMIC_PROBE_SIZE 0x5000000u

static void fatal_system_error(const char *message) {
  printf("%s\n", message);
  printf("Error is %s\n", strerror(errno));
  exit(-1);
}

// The objects are private to this process (two emulators started together
// must not share guest RAM): an anonymous memory file, or else a POSIX
// object under a per-process name that is unlinked at once.
static int open_private_object(const char *name, u32 size, const char *truncate_message) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) {
    char private_name[128];
    snprintf(private_name, sizeof(private_name), "/%s.%d", name, (int)getpid());
    fd = shm_open(private_name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) shm_unlink(private_name);
  }
  if (fd < 0) return -1;
  if (ftruncate(fd, size) != 0) printf("%s\n", truncate_message);
  return fd;
}

static void *map_object(void *address, u32 size, int fd, u32 offset, int extra_flags) {
  return mmap(address, size, PROT_READ | PROT_WRITE, MAP_SHARED | extra_flags, fd, offset);
}

// A fixed mapping of the object at want; one that landed elsewhere is
// taken away again. Returns where the host put it.
static void *map_fixed(void *want, u32 size, int protection, int fd, u32 offset) {
  void *got = mmap(want, size, protection, MAP_SHARED | MAP_FIXED, fd, offset);
  if (got != want && got != MAP_FAILED) munmap(got, size);
  return got;
}

// Re-points [host, host + size) at the object from object_offset, 16 KB at
// a time with fixed mappings of the same object (no hole opens in between).
static s32 remap_in_pieces(u8 *host, u32 size, int fd, u32 object_offset,
                           const char *mismatch_message) {
  for (u32 offset = 0; offset < size; offset += MEMORY_REMAP_CHUNK) {
    u32 piece = size - offset < MEMORY_REMAP_CHUNK ? size - offset : MEMORY_REMAP_CHUNK;
    void *want = host + offset;
    void *got = map_fixed(want, piece, PROT_READ | PROT_WRITE, fd, object_offset + offset);
    if (got != want) {
      printf(mismatch_message, want, got);
      return -1;
    }
  }
  return 0;
}

// remap_file_pages is tried first; where the host lacks it (ENOSYS under
// qemu-arm) every later re-pointing goes by fixed mappings at once.
static bool try_remap_file_pages(memory_struct *memory, u8 *host, u32 size, u32 object_offset) {
  if (!memory->use_remap_file_pages) return false;
  if (remap_file_pages(host, size, 0, object_offset / memory->native_page_size, 0) == 0)
    return true;
  memory->use_remap_file_pages = 0;
  return false;
}

s32 remap_address_region_low_memory(memory_struct *memory, u32 guest_address, u32 size,
                                    u32 object_offset) {
  u8 *host = (u8 *)(uintptr_t)(memory->memory_map_offset + guest_address);
  // Store sites that go to main RAM's own mapping over a stretch the low
  // view showed as main RAM make the full test again.
  low_view_store_sites_low_view_changed(guest_address, size);
  if (try_remap_file_pages(memory, host, size, object_offset)) return 0;
  // Host pages are the grain: a DTCM window may be as small as 4 KB.
  if ((size | object_offset | (u32)(uintptr_t)host) & (memory->native_page_size - 1)) {
    printf("ERROR: remap_address_region_low_memory chunk not aligned to the host page\n"
           " (mapping %x to %p for %x)\n",
           object_offset, host, size);
    return -1;
  }
  // One mapping for the stretch (one run of the object), not one per 16 KB:
  // shared WRAM is shown at a thousand places. ITCM and shared WRAM stay
  // read-only there, mapped so at once: translated stores reach them
  // through the checked path (DTCM alone is stored to directly).
  bool read_only = memory->low_view_code_protection && object_offset >= MEMORY_MAP_ITCM_OFFSET &&
                   object_offset < MEMORY_MAP_DTCM_OFFSET;
  void *got = map_fixed(host, size, read_only ? PROT_READ : PROT_READ | PROT_WRITE,
                        (int)memory->memory_map_fd, object_offset);
  s32 result = 0;
  if (got != host) {
    printf("ERROR: Low memory remap to %p didn't map to same location (got %p)\n", host, got);
    result = -1;
  }
  // Fresh mappings are writable: main RAM shown again keeps its code pages
  // read-only for translated stores.
  if (object_offset < MEMORY_MAP_ITCM_OFFSET) memory_reprotect_low_view(memory, guest_address, size);
  return result;
}

// Shows the 32 KB ITCM at every 32 KB mirror of [from, to) in the low view.
// A window as large as CP15 allows has two thousand mirrors there: each is
// one mapping, made read-only at once where the low view keeps the ITCM
// read-only, instead of pieces and a protection change after.
void memory_show_itcm_mirrors(memory_struct *memory, u32 from, u32 to) {
  const u32 mirror = 0x8000u;
  if (from >= to) return;
  low_view_store_sites_low_view_changed(from, to - from);
  int protection = memory->low_view_code_protection ? PROT_READ : PROT_READ | PROT_WRITE;
  for (u32 address = from; address < to; address += mirror) {
    u8 *host = (u8 *)(uintptr_t)(memory->memory_map_offset + address);
    if (memory->use_remap_file_pages) {
      remap_address_region_low_memory(memory, address, mirror, MEMORY_MAP_ITCM_OFFSET);
      continue;
    }
    void *got = map_fixed(host, mirror, protection, (int)memory->memory_map_fd,
                          MEMORY_MAP_ITCM_OFFSET);
    if (got != host) {
      printf("ERROR: ITCM mirror at %x didn't map to %p (got %p)\n", address, host, got);
      return;
    }
  }
}

s32 remap_address_region_vram(memory_struct *memory, u8 *host_address, u32 size,
                              u32 object_offset) {
  if (try_remap_file_pages(memory, host_address, size, object_offset)) return 0;
  return remap_in_pieces(host_address, size, (int)memory->map_vram_fd, object_offset,
                         "ERROR: VRAM remap to %p didn't map to same location (got %p)\n");
}

static void bind_memory_pointers(memory_struct *memory, system_struct *system) {
  memory->use_remap_file_pages = 1;
  memory->system = system;
  memory->video = &system->video;
  memory->geometry = nullptr;
  memory->spu = &system->spu;
  memory->gamecard = &system->gamecard;
  memory->spi_peripherals = &system->spi_peripherals;
  memory->rtc = &system->rtc;
  memory->memory_interface_arm9 = &system->cpu_arm9.memory_interface;
  memory->memory_interface_arm7 = &system->cpu_arm7.memory_interface;
  memory->memory_interface_arm9->memory_regions = memory->memory_regions_arm9;
  memory->memory_interface_arm7->memory_regions = memory->memory_regions_arm7;
  memory->memory_interface_arm9->memory = memory;
  memory->memory_interface_arm7->memory = memory;
  memory->memory_interface_arm9->cpu = &system->cpu_arm9;
  memory->memory_interface_arm7->cpu = &system->cpu_arm7;
  memory->native_page_size = (u32)getpagesize();
}

static u32 choose_dynamic_offset(memory_struct *memory) {
  void *probe = map_object(nullptr, DYNAMIC_PROBE_SIZE, (int)memory->memory_map_fd, 0, 0);
  if (probe == MAP_FAILED) fatal_system_error("ERROR: Dynamic memory map low buffer failed.");
  printf("Got dynamic memory map low buffer @ %08x\n", (u32)(uintptr_t)probe);
  munmap(probe, DYNAMIC_PROBE_SIZE);
  return ((u32)(uintptr_t)probe + 0xFFFFFFu) & ~0xFFFFFFu;
}

static bool map_low_view_at_offset(memory_struct *memory) {
  void *want = (void *)(uintptr_t)(memory->memory_map_offset + MEMORY_LOW_VIEW_START);
  void *got = map_object(want, MEMORY_LOW_VIEW_SIZE, (int)memory->memory_map_fd, 0,
                         MAP_FIXED_NOREPLACE);
  if (got == want) return true;
  if (got != MAP_FAILED) munmap(got, MEMORY_LOW_VIEW_SIZE);
  return false;
}

static void map_main_object(memory_struct *memory) {
  const char *name = "kelvash_mapped_memory.dat";
  int fd = open_private_object(name, MEMORY_MAP_SIZE, "Truncate of memory mapped file failed.");
  void *buffer = fd < 0 ? MAP_FAILED : map_object(nullptr, MEMORY_MAP_SIZE, fd, 0, 0);
  if (buffer == MAP_FAILED) fatal_system_error("ERROR: Memory map buffer failed.");
  memory->memory_map_fd = (u32)fd;
  memory->memory_map_buffer = (u8 *)buffer;
  printf("Got memory mapped buffer at %p (%s)\n", buffer, name);

  if (memory->memory_map_offset == 0xFFFFFFFFu)
    memory->memory_map_offset = choose_dynamic_offset(memory);
  if (!map_low_view_at_offset(memory)) {
    memory->memory_map_offset = choose_dynamic_offset(memory);
    if (!map_low_view_at_offset(memory)) {
      printf("ERROR: Memory map low buffer @ %08x to 0x4000000 failed.\n", MEMORY_LOW_VIEW_START);
      printf("Error is %s\n", strerror(errno));
      exit(-1);
    }
  }
  void *io_page = (void *)(uintptr_t)(memory->memory_map_offset + 0x04000000u);
  if (mprotect(io_page, 0x1000, PROT_NONE) != 0)
    fatal_system_error("ERROR: Failed to set 4KB at mapped low memory end to invalid.");

  u32 page_size = memory->native_page_size;
  memory->low_view_code_protection = memory->memory_map_offset == 0 && page_size >= 0x1000u &&
                                     page_size <= MEMORY_REMAP_CHUNK && !(page_size & (page_size - 1));
  memset(memory->low_view_protected_pages, 0, sizeof(memory->low_view_protected_pages));
  memory_protect_low_view_beside_main_ram(memory);

  memory->main_ram = memory->memory_map_buffer;
  memory->itcm = memory->memory_map_buffer + MEMORY_MAP_ITCM_OFFSET;
  memory->wram = memory->memory_map_buffer + MEMORY_MAP_WRAM_OFFSET;
  memory->dtcm = memory->memory_map_buffer + MEMORY_MAP_DTCM_OFFSET;
  printf("Using memory map offset %x\n", memory->memory_map_offset);
}

static void map_main_ram_mirrors(memory_struct *memory) {
  for (u32 k = 0; k < 4; k++) {
    u32 address = 0x02000000u + k * 0x400000u;
    printf("Direct mapping main RAM to %x\n", address);
    if (remap_address_region_low_memory(memory, address, 0x400000u, 0) != 0) {
      printf("Remap failed.\n");
      printf("Error is %s\n", strerror(errno));
    }
  }
}

static void map_vram_object(memory_struct *memory) {
  int fd = open_private_object("kelvash_mapped_memory_vram.dat", MEMORY_VRAM_MAP_SIZE,
                               "Truncate of memory mapped VRAM file failed.");
  void *buffer = fd < 0 ? MAP_FAILED : map_object(nullptr, MEMORY_VRAM_MAP_SIZE, fd, 0, 0);
  if (buffer == MAP_FAILED) fatal_system_error("ERROR: Memory VRAM buffer map failed.");
  void *window = map_object(nullptr, MEMORY_VRAM_2D_WINDOW_SIZE, fd, 0, 0);
  if (window == MAP_FAILED) fatal_system_error("ERROR: Memory map VRAM failed.");
  memory->map_vram_fd = (u32)fd;
  memory->map_vram_buffer = (u8 *)buffer;
  memory->vram_2d_remap_buffer = (u8 *)window;
  static const u32 bank_offsets[9] = {0x00000, 0x20000, 0x40000, 0x60000, 0x80000,
                                      0x90000, 0x94000, 0x98000, 0xA0000};
  u8 **banks[9] = {&memory->vram_a, &memory->vram_b, &memory->vram_c,
                   &memory->vram_d, &memory->vram_e, &memory->vram_f,
                   &memory->vram_g, &memory->vram_h, &memory->vram_i};
  for (u32 i = 0; i < 9; i++) *banks[i] = memory->map_vram_buffer + bank_offsets[i];
  memory->null_buffer_video_load = memory->map_vram_buffer + MEMORY_VRAM_NULL_OFFSET;
}

// Names both images a CPU could start from and the directory searched, so
// that a failed start says what to put where.
static void report_missing_bios(system_struct *system, const char *cpu, const char *console_name,
                                const char *free_name, u32 size) {
  printf("FATAL: No %s BIOS: neither %s nor %s (%u bytes each) could be loaded from %s%csystem.\n",
         cpu, console_name, free_name, size, system->root_path, dir_separator);
}

static s32 load_bios_images(memory_struct *memory, system_struct *system) {
  memory->custom_bios_loaded = 0;
  if (load_system_file(system, "nds_bios_arm9.bin", memory->arm9_bios, 4096) != 0) {
    printf("Can't find Nintendo ARM9 BIOS. Trying free Kelvash ARM9 BIOS.\n");
    if (load_system_file(system, "kelvash_bios_arm9.bin", memory->arm9_bios, 4096) != 0) {
      report_missing_bios(system, "ARM9", "nds_bios_arm9.bin", "kelvash_bios_arm9.bin", 4096);
      return -1;
    }
    memory->custom_bios_loaded |= CUSTOM_BIOS_LOADED_ARM9;
  }
  if (load_system_file(system, "nds_bios_arm7.bin", memory->arm7_bios, 16384) != 0) {
    printf("Can't find Nintendo ARM7 BIOS. Trying free Kelvash ARM7 BIOS.\n");
    if (load_system_file(system, "kelvash_bios_arm7.bin", memory->arm7_bios, 16384) != 0) {
      report_missing_bios(system, "ARM7", "nds_bios_arm7.bin", "kelvash_bios_arm7.bin", 16384);
      return -1;
    }
    memory->custom_bios_loaded |= CUSTOM_BIOS_LOADED_ARM7;
  }
  if (load_system_file(system, "nds_firmware.bin", memory->firmware_data, 262144) != 0) {
    memset(memory->firmware_data, 0, sizeof(memory->firmware_data));
    patch_firmware_header_data(memory->firmware_data);
  }
  return 0;
}

s32 initialize_memory(memory_struct *memory, system_struct *system) {
  bind_memory_pointers(memory, system);
  map_main_object(memory);
  map_main_ram_mirrors(memory);
  map_vram_object(memory);
  initialize_memory_map_arm9(memory);
  initialize_memory_map_arm7(memory);

  printf("  Initializing CP15.\n");
  initialize_coprocessor(&memory->coprocessor, &system->cpu_arm9);
  system->cpu_arm9.coprocessor = &memory->coprocessor;
  system->cpu_arm7.coprocessor = nullptr;
  system->cpu_arm9.io_region = memory->arm9_io_registers;
  system->cpu_arm7.io_region = memory->arm7_io_registers;

  printf("  Initializing DMA.\n");
  initialize_dma(&memory->dma_arm9, memory, memory->memory_regions_arm9,
                 memory->arm9_io_registers, &system->cpu_arm9);
  initialize_dma(&memory->dma_arm7, memory, memory->memory_regions_arm7,
                 memory->arm7_io_registers, &system->cpu_arm7);
  initialize_ipc(&memory->ipc_receive_arm9, &system->cpu_arm9, &memory->ipc_receive_arm7);
  initialize_ipc(&memory->ipc_receive_arm7, &system->cpu_arm7, &memory->ipc_receive_arm9);

  if (load_bios_images(memory, system) != 0) return -1;
  memory->slot2_ram = nullptr;
  memory->slot2_ram_code_bitmap_coarse = nullptr;
  memory->slot2_ram_code_bitmap_fine = nullptr;
  return 0;
}

void uninitialize_memory(memory_struct *memory) {
  if (memory->memory_map_buffer) {
    munmap((void *)(uintptr_t)(memory->memory_map_offset + MEMORY_LOW_VIEW_START),
           MEMORY_LOW_VIEW_SIZE);
    munmap(memory->memory_map_buffer, MEMORY_MAP_SIZE);
    close((int)memory->memory_map_fd);
    memory->memory_map_buffer = nullptr;
    memory->low_view_code_protection = 0;
    memset(memory->low_view_protected_pages, 0, sizeof(memory->low_view_protected_pages));
  }
  if (memory->map_vram_buffer) {
    munmap(memory->map_vram_buffer, MEMORY_VRAM_MAP_SIZE);
    munmap(memory->vram_2d_remap_buffer, MEMORY_VRAM_2D_WINDOW_SIZE);
    close((int)memory->map_vram_fd);
    memory->map_vram_buffer = nullptr;
    memory->vram_2d_remap_buffer = nullptr;
  }
}
