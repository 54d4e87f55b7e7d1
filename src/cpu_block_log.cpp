// Block log writer.
#include "cpu_block_log.h"

#include <algorithm>

#include "arm_disasm.h"

// Turns the translation cache's blocks into a text listing that pairs guest instructions with the
// host code made from them. The write routine first gathers every visited block into a growable
// list, which also sums the totals, then sorts it and prints each entry. Collection has to finish
// before printing, because each percentage divides by a final total. Blocks, guest memory and sort
// order are reached through the source struct's callbacks, so the cache's tables are not touched
// here.
static const char *const arm_thumb_str[2] = {"ARM", "Thumb"};
static const char *const cpu_type_str[2] = {"ARM7", "ARM9"};

// The metadata address is stored in the block itself as a 32-bit word, so the record must lie in
// the low 4 GB of the host address space. The offset is in bytes, hence the division by 4 to index
// words.
static const cpu_block_metadata_struct *cpu_block_log_metadata(const u8 *block_ptr) {
  const u32 *entry = reinterpret_cast<const u32 *>(block_ptr);
  return reinterpret_cast<const cpu_block_metadata_struct *>(
      static_cast<uintptr_t>(entry[ARM_BLOCK_METADATA_WORD_OFFSET / 4]));
}

void cpu_block_log_file_name(char *file_name, size_t size, const char *root_path,
                             const char *gamecard_name) {
  snprintf(file_name, size, "%s%cprofiles%c%s_translation_post.txt", root_path, dir_separator,
           dir_separator, gamecard_name);
}

// Capacity goes 0, 32, 64, 128 and so on. Growing may move the array, so pointers to entries must
// not be kept across calls.
int cpu_block_log_add(cpu_block_sort_list_struct *list, const cpu_block_metadata_struct *metadata) {
  if (list->count == list->capacity) {
    u32 capacity = list->capacity ? list->capacity * 2 : 32;
    // The result goes to a temporary first: when realloc fails, the old array is still allocated
    // and the list stays as it was.
    void *entries = realloc(list->entries, capacity * sizeof(cpu_block_execution_struct));
    if (!entries) {
      printf("Could not grow the block log list to %u entries.\n", capacity);
      return -1;
    }
    list->entries = static_cast<cpu_block_execution_struct *>(entries);
    list->capacity = capacity;
  }
  // Blocks carry no execution counter: the counts stay 0.
  cpu_block_execution_struct *entry = &list->entries[list->count++];
  entry->execution_count = 0;
  entry->instruction_count = cpu_block_metadata_instruction_count(metadata);
  entry->execution_count_product = entry->execution_count * entry->instruction_count;
  entry->translated_length = metadata->translated_length;
  entry->block_ptr = metadata->block_entry;
  list->total_execution += entry->execution_count;
  list->total_execution_product += entry->execution_count_product;
  list->total_translated_length += entry->translated_length;
  return 0;
}

// Clearing the struct drops the stale pointer and the totals, so the list can be filled again from
// empty.
void cpu_block_log_free(cpu_block_sort_list_struct *list) {
  free(list->entries);
  *list = {};
}

static void cpu_block_log_visit(void *list, const cpu_block_metadata_struct *metadata) {
  cpu_block_log_add(static_cast<cpu_block_sort_list_struct *>(list), metadata);
}

// The range is half open: end itself is not read, and equal pointers print nothing. Each word is
// decoded as an instruction, with no check that it is one.
void cpu_translate_log_translated_code(FILE *file, const u8 *start, const u8 *end) {
  char text[DISASM_BUFFER_SIZE];
  for (const u32 *word = reinterpret_cast<const u32 *>(start);
       word < reinterpret_cast<const u32 *>(end); word++) {
    disasm_arm_instruction(*word, text, static_cast<u32>(reinterpret_cast<uintptr_t>(word)),
                           disasm_labels, DISASM_LABEL_COUNT);
    fprintf(file, "  %p: %08x  %s\n", static_cast<const void *>(word), *word, text);
  }
}

// Guest opcodes are read when the log is written, not when the block was translated, so the
// listing shows what memory holds now.
void cpu_translate_log_block(const cpu_block_log_source_struct *source, FILE *file,
                             const u8 *block_ptr) {
  const cpu_block_metadata_struct *metadata = cpu_block_log_metadata(block_ptr);
  u32 flags = cpu_block_metadata_flags(metadata);
  u32 thumb = (flags & CPU_BLOCK_FLAG_THUMB_MODE) ? 1 : 0;
  u32 arm9 = (flags & CPU_BLOCK_FLAG_ARM9) ? 1 : 0;
  u32 count = cpu_block_metadata_instruction_count(metadata);
  fprintf(file, "%s block (%s) at %x: %d instructions, %d bytes translated\n",
          arm_thumb_str[thumb], cpu_type_str[arm9], metadata->pc, count,
          metadata->translated_length);
  fprintf(file, "Live flags: %x, live registers: %04x\n", metadata->base_live_flags,
          metadata->base_live_registers);

  char text[DISASM_BUFFER_SIZE];
  u32 size = thumb ? 2 : 4;
  // Bit 0 is not part of the instruction address. A Thumb block with pc 0x02000101 is read at
  // 0x02000100, 0x02000102 and so on, while the header prints the pc with the bit intact.
  u32 pc = metadata->pc & ~1u;
  for (u32 i = 0; i < count; i++, pc += size) {
    u32 opcode = source->read_guest(source->context, arm9, pc, size);
    if (thumb) {
      disasm_thumb_instruction(opcode, text, pc, disasm_labels);
      fprintf(file, "  %08x: %04x %s\n", pc, opcode, text);
    } else {
      disasm_arm_instruction(opcode, text, pc, nullptr, 0);
      fprintf(file, "  %08x: %08x %s\n", pc, opcode, text);
    }
  }
  fprintf(file, "\n");
  cpu_translate_log_translated_code(file, block_ptr, block_ptr + metadata->translated_length);
  fprintf(file, "\n");
}

// A share in percent; an empty total gives 0 rather than a division by zero.
static double cpu_block_log_percent(u64 part, u64 total) {
  return total ? 100.0 * static_cast<double>(part) / static_cast<double>(total) : 0.0;
}

// The running sums follow list order, so the "total" figure is the share of this block and those
// before it. With lengths 100 and 300, the size lines show 25% (25% total), then 75% (100% total).
static void cpu_block_log_entries(const cpu_block_log_source_struct *source, FILE *file,
                                  const cpu_block_sort_list_struct *list) {
  u64 running_execution = 0, running_product = 0, running_length = 0;
  for (u32 i = 0; i < list->count; i++) {
    const cpu_block_execution_struct *entry = &list->entries[i];
    running_execution += entry->execution_count;
    running_product += entry->execution_count_product;
    running_length += entry->translated_length;
    fprintf(file,
            "Block %d:\n"
            " Block exec:       %llu/%llu, %lf%% (%lf%% total)\n"
            " Block * ins exec: %llu/%llu, %lf%% (%lf%% total)\n"
            " Block size:       %d/%d, %lf%% (%lf%% total)\n",
            i, static_cast<unsigned long long>(entry->execution_count),
            static_cast<unsigned long long>(list->total_execution),
            cpu_block_log_percent(entry->execution_count, list->total_execution),
            cpu_block_log_percent(running_execution, list->total_execution),
            static_cast<unsigned long long>(entry->execution_count_product),
            static_cast<unsigned long long>(list->total_execution_product),
            cpu_block_log_percent(entry->execution_count_product, list->total_execution_product),
            cpu_block_log_percent(running_product, list->total_execution_product),
            entry->translated_length, list->total_translated_length,
            cpu_block_log_percent(entry->translated_length, list->total_translated_length),
            cpu_block_log_percent(running_length, list->total_translated_length));
    cpu_translate_log_block(source, file, entry->block_ptr);
    // Flushing after each block keeps the finished ones in the file if a later block brings the
    // process down.
    fflush(file);
  }
}

int cpu_block_log_write(const cpu_block_log_source_struct *source, const char *file_name) {
  FILE *file = fopen(file_name, "wb");
  if (!file) return -1;

  // Zeroed fields matter: the null entries pointer makes the first realloc act as a plain
  // allocation.
  cpu_block_sort_list_struct list = {};
  source->for_each_block(source->context, cpu_block_log_visit, &list);
  printf("Scan found %d blocks consisting of %d bytes.\n", list.count,
         source->main_region_code_bytes);
  // A stable sort: blocks that compare equal (all of them while blocks carry
  // no execution counter) stay in the order the cache holds them.
  if (source->compare && list.count > 1)
    std::stable_sort(list.entries, list.entries + list.count,
                     [source](const cpu_block_execution_struct &a,
                              const cpu_block_execution_struct &b) {
                       // The callback is three-way, as for qsort, but std::stable_sort wants a
                       // strict "comes before". Equal blocks give 0 and so must yield false.
                       return source->compare(&a, &b) < 0;
                     });
  cpu_block_log_entries(source, file, &list);

  fprintf(file, "\nSecondary translation instructions (stubs):\n");
  cpu_translate_log_translated_code(file, source->secondary_start, source->secondary_end);
  fclose(file);
  // Only the list's own array is released; the blocks its entries point to stay in the cache.
  cpu_block_log_free(&list);
  return 0;
}
