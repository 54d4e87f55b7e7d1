/*
 * Links the CPU, memory and translation cache records inside the global nds_system to each other,
 * with no game loaded. The memory maps are built first, then the CPUs, then each page table, and
 * the cache is reset last. The caller keeps ownership of both buffers and of cp15: the machine
 * stores the bare pointers, so they must outlive its use.
 */
#include "block_test_machine.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cpu.h"
#include "cpu_block.h"
#include "memory.h"
#include "system.h"

void block_test_machine_setup(u8 *main_ram, u32 main_ram_size, u8 *itcm, u32 itcm_size,
                              coprocessor_struct *cp15) {
  cpu_struct *arm9 = &nds_system.cpu_arm9;
  cpu_struct *arm7 = &nds_system.cpu_arm7;
  memory_struct *memory = &nds_system.memory;
  translation_cache_struct *cache = &nds_system.translation_cache;

  memset(main_ram, 0, main_ram_size);
  memset(itcm, 0, itcm_size);
  memory->main_ram = main_ram;
  memory->itcm = itcm;
  memory->itcm_end = 0x8000;
  memory->slot2_ram = nullptr;
  memory->memory_interface_arm9 = &arm9->memory_interface;
  memory->memory_interface_arm7 = &arm7->memory_interface;
  arm9->memory_interface.memory_regions = memory->memory_regions_arm9;
  arm7->memory_interface.memory_regions = memory->memory_regions_arm7;
  // Swallows whatever the initializers print; the text is dropped below. Google Test allows one
  // stdout capture at a time, so a test must not be capturing when it calls the setup.
  testing::internal::CaptureStdout();
  initialize_memory_map_arm9(memory);
  initialize_memory_map_arm7(memory);
  initialize_cpu(arm9, &nds_system, ARM_CPU_TYPE_v5, arm7);
  initialize_cpu(arm7, &nds_system, ARM_CPU_TYPE_v4, arm9);
  testing::internal::GetCapturedStdout();
  for (cpu_struct *cpu : {arm9, arm7}) {
    cpu->memory_interface.memory = memory;
    cpu->memory_interface.cpu = cpu;
    // Marks each page as unresolved, so the ITCM pages mapped below are the only entries with a
    // target.
    for (u32 &word : cpu->memory_interface.page_table) word = PAGE_TABLE_UNRESOLVED;
    memset(cpu->memory_interface.page_allocation_bitmap_fine, 0,
           sizeof(cpu->memory_interface.page_allocation_bitmap_fine));
    memset(cpu->memory_interface.page_allocation_bitmap_coarse, 0,
           sizeof(cpu->memory_interface.page_allocation_bitmap_coarse));
    cpu->block_resume_ptr = nullptr;
  }
  // ITCM lives only in the ARM9's page table.
  for (u32 page = 0; page < 0x8000 >> 11; page++)
    arm9->memory_interface.page_table[page] = (u32)(uintptr_t)itcm >> 2;
  cp15->exception_vector_offset = 0xFFFF0000;
  arm9->coprocessor = cp15;
  initialize_translation_cache(cache);
  reset_cpu_block(arm9);
  reset_translation_cache(cache);
}
