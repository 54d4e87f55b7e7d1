// Guest programs of ours about the CPUs' own state, booted from their card
// headers with our replacement BIOS and run through the recompiler: the
// privileged modes with their banks and status registers, and interrupts
// taken inside random Thumb code. A program that stops the machine from
// finishing its frames ends this test through the alarm instead of hanging
// the suite.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>

#include "headless_runner.h"
#include "../guest/include/kelvash_guest_result.h"

extern "C" {
#include "../guest/programs/thumb_calls_generate.h"
}

namespace {

const std::string build_directory = KELVASH_BINARY_DIR;

// Far beyond what the programs here need under qemu (the longest, about 20
// seconds on an idle machine), so that only a hang ends here, however busy
// the machine; still inside the test's own time limit (600 seconds).
constexpr unsigned watchdog_seconds = 500;

class GuestCpuState : public ::testing::Test {
 protected:
  // Once per process, for the suites of both fixtures.
  static void SetUpTestSuite() {
    static bool started = false;
    if (started) return;
    started = true;
    std::string directory = headless_temporary_directory();
    ASSERT_TRUE(headless_prepare_bios_directory(directory));
    headless_initialize(directory);
  }
  void SetUp() override { alarm(watchdog_seconds); }
  void TearDown() override { alarm(0); }
};

void boot(const std::string &image) {
  ASSERT_EQ(headless_load_game(build_directory + "/guest/" + image), 0);
  headless_reset(1);
  for (u32 block : {KELVASH_RESULT_ARM9_ADDRESS, KELVASH_RESULT_ARM7_ADDRESS})
    memset(nds_system.memory.main_ram + KELVASH_RESULT_MAIN_RAM_OFFSET(block), 0,
           sizeof(kelvash_result_struct));
}

u32 result_word(u32 block_address, u32 index) {
  return headless_load32(&nds_system.cpu_arm9, block_address + 4 * index);
}

u32 result_value(u32 block_address, u32 index) { return result_word(block_address, 8 + index); }

// The ARM9 walks IRQ, SVC, ABT, UND and FIQ mode (banked r8-r12, sp and
// lr, SPSR reads and writes, MOVS pc, lr, LDMFD sp!, {r0, pc}^ into Thumb
// code in system mode, LDMIA sp!, {lr}^ and STMDB sp!, {lr}^ in IRQ mode,
// which write back IRQ's own sp); every value it saw is the ARMv5 core's, and frames
// keep coming afterwards.
TEST_F(GuestCpuState, PrivilegedModesKeepTheirBanksAndFramesGoOn) {
  boot("cpu_modes.nds");
  u32 frames_before = nds_system.frame_number;
  headless_run_frames(40);
  EXPECT_EQ(nds_system.frame_number, frames_before + 40);
  u32 block = KELVASH_RESULT_ARM9_ADDRESS;
  ASSERT_EQ(result_word(block, 0), KELVASH_RESULT_MAGIC);
  EXPECT_EQ(result_value(block, 0), 0u)
      << "records wrong; first " << result_value(block, 1) << std::hex << ": 0x"
      << result_value(block, 2) << ", expected 0x" << result_value(block, 3);
  EXPECT_EQ(result_value(block, 4), 45u);
  // VBlank waits after the walk: the program's frames went on too.
  EXPECT_GE(result_word(block, 3), 30u);
  EXPECT_EQ(result_word(block, 1), 2u);
  // And the machine keeps running them.
  u32 progress = result_word(block, 3);
  headless_run_frames(5);
  EXPECT_GE(result_word(block, 3), progress + 4);
}

// Random Thumb sequences (every flag-setting ALU form, shifts by immediate
// and register, high-register operations with sp, lr and pc, literal,
// sp-relative and buffer transfers, PUSH/POP, LDMIA/STMIA, forward and
// backward branches) run with interrupts off, then again and again while
// timer 0 and VBlank interrupts land inside them: every run must leave the
// registers, flags, stack and buffer it left without interrupts. On the
// ARM9 half the sequences run with the sticky Q flag set, which goes into
// their hash: interrupts taken at the block entries inside a sequence must
// save and restore it like N, Z, C and V. Both CPUs at once (the ARM9 from
// main RAM, the ARM7 from its WRAM), then the ARM9 from its ITCM, and last
// the ARM9 laid out as a C program usually is (buffer and stack in DTCM, a
// Thumb interrupt handler) with new sequences written over the old ones
// each round; then both CPUs again with the wider forms (shifts by
// register by 0, 1-31, 32 and more, ADD pc and MOV pc jumps, POP {pc}, BL
// pairs, visits to ARM code through BX, IME switched off and on, so that
// interrupts come inside a block too). The hash of all sequences without
// interrupts is pinned as well, so that a change in what the sequences
// compute shows too (the code, buffer, stack words and return stub the
// sequences can read the addresses of sit at fixed addresses, so the pins
// do not follow the programs' layout; the ARM7 ones are the same on the
// build before these changes, the ARM9 ones, with Q, on the build that
// still lost Q at interrupts).
struct thumb_random_case {
  const char *image;
  u32 block;
  u32 hash;
  u32 rounds;
  u32 frames;  // at most: an image runs until its programs have finished
};

const thumb_random_case thumb_random_cases[] = {
    {"thumb_random", KELVASH_RESULT_ARM9_ADDRESS, 0x50D159A8, 160, 120},
    {"thumb_random", KELVASH_RESULT_ARM7_ADDRESS, 0xD9FF7B1B, 160, 120},
    {"thumb_random_itcm", KELVASH_RESULT_ARM9_ADDRESS, 0xD6A43B45, 160, 120},
    {"thumb_random_dtcm", KELVASH_RESULT_ARM9_ADDRESS, 0xB8993B6A, 128, 1400},
    {"thumb_random_wide", KELVASH_RESULT_ARM9_ADDRESS, 0xA5AA6C41, 160, 120},
    {"thumb_random_wide", KELVASH_RESULT_ARM7_ADDRESS, 0x693BBA32, 160, 120},
};

// The images of the table, each once: one test each, so that CTest can run
// them side by side (tests/CMakeLists.txt).
std::vector<std::string> thumb_random_images() {
  std::vector<std::string> images;
  for (const thumb_random_case &row : thumb_random_cases)
    if (images.empty() || images.back() != row.image) images.push_back(row.image);
  return images;
}

bool finished(u32 block) {
  u32 status = result_word(block, 1);
  return result_word(block, 0) == KELVASH_RESULT_MAGIC && status != KELVASH_RESULT_RUNNING;
}

// Runs the image's programs until every block of its rows reports PASS or
// FAIL, at most the rows' frames: the values are final once the status is.
void run_until_finished(const std::vector<thumb_random_case> &rows) {
  u32 limit = 0;
  for (const thumb_random_case &row : rows) limit = std::max(limit, row.frames);
  for (u32 frames = 0; frames < limit; frames += 10) {
    if (std::all_of(rows.begin(), rows.end(),
                    [](const thumb_random_case &row) { return finished(row.block); }))
      return;
    headless_run_frames(std::min(10u, limit - frames));
  }
}

class GuestCpuStateThumb : public GuestCpuState,
                           public ::testing::WithParamInterface<std::string> {};

TEST_P(GuestCpuStateThumb, InterruptsInsideRandomThumbCodeChangeNothing) {
  std::vector<thumb_random_case> rows;
  for (const thumb_random_case &row : thumb_random_cases)
    if (GetParam() == row.image) rows.push_back(row);
  boot(GetParam() + ".nds");
  run_until_finished(rows);
  for (const thumb_random_case &program : rows) {
    std::string where = std::string(program.image) +
                        (program.block == KELVASH_RESULT_ARM9_ADDRESS ? " ARM9" : " ARM7");
    u32 block = program.block;
    ASSERT_EQ(result_word(block, 0), KELVASH_RESULT_MAGIC) << where;
    EXPECT_EQ(result_value(block, 4), program.rounds) << where << ": rounds run";
    EXPECT_EQ(result_value(block, 0), 0u)
        << where << ": runs that differed; first sequence " << result_value(block, 1)
        << std::hex << ", r0 0x" << result_value(block, 2) << " without interrupts, 0x"
        << result_value(block, 3) << " with";
    EXPECT_GT(result_value(block, 8), 50u) << where << ": interrupts past a sequence's start";
    EXPECT_EQ(result_value(block, 7), program.hash) << where << ": hash without interrupts";
    // The wider forms switch IME off and on inside the sequences: some
    // interrupts are taken inside a block, at the store that enables them.
    if (strstr(program.image, "wide")) {
      EXPECT_GT(result_value(block, 9), 0u) << where << ": interrupts taken at an IME store";
    }
    EXPECT_EQ(result_word(block, 1), 2u) << where << ": interrupts inside the sequences " << result_value(block, 5) << ", in all " << result_value(block, 6);
  }
}

// The same Thumb bodies as thumb_calls.nds, run natively on this ARM host
// from the same ARM caller: the hash the guest program takes of their
// results without interrupts.
u32 native_thumb_calls_hash(u32 bodies) {
  size_t bytes = THUMB_CALLS_HALFWORDS * 2;
  void *page = mmap(nullptr, bytes, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS,
                    -1, 0);
  if (page == MAP_FAILED) return 0;
  u16 *code = static_cast<u16 *>(page);
  u32 buffer[THUMB_CALLS_BUFFER_WORDS];
  u32 all = 0x811C9DC5u;
  for (u32 n = 0; n < bodies; n++) {
    u32 halfwords = thumb_calls_generate(n, code);
    __builtin___clear_cache(reinterpret_cast<char *>(code), reinterpret_cast<char *>(code + halfwords));
    u32 state[THUMB_CALLS_STATE_WORDS];
    thumb_calls_prepare(n, state, buffer);
    state[14] = static_cast<u32>(reinterpret_cast<uintptr_t>(code)) | 1;
    thumb_calls_run(state);
    all ^= thumb_calls_hash(state, buffer);
    all *= 0x01000193u;
  }
  munmap(page, bytes);
  return all;
}

// Thumb bodies entered from ARM code by BLX and left by POP {pc} (BL to
// subroutines returning by BX lr and MOV pc, lr, LDMIA/STMIA r7!, high
// registers, the Q flag set for half of them), run while timer 0
// interrupts about every 17 microseconds: every run gives what it gave
// without interrupts, which is what the host CPU gives for the same code.
TEST_F(GuestCpuState, InterruptsInsideThumbCalledFromArmChangeNothing) {
  boot("thumb_calls.nds");
  u32 block = KELVASH_RESULT_ARM9_ADDRESS;
  for (u32 frames = 0; frames < 600 && !finished(block); frames += 10) headless_run_frames(10);
  ASSERT_EQ(result_word(block, 0), KELVASH_RESULT_MAGIC);
  EXPECT_EQ(result_value(block, 4), 48u) << "rounds run";
  EXPECT_EQ(result_value(block, 0), 0u)
      << "runs that differed; first body " << result_value(block, 1) << std::hex << ", hash 0x"
      << result_value(block, 2) << " without interrupts, 0x" << result_value(block, 3) << " with";
  EXPECT_GT(result_value(block, 5), 100u) << "interrupts inside the bodies";
  EXPECT_EQ(result_value(block, 7), native_thumb_calls_hash(32)) << "hash without interrupts";
  EXPECT_EQ(result_word(block, 1), 2u);
}

INSTANTIATE_TEST_SUITE_P(Images, GuestCpuStateThumb, ::testing::ValuesIn(thumb_random_images()),
                         [](const testing::TestParamInfo<std::string> &info) { return info.param; });

}  // namespace
