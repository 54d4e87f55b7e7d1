// Translation cache, block lookup and invalidation, and the block builder
// that decodes guest code into analysed blocks for the code generator.
#ifndef CPU_BLOCK_H
#define CPU_BLOCK_H

#include "common.h"
// The block record, block flags, flag sets and the entry marker are shared
// with the code generator and the runtime through the translated-code
// conventions.
#include "cpu_translate_conventions.h"

#pragma GCC visibility push(hidden)
struct system_struct;
struct cpu_struct;

// Translated code and the runtime are 32-bit ARM: pointers are stored in
// 32-bit hash words and metadata fields.
static_assert(sizeof(void *) == 4, "Kelvash runs on a 32-bit host");

#define TRANSLATION_BUFFER_MAIN_SIZE (16 * 1024 * 1024)
#define TRANSLATION_BUFFER_ITCM_SIZE (1 * 1024 * 1024)
#define TRANSLATION_BUFFER_ALTERNATE_SIZE (2 * 1024 * 1024)
#define TRANSLATION_STACK_SIZE (512 * 1024)
#define BLOCK_LOOKUP_HASH_MAIN_WORDS 131072
#define BLOCK_LOOKUP_HASH_ALTERNATE_WORDS 32768
#define CPU_BLOCK_DELAYED_TARGETS_SIZE 32768
#define ITCM_HOT_BLOCKS_MAX 16

// The block entry marker: TST r10, r10. The runtime finds a block by
// scanning backwards for it, so nothing else in a code region may equal it.
#define CPU_BLOCK_ENTRY_MARKER ARM_BLOCK_ENTRY_MARKER
// A move of r0 to itself: what instructions that can never run become.
#define ARM_OPCODE_NOP 0xE1A00000u

#define CPU_BLOCK_MAX_INSTRUCTIONS 2048
// The ARM9's cycles to refill its pipeline after a branch.
#define CPU_BLOCK_ARM9_BRANCH_REFILL_CYCLES 2
// Runs of other code one block may take in after its last B.
#define CPU_BLOCK_MAX_JOINED_RUNS 2

// Worst-case host bytes one guest instruction may need in a code region
// (upward code, and downward PC-metadata word plus out-of-line slow path).
// A block is only translated when its region has room for this many bytes
// per instruction, so the generator never has to check for space.
#define CPU_TRANSLATE_MAX_CODE_BYTES_PER_INSTRUCTION 160
#define CPU_TRANSLATE_MAX_SECONDARY_BYTES_PER_INSTRUCTION 96
#define CPU_TRANSLATE_BLOCK_OVERHEAD_BYTES 256

enum cpu_branch_region_enum {
  CPU_BRANCH_REGION_ITCM = 0,
  CPU_BRANCH_REGION_MAIN_RAM = 1,
  CPU_BRANCH_REGION_OTHER = 2,
};

enum cpu_block_end_type_enum {
  CPU_BLOCK_END_TYPE_BRANCH = 0,
  CPU_BLOCK_END_TYPE_INSTRUCTION_SIZE_LIMIT = 1,
  CPU_BLOCK_END_TYPE_SUSPICIOUS_INSTRUCTION = 2,
  CPU_BLOCK_END_TYPE_REVERSE_BRANCH_ENTRY = 3,
  CPU_BLOCK_END_TYPE_HOT_ITCM = 4,
};

enum cpu_instruction_flag_enum {
  CPU_INSTRUCTION_FLAG_HALTS = 1,
  CPU_INSTRUCTION_FLAG_INTERNAL_ENTRY_POINT = 2,
  CPU_INSTRUCTION_FLAG_MAY_NEED_PC = 4,
  CPU_INSTRUCTION_FLAG_LOADS = 8,
};

enum cpu_branch_flag_enum {
  CPU_BRANCH_FLAG_SKIP_PROLOGUE = 1,
  CPU_BRANCH_FLAG_ITCM_TARGET = 2,
  CPU_BRANCH_FLAG_CROSS_REGION_TARGET = 4,
};

static_assert(sizeof(cpu_block_metadata_struct) == 28);

// Only the builder's own record carries this one (a block cut before a hot
// ITCM word); it never reaches the metadata's four flag bits.
constexpr u32 CPU_BLOCK_FLAG_HOT_ITCM = 16;
// Builder only too: an ARM loop (the block's one branch back to its own
// entry) whose registers and flags are all made anew in each iteration
// from loads and values the loop does not change, and whose stores are
// single unconditional ones. An iteration whose stores all wrote what was
// there already changed nothing, so every later one in the slice would do
// the same again: its back edge ends the slice, as for
// CPU_BLOCK_FLAG_IDLE_LOOP. Each store records a change in save_space slot
// CPU_SAVE_SPACE_LOOP_CHANGED; the back edge tests and clears it.
constexpr u32 CPU_BLOCK_FLAG_IDLE_IF_SILENT = 32;
// Builder only too: a loop that neither of the two above takes, whose
// pass is straight code (exits are conditional branches out of the loop)
// loading only from addresses the block names itself (literals,
// immediates) in main RAM, WRAM or the I/O registers that change only
// between slices, and storing nothing. Its back edge charges at once every
// pass the budget has left room for, as running them would
// (cpu_block_check_polling_loop, cpu_translate_link.cpp).
constexpr u32 CPU_BLOCK_FLAG_POLLING_LOOP = 64;
// Builder only too: a main-RAM block whose first word a store has
// rewritten before (translation_cache_main_ram_word_modified). Such a word
// is rewritten again and again (code that writes the instructions it runs
// next), so the block does not mark it as translated code, which would drop
// every translation at each store: its resume point compares the word with
// the one it was built from instead, and goes on to a translation of the
// word it finds (cpu_block_guard_miss) when they differ.
constexpr u32 CPU_BLOCK_FLAG_GUARDED = 128;
constexpr u32 CPU_BLOCK_FLAGS_LOOPS_ENDING_SLICES =
    CPU_BLOCK_FLAG_IDLE_LOOP | CPU_BLOCK_FLAG_IDLE_IF_SILENT | CPU_BLOCK_FLAG_POLLING_LOOP;

#define CPU_LIVE_REGISTERS_ALL 0x7FFF
#define CPU_LIVE_FLAGS_ALL 0xF

struct cpu_branch_delayed_target_struct {
  void *backpatch_ptr;
  u32 pc;
  u8 skip_prologue;
  u8 address_word;  // backpatch_ptr is a word that takes the entry's address, not a branch
};

struct cpu_block_delayed_targets_struct {
  cpu_branch_delayed_target_struct data[CPU_BLOCK_DELAYED_TARGETS_SIZE];
  u32 position;
  u32 delayed_block_pc[CPU_BLOCK_DELAYED_TARGETS_SIZE];
  u32 delayed_block_position;
};

struct itcm_hot_block_struct {
  u32 opcode;
  u32 pc;
  u8 *translation_ptr;
};

// Translations of a guarded word by the word they were built from, so that
// a word rewritten back to a value seen before goes on with its translation
// again instead of a new one. Kept until the main region is flushed.
#define CPU_BLOCK_GUARDED_ALTERNATIVES 8192
// Translations of one guarded word chained after each other (each one's
// failed comparison goes on to the next one's): the first, from the block
// lookup, and at most this many more.
#define CPU_BLOCK_GUARD_CHAIN_MAX 4

struct guarded_alternative_struct {
  u32 pc;      // with bit 0 set for Thumb
  u32 word;    // the instruction word (Thumb: halfword) the block was built from
  u8 *entry;   // null: empty
  u32 arm9;
};

struct translation_cache_struct {
  // Code regions first and page aligned, so that they can be made
  // executable without touching their neighbours.
  alignas(4096) u8 translation_buffer_main[TRANSLATION_BUFFER_MAIN_SIZE];
  u8 translation_buffer_itcm[TRANSLATION_BUFFER_ITCM_SIZE];
  u8 translation_buffer_alternate[TRANSLATION_BUFFER_ALTERNATE_SIZE];
  u32 block_lookup_hash_main[BLOCK_LOOKUP_HASH_MAIN_WORDS];
  u32 block_lookup_hash_alternate[BLOCK_LOOKUP_HASH_ALTERNATE_WORDS];
  u8 translation_stack[TRANSLATION_STACK_SIZE];
  u8 *translation_ptr_main;
  u8 *translation_ptr_main_b;
  u8 *translation_ptr_itcm;
  u8 *translation_ptr_itcm_b;
  u8 *translation_ptr_alternate;
  u8 *translation_ptr_alternate_b;
  cpu_block_delayed_targets_struct delayed_targets;
  u8 *block_lookup_itcm_arm[8192];
  u8 *block_lookup_itcm_thumb[16384];
  u8 itcm_hot_modifications[8192];
  itcm_hot_block_struct itcm_hot_blocks[ITCM_HOT_BLOCKS_MAX];
  u32 main_ram_modified_regions[32768];
  guarded_alternative_struct guarded_alternatives[CPU_BLOCK_GUARDED_ALTERNATIVES];
  // Whether any of them is filled (a flush then clears the table).
  u32 guarded_alternatives_used;
  u32 itcm_hot_block_count;
  u8 *translation_stack_pointer;
  FILE *translation_log_raw;
  FILE *translation_log;
  // Bytes promised to blocks whose building has started but whose code is
  // not written yet, per region; nested builds count them as used.
  u32 reserved_bytes[3];
  // Depth of lookups that are building or linking; only the outermost one
  // may reset the builder's scratch state or flush a full region.
  u32 lookup_depth;
  // Counts region flushes, so that a caller can tell whether a lookup it
  // made emptied the region of the code it came from.
  u32 flush_count;
};

// One direct branch leaving an instruction of a block under construction.
struct cpu_branch_target_struct {
  void *translated_block;
  void *backpatch_ptr;
  cpu_branch_delayed_target_struct *delayed_target;
  u32 target_pc;
  u32 source_pc;
  u32 flags;
  u16 block_internal_offset;
  u16 internal_link_offset;
  // The flags (ARM_CACHED_FLAGS_*) the target may read before writing them,
  // as far as link resolution knows: what this link alone hands over.
  u8 live_flags;
};

struct cpu_instruction_struct {
  u32 opcode;
  u32 next_pc;
  u8 *translation_ptr;
  u16 internal_link_offset;
  u16 source_registers;
  u16 dest_registers;
  u16 live_registers;
  u8 source_dest_flags;
  u8 live_flags;
  u8 flags;
  u8 cycles;
  u8 suspicious;
};

struct cpu_block_struct {
  cpu_block_delayed_targets_struct *delayed_targets;
  cpu_instruction_struct *instructions;
  cpu_branch_target_struct *branch_targets;
  u32 base_pc;
  u32 tag_offset;
  u16 instruction_length;
  u16 halfword_length;
  u16 num_branch_targets;
  u16 base_live_registers;
  u8 base_live_flags;
  u8 block_flags;
  u8 end_type;
  // Short runs the block's last B went to, scanned in after that B, one
  // after another (see cpu_block_build): each run's first instruction's
  // index (0: none) and pc. halfword_length covers the block's own words
  // only.
  u16 joined_at[CPU_BLOCK_MAX_JOINED_RUNS];
  u32 joined_pc[CPU_BLOCK_MAX_JOINED_RUNS];
};

// The guest pc of the block's instruction at index.
inline u32 cpu_block_instruction_pc(const cpu_block_struct *cpu_block, u32 index, u32 thumb_mode) {
  u32 step = thumb_mode ? 2 : 4;
  for (u32 run = CPU_BLOCK_MAX_JOINED_RUNS; run-- > 0;) {
    u32 start = cpu_block->joined_at[run];
    if (start && index >= start) return cpu_block->joined_pc[run] + step * (index - start);
  }
  return cpu_block->base_pc + step * index;
}

// The cycles a block's translation starts counting from: the refill of the
// pipeline after the block's last branch (a block with joined runs has it
// in each B's own cost).
inline u32 cpu_block_initial_cycles(const cpu_block_struct *cpu_block, u32 arm9) {
  if (cpu_block->end_type != CPU_BLOCK_END_TYPE_BRANCH || cpu_block->joined_at[0]) return 0;
  return arm9 ? CPU_BLOCK_ARM9_BRANCH_REFILL_CYCLES : 4;
}

// Whether index starts a joined run.
inline u32 cpu_block_starts_joined_run(const cpu_block_struct *cpu_block, u32 index) {
  for (u32 run = 0; run < CPU_BLOCK_MAX_JOINED_RUNS; run++)
    if (index && cpu_block->joined_at[run] == index) return 1;
  return 0;
}

// Where the builder reads guest code from. The running system wires this to
// a CPU's memory interface; tests hand in a plain buffer.
struct cpu_block_guest_reader_struct {
  void *context;
  u32 (*load32)(void *context, u32 address);
  u16 (*load16)(void *context, u32 address);
  // The coarse code-bitmap word of an address, or null where no memory with
  // code tracking backs it.
  u32 *(*get_code_bitmap_coarse)(void *context, u32 address);
};

// What one guest instruction reads and writes, as the decoder sees it.
struct cpu_instruction_decode_struct {
  u16 source_registers;
  u16 dest_registers;
  u16 loaded_registers;
  u8 source_flags;
  u8 dest_flags;
  u8 flags;
  u8 cycles;
  u8 suspicious;
  u8 has_target;
  u32 target_pc;
};

enum cpu_block_build_result_enum {
  CPU_BLOCK_BUILD_OK = 0,
  CPU_BLOCK_BUILD_NO_BACKING = -1,
  CPU_BLOCK_BUILD_NO_ROOM = -2,
};

// --- Block builder and analyses ---------------------------------------

extern const u32 condition_source_flags[8];

// Decodes one ARM opcode (Thumb already converted) at pc as the given CPU
// would run it; next_pc is what the instruction reads as r15.
void cpu_block_decode_instruction(cpu_instruction_decode_struct *decode, u32 opcode, u32 pc,
                                  u32 next_pc, u32 arm9, u32 thumb_mode);
// The region a guest pc's translation lives in.
cpu_branch_region_enum cpu_block_region_of_pc(u32 arm9, u32 pc);

// Scans and analyses the block at pc (bit 0 clear): everything up to the
// link resolution. Returns a cpu_block_build_result_enum.
s32 cpu_block_build(cpu_block_struct *cpu_block, translation_cache_struct *translation_cache,
                    const cpu_block_guest_reader_struct *reader, u32 arm9, u32 pc,
                    u32 thumb_mode);
void cpu_block_free_instructions(cpu_block_struct *cpu_block);
// Whether cpu_block_build scans a short run its block's last B goes to into
// the block, and whether it folds moves into the loads after them (1, the
// defaults; tests compare with 0).
extern u32 cpu_block_join_tails;
extern u32 cpu_block_fold_moves;

void cpu_block_truncate_on_internal_reverse_link(translation_cache_struct *translation_cache,
                                                 cpu_block_struct *cpu_block, u32 thumb_mode);
void cpu_block_check_idle_loop(cpu_block_struct *cpu_block);
const cpu_branch_target_struct *cpu_block_single_back_edge(const cpu_block_struct *cpu_block);
void cpu_block_check_silent_idle_loop(cpu_block_struct *cpu_block, u32 thumb_mode);
void cpu_block_check_polling_loop(cpu_block_struct *cpu_block, const cpu_block_guest_reader_struct *reader);
// Whether translation charges a polling loop's later passes at once (tests
// compare with it off).
extern u32 cpu_block_polling_loops;
void cpu_block_liveness_analysis(cpu_block_struct *cpu_block);
// The flags (ARM_CACHED_FLAGS_*) that code at pc (bit 0 set for Thumb) may
// read before writing them, from a straight scan of at most
// CPU_BLOCK_FLAG_SCAN_INSTRUCTIONS instructions: a branch, an instruction
// that halts or one that cannot be translated ends the scan with every flag
// not yet written counted as read. *scanned_bytes gets the length read.
#define CPU_BLOCK_FLAG_SCAN_INSTRUCTIONS 16
u32 cpu_block_flags_read_at(const cpu_block_guest_reader_struct *reader, u32 arm9, u32 pc,
                            u32 *scanned_bytes);
// The same, going on past unconditional B instructions of ARM code to their
// targets, for at most CPU_BLOCK_FLAG_SCAN_ALONG_INSTRUCTIONS instructions:
// the stretches of guest code read go to ranges (at most
// CPU_BLOCK_FLAG_SCAN_RANGES, *range_count of them).
#define CPU_BLOCK_FLAG_SCAN_RANGES 4
#define CPU_BLOCK_FLAG_SCAN_ALONG_INSTRUCTIONS 32
struct cpu_block_scanned_range_struct {
  u32 start;
  u32 bytes;
};
u32 cpu_block_flags_read_along(const cpu_block_guest_reader_struct *reader, u32 arm9, u32 pc,
                               cpu_block_scanned_range_struct *ranges, u32 *range_count);
// Whether code at pc (bit 0 set for Thumb) may read guest register reg
// before writing it, from a straight scan of at most
// CPU_BLOCK_FLAG_SCAN_INSTRUCTIONS instructions: a branch, a store or
// anything else that may leave the block, or an instruction that halts or
// cannot be translated ends it with reg counted as read. *scanned_bytes
// gets the length read.
u32 cpu_block_register_read_at(const cpu_block_guest_reader_struct *reader, u32 arm9, u32 pc, u32 reg,
                               u32 *scanned_bytes);

// Builds, analyses and translates the block at pc; the host entry or null.
u8 *cpu_block_create(cpu_struct *cpu, u32 pc, u32 thumb_mode);

// --- Guarded blocks -----------------------------------------------------

// Whether the block at pc (bit 0 set for Thumb) starts with a main-RAM word
// that stores have rewritten, and so is built as a guarded block.
u32 cpu_block_starts_at_rewritten_word(const translation_cache_struct *translation_cache, u32 pc);
// Host layout of a guarded block: two literal words before its metadata
// word (the host address of the guarded word, then the word the block was
// built from), and at its resume point the comparison, whose last
// instruction (BNE) goes to the next translation of the word, or to a
// stub that calls cpu_block_guard_miss.
#define CPU_BLOCK_GUARD_LITERAL_WORDS 2
#define CPU_BLOCK_GUARD_BRANCH_OFFSET 24
// The word the guarded block at entry was built from.
u32 cpu_block_guarded_word(const u8 *entry);
// The guarded word at pc no longer holds what the block at failing_entry
// was built from: the translation of what it holds now (an earlier one, or
// a new one that failing_entry's comparison goes on to from now on), or
// null when none can be made.
u8 *cpu_block_guard_miss(cpu_struct *cpu, u32 pc, u8 *failing_entry);
// Forgets every translation kept by word (the main region was flushed).
void cpu_block_forget_guarded_alternatives(translation_cache_struct *translation_cache);
// Translates the block at pc as cpu_block_lookup_base does, but leaves the
// lookup structures to an earlier translation at pc where there is one.
u8 *cpu_block_translate_alternative(cpu_struct *cpu, u32 pc);

// --- Translation cache ------------------------------------------------

void initialize_translation_cache(translation_cache_struct *translation_cache);
void reset_translation_cache(translation_cache_struct *translation_cache);
void translation_cache_flush_main(translation_cache_struct *translation_cache);
void translation_cache_flush_itcm(translation_cache_struct *translation_cache);
void translation_cache_flush_alternate(translation_cache_struct *translation_cache);

// Region bounds and the two fill pointers of a region (code grows up from
// the start, metadata and slow paths grow down from the end).
u8 *translation_cache_region_start(translation_cache_struct *translation_cache,
                                   cpu_branch_region_enum region);
u8 *translation_cache_region_end(translation_cache_struct *translation_cache,
                                 cpu_branch_region_enum region);
u8 **translation_cache_code_ptr(translation_cache_struct *translation_cache,
                                cpu_branch_region_enum region);
u8 **translation_cache_secondary_ptr(translation_cache_struct *translation_cache,
                                     cpu_branch_region_enum region);
u32 translation_cache_region_free_bytes(translation_cache_struct *translation_cache,
                                        cpu_branch_region_enum region);
// Host bytes a block of this many guest instructions may take, at most.
u32 cpu_block_translation_bytes_needed(u32 instruction_length);
// Whether a block of this length still fits beside the reservations.
u32 translation_cache_region_has_room(translation_cache_struct *translation_cache,
                                      cpu_branch_region_enum region, u32 instruction_length);
// Whether the outermost lookup must flush the region before it builds: a
// full region is emptied and translation goes on.
u32 translation_cache_region_needs_flush(translation_cache_struct *translation_cache,
                                         cpu_branch_region_enum region);

// Carves a block out of a region: the metadata record (plus extra words
// below it) from the top, the entry word pair at the bottom. Returns the
// block entry; the record is at *metadata.
u8 *translation_cache_allocate_block(translation_cache_struct *translation_cache,
                                     cpu_branch_region_enum region, u32 secondary_words,
                                     cpu_block_metadata_struct **metadata);

cpu_block_metadata_struct *cpu_block_metadata_of_entry(const u8 *block_entry);

// Hash tables keyed by pc with the Thumb bit; main for pc >> 24 == 2.
u32 *translation_cache_hash_bucket(translation_cache_struct *translation_cache, u32 pc);
u8 *translation_cache_hash_lookup(translation_cache_struct *translation_cache, u32 pc, u32 arm9);
void translation_cache_hash_insert(translation_cache_struct *translation_cache, u32 pc,
                                   u8 *block_entry);
u8 **translation_cache_itcm_slot(translation_cache_struct *translation_cache, u32 pc);

// The ITCM hot byte of an ITCM word exceeds 8 once it has been hit nine
// times (or has been marked hot).
u32 translation_cache_itcm_word_hot(const translation_cache_struct *translation_cache, u32 pc);

// Makes the three code regions readable, writable and executable.
s32 translation_cache_protect(translation_cache_struct *translation_cache);
// Whether plain B/BL at label reach both ends of every region; prints which
// region is out of range and returns -1 otherwise.
s32 translation_cache_check_branch_reach(translation_cache_struct *translation_cache,
                                         const void *label);

// --- Code tracking ------------------------------------------------------

// Page-table marks of a page holding translated code (the bus owns the
// page table; these are its values).
#define PAGE_TABLE_FLAG_SLOW_STORE 0x40000000u
#define PAGE_TABLE_FLAG_CODE 0x80000000u

// Sets bits first..last of a run of bitmap words (bit i is bit i & 31 of
// word i >> 5), whole words in between at once.
void cpu_block_set_bit_range(u32 *words, u32 first, u32 last);
// Marks [address, address + length) in a coarse word (bit per 2 KiB, the
// word holding address) and a fine word (bit per halfword); a null coarse
// word marks nothing.
void cpu_block_mark_code(u32 *coarse, u32 *fine, u32 address, u32 length);
// Whether a store of size bytes at address hit a marked halfword of its
// fine word (null: no).
u32 cpu_block_fine_hit(const u32 *fine, u32 address, u32 size);
// The same for [address, last_address] spanning at most two fine words,
// each taken from its own end of the range.
u32 cpu_block_fine_range_hit(const u32 *first_fine, const u32 *last_fine, u32 address,
                             u32 last_address);
// Zeroes the fine words that set coarse bits name, then the coarse words.
void cpu_block_clear_code_bitmap(u32 *coarse, u32 coarse_words, u32 *fine);
// Takes the code marks off the pages that the page-allocation bitmaps name
// over a span of their coarse words.
void cpu_block_clear_code_pages(u32 *page_table, const u32 *allocation_coarse,
                                const u32 *allocation_fine, u32 first_coarse_word,
                                u32 last_coarse_word);
void cpu_block_mark_code_page(u32 *page_word);
// Whether a store has hit translated code in the main-RAM word at address
// (since the last reset); 0 outside main RAM.
u32 translation_cache_main_ram_word_modified(const translation_cache_struct *translation_cache,
                                             u32 address);
void translation_cache_note_main_ram_store(translation_cache_struct *translation_cache,
                                           u32 address);

enum itcm_hot_result_enum {
  ITCM_HOT_FLUSH = 1,   // the caller must flush
  ITCM_HOT_REUSED = 2,  // an alternative for this word and opcode is back in the table
  ITCM_HOT_NEW = 3,     // a new alternative was added: the caller translates it
};
// The hot-ITCM decision for a store of opcode into translated ITCM code at
// the word address.
itcm_hot_result_enum translation_cache_itcm_hot_store(translation_cache_struct *translation_cache,
                                                      u32 address, u32 opcode,
                                                      itcm_hot_block_struct **alternative);

// Link resolution with the recursive lookup handed in (the running system
// passes cpu_block_lookup_recursive).
typedef u8 *(*cpu_block_lookup_function_type)(cpu_struct *cpu, u32 pc);
void cpu_block_resolve_links_with(cpu_struct *cpu, cpu_block_struct *cpu_block, u32 thumb_mode,
                                  cpu_block_lookup_function_type lookup);

// Marks the guest bytes [pc, pc + length) as holding translated code.
void cpu_block_fill_allocation(cpu_struct *cpu, u32 pc, u32 length);
void cpu_block_resolve_links(cpu_struct *cpu, cpu_block_struct *cpu_block, u32 thumb_mode);
u8 *cpu_block_lookup_base(cpu_struct *cpu, u32 pc);
// For a CPU that jumps to pc where no block can be made (I/O, unmapped
// memory, the GBA slot): the instruction fetch aborts, as on the console.
// Enters the prefetch abort exception (the CPU's cpsr must hold its current
// flags) and returns the block at its vector, or null when even that has
// none; the caller then halts the CPU.
u8 *cpu_block_prefetch_abort(cpu_struct *cpu, u32 pc);
u8 *cpu_block_lookup_recursive(cpu_struct *cpu, u32 pc);
u32 cpu_block_flush(cpu_struct *cpu, u32 target_pc);
void cpu_block_load_pc(cpu_struct *cpu);

// Store checks: whether a store of that size (or of n words) hit
// translated code and the caller must flush.
// Whether a store of size bytes at address reaches translated code, from
// the fine code bitmaps alone (nothing is noted or counted).
u32 cpu_block_store_hits_code(cpu_struct *cpu, u32 address, u32 size);
u32 cpu_block_check_allocation8(cpu_struct *cpu, u32 address);
u32 cpu_block_check_allocation16(cpu_struct *cpu, u32 address);
u32 cpu_block_check_allocation32(cpu_struct *cpu, u32 address);
#define CPU_BLOCK_DECLARE_CHECK_BLOCK(n) \
  u32 cpu_block_check_allocation_block##n(cpu_struct *cpu, u32 address);
CPU_BLOCK_DECLARE_CHECK_BLOCK(1) CPU_BLOCK_DECLARE_CHECK_BLOCK(2) CPU_BLOCK_DECLARE_CHECK_BLOCK(3)
CPU_BLOCK_DECLARE_CHECK_BLOCK(4) CPU_BLOCK_DECLARE_CHECK_BLOCK(5) CPU_BLOCK_DECLARE_CHECK_BLOCK(6)
CPU_BLOCK_DECLARE_CHECK_BLOCK(7) CPU_BLOCK_DECLARE_CHECK_BLOCK(8) CPU_BLOCK_DECLARE_CHECK_BLOCK(9)
CPU_BLOCK_DECLARE_CHECK_BLOCK(10) CPU_BLOCK_DECLARE_CHECK_BLOCK(11)
CPU_BLOCK_DECLARE_CHECK_BLOCK(12) CPU_BLOCK_DECLARE_CHECK_BLOCK(13)
CPU_BLOCK_DECLARE_CHECK_BLOCK(14) CPU_BLOCK_DECLARE_CHECK_BLOCK(15)
CPU_BLOCK_DECLARE_CHECK_BLOCK(16)
u32 cpu_block_check_allocation_block(cpu_struct *cpu, u32 address, u32 words);
u32 cpu_block_modify_itcm(cpu_struct *cpu, u32 address);
// Empties the CPU's mini hash of indirect branches: every slot gets pc 0
// and, as its block, the runtime's lookup, because the runtime jumps to the
// block word of any slot whose pc word matches without testing it.
void cpu_block_clear_mini_hash(cpu_struct *cpu);
// Empties one slot of the mini hash (the one the pc maps to).
void cpu_block_clear_mini_hash_slot(cpu_struct *cpu, u32 pc);
// At every reset, with the ARM9: empties every lookup structure and code
// bitmap and makes the code regions executable.
void reset_cpu_block(cpu_struct *cpu);
// The recompiler's loop head and next-action entry points (arm_runtime.S).
extern "C" {
void recompiler_entry(system_struct *system);
void recompiler_cpu_next_action_arm9_to_arm7(system_struct *system);
void recompiler_cpu_next_action_arm7_to_event_update(system_struct *system);
}
void cpu_block_log_all(system_struct *system, const char *file_name);

// The code generator's entries: translates an analysed block, and patches
// the branches that waited for blocks being built.
u8 *cpu_translate_block(cpu_block_struct *cpu_block, cpu_struct *cpu, u32 pc, u32 thumb_mode);
void cpu_translate_link_delayed_targets(cpu_struct *cpu);

#pragma GCC visibility pop
#endif
