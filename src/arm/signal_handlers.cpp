// The fault handler. Translated ARM9 code reads guest memory below
// 0x04000000 with plain host loads after a TST of the address alone; where
// no host memory backs the address (or the offset of the instruction takes
// it past the window, or below 0 when a small base has a negative offset)
// the host raises SIGSEGV. The handler then reads the guest address through
// the bus, writes the destination register (and the base of a load with
// write-back) and resumes after the load.
// Translated ARM9 stores into main RAM go to the low view without a test;
// pages there that hold translated code are read-only, and the handler
// completes a store beside the code or sends one into it to the checked
// store path (complete_low_view_store).
// A shared-WRAM mirror that a WRAMCNT store left inaccessible is shown at
// its first access, which is then made again.
// Anything else is a crash: a report of the host and both guest CPUs, the
// input recorded so far saved for replay, and the default action.
#include "signal_handlers.h"

#include <cstdio>
#include <cstring>
#include <ucontext.h>
#include <unistd.h>

#include "arm_disasm.h"
#include "cpu_block.h"
#include "input.h"
#include "low_view_plain_stores.h"
#include "low_view_store_sites.h"
#include "memory.h"
#include "system.h"

namespace {

system_struct *_nds_system;
alignas(16) u8 signal_handler_stack[16384];

u32 in_translated_arm9_code(system_struct *system, u32 pc) {
  translation_cache_struct *translation_cache = &system->translation_cache;
  uintptr_t start = reinterpret_cast<uintptr_t>(translation_cache->translation_buffer_main);
  uintptr_t end = reinterpret_cast<uintptr_t>(translation_cache->translation_buffer_alternate);
  return pc >= start && pc < end;
}

// The host load's value for the guest address, or 0 when the instruction is
// not a single load (LDR, LDRB, LDRH, LDRSB, LDRSH).
u32 load_for_opcode(memory_interface_struct *memory_interface, u32 opcode, u32 address, u32 *value) {
  u32 group = (opcode >> 25) & 7;
  u32 load = (opcode >> 20) & 1;
  if (!load) return 0;
  if (group == 2 || group == 3) {
    if (group == 3 && (opcode & 0x10)) return 0;
    *value = (opcode & (1u << 22)) ? load_memory8(memory_interface, address)
                                   : load_memory32(memory_interface, address);
    return 1;
  }
  if (group != 0 || (opcode & 0x90) != 0x90) return 0;
  u32 kind = (opcode >> 5) & 3;
  if (kind == 1) *value = load_memory16(memory_interface, address);
  else if (kind == 3) *value = static_cast<u32>(static_cast<s16>(load_memory16(memory_interface, address)));
  else if (kind == 2) *value = static_cast<u32>(static_cast<s8>(load_memory8(memory_interface, address)));
  else return 0;
  return 1;
}

// The signed step of a post-indexed load with an immediate offset (the
// only post-indexed form translated code loads with).
u32 post_index_step(u32 opcode) {
  u32 offset = ((opcode >> 25) & 7) == 2 ? opcode & 0xFFF : ((opcode >> 4) & 0xF0) | (opcode & 0xF);
  return (opcode & (1u << 23)) ? offset : 0u - offset;
}

// Reads a host word without faulting: write() reports an unreadable source
// as an error instead of a signal.
u32 read_host_word(uintptr_t address, u32 *word) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return 0;
  u32 ok = write(pipe_fds[1], reinterpret_cast<const void *>(address), 4) == 4 &&
           read(pipe_fds[0], word, 4) == 4;
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  return ok;
}

unsigned long *context_registers(ucontext_t *context) { return &context->uc_mcontext.arm_r0; }

void print_cpu(const char *name, cpu_struct *cpu) {
  printf("%s:\n", name);
  printf(" Mode %02d, IRQ %08x, CPSR %08x, PC %08x, cycles %08d\n", cpu->mode, cpu->active_interrupts,
         cpu->cpsr, cpu->pc, cpu->cycles_remaining);
  for (u32 i = 0; i < 16; i++) printf(" r%d: %08x\n", i, cpu->reg[i]);
  printf(" Debug instruction count: %llx\n\n", static_cast<unsigned long long>(cpu->debug.instruction_count));
}

void print_region(const char *name, const u8 *start, const u8 *code, const u8 *end, const u8 *secondary) {
  printf(" %s: %d + %d bytes\n", name, static_cast<int>(code - start), static_cast<int>(end - secondary));
}

void crash_report(system_struct *system, ucontext_t *context, u32 pc, u32 fault_address) {
  char text[256] = "(unreadable)";
  u32 opcode;
  if (read_host_word(pc, &opcode)) disasm_arm_instruction(opcode, text, pc, nullptr, 0);
  printf("FATAL: Unhandled SIG_SEGV: caused by instruction %s (at %x), address %x\n", text, pc,
         fault_address);
  printf("Registers:\n");
  unsigned long *registers = context_registers(context);
  for (u32 i = 0; i < 15; i++) printf(" r%d: %08x\n", i, static_cast<u32>(registers[i]));
  printf("\n");
  if (system) {
    print_cpu("Emulated ARM9", &system->cpu_arm9);
    print_cpu("Emulated ARM7", &system->cpu_arm7);
    translation_cache_struct *cache = &system->translation_cache;
    printf("Translation cache details:\n");
    print_region("main", cache->translation_buffer_main, cache->translation_ptr_main,
                 cache->translation_buffer_main + TRANSLATION_BUFFER_MAIN_SIZE, cache->translation_ptr_main_b);
    print_region("itcm", cache->translation_buffer_itcm, cache->translation_ptr_itcm,
                 cache->translation_buffer_itcm + TRANSLATION_BUFFER_ITCM_SIZE, cache->translation_ptr_itcm_b);
    print_region("alternate", cache->translation_buffer_alternate, cache->translation_ptr_alternate,
                 cache->translation_buffer_alternate + TRANSLATION_BUFFER_ALTERNATE_SIZE,
                 cache->translation_ptr_alternate_b);
    printf("\n");
    texture_cache_struct *textures = &system->video.texture_cache;
    printf("%d texture cache bytes allocated, %d texture cache elements.\n",
           static_cast<int>(textures->texture_bytes_allocated),
           static_cast<int>(textures->elements_allocated));
    input_struct *input = &system->input;
    if (input->log_mode != INPUT_LOG_PLAYBACK) {
      printf("%d input records, attempting to write to input_capture_crash.ir.\n",
             static_cast<int>((input->capture_ptr - input->capture_buffer) / 10));
      fflush(stdout);
      input_log_write_crash(input);
    }
  }
  fflush(stdout);
}

u32 in_translation_cache(system_struct *system, u32 pc) {
  translation_cache_struct *translation_cache = &system->translation_cache;
  uintptr_t start = reinterpret_cast<uintptr_t>(translation_cache->translation_buffer_main);
  uintptr_t end = reinterpret_cast<uintptr_t>(translation_cache->translation_buffer_alternate) +
                  TRANSLATION_BUFFER_ALTERNATE_SIZE;
  return pc >= start && pc < end;
}

// TST rN, #0xFF000000 (main RAM alone, after an EOR) and TST rN,
// #0xFC000000 (everything below 0x04000000, rN the address).
constexpr u32 TST_MAIN_RAM = 0xE31004FF, TST_LOW_VIEW = 0xE310033F;

// A post-indexed STRB under EQ with an immediate offset (its host store
// writes the base back): the signed offset, 0 for any other store.
s32 low_view_store_write_back(u32 opcode) {
  if ((opcode & 0xFF700000) != 0x04400000) return 0;
  s32 offset = static_cast<s32>(opcode & 0xFFF);
  return (opcode & (1u << 23)) ? offset : -offset;
}

// The size of a translated store into the low view (see
// cpu_translate_store_inline.cpp): STR, STRB or STRH under EQ with an
// offset of 0, or a post-indexed STRB under EQ, right after one of the TSTs above (the low view's, of the
// store's own base); 0 for anything else.
u32 low_view_store_size(u32 opcode, u32 previous) {
  u32 test = previous & 0xFFF0FFFF;
  if (test != TST_MAIN_RAM && test != TST_LOW_VIEW) return 0;
  if (test == TST_LOW_VIEW && ((previous >> 16) & 0xF) != ((opcode >> 16) & 0xF)) return 0;
  if ((opcode & 0xFF300FFF) == 0x05000000) return (opcode & (1u << 22)) ? 1 : 4;
  if ((opcode & 0xFF700FFF) == 0x014000B0) return 2;
  if (low_view_store_write_back(opcode)) return 1;
  return 0;
}

// A word or byte store below its base under EQ (STR<size>EQ value,
// [base, #-imm]) right after TST base, #0xFC000003 (a word's) or
// #0xFC000000 (a byte's): its size, with *offset the imm; 0 for anything
// else.
constexpr u32 TST_LOW_VIEW_WORD = 0xE31003FF;
u32 offset_store_size(u32 opcode, u32 previous, u32 *offset) {
  u32 form = opcode & 0xFFF00000;
  if (form != 0x05000000 && form != 0x05400000) return 0;
  if ((opcode & 0xFFF) == 0 || ((previous >> 16) & 0xF) != ((opcode >> 16) & 0xF)) return 0;
  u32 byte = form == 0x05400000;
  if ((previous & 0xFFF0FFFF) != (byte ? TST_LOW_VIEW : TST_LOW_VIEW_WORD)) return 0;
  *offset = opcode & 0xFFF;
  return byte ? 1 : 4;
}

// Store sites that faulted lately, by host address: one that faults again
// and again is patched onto the checked path. A flush of the translation
// cache (its count is kept with the site) puts other code at that address.
struct low_view_site_struct {
  u32 pc;
  u32 faults;
  u32 flush_count;
};
// Code that rewrites its next instructions has thousands of sites, each
// storing once in turn: fewer records would forget each one's count before
// it faulted again.
constexpr u32 LOW_VIEW_SITE_RECORDS = 8192;
low_view_site_struct low_view_sites[LOW_VIEW_SITE_RECORDS];

// Puts a store site (pc at its host store) on the page-table test. With a
// stub after it (a BLNE), its first instruction (the low view's TST, or the
// EOR before a main-RAM TST) becomes B to the test placed before the stub,
// or, for the low view's TST and a store into a stretch of main RAM
// without code, B to the range test before that (low_view_store_sites.h);
// otherwise its main-RAM TST becomes MOVS page, #1 (Z clear, V kept), and
// the site always takes the call.
void patch_low_view_site(memory_struct *memory, u32 pc, u32 test_register, u32 size, u32 address) {
  u32 *store = reinterpret_cast<u32 *>(static_cast<uintptr_t>(pc));
  u32 low_view_test = (store[-1] & 0xFFF0FFFF) == TST_LOW_VIEW;
  u32 *patched;
  u32 call = store[1];
  u32 *checked = nullptr;
  if ((call & 0xFF000000u) == 0x1B000000u) {
    s32 offset = static_cast<s32>(call << 8) >> 8;
    checked = store + 1 + 2 + offset - LOW_VIEW_STORE_CHECKED_WORDS(size == 1);
    // The test starts with MOV page, address, LSR #24 (bytes) or #11; the
    // low view's TST names no page register.
    u32 expected = 0xE1A00020u | (test_register << 12) | ((size == 1 ? 24u : 11u) << 7) | ((store[0] >> 16) & 0xF);
    u32 mask = low_view_test ? 0xFFFF0FFFu : 0xFFFFFFFFu;
    if ((*checked & mask) != (expected & mask)) checked = nullptr;
  }
  if (low_view_test && low_view_store_loop_enable_plain(memory, store, address, size)) {
    signal_low_view_statistics.patched_to_loop++;
    signal_low_view_statistics.patched++;
    return;
  }
  if (checked && low_view_test &&
      low_view_store_site_put_on_range(memory, store - 1, checked - LOW_VIEW_STORE_RANGE_WORDS, checked, address,
                                       size)) {
    signal_low_view_statistics.patched_to_range++;
    signal_low_view_statistics.patched++;
    return;
  }
  if (checked) {
    signal_low_view_statistics.patched_to_test++;
    patched = store - (low_view_test ? 1 : 2);
    s32 delta = static_cast<s32>(checked - (patched + 2));
    *patched = 0xEA000000u | (static_cast<u32>(delta) & 0xFFFFFFu);
  } else if (!low_view_test) {
    patched = store - 1;
    *patched = 0xE3B00001u | (test_register << 12);
  } else {
    // Not a sequence this handler made: left as it is.
    return;
  }
  __builtin___clear_cache(reinterpret_cast<char *>(patched), reinterpret_cast<char *>(patched + 1));
  signal_low_view_statistics.patched++;
}

// 1 when the site at pc has faulted often enough to be patched.
u32 count_low_view_site(u32 pc, u32 flush_count) {
  low_view_site_struct *site = &low_view_sites[(pc >> 2) & (LOW_VIEW_SITE_RECORDS - 1)];
  if (site->pc != pc || site->flush_count != flush_count) {
    site->pc = pc;
    site->faults = 0;
    site->flush_count = flush_count;
  }
  if (++site->faults < SIGNAL_LOW_VIEW_STORE_PATCH_FAULTS) return 0;
  site->pc = 0;
  return 1;
}

// A store below its base that faulted often enough: its TST becomes
// TEQ r11, #0 (r11, the machine record's address, is never 0: Z clear, V
// kept), and the site always takes its stub.
void patch_offset_site(u32 pc) {
  u32 *test = reinterpret_cast<u32 *>(static_cast<uintptr_t>(pc)) - 1;
  *test = 0xE3300000u | (static_cast<u32>(ARM_REG_CPU) << 16);
  __builtin___clear_cache(reinterpret_cast<char *>(test), reinterpret_cast<char *>(test + 1));
  signal_low_view_statistics.patched_to_test++;
  signal_low_view_statistics.patched++;
}

// The store of a loop that borrows host r9 and r12 (see
// cpu_translate_store_inline.cpp): STR, STRB or STRH under EQ to
// [address, r12], after MOVS page, page, LSR #k and SUB page, address, r9.
// (Where the loop folds its stores' base into r9 and r12, "address" is the
// index and r12 holds the base.) Its size, or 0.
u32 borrowed_store_size(const u32 *code) {
  u32 opcode = code[0], movs = code[-1], sub = code[-2];
  u32 address = (opcode >> 16) & 0xF, page = (movs >> 12) & 0xF;
  if ((movs & 0xFFFF0070u) != 0xE1B00020u || (movs & 0xF) != page) return 0;
  if (sub != (0xE0400009u | (address << 16) | (page << 12))) return 0;
  u32 form = opcode & 0xFFF00FFFu;
  if (form == 0x07C0000Cu) return 1;
  if (form == 0x0780000Cu) return 4;
  if (form == 0x018000BCu) return 2;
  return 0;
}

// Whether a borrowing loop's site still has the low view's own test (no
// stretch yet): its MOVS shifts by LOW_VIEW_STORE_LOOP_IDLE_SHIFT.
u32 borrowed_site_idle(const u32 *code) {
  return ((code[-1] >> 7) & 0x1F) == LOW_VIEW_STORE_LOOP_IDLE_SHIFT;
}

// A borrowing loop's site that faulted often enough: the loop gets the
// stretch around the store (and the interrupted code the registers that
// go with it: the two words added to what r9 and r12 hold with none, 0 or
// less and plus a folded base), or, with none to give, the site takes the
// stub from now on (its MOVS becomes MOVS page, #1: Z clear, V kept).
void patch_borrowed_site(memory_struct *memory, ucontext_t *context, u32 pc, u32 address, u32 size) {
  u32 *movs = reinterpret_cast<u32 *>(static_cast<uintptr_t>(pc)) - 1;
  u32 first, host;
  if (low_view_store_loop_enable(memory, movs, address, size, &first, &host)) {
    context_registers(context)[9] += first;
    context_registers(context)[12] += host;
    signal_low_view_statistics.patched_to_loop++;
  } else {
    *movs = 0xE3B00001u | (*movs & 0xF000u);
    __builtin___clear_cache(reinterpret_cast<char *>(movs), reinterpret_cast<char *>(movs + 1));
  }
  signal_low_view_statistics.patched++;
}

// A translated store into a read-only page of the low view. Beside code
// (the page holds translated code, the stored bytes are none of it) the
// store is made in main RAM and the code after it runs on with Z set, which
// skips the call. Otherwise (it hits code, or the page is read-only for
// another reason: ITCM, shared WRAM) Z is cleared and the code resumes at
// the call after the store, which takes the checked path: compare, store,
// drop what it hit, leave the block. Either way a site that faults again
// and again is patched onto the checked path. Returns 0 when the fault is
// not such a store.
u32 complete_low_view_store(system_struct *system, ucontext_t *context, u32 pc, u32 fault_address) {
  // pc lies in the translation cache, past its first word: both readable.
  if (pc == reinterpret_cast<uintptr_t>(system->translation_cache.translation_buffer_main)) return 0;
  const u32 *code = reinterpret_cast<const u32 *>(static_cast<uintptr_t>(pc));
  u32 opcode = code[0], previous = code[-1];
  u32 size = low_view_store_size(opcode, previous);
  // A borrowing loop's store faults only with no stretch yet; r12 then
  // holds 0 or the folded base. A store below its base stores at the base
  // less its offset.
  u32 borrowed = 0, below = 0;
  unsigned long *registers = context_registers(context);
  if (!size) size = offset_store_size(opcode, previous, &below);
  if (!size && pc - 8 >= reinterpret_cast<uintptr_t>(system->translation_cache.translation_buffer_main)) {
    size = borrowed_store_size(code);
    borrowed = size != 0;
    if (borrowed && !borrowed_site_idle(code)) return 0;
  }
  if (!size) return 0;
  memory_struct *memory = &system->memory;
  u32 address = fault_address - memory->memory_map_offset;
  u32 folded = borrowed ? static_cast<u32>(registers[12]) : 0;
  if (static_cast<u32>(registers[(opcode >> 16) & 0xF]) + folded - below != fault_address) return 0;
  u32 flush_count = system->translation_cache.flush_count;
  u32 value = static_cast<u32>(registers[(opcode >> 12) & 0xF]);
  context->uc_mcontext.arm_pc = pc + 4;
  if (memory_code_page_protected(memory, address) &&
      !cpu_block_store_hits_code(&system->cpu_arm9, address, size)) {
    u8 *host = memory->main_ram + (address & 0x3FFFFF);
    if (size == 1) *host = static_cast<u8>(value);
    else if (size == 2) *reinterpret_cast<u16 *>(host) = static_cast<u16>(value);
    else *reinterpret_cast<u32 *>(host) = value;
    // A post-indexed store's write-back, which the faulting host store
    // did not make.
    registers[(opcode >> 16) & 0xF] += static_cast<u32>(low_view_store_write_back(opcode));
    signal_low_view_statistics.beside_code++;
  } else {
    context->uc_mcontext.arm_cpsr &= ~(1ul << 30);
    signal_low_view_statistics.checked++;
  }
  if (!count_low_view_site(pc, flush_count)) return 1;
  if (borrowed) patch_borrowed_site(memory, context, pc, address, size);
  else if (below) patch_offset_site(pc);
  else patch_low_view_site(memory, pc, (previous >> 16) & 0xF, size, address);
  return 1;
}

// An untested store (a loop's later copy, or a store below a base its
// block's load tested; low_view_plain_stores.h): on
// to its stub, which makes it through the routine; a site that faults again
// and again calls its stub from then on (BL; r14 holds no guest register
// there). Returns 0 when pc is no such site.
u32 send_plain_store_to_stub(system_struct *system, ucontext_t *context, u32 pc) {
  u32 *stub = low_view_plain_store_stub(pc);
  if (!stub) return 0;
  context->uc_mcontext.arm_pc = reinterpret_cast<uintptr_t>(stub);
  signal_low_view_statistics.untested_stores++;
  if (!count_low_view_site(pc, system->translation_cache.flush_count)) return 1;
  u32 *site = reinterpret_cast<u32 *>(static_cast<uintptr_t>(pc));
  s32 delta = static_cast<s32>(stub - (site + 2));
  *site = 0xEB000000u | (static_cast<u32>(delta) & 0xFFFFFFu);
  __builtin___clear_cache(reinterpret_cast<char *>(site), reinterpret_cast<char *>(site + 1));
  signal_low_view_statistics.patched++;
  return 1;
}

}  // namespace

signal_low_view_statistics_struct signal_low_view_statistics;

u32 signal_handler_completes_load(system_struct *system, u32 pc, u32 opcode) {
  if (!system || !in_translated_arm9_code(system, pc)) return 0;
  if (((opcode >> 12) & 0xF) == 15) return 0;
  u32 group = (opcode >> 25) & 7;
  if (!((opcode >> 20) & 1)) return 0;
  // Post-indexed by a register: never made, so never completed.
  u32 post = !((opcode >> 24) & 1);
  if (group == 2) return 1;
  if (group == 3) return !(opcode & 0x10) && !post;
  return group == 0 && (opcode & 0x90) == 0x90 && ((opcode >> 5) & 3) != 0 && (!post || (opcode & (1u << 22)));
}

void signal_segv_handler(int signal_number, siginfo_t *info, void *context_pointer) {
  ucontext_t *context = static_cast<ucontext_t *>(context_pointer);
  system_struct *system = _nds_system;
  u32 pc = static_cast<u32>(context->uc_mcontext.arm_pc);
  // Under qemu-arm the context's fault_address reads 0: si_addr serves both.
  u32 fault_address = static_cast<u32>(reinterpret_cast<uintptr_t>(info->si_addr));
  // A shared-WRAM mirror of the low view that a WRAMCNT store left to be
  // shown on its first access, from any code: shown now, the access is
  // made again.
  if (system && memory_show_stale_wram(&system->memory, reinterpret_cast<uintptr_t>(info->si_addr)))
    return;
  u32 opcode = 0;
  if (system && in_translated_arm9_code(system, pc) && read_host_word(pc, &opcode) &&
      signal_handler_completes_load(system, pc, opcode)) {
    // The guest address wraps like the host one: a small base with a
    // negative offset reads what the bus has at the top of the space.
    u32 address = fault_address - system->memory.memory_map_offset;
    u32 value;
    if (load_for_opcode(&system->cpu_arm9.memory_interface, opcode, address, &value)) {
      // A pre-indexed load with write-back leaves the address it read in
      // its base register (the host address, which is what it holds), a
      // post-indexed one that address stepped by its offset.
      unsigned long &base = context_registers(context)[(opcode >> 16) & 0xF];
      if (((opcode >> 24) & 1) && ((opcode >> 21) & 1)) base = fault_address;
      if (!((opcode >> 24) & 1)) base = fault_address + post_index_step(opcode);
      context_registers(context)[(opcode >> 12) & 0xF] = value;
      context->uc_mcontext.arm_pc = pc + 4;
      return;
    }
  }
  if (system && in_translation_cache(system, pc) && complete_low_view_store(system, context, pc, fault_address))
    return;
  if (system && in_translated_arm9_code(system, pc) && send_plain_store_to_stub(system, context, pc)) return;
  crash_report(system, context, pc, fault_address);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

s32 initialize_signal_handlers(system_struct *system) {
  _nds_system = system;
  stack_t stack;
  stack.ss_sp = signal_handler_stack;
  stack.ss_size = sizeof(signal_handler_stack);
  stack.ss_flags = 0;
  if (sigaltstack(&stack, nullptr) != 0) {
    perror("sigalstack setup for signal handler stack failed");
    return -1;
  }
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_sigaction = signal_segv_handler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  s32 result = sigaction(SIGSEGV, &action, nullptr);
  if (result != 0) perror("sigaction setup for SIGSEGV handler failed");
  return result;
}
