// The benchmark's workloads and the ways bench/run.sh drives the program:
// the workload table names images and native programs that the build made,
// the native programs do the same work as the benchmark code run here, a
// played-back quit hotkey ends the program at a chosen frame, and
// "--bench-full" still reports on the idle workload. Nothing here measures
// time: runs are told apart by which report lines they print.
#include <gtest/gtest.h>

#include "run_command.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config.h"
#include "headless_runner.h"
#include "xvfb_display.h"
#include "input.h"
#include "nds_builder.h"
#include "temporary_directory.h"

extern "C" {
#include "bench_work.h"
}

namespace {

// The emulator opens its window on a private display.
testing::Environment *const display_environment =
    testing::AddGlobalTestEnvironment(new xvfb_test_environment(320, 240));

// bench/run.sh writes this bit into its quit recording.
static_assert(CONTROL_INDEX_QUIT == 26, "bench/run.sh holds the quit control as bit 26");

const std::string build_directory = KELVASH_BINARY_DIR;

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

std::vector<u8> read_file(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// ---- the workload table ----

struct workload_line_struct {
  std::string name, image, frames, native, baseline, target, variant;
};

std::vector<workload_line_struct> read_workloads() {
  std::ifstream file(std::string(KELVASH_SOURCE_DIR) + "/bench/workloads.txt");
  std::vector<workload_line_struct> workloads;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream words(line);
    workload_line_struct workload;
    if (!(words >> workload.name) || workload.name[0] == '#') continue;
    words >> workload.image >> workload.frames >> workload.native >> workload.baseline >>
        workload.target;
    if (!(words >> workload.variant)) workload.variant = "-";
    workloads.push_back(workload);
  }
  return workloads;
}

// bench/run.sh's variant words: parts switched off (the benchmark's phase
// names) and settings lines.
bool valid_variant(const std::string &variant) {
  if (variant == "-") return true;
  std::istringstream items(variant);
  std::string item;
  while (std::getline(items, item, ',')) {
    static const char *const parts[] = {"NO_VIDEO_2D", "NO_VIDEO_3D", "NO_VIDEO_GEOMETRY",
                                        "NO_SCREEN_UPDATE", "NO_AUDIO"};
    bool known = false;
    for (const char *part : parts) known = known || item == part;
    size_t equals = item.find('=');
    known = known || (equals != std::string::npos && equals > 0 && equals + 1 < item.size() &&
                      islower(static_cast<unsigned char>(item[0])));
    if (!known) return false;
  }
  return true;
}

// A target of the kinds bench/run.sh judges: ratio<=X, frame<=N, work<=N.
bool valid_target(const workload_line_struct &workload) {
  const std::string &target = workload.target;
  if (target == "-") return true;
  if (target.rfind("ratio<=", 0) == 0) return atof(target.c_str() + 7) > 0;
  if (target.rfind("frame<=", 0) == 0) return atol(target.c_str() + 7) > 0;
  // The work over a baseline needs that baseline.
  if (target.rfind("work<=", 0) == 0) return atol(target.c_str() + 6) > 0 && workload.baseline != "-";
  return false;
}

bool listed(const std::vector<workload_line_struct> &workloads, const std::string &name) {
  for (const workload_line_struct &workload : workloads)
    if (workload.name == name) return true;
  return false;
}

TEST(BenchWorkloads, TableNamesProgramsTheBuildMade) {
  std::vector<workload_line_struct> workloads = read_workloads();
  ASSERT_GE(workloads.size(), 9u);
  for (const workload_line_struct &workload : workloads) {
    SCOPED_TRACE(workload.name);
    EXPECT_GT(atoi(workload.frames.c_str()), 0);
    EXPECT_FALSE(workload.target.empty());
    EXPECT_TRUE(valid_target(workload)) << workload.target;
    EXPECT_TRUE(valid_variant(workload.variant)) << workload.variant;
    EXPECT_TRUE(workload.baseline == "-" || listed(workloads, workload.baseline));
    if (workload.native != "-") {
      EXPECT_EQ(access((build_directory + "/bench/" + workload.native).c_str(), X_OK), 0);
    }

    // The image is a valid .nds whose ARM9 binary is this workload's own build.
    std::vector<u8> image = read_file(build_directory + "/guest/" + workload.image);
    ASSERT_GT(image.size(), 0x200u);
    char message[256];
    EXPECT_EQ(nds_header_check(image.data(), image.size(), message), 0) << message;
    std::string stem = workload.image.substr(0, workload.image.size() - 4);
    std::vector<u8> arm9 = read_file(build_directory + "/guest/" + stem + "_arm9.bin");
    ASSERT_EQ(nds_read32(image.data(), 0x2C), arm9.size());
    EXPECT_EQ(memcmp(&image[nds_read32(image.data(), 0x20)], arm9.data(), arm9.size()), 0);
  }
}

// ---- the native programs against the work run in this process ----

struct native_case_struct {
  const char *program;
  u32 kernel;
};

class BenchNative : public ::testing::TestWithParam<native_case_struct> {};

std::string checksum_line(u32 kernel, u32 loops, u32 check) {
  char line[96];
  snprintf(line, sizeof(line), "kernel %u loops %u checksum %08x\n", kernel, loops, check);
  return line;
}

TEST_P(BenchNative, DoesTheSameWorkAsTheBenchmarkCode) {
  const native_case_struct &c = GetParam();
  bench_work_init();
  u32 first = bench_work_frame(c.kernel, BENCH_WORK_SEED);
  u32 third = bench_work_frame(c.kernel, bench_work_frame(c.kernel, first));
  // The DS program checks its first frame against the same stored answer.
  EXPECT_EQ(first, bench_work_first_frame(c.kernel));
  EXPECT_NE(first, third);

  std::string program = "qemu-arm -L / '" + build_directory + "/bench/" + c.program + "'";
  run_result one = run_command(program + " 1");
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.output, checksum_line(c.kernel, 1, first));
  run_result three = run_command(program + " 3");
  EXPECT_EQ(three.output, checksum_line(c.kernel, 3, third));
  run_result none = run_command(program + " 0");
  EXPECT_EQ(none.output, checksum_line(c.kernel, 0, BENCH_WORK_SEED));

  run_result bad = run_command(program + " 3x");
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(contains(bad.output, "Usage: ")) << bad.output;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, BenchNative,
    ::testing::Values(native_case_struct{"bench_crc32_arm_native", BENCH_KERNEL_CRC32},
                      native_case_struct{"bench_crc32_thumb_native", BENCH_KERNEL_CRC32},
                      native_case_struct{"bench_sieve_arm_native", BENCH_KERNEL_SIEVE},
                      native_case_struct{"bench_sieve_thumb_native", BENCH_KERNEL_SIEVE},
                      native_case_struct{"bench_bytecode_arm_native", BENCH_KERNEL_BYTECODE},
                      native_case_struct{"bench_bytecode_thumb_native", BENCH_KERNEL_BYTECODE}),
    [](const testing::TestParamInfo<native_case_struct> &info) {
      return std::string(info.param.program);
    });

TEST(BenchWork, KernelsAreSizedAndTheEmptyKernelDoesNothing) {
  bench_work_init();
  EXPECT_EQ(bench_work_frame(BENCH_KERNEL_NONE, 0xCAFE), 0xCAFEu);
  EXPECT_EQ(bench_work_first_frame(BENCH_KERNEL_NONE), BENCH_WORK_SEED);
  EXPECT_EQ(bench_work_iterations(BENCH_KERNEL_NONE), 0u);
  for (u32 kernel : {BENCH_KERNEL_CRC32, BENCH_KERNEL_SIEVE, BENCH_KERNEL_BYTECODE})
    EXPECT_GT(bench_work_iterations(kernel), 0u) << kernel;
}

// ---- the split plugin (bench/insnsplit.c) against the shared counter ----

// The shared counter's source lives beside the checkout (or beside the main
// checkout of a worktree); a machine without it skips these tests.
std::string shared_counter_source() {
  std::vector<std::string> candidates = {std::string(KELVASH_SOURCE_DIR) +
                                         "/../shared/tools/insncount.c"};
  run_result common = run_command("git -C '" + std::string(KELVASH_SOURCE_DIR) +
                                  "' rev-parse --path-format=absolute --git-common-dir");
  if (common.status == 0 && !common.output.empty()) {
    std::string directory = common.output.substr(0, common.output.find('\n'));
    candidates.push_back(directory + "/../../shared/tools/insncount.c");
  }
  for (const std::string &candidate : candidates)
    if (access(candidate.c_str(), R_OK) == 0) return candidate;
  return "";
}

// Builds both plugins into the build tree as bench/run.sh does; returns the
// qemu-arm arguments that load them with their reports in `directory`.
std::string build_plugins(const std::string &directory) {
  std::string counter = shared_counter_source();
  if (counter.empty()) return "";
  std::string split = build_directory + "/bench/insnsplit_test.so";
  std::string shared = build_directory + "/bench/insncount_test.so";
  run_result built = run_command("gcc -O2 -shared -fPIC -fvisibility=hidden -o '" + split +
                                 "' '" + KELVASH_SOURCE_DIR + "/bench/insnsplit.c' && " +
                                 "gcc -O2 -shared -fPIC -fvisibility=hidden -o '" + shared +
                                 "' '" + counter + "'");
  EXPECT_EQ(built.status, 0) << built.output;
  return "-plugin " + shared + ",out=" + directory + "/count.txt -plugin " + split +
         ",out=" + directory + "/split.txt,chain=1";
}

struct split_report_struct {
  unsigned long long counter = 0, total = 0, sum = 0;
  std::map<std::string, unsigned long long> cells;  // "thread region"
};

split_report_struct read_split_report(const std::string &directory) {
  split_report_struct report;
  std::ifstream count(directory + "/count.txt");
  std::string word;
  while (count >> word)
    if (word == "insns") count >> report.counter;
  std::ifstream split(directory + "/split.txt");
  std::string line;
  while (std::getline(split, line)) {
    std::istringstream words(line);
    std::string kind, thread, region;
    unsigned long long n = 0;
    words >> kind;
    if (kind == "insns") words >> report.total;
    if (kind != "split") continue;
    words >> thread >> region >> n;
    report.cells[thread + " " + region] += n;
    report.sum += n;
  }
  return report;
}

// A native program has one thread: the split's cells add up to its total,
// which is the shared counter's to the instruction, all of it the
// emulation thread's code in the program and the runtime libraries.
TEST(BenchSplit, OneThreadSumsToTheSharedCounter) {
  std::string directory = headless_temporary_directory();
  std::string plugins = build_plugins(directory);
  if (plugins.empty()) GTEST_SKIP() << "no shared instruction counter beside the checkout";
  run_result run = run_command("qemu-arm " + plugins + " -L / '" + build_directory +
                               "/bench/bench_crc32_arm_native' 3");
  EXPECT_EQ(run.status, 0) << run.output;
  split_report_struct report = read_split_report(directory);
  EXPECT_GT(report.counter, 500000u);
  EXPECT_EQ(report.total, report.counter);
  EXPECT_EQ(report.sum, report.total);
  EXPECT_GT(report.cells["emulation program"], 3 * 190000u);
  EXPECT_GT(report.cells["emulation runtime"], 0u);
  EXPECT_EQ(report.cells.size(), 2u) << "only the program and its runtime ran";
  remove_tree(directory);
}

// ---- the program under bench/run.sh's controls, on the idle workload ----

// A fresh working directory with our BIOS, frame skip and sound off, and an
// input recording that holds the quit control from `quit_frame` on.
std::string prepare_run_directory(u32 quit_frame) {
  std::string directory = headless_temporary_directory();
  EXPECT_TRUE(headless_prepare_bios_directory(directory));
  mkdir((directory + "/config").c_str(), 0755);
  std::ofstream(directory + "/config/kelvash.cfg") << "frameskip_type = 0\nenable_sound = 0\n";

  u8 record[INPUT_LOG_ENTRY_SIZE] = {};
  u32 bits = 1u << CONTROL_INDEX_QUIT;
  for (u32 i = 0; i < 4; i++) {
    record[i] = quit_frame >> (8 * i);
    record[4 + i] = bits >> (8 * i);
  }
  std::ofstream(directory + "/quit.ir", std::ios::binary)
      .write(reinterpret_cast<const char *>(record), sizeof(record));
  return directory;
}

run_result run_idle_workload(const std::string &directory, const std::string &options) {
  return run_command("cd '" + directory + "' && qemu-arm -L / '" + build_directory +
                     "/kelvash' " + options + " '" + build_directory + "/guest/bench_idle.nds'");
}

const char *const bench_full_lines[] = {
    "Starting benchmark phase 1: Complete (",
    "Benchmark phase Complete took ",
    "Benchmark complete (",
    "\n  Full run time:                ",
};

struct bench_run_case_struct {
  const char *name;
  u32 quit_frame;
  const char *options;
  bool benchmark_started;
  bool benchmark_completed;
};

class BenchRun : public ::testing::TestWithParam<bench_run_case_struct> {};

// "--bench-full 3" starts at frame 0's vertical blank and reports at frame
// 3's, after that frame's input step: a quit hotkey played back at frame 3
// ends the program first; one at frame 4 comes too late.
TEST_P(BenchRun, EndsAtTheQuitHotkeyOrTheBenchmarkReport) {
  const bench_run_case_struct &c = GetParam();
  std::string directory = prepare_run_directory(c.quit_frame);
  run_result result =
      run_idle_workload(directory, std::string("--input-playback quit.ir ") + c.options);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(contains(result.output, "Playing back input from quit.ir (1 input events).\n"))
      << result.output;
  EXPECT_FALSE(contains(result.output, "qemu:")) << result.output;
  EXPECT_EQ(contains(result.output, bench_full_lines[0]), c.benchmark_started) << result.output;
  for (u32 i = 1; i < 4; i++)
    EXPECT_EQ(contains(result.output, bench_full_lines[i]), c.benchmark_completed)
        << bench_full_lines[i] << "\n" << result.output;
  // The orderly exit's statistics end every run.
  EXPECT_TRUE(contains(result.output, " hit in four or more hops\n")) << result.output;
  remove_tree(directory);
}

// The emulator's threads name themselves; the split puts the display
// libraries apart, on the screen thread, and the 2D thread's drawing and
// the translated guest code where they belong.
TEST(BenchSplit, EmulatorThreadsAndRegionsAreToldApart) {
  std::string directory = prepare_run_directory(2);
  std::string plugins = build_plugins(directory);
  if (plugins.empty()) GTEST_SKIP() << "no shared instruction counter beside the checkout";
  run_result result = run_command("cd '" + directory + "' && qemu-arm " + plugins + " -L / '" +
                                  build_directory + "/kelvash' --fast-forward --input-playback " +
                                  "quit.ir '" + build_directory + "/guest/bench_idle.nds'");
  EXPECT_EQ(result.status, 0) << result.output;
  split_report_struct report = read_split_report(directory);
  EXPECT_EQ(report.sum, report.total);
  // Other threads run on while the counters are read: close, not equal.
  EXPECT_NEAR(static_cast<double>(report.total), static_cast<double>(report.counter),
              report.counter * 0.02);
  EXPECT_GT(report.cells["emulation program"], 1000000u);
  EXPECT_GT(report.cells["emulation translated"], 1000u);
  EXPECT_GT(report.cells["render-2d program"], 10000u);
  // Presenting runs on the screen thread or, synchronously, on the
  // emulation thread; never on the 2D thread.
  EXPECT_GT(report.cells["screen graphics"] + report.cells["emulation graphics"], 10000000u);
  EXPECT_EQ(report.cells["render-2d graphics"], 0u);
  remove_tree(directory);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BenchRun,
    ::testing::Values(
        bench_run_case_struct{"quit_at_start", 0, "--fast-forward", false, false},
        bench_run_case_struct{"quit_at_frame_60", 60, "--fast-forward", false, false},
        bench_run_case_struct{"bench_full_3", 1000, "--bench-full 3", true, true},
        bench_run_case_struct{"quit_before_report", 3, "--bench-full 3", true, false},
        bench_run_case_struct{"report_before_quit", 4, "--bench-full 3", true, true}),
    [](const testing::TestParamInfo<bench_run_case_struct> &info) {
      return std::string(info.param.name);
    });

}  // namespace
