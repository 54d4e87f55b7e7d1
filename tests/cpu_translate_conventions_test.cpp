// The translated-code contract: the memory_map_offset immediate and its
// error path, the flag store sequence and cycle charge run natively, the
// return-address-to-guest-pc lookup over a hand-built block, the metadata
// record and the reach checks of cpu_struct fields.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "code_page.h"
#include "cpu_translate_conventions.h"

namespace {

// Expected split of an ARM data-processing immediate: offset is value rotated right by twice
// rotation. The 0x100 case is 0x40 rotated right by 30, which is 0x40 << 2. Where several
// encodings exist (0x100 is also 1 rotated right by 24), the table pins the one with the largest
// rotation.
struct split_case_struct {
  u32 offset;
  u32 value;
  u32 rotation;
};

TEST(CpuTranslateConventions, MemoryMapOffsetSplitsIntoOneAddImmediate) {
  const split_case_struct cases[] = {
      {0, 0, 0},          {0xFF, 0xFF, 0},       {0x100, 0x40, 15},
      {0x10400, 0x41, 11}, {0x40000000, 0x40, 4},   {0x3FC00000, 0xFF, 5},
  };
  for (const split_case_struct &c : cases) {
    SCOPED_TRACE(c.offset);
    cpu_translate_memory_map_offset_struct split = cpu_translate_split_memory_map_offset(c.offset);
    EXPECT_EQ(split.value, c.value);
    EXPECT_EQ(split.rotation, c.rotation);
    EXPECT_EQ(cpu_translate_memory_map_offset_imm(split).value(), c.offset);
  }
}

// Runs the split in a forked child, since an offset that cannot be encoded ends the process, and
// returns what the child printed. The status is read as a signed byte, so an exit code of 255
// comes back as -1, while a child killed by a signal gives -1000.
std::string run_split_in_child(u32 offset, int *status) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  // Anything still buffered here would be copied into the child and flushed into the pipe ahead of
  // the message.
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    cpu_translate_split_memory_map_offset(offset);
    fflush(stdout);
    // Reached only if the split returned. _exit keeps the child from running the parent's exit
    // handlers, and status 0 fails the caller's check.
    _exit(0);
  }
  // While the parent holds a write end, read() would never report end of file and the loop below
  // would hang.
  close(fds[1]);
  std::string output;
  char chunk[256];
  ssize_t got;
  while ((got = read(fds[0], chunk, sizeof chunk)) > 0) output.append(chunk, got);
  close(fds[0]);
  int wait_status = 0;
  // Waited for after the pipe is drained, so a child blocked on a full pipe cannot deadlock with
  // the parent.
  waitpid(pid, &wait_status, 0);
  *status = WIFEXITED(wait_status) ? static_cast<s8>(WEXITSTATUS(wait_status)) : -1000;
  return output;
}

TEST(CpuTranslateConventions, UnencodableMemoryMapOffsetEndsTheProcess) {
  // 0x101 spans nine bits. 0x102 is 0x81 << 1, which fits in eight bits but needs an odd shift,
  // and the rotation is always even.
  for (u32 offset : {0x101u, 0x102u}) {
    int status = 0;
    std::string output = run_split_in_child(offset, &status);
    char expected[128];
    snprintf(expected, sizeof expected,
             "ERROR: memory_map_offset %x doesn't work as an ARM immediate!\n", offset);
    EXPECT_EQ(output, expected);
    EXPECT_EQ(status, -1);
  }
}

// A natively run wrapper: r11 = arg0 (the fake CPU anchor), host flags from
// arg1, then the code under test, then r0 = r10 for the cycle charge.
class NativeSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    page = test_code_page_create(4096);
    ASSERT_NE(page.base, nullptr);
  }
  void TearDown() override { test_code_page_destroy(&page); }

  // body emits through p by reference and must leave sp alone; what it leaves in r10 is the
  // result. Every call overwrites the page from its base.
  template <typename F>
  u32 run(F body, u32 anchor, u32 psr, u32 budget = 0) {
    u32 *p = page.base;
    arm_emit_stm(p, ARM_BLOCK_DB, ARM_REG_SP, true, 0x4FF0);  // push {r4-r11, lr}
    arm_emit_mov(p, ARM_REG_R11, ARM_REG_R0);
    // The moves emitted after this must not set flags, or body would not start with the caller's
    // psr.
    arm_emit_msr(p, ARM_REG_R1);
    arm_emit_mov(p, ARM_REG_R10, ARM_REG_R2);
    body(p);
    arm_emit_mov(p, ARM_REG_R0, ARM_REG_R10);
    arm_emit_ldm(p, ARM_BLOCK_IA, ARM_REG_SP, true, 0x8FF0);  // pop {r4-r11, pc}
    // ARM does not keep the instruction cache coherent with data writes, so code from the previous
    // run could execute without this.
    test_code_page_flush(page.base, p);
    typedef u32 (*function_type)(u32, u32, u32);
    return reinterpret_cast<function_type>(page.base)(anchor, psr, budget);
  }

  test_code_page_struct page;
};

TEST_F(NativeSequence, FlagStoreWritesExactlyTheCachedFlags) {
  // The anchor is fields[2], so -8 addresses fields[0], and fields[1] is a guard word that catches
  // a store that is misplaced or too wide.
  const s32 displacement = -8;
  for (u32 host_nzcv = 0; host_nzcv < 16; host_nzcv++) {
    for (u32 flags = 0; flags < 16; flags += 2) {  // V is never stored
      for (bool keep : {false, true}) {
        u32 fields[4] = {0xA5A5A5A5, 0xC3C3C3C3, 0, 0};
        u32 anchor = static_cast<u32>(reinterpret_cast<uintptr_t>(&fields[2]));
        u32 stored_before = fields[0];
        run([&](u32 *&p) {
          cpu_translate_emit_flag_store(p, ARM_REG_R0, flags, keep, displacement);
        }, anchor, host_nzcv << 28);
        u32 written_bits = arm_cached_flags_psr_bits(flags & 0xE);
        // With keep, the bits outside written_bits survive; without it they become zero. If
        // written_bits were 0x80000000 and the host N clear, 0xA5A5A5A5 would become 0x25A5A5A5
        // with keep and 0 without.
        u32 base = keep ? (stored_before & ~written_bits) : 0;
        u32 expected = base | ((host_nzcv << 28) & written_bits);
        EXPECT_EQ(fields[0], expected) << std::hex << "nzcv " << host_nzcv << " flags " << flags
                                       << " keep " << keep;
        EXPECT_EQ(fields[1], 0xC3C3C3C3u);
      }
    }
  }
}

TEST_F(NativeSequence, CycleChargeCountsTheBudgetDown) {
  for (u32 cycles : {1u, 2u, 255u, 256u, 300u, 0x1234u, 0xFF00u, 0xFFFFu}) {
    u32 start = 100000;
    u32 left = run([&](u32 *&p) { cpu_translate_emit_cycle_charge(p, cycles); }, 0, 0, start);
    EXPECT_EQ(left, start - cycles) << cycles;
  }
  u32 code[4];
  u32 *p = code;
  cpu_translate_emit_cycle_charge(p, 300);
  ASSERT_EQ(p, code + 2);
  // 300 has no single immediate, so it splits into 256 + 44. Both words have the S bit clear, so
  // charging cycles leaves the host flags alone.
  EXPECT_EQ(code[0], 0xE24AAC01u);  // sub r10, r10, #256
  EXPECT_EQ(code[1], 0xE24AA02Cu);  // sub r10, r10, #44
}

// A block head run natively: the budget test calls the next-action label
// only when r10 is negative, with the resume point (entry + 8) as its
// return address, and returning there runs the block body.
TEST_F(NativeSequence, BlockEntryTestsTheBudget) {
  // The recorded address lives in the page's first word, within PC-relative reach of the stub: the
  // store is at word 4, its pc reads as word 6, so the displacement is -24.
  u32 *data = page.base;
  u32 *stub = page.base + 4;
  u32 *p = stub;
  // Next-action stand-in: record the return address, then continue there.
  arm_emit_str(p, ARM_REG_LR, arm_addr_imm(ARM_REG_PC, -static_cast<s32>((p + 2 - data) * 4)));
  arm_emit_bx(p, ARM_REG_LR);
  u32 *wrapper = p;
  arm_emit_stm(p, ARM_BLOCK_DB, ARM_REG_SP, true, 0x4FF0);  // push {r4-r11, lr}
  arm_emit_mov(p, ARM_REG_R10, ARM_REG_R0);
  // Slot for a branch filled in below, because entry is known only once the head has been emitted.
  u32 *jump = p++;
  cpu_block_metadata_struct metadata = {};
  u32 *entry = arm_emit_block_head(p, &metadata, stub);
  arm_emit_movw(p, ARM_REG_R0, 42);
  arm_emit_ldm(p, ARM_BLOCK_IA, ARM_REG_SP, true, 0x8FF0);  // pop {r4-r11, pc}
  u32 *end = p;
  p = jump;
  arm_emit_b(p, entry);
  test_code_page_flush(page.base, end);

  typedef u32 (*function_type)(s32);
  function_type run_block = reinterpret_cast<function_type>(wrapper);
  data[0] = 0;
  // Every call returns 42 whether or not the stub ran, so only data[0] tells the two paths apart.
  EXPECT_EQ(run_block(5), 42u);
  EXPECT_EQ(data[0], 0u) << "budget left: no next action";
  EXPECT_EQ(run_block(0), 42u);
  EXPECT_EQ(data[0], 0u) << "zero is not negative";
  EXPECT_EQ(run_block(-1), 42u);
  EXPECT_EQ(data[0], static_cast<u32>(reinterpret_cast<uintptr_t>(entry)) + ARM_BLOCK_RESUME_OFFSET);
}

// A hand-built block: head, two calls with PC-metadata words, as the code
// generator lays them out.
TEST(CpuTranslateConventions, ReturnAddressMapsBackToTheGuestPc) {
  // This code is never executed; region + 60 only gives the calls a target to encode.
  static u32 region[64];
  u32 pc_words[2];
  cpu_block_metadata_struct metadata = {};
  u32 *p = region + 4;
  u32 *entry = arm_emit_block_head(p, &metadata, region + 60);
  arm_emit_mov(p, ARM_REG_R0, ARM_REG_R2);
  arm_emit_bl(p, region + 60);
  // Taken after the BL is emitted, so the distance from entry is that of the return address: two
  // head words, MOV and BL make it entry + 4. The 4 is the guest byte offset.
  pc_words[0] = cpu_pc_metadata_word(static_cast<u32>(p - entry), 4);
  arm_emit_add(p, ARM_REG_R0, ARM_REG_R0, arm_imm(4));
  arm_emit_bl(p, region + 60, ARM_COND_NE);
  pc_words[1] = cpu_pc_metadata_word(static_cast<u32>(p - entry), 10);
  // Bit 0 is set and has to survive the lookup: 0x02000101 + 4 gives 0x02000105, and + 10 gives
  // 0x0200010B.
  metadata.pc = 0x02000101;
  metadata.block_entry = reinterpret_cast<u8 *>(entry);
  metadata.pc_metadata = pc_words;

  EXPECT_EQ(cpu_translate_get_pc(reinterpret_cast<u8 *>(entry + 4)), 0x02000105u);
  EXPECT_EQ(cpu_translate_get_pc_from_store(reinterpret_cast<u8 *>(p)), 0x0200010Bu);
}

TEST(CpuTranslateConventions, MetadataRecordCountsInstructionsByMode) {
  cpu_block_metadata_struct metadata = {};
  // The length takes the low 12 bits, in halfwords, with the flags above it: 12 halfwords are 12
  // Thumb instructions but 6 ARM ones.
  metadata.length_and_flags = 12 | ((CPU_BLOCK_FLAG_ARM9 | CPU_BLOCK_FLAG_THUMB_MODE) << 12);
  EXPECT_EQ(cpu_block_metadata_instruction_count(&metadata), 12u);
  metadata.length_and_flags = 12 | (CPU_BLOCK_FLAG_IDLE_LOOP << 12);
  EXPECT_EQ(cpu_block_metadata_instruction_count(&metadata), 6u);
  EXPECT_EQ(sizeof(cpu_block_metadata_struct), 4 * sizeof(void *) + 12);
}

TEST(CpuTranslateConventions, HostRegisterRoles) {
  for (u32 guest = 0; guest < 16; guest++) {
    u8 host = cpu_translate_guest_home_reg[guest];
    if (host == ARM_REG_NONE) continue;
    // The two tables must be inverses for every guest register that has a home, and no home may be
    // a locked host register.
    EXPECT_EQ(cpu_translate_host_static_mapping[host], guest);
    EXPECT_EQ(ARM_REG_LOCKED_MASK & (1u << host), 0u);
  }
  EXPECT_EQ(ARM_REG_LOCKED_MASK, (1u << ARM_REG_CR) | (1u << ARM_REG_CPU) | (1u << ARM_REG_PC));
}

// The reach checks, on stand-in records.
struct near_cpu_struct {
  u32 native_flags;
  // Puts native_flags 404 bytes before memory_interface.
  u32 filler[100];
  u32 memory_interface[8];
};
struct far_cpu_struct {
  u32 native_flags;
  // Puts native_flags 4100 bytes before memory_interface, past the 4095 that an ARM LDR or STR
  // immediate offset can encode.
  u32 filler[1024];
  u32 memory_interface[8];
};
struct above_cpu_struct {
  u32 memory_interface[8];
  u32 native_flags;
};
struct partial_cpu_struct {
  u32 reg[16];
};

static_assert(cpu_translate_field_reachable_native_flags<near_cpu_struct>());
static_assert(!cpu_translate_field_reachable_native_flags<far_cpu_struct>());
static_assert(!cpu_translate_field_reachable_native_flags<above_cpu_struct>());
// A record with neither native_flags nor memory_interface must still compile and pass the check
// for reg.
static_assert(cpu_translate_field_reachable_reg<partial_cpu_struct>());
static_assert(cpu_translate_memory_interface_is_last<near_cpu_struct>());
static_assert(!cpu_translate_memory_interface_is_last<above_cpu_struct>());

}  // namespace
