// Benchmark mode on a fake clock: the phase sequence, what each phase
// switches off, the report lines and the exit after the last phase.
#include <gtest/gtest.h>

#include <string>

#include "fake_pacing.h"
#include "system.h"

namespace {

class BenchmarkTest : public ::testing::Test {
 protected:
  BenchmarkTest() : fake(5000000) {}
  void SetUp() override {
    memset(&nds_system.benchmark, 0, sizeof(nds_system.benchmark));
    nds_system.config.fast_forward = 0;
    nds_system.cpu_arm9.debug.instruction_count = 0;
    nds_system.cpu_arm7.debug.instruction_count = 0;
    snprintf(nds_system.gamecard_name, sizeof(nds_system.gamecard_name), "demo");
  }
  fake_pacing_guard fake;
};

TEST_F(BenchmarkTest, BenchFullRunsCompletePhaseOnly) {
  const u32 frames = 3;
  initialize_benchmark(&nds_system.benchmark, &nds_system, frames, BENCHMARK_PHASE_COMPLETE);
  fake_pacing.load_result = 0;

  testing::internal::CaptureStdout();
  u32 steps = 0;
  while ((fake_pacing.quits == 0) && (steps < 100)) {
    fake_pacing.now_us += 1000;
    benchmark_step(&nds_system.benchmark);
    steps++;
    if (steps == 1) {
      EXPECT_EQ(nds_system.benchmark.disable,
                BENCHMARK_PHASE_COMPLETE | BENCHMARK_PHASE_NO_SCREEN_UPDATE);
      EXPECT_EQ(nds_system.config.fast_forward, 1u);
    }
  }
  std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(steps, frames + 1);
  EXPECT_EQ(fake_pacing.quits, 1u);
  EXPECT_EQ(fake_pacing.loads, std::vector<u32>{0});
  EXPECT_EQ(fake_pacing.delays, std::vector<u32>{2000000});
  EXPECT_EQ(out,
            "Starting benchmark phase 1: Complete (00 in)\n"
            "Benchmark phase Complete took 3.000000ms (1.000000ms per frame)\n"
            "Benchmark complete (demo).\n"
            "  Full run time:                1.00ms per frame\n");
}

TEST_F(BenchmarkTest, AllPhasesReportWhatEachPartCosts) {
  // Microseconds per frame in each phase.
  const u64 cost[BENCHMARK_PHASE_COUNT] = {12000, 10000, 7000, 6000, 5500, 9000, 11000};
  initialize_benchmark(&nds_system.benchmark, &nds_system, 2, 127);
  fake_pacing.load_result = 0;

  testing::internal::CaptureStdout();
  u32 steps = 0;
  while ((fake_pacing.quits == 0) && (steps < 100)) {
    u32 phase = nds_system.benchmark.current_phase;
    fake_pacing.now_us += cost[phase < BENCHMARK_PHASE_COUNT ? phase : 0];
    benchmark_step(&nds_system.benchmark);
    if (nds_system.benchmark.current_frame == 1) {
      EXPECT_EQ(nds_system.benchmark.disable,
                (1u << nds_system.benchmark.current_phase) | BENCHMARK_PHASE_NO_SCREEN_UPDATE);
    }
    steps++;
  }
  std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(steps, 7u * 3);
  EXPECT_EQ(fake_pacing.loads.size(), 7u);
  size_t report = out.find("Benchmark complete (demo).\n");
  ASSERT_NE(report, std::string::npos);
  EXPECT_EQ(out.substr(report),
            "Benchmark complete (demo).\n"
            "  Full run time:                10.00ms per frame\n"
            "  Video 2D run time:            3.00ms per frame\n"
            "  Video 3D run time:            4.00ms per frame\n"
            "  Video Geometry run time:      0.50ms per frame\n"
            "  Screen Update run time:       1.00ms per frame\n"
            "  Audio run time:               0.00ms per frame\n");
  EXPECT_NE(out.find("Starting benchmark phase 4: No Video Geometry (00 in)\n"),
            std::string::npos);
  EXPECT_NE(out.find("Benchmark phase No Video 2D took 14.000000ms (7.000000ms per frame)\n"),
            std::string::npos);
}

TEST_F(BenchmarkTest, MissingSaveStateIsReported) {
  initialize_benchmark(&nds_system.benchmark, &nds_system, 1, BENCHMARK_PHASE_COMPLETE);
  fake_pacing.load_result = -1;
  testing::internal::CaptureStdout();
  benchmark_step(&nds_system.benchmark);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Benchmark phase 1: save state 0 could not be loaded; timing from the "
                     "current state instead.\n"),
            std::string::npos);
}

}  // namespace
