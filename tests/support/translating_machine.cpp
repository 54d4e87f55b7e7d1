/*
 * Starts a whole test machine and then puts the translation harness on top of it, in that order
 * because the harness keeps the memory of a machine that is already running.
 */
#include "translating_machine.h"

#include <gtest/gtest.h>

#include <string>

#include "arm/signal_handlers.h"
#include "coprocessor.h"
#include "cpu_block.h"
#include "headless_runner.h"
#include "memory_support.h"
#include "system.h"
#include "translate_harness.h"

void start_translating_test_machine() {
  std::string root = make_test_root({});
  ASSERT_TRUE(headless_prepare_bios_directory(root));
  // Start-up messages are captured and dropped to keep the test output readable.
  testing::internal::CaptureStdout();
  ASSERT_EQ(start_test_machine(root), 0);
  testing::internal::GetCapturedStdout();
  // The translation set-up rebuilds the CPU records; the ARM9 keeps the
  // machine's CP15.
  coprocessor_struct *coprocessor = nds_system.cpu_arm9.coprocessor;
  ASSERT_EQ(test_translate_setup(), 0);
  nds_system.cpu_arm9.coprocessor = coprocessor;
  reset_cpu_block(&nds_system.cpu_arm9);
  initialize_signal_handlers(&nds_system);
}
