/* Where the host instructions of a run go: a qemu-arm plugin that counts,
 * for every executed qemu translation block (a straight run of host code),
 * how often it ran, and at exit writes the blocks that executed the most
 * instructions, with their disassembly.
 *   gcc -O2 -shared -fPIC -fvisibility=hidden -o tbprofile.so bench/tbprofile.c
 *   qemu-arm -plugin ./tbprofile.so,out=FILE[,top=N] -L / build/kelvash ...
 * Each line: "instructions executions address" then the block's
 * instructions. Addresses in the translation cache are translated guest
 * code; the others map to the program's symbols with nm (the program loads
 * at 0x40000000 under qemu-arm). Threads share the counters without
 * locking, so a threaded run is approximate. The declarations follow qemu
 * 7.x's plugin interface (version 1), as the instruction counter does. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;
typedef void (*tb_trans_cb_t)(qemu_plugin_id_t, struct qemu_plugin_tb *);
typedef void (*udata_cb_t)(qemu_plugin_id_t, void *);
typedef void (*syscall_cb_t)(qemu_plugin_id_t, unsigned int, int64_t, uint64_t, uint64_t, uint64_t,
                             uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t, tb_trans_cb_t);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb *, int op, void *ptr,
                                              uint64_t imm);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb *);
struct qemu_plugin_insn *qemu_plugin_tb_get_insn(const struct qemu_plugin_tb *, size_t);
char *qemu_plugin_insn_disas(const struct qemu_plugin_insn *);
void qemu_plugin_register_vcpu_syscall_cb(qemu_plugin_id_t, syscall_cb_t);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

#define SLOTS (1u << 20)

typedef struct block_struct {
  uint64_t vaddr;
  uint64_t executions;
  uint32_t instructions;
  char *text;
} block_struct;

static block_struct *blocks;
static char outpath[512];
static unsigned top = 60;

static block_struct *slot_of(uint64_t vaddr, uint32_t instructions) {
  uint32_t i = (uint32_t)((vaddr >> 1) * 2654435761u) & (SLOTS - 1);
  for (;;) {
    block_struct *b = &blocks[i];
    if (b->instructions == 0 || (b->vaddr == vaddr && b->instructions == instructions)) return b;
    i = (i + 1) & (SLOTS - 1);
  }
}

static void on_trans(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
  (void)id;
  uint32_t n = (uint32_t)qemu_plugin_tb_n_insns(tb);
  block_struct *b = slot_of(qemu_plugin_tb_vaddr(tb), n);
  if (!b->instructions) {
    size_t size = 1, used = 0;
    char *text = malloc(1);
    text[0] = 0;
    for (uint32_t k = 0; k < n; k++) {
      char *line = qemu_plugin_insn_disas(qemu_plugin_tb_get_insn(tb, k));
      size_t length = strlen(line);
      text = realloc(text, size + length + 8);
      size += length + 8;
      used += (size_t)sprintf(text + used, "    %s\n", line);
      free(line);
    }
    b->vaddr = qemu_plugin_tb_vaddr(tb);
    b->instructions = n;
    b->text = text;
  }
  qemu_plugin_register_vcpu_tb_exec_inline(tb, 0, &b->executions, 1);
}

static int by_cost(const void *a, const void *b) {
  const block_struct *x = *(block_struct *const *)a, *y = *(block_struct *const *)b;
  uint64_t cx = x->executions * x->instructions, cy = y->executions * y->instructions;
  return cx < cy ? 1 : cx > cy ? -1 : 0;
}

static void report(void) {
  FILE *f = outpath[0] ? fopen(outpath, "w") : stderr;
  if (!f) return;
  size_t used = 0;
  uint64_t total = 0;
  for (uint32_t i = 0; i < SLOTS; i++)
    if (blocks[i].instructions) used++;
  block_struct **sorted = malloc(used * sizeof(*sorted));
  used = 0;
  for (uint32_t i = 0; i < SLOTS; i++)
    if (blocks[i].instructions) {
      sorted[used++] = &blocks[i];
      total += blocks[i].executions * blocks[i].instructions;
    }
  qsort(sorted, used, sizeof(*sorted), by_cost);
  fprintf(f, "insns %llu\n", (unsigned long long)total);
  for (size_t i = 0; i < used && i < top; i++) {
    block_struct *b = sorted[i];
    fprintf(f, "%llu %llu %08llx\n%s", (unsigned long long)(b->executions * b->instructions),
            (unsigned long long)b->executions, (unsigned long long)b->vaddr, b->text);
  }
  if (f != stderr) fclose(f);
}

/* qemu 7.2 asserts in its own exit path when a plugin is loaded: report at
 * the exit_group system call instead. */
static void on_syscall(qemu_plugin_id_t id, unsigned int vcpu, int64_t num, uint64_t a1,
                       uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6,
                       uint64_t a7, uint64_t a8) {
  (void)id; (void)vcpu; (void)a2; (void)a3; (void)a4; (void)a5; (void)a6; (void)a7; (void)a8;
  if (num == 248) {
    report();
    fflush(NULL);
    _exit((int)a1);
  }
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id,
                                                               const void *info, int argc,
                                                               char **argv) {
  (void)info;
  for (int i = 0; i < argc; i++) {
    if (!strncmp(argv[i], "out=", 4)) snprintf(outpath, sizeof outpath, "%s", argv[i] + 4);
    if (!strncmp(argv[i], "top=", 4)) top = (unsigned)atoi(argv[i] + 4);
  }
  blocks = calloc(SLOTS, sizeof(*blocks));
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_trans);
  qemu_plugin_register_vcpu_syscall_cb(id, on_syscall);
  return 0;
}
