// A bare machine for block lookup tests: the two CPUs over the bus with
// main RAM and ITCM in the given buffers, empty page tables, ITCM mapped in
// the ARM9's page table, and an empty translation cache.
#ifndef BLOCK_TEST_MACHINE_H
#define BLOCK_TEST_MACHINE_H

#include "coprocessor.h"

void block_test_machine_setup(u8 *main_ram, u32 main_ram_size, u8 *itcm, u32 itcm_size,
                              coprocessor_struct *cp15);

#endif
