// Guest programs of ours that check the CPUs and devices where ARMv5 and
// ARMv4 differ or where the hardware does something unusual (the divider's
// overflows, block transfers with odd lists, code written through another
// address, both CPUs running code at one address, timer reloads and
// count-up overflows, stopped timers keeping their counts, the IPC FIFO's
// flags, errors and interrupts word by word, the DTCM window over other
// memory at small and large sizes, the ARM7's own WRAM mirrored where shared
// WRAM would be, DMA addresses losing their top bits and a geometry-FIFO
// DMA of count 0, card DMA word by word, the empty GBA slot's open bus and
// the status registers beside it, hblank and line timing on each CPU and
// VCOUNT writes, CP15's trace process ID kept across an interrupt handler's
// calls, the DTCM's load mode (loads read beneath it, stores reach it),
// each CPU's 16 KB share of the shared WRAM mirrored, a disabled FIFO's
// reads, the Q flag only on the ARM9, the ARMv5TE instructions the ARM7
// does not know reaching the BIOS's debug handler as the ones neither CPU
// knows do, IntrWait with a flag already set on each CPU, the ARM7's sleep
// ended by the clock's interrupt alone, IME 0 or 1). Each is booted with
// our BIOS and run through the recompiler; each CPU's result block must say
// PASS with every check run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "headless_runner.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

const std::string build_directory = KELVASH_BINARY_DIR;

struct hardware_case {
  const char *image;
  u32 block_address;
  u32 program_id;
  u32 checks;  // checks the program runs
  u32 frames;
};

class GuestHardwareCases : public ::testing::TestWithParam<hardware_case> {
 protected:
  static void SetUpTestSuite() {
    std::string directory = headless_temporary_directory();
    ASSERT_TRUE(headless_prepare_bios_directory(directory));
    headless_initialize(directory);
  }
};

u32 result_word(u32 block_address, u32 index) {
  return headless_load32(&nds_system.cpu_arm9, block_address + 4 * index);
}

std::string values_of(u32 block_address) {
  std::string text;
  u32 count = result_word(block_address, 7);
  char word[16];
  for (u32 i = 0; i < count && i < KELVASH_RESULT_VALUES; i++) {
    snprintf(word, sizeof word, " %x", result_word(block_address, 8 + i));
    text += word;
  }
  return text;
}

TEST_P(GuestHardwareCases, ReportPassWithEveryCheckRun) {
  const hardware_case &program = GetParam();
  const char *cpu = program.block_address == KELVASH_RESULT_ARM9_ADDRESS ? "ARM9" : "ARM7";
  ASSERT_EQ(headless_load_game(build_directory + "/guest/" + program.image), 0);
  headless_reset(1);
  for (u32 block : {KELVASH_RESULT_ARM9_ADDRESS, KELVASH_RESULT_ARM7_ADDRESS})
    memset(nds_system.memory.main_ram + KELVASH_RESULT_MAIN_RAM_OFFSET(block), 0,
           sizeof(kelvash_result_struct));
  headless_run_frames(program.frames);
  u32 block = program.block_address;
  ASSERT_EQ(result_word(block, 0), KELVASH_RESULT_MAGIC) << program.image << " " << cpu;
  EXPECT_EQ(result_word(block, 2), program.program_id);
  EXPECT_EQ(result_word(block, 1), (u32)KELVASH_RESULT_PASS)
      << program.image << " " << cpu << ": " << result_word(block, 5) << " checks failed, first "
      << result_word(block, 6) << "; values" << values_of(block);
  EXPECT_EQ(result_word(block, 4), program.checks) << program.image << " " << cpu;
  EXPECT_EQ(result_word(block, 5), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    OurPrograms, GuestHardwareCases,
    ::testing::Values(
        hardware_case{"divider.nds", KELVASH_RESULT_ARM9_ADDRESS, KELVASH_PROGRAM_DIVIDER, 19, 5},
        hardware_case{"cp15_trace.nds", KELVASH_RESULT_ARM9_ADDRESS, KELVASH_PROGRAM_CP15_TRACE,
                      11, 10},
        hardware_case{"dtcm_load_mode.nds", KELVASH_RESULT_ARM9_ADDRESS,
                      KELVASH_PROGRAM_DTCM_LOAD_MODE, 2 * 57, 5},
        hardware_case{"hardware_corners.nds", KELVASH_RESULT_ARM9_ADDRESS,
                      KELVASH_PROGRAM_HARDWARE_CORNERS, 17, 5},
        hardware_case{"hardware_corners.nds", KELVASH_RESULT_ARM7_ADDRESS,
                      KELVASH_PROGRAM_HARDWARE_CORNERS, 7, 5},
        hardware_case{"block_transfer.nds", KELVASH_RESULT_ARM9_ADDRESS,
                      KELVASH_PROGRAM_BLOCK_TRANSFER, 17, 5},
        hardware_case{"block_transfer.nds", KELVASH_RESULT_ARM7_ADDRESS,
                      KELVASH_PROGRAM_BLOCK_TRANSFER, 17, 5},
        hardware_case{"timer_reload.nds", KELVASH_RESULT_ARM9_ADDRESS,
                      KELVASH_PROGRAM_TIMER_RELOAD, 20, 10},
        hardware_case{"timer_reload.nds", KELVASH_RESULT_ARM7_ADDRESS,
                      KELVASH_PROGRAM_TIMER_RELOAD, 20, 10},
        hardware_case{"timer_stop.nds", KELVASH_RESULT_ARM9_ADDRESS, KELVASH_PROGRAM_TIMER_STOP,
                      21, 30},
        hardware_case{"timer_stop.nds", KELVASH_RESULT_ARM7_ADDRESS, KELVASH_PROGRAM_TIMER_STOP,
                      21, 30},
        hardware_case{"code_alias.nds", KELVASH_RESULT_ARM9_ADDRESS, KELVASH_PROGRAM_CODE_ALIAS,
                      7 * 6, 5},
        hardware_case{"code_alias.nds", KELVASH_RESULT_ARM7_ADDRESS, KELVASH_PROGRAM_CODE_ALIAS,
                      4 * 6, 5},
        hardware_case{"shared_pc.nds", KELVASH_RESULT_ARM9_ADDRESS, KELVASH_PROGRAM_SHARED_PC, 7,
                      5},
        hardware_case{"shared_pc.nds", KELVASH_RESULT_ARM7_ADDRESS, KELVASH_PROGRAM_SHARED_PC, 6,
                      5},
        hardware_case{"ipc_fifo.nds", KELVASH_RESULT_ARM9_ADDRESS, KELVASH_PROGRAM_IPC_FIFO, 33,
                      5},
        hardware_case{"ipc_fifo.nds", KELVASH_RESULT_ARM7_ADDRESS, KELVASH_PROGRAM_IPC_FIFO, 52,
                      5},
        hardware_case{"memory_windows.nds", KELVASH_RESULT_ARM9_ADDRESS,
                      KELVASH_PROGRAM_MEMORY_WINDOWS, 2 * 18 + 2 * 3, 5},
        hardware_case{"memory_windows.nds", KELVASH_RESULT_ARM7_ADDRESS,
                      KELVASH_PROGRAM_MEMORY_WINDOWS, 6, 5},
        hardware_case{"dma_address.nds", KELVASH_RESULT_ARM9_ADDRESS, KELVASH_PROGRAM_DMA_ADDRESS,
                      5, 10},
        hardware_case{"dma_address.nds", KELVASH_RESULT_ARM7_ADDRESS, KELVASH_PROGRAM_DMA_ADDRESS,
                      6, 10},
        hardware_case{"card_dma.nds", KELVASH_RESULT_ARM9_ADDRESS, KELVASH_PROGRAM_CARD_DMA, 37,
                      10},
        hardware_case{"slot2_status.nds", KELVASH_RESULT_ARM9_ADDRESS,
                      KELVASH_PROGRAM_SLOT2_STATUS, 37, 10},
        hardware_case{"slot2_status.nds", KELVASH_RESULT_ARM7_ADDRESS,
                      KELVASH_PROGRAM_SLOT2_STATUS, 39, 10},
        hardware_case{"display_timing.nds", KELVASH_RESULT_ARM9_ADDRESS,
                      KELVASH_PROGRAM_DISPLAY_TIMING, 7, 20},
        hardware_case{"display_timing.nds", KELVASH_RESULT_ARM7_ADDRESS,
                      KELVASH_PROGRAM_DISPLAY_TIMING, 7, 20},
        hardware_case{"debug_handler.nds", KELVASH_RESULT_ARM9_ADDRESS,
                      KELVASH_PROGRAM_DEBUG_HANDLER, 100, 5},
        hardware_case{"debug_handler.nds", KELVASH_RESULT_ARM7_ADDRESS,
                      KELVASH_PROGRAM_DEBUG_HANDLER, 171, 5},
        hardware_case{"intr_wait.nds", KELVASH_RESULT_ARM9_ADDRESS, KELVASH_PROGRAM_INTR_WAIT, 9,
                      10},
        hardware_case{"intr_wait.nds", KELVASH_RESULT_ARM7_ADDRESS, KELVASH_PROGRAM_INTR_WAIT, 9,
                      10},
        hardware_case{"sleep_wake.nds", KELVASH_RESULT_ARM7_ADDRESS, KELVASH_PROGRAM_SLEEP_WAKE,
                      3, 300}));

}  // namespace
