/* Where a run's host instructions go, by code region and by thread: a
 * qemu-arm plugin for bench/run.sh.
 *   gcc -O2 -shared -fPIC -fvisibility=hidden -o insnsplit.so bench/insnsplit.c
 *   qemu-arm -plugin ./insnsplit.so,out=FILE[,chain=1] -L / build/kelvash ...
 *
 * Each executed qemu translation block (a straight run of host code) is
 * charged to the region that holds its code and to the thread that ran it.
 * The region comes from the file mapped at the block's host address (the
 * process's own /proc/self/maps, read again after the program maps or
 * unmaps memory; qemu's reservation of the guest's address space, without
 * access rights, is left out, since libraries loaded later land in it):
 *   program     the emulator's own binary
 *   translated  anonymous memory: the recompiler's translated guest code
 *   runtime     every other shared library (C and C++ runtime, loader,
 *               ALSA, libpng, ...)
 *   graphics    the display stack: Mesa, GL, EGL, GLES, X11 and xcb, DRM,
 *               SDL (the names in graphics_prefixes below)
 * A runtime library works for whoever called it: its blocks are charged to
 * graphics when the last block the thread ran outside the runtime libraries
 * was graphics code (Mesa's memcpy and malloc are presenting work), else to
 * runtime.
 * The thread is qemu's vCPU index (one per guest thread in user mode); its
 * name is the one the thread gave itself (pthread_setname_np), read on the
 * thread at its prctl system call. The first vCPU is the emulation thread;
 * a thread that never named itself is "other". A thread's counts are moved
 * to its name's row when it exits, so a vCPU index used again by a later
 * thread starts afresh.
 *
 * At the program's exit_group the plugin writes
 *   insns TOTAL
 *   split THREAD REGION INSTRUCTIONS     (one line per non-empty cell)
 * and ends the process (qemu 7.2 asserts in its own exit path when a plugin
 * is loaded), unless chain=1: then another plugin loaded beside it (the
 * shared instruction counter) ends it after this report. Each vCPU counts
 * into its own cache line, so the split is exact where a shared counter
 * races. The declarations follow qemu 7.x's plugin interface (version 1). */
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;
typedef void (*tb_trans_cb_t)(qemu_plugin_id_t, struct qemu_plugin_tb *);
typedef void (*vcpu_udata_cb_t)(unsigned int, void *);
typedef void (*syscall_cb_t)(qemu_plugin_id_t, unsigned int, int64_t, uint64_t, uint64_t, uint64_t,
                             uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
typedef void (*syscall_ret_cb_t)(qemu_plugin_id_t, unsigned int, int64_t, int64_t);
void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t, tb_trans_cb_t);
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb *, vcpu_udata_cb_t, int flags,
                                          void *userdata);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *);
struct qemu_plugin_insn *qemu_plugin_tb_get_insn(const struct qemu_plugin_tb *, size_t);
void *qemu_plugin_insn_haddr(const struct qemu_plugin_insn *);
void qemu_plugin_register_vcpu_syscall_cb(qemu_plugin_id_t, syscall_cb_t);
void qemu_plugin_register_vcpu_syscall_ret_cb(qemu_plugin_id_t, syscall_ret_cb_t);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

/* ARM EABI system call numbers of the guest. */
enum {
  SYSCALL_EXIT = 1,
  SYSCALL_MUNMAP = 91,
  SYSCALL_MPROTECT = 125,
  SYSCALL_MREMAP = 163,
  SYSCALL_PRCTL = 172,
  SYSCALL_MMAP2 = 192,
  SYSCALL_EXIT_GROUP = 248
};

enum { REGION_PROGRAM, REGION_TRANSLATED, REGION_RUNTIME, REGION_GRAPHICS, REGION_COUNT };
static const char *const region_names[REGION_COUNT] = {"program", "translated", "runtime",
                                                       "graphics"};

/* Library file names (from the start) that make up the display stack. */
static const char *const graphics_prefixes[] = {
    "libGL", "libEGL", "libGLES", "libGLX", "libGLdispatch", "libglapi", "libgbm", "libgallium",
    "libdrm", "libX", "libxcb", "libxshmfence", "libSDL", "libwayland", "libLLVM", "libexpat",
    "libsensors", "libelf", "libzstd", "libbsd", "libmd", "libedit", "libz3", "libxml2",
    "libffi", "libtinfo", "libicu", "liblzma"};

#define MAX_VCPUS 64
#define MAX_NAMES 64
#define NAME_LENGTH 16

typedef struct vcpu_struct {
  uint64_t counts[REGION_COUNT];
  int caller; /* the region of the last block outside the runtime libraries */
  char name[NAME_LENGTH];
} __attribute__((aligned(64))) vcpu_struct;

typedef struct row_struct {
  char name[NAME_LENGTH];
  uint64_t counts[REGION_COUNT];
} row_struct;

typedef struct mapping_struct {
  uintptr_t start, end;
  int region;
} mapping_struct;

static vcpu_struct vcpus[MAX_VCPUS];
static row_struct rows[MAX_NAMES];
static unsigned row_count;
static pthread_mutex_t rows_lock = PTHREAD_MUTEX_INITIALIZER;

static mapping_struct *mappings;
static size_t mapping_count;
static pthread_mutex_t mappings_lock = PTHREAD_MUTEX_INITIALIZER;
static volatile int mappings_stale = 1;
static char program_path[512];

static char outpath[512];
static int chain;

static int graphics_library(const char *path) {
  const char *base = strrchr(path, '/');
  base = base ? base + 1 : path;
  if (strstr(base, "_dri.so")) return 1;
  for (size_t i = 0; i < sizeof graphics_prefixes / sizeof *graphics_prefixes; i++)
    if (!strncmp(base, graphics_prefixes[i], strlen(graphics_prefixes[i]))) return 1;
  return 0;
}

static int region_of_path(const char *path) {
  if (!path[0] || path[0] == '[') return REGION_TRANSLATED;
  if (graphics_library(path)) return REGION_GRAPHICS;
  if (program_path[0] ? !strcmp(path, program_path) : !strstr(path, ".so"))
    return REGION_PROGRAM;
  return REGION_RUNTIME;
}

/* Reads the host's view of the process's mappings (qemu maps the guest's
 * files at host addresses, under their own names). */
static void read_mappings(void) {
  FILE *maps = fopen("/proc/self/maps", "r");
  if (!maps) return;
  char line[1024];
  size_t capacity = mapping_count > 64 ? mapping_count * 2 : 128;
  mapping_struct *list = malloc(capacity * sizeof *list);
  size_t count = 0;
  while (list && fgets(line, sizeof line, maps)) {
    unsigned long start, end;
    char rights[8] = "";
    int path_at = 0;
    if (sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &start, &end, rights, &path_at) < 3) continue;
    if (!strncmp(rights, "---", 3)) continue;
    char *path = line + path_at;
    path[strcspn(path, "\n")] = 0;
    if (count == capacity) list = realloc(list, (capacity *= 2) * sizeof *list);
    if (!list) break;
    list[count++] = (mapping_struct){start, end, region_of_path(path)};
  }
  fclose(maps);
  free(mappings);
  mappings = list;
  mapping_count = list ? count : 0;
}

static int find_region(uintptr_t address, int *region) {
  for (size_t i = 0; i < mapping_count; i++)
    if (address >= mappings[i].start && address < mappings[i].end) {
      *region = mappings[i].region;
      return 1;
    }
  return 0;
}

static int region_of_address(uintptr_t address) {
  int region = REGION_TRANSLATED;
  pthread_mutex_lock(&mappings_lock);
  if (mappings_stale || !find_region(address, &region)) {
    mappings_stale = 0;
    read_mappings();
    find_region(address, &region);
  }
  pthread_mutex_unlock(&mappings_lock);
  return region;
}

static void on_exec(unsigned int vcpu, void *udata) {
  uintptr_t packed = (uintptr_t)udata;
  if (vcpu >= MAX_VCPUS) vcpu = MAX_VCPUS - 1;
  vcpu_struct *v = &vcpus[vcpu];
  int region = (int)(packed & 3);
  if (region != REGION_RUNTIME) v->caller = region;
  else if (v->caller == REGION_GRAPHICS) region = REGION_GRAPHICS;
  v->counts[region] += packed >> 2;
}

static void on_trans(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
  (void)id;
  size_t n = qemu_plugin_tb_n_insns(tb);
  void *host = n ? qemu_plugin_insn_haddr(qemu_plugin_tb_get_insn(tb, 0)) : NULL;
  int region = host ? region_of_address((uintptr_t)host) : REGION_TRANSLATED;
  qemu_plugin_register_vcpu_tb_exec_cb(tb, on_exec, 0, (void *)(uintptr_t)((n << 2) | region));
}

static const char *thread_name(unsigned vcpu) {
  if (vcpus[vcpu].name[0]) return vcpus[vcpu].name;
  return vcpu == 0 ? "emulation" : "other";
}

/* Moves a vCPU's counts into its thread name's row (rows_lock held). */
static void move_counts(unsigned vcpu) {
  const char *name = thread_name(vcpu);
  unsigned r = 0;
  while (r < row_count && strcmp(rows[r].name, name)) r++;
  if (r == row_count) {
    if (row_count == MAX_NAMES) r = MAX_NAMES - 1;
    else snprintf(rows[row_count++].name, NAME_LENGTH, "%s", name);
  }
  for (int k = 0; k < REGION_COUNT; k++) {
    rows[r].counts[k] += vcpus[vcpu].counts[k];
    vcpus[vcpu].counts[k] = 0;
  }
}

static void report(void) {
  pthread_mutex_lock(&rows_lock);
  for (unsigned v = 0; v < MAX_VCPUS; v++) move_counts(v);
  uint64_t total = 0;
  for (unsigned r = 0; r < row_count; r++)
    for (int k = 0; k < REGION_COUNT; k++) total += rows[r].counts[k];
  FILE *f = outpath[0] ? fopen(outpath, "w") : stderr;
  if (f) {
    fprintf(f, "insns %llu\n", (unsigned long long)total);
    for (unsigned r = 0; r < row_count; r++)
      for (int k = 0; k < REGION_COUNT; k++)
        if (rows[r].counts[k])
          fprintf(f, "split %s %s %llu\n", rows[r].name, region_names[k],
                  (unsigned long long)rows[r].counts[k]);
    if (f != stderr) fclose(f);
  }
  pthread_mutex_unlock(&rows_lock);
}

static void on_syscall(qemu_plugin_id_t id, unsigned int vcpu, int64_t num, uint64_t a1,
                       uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6,
                       uint64_t a7, uint64_t a8) {
  (void)id; (void)a2; (void)a3; (void)a4; (void)a5; (void)a6; (void)a7; (void)a8;
  if (num == SYSCALL_EXIT && vcpu < MAX_VCPUS) {
    /* One thread ends; a later thread may get its vCPU index. */
    pthread_mutex_lock(&rows_lock);
    move_counts(vcpu);
    vcpus[vcpu].name[0] = 0;
    vcpus[vcpu].caller = REGION_PROGRAM;
    pthread_mutex_unlock(&rows_lock);
  } else if (num == SYSCALL_EXIT_GROUP) {
    report();
    if (!chain) {
      fflush(NULL);
      _exit((int)a1);
    }
  }
}

/* A changed mapping sends the next lookup back to /proc/self/maps. After a
 * guest prctl the host thread carries the name qemu passed on. */
static void on_syscall_return(qemu_plugin_id_t id, unsigned int vcpu, int64_t num,
                              int64_t result) {
  (void)id;
  if (num == SYSCALL_MMAP2 || num == SYSCALL_MUNMAP || num == SYSCALL_MREMAP ||
      num == SYSCALL_MPROTECT)
    mappings_stale = 1;
  if (num != SYSCALL_PRCTL || result != 0 || vcpu == 0 || vcpu >= MAX_VCPUS) return;
  char name[NAME_LENGTH] = {0};
  if (prctl(PR_GET_NAME, name) == 0) memcpy(vcpus[vcpu].name, name, NAME_LENGTH);
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id,
                                                               const void *info, int argc,
                                                               char **argv) {
  (void)info;
  for (int i = 0; i < argc; i++) {
    if (!strncmp(argv[i], "out=", 4)) snprintf(outpath, sizeof outpath, "%s", argv[i] + 4);
    if (!strncmp(argv[i], "program=", 8))
      snprintf(program_path, sizeof program_path, "%s", argv[i] + 8);
    if (!strcmp(argv[i], "chain=1")) chain = 1;
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_trans);
  qemu_plugin_register_vcpu_syscall_cb(id, on_syscall);
  qemu_plugin_register_vcpu_syscall_ret_cb(id, on_syscall_return);
  return 0;
}
