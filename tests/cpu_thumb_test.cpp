// Thumb-to-ARM conversion: a table of Thumb words and their ARM forms (the
// ARM words produced once by the cross assembler), then a differential run:
// each Thumb instruction and its conversion run natively on this ARM CPU
// from the same seeded random registers, flags and memory, and must leave
// the same registers, flags and memory.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "arm_emit.h"
#include "code_page.h"
#include "cpu_thumb.h"

namespace {

struct thumb_case_struct {
  u32 thumb;
  u32 arm;
  const char *arm_text;
};

const thumb_case_struct conversion_cases[] = {
    {0x0000, 0xE1B00000, "movs r0, r0"},
    {0x0888, 0xE1B00121, "movs r0, r1, lsr #2"},
    {0x0811, 0xE1B01022, "movs r1, r2, lsr #32"},
    {0x17E3, 0xE1B03FC4, "movs r3, r4, asr #31"},
    {0x1888, 0xE0910002, "adds r0, r1, r2"},
    {0x1B63, 0xE0543005, "subs r3, r4, r5"},
    {0x1DC8, 0xE2910007, "adds r0, r1, #7"},
    {0x1E52, 0xE2522001, "subs r2, r2, #1"},
    {0x27FF, 0xE3B070FF, "movs r7, #255"},
    {0x2800, 0xE3500000, "cmp r0, #0"},
    {0x3180, 0xE2911080, "adds r1, r1, #128"},
    {0x3E01, 0xE2566001, "subs r6, r6, #1"},
    {0x4011, 0xE0111002, "ands r1, r1, r2"},
    {0x4051, 0xE0311002, "eors r1, r1, r2"},
    {0x4091, 0xE1B01211, "movs r1, r1, lsl r2"},
    {0x40D1, 0xE1B01231, "movs r1, r1, lsr r2"},
    {0x4111, 0xE1B01251, "movs r1, r1, asr r2"},
    {0x4151, 0xE0B11002, "adcs r1, r1, r2"},
    {0x4191, 0xE0D11002, "sbcs r1, r1, r2"},
    {0x41D1, 0xE1B01271, "movs r1, r1, ror r2"},
    {0x4211, 0xE1110002, "tst r1, r2"},
    {0x4251, 0xE2721000, "rsbs r1, r2, #0"},
    {0x4291, 0xE1510002, "cmp r1, r2"},
    {0x42D1, 0xE1710002, "cmn r1, r2"},
    {0x4311, 0xE1911002, "orrs r1, r1, r2"},
    {0x4351, 0xE0110291, "muls r1, r1, r2"},
    {0x4391, 0xE1D11002, "bics r1, r1, r2"},
    {0x43D1, 0xE1F01002, "mvns r1, r2"},
    {0x4488, 0xE0888001, "add r8, r8, r1"},
    {0x4549, 0xE1510009, "cmp r1, r9"},
    {0x46F7, 0xE1A0F00E, "mov pc, lr"},
    {0x4608, 0xE1A00001, "mov r0, r1"},
    {0x4770, 0xE12FFF1E, "bx lr"},
    {0x4798, 0xE12FFF33, "blx r3"},
    {0x4AFF, 0xE59F23FC, "ldr r2, [pc, #1020]"},
    {0x5088, 0xE7810002, "str r0, [r1, r2]"},
    {0x5488, 0xE7C10002, "strb r0, [r1, r2]"},
    {0x5888, 0xE7910002, "ldr r0, [r1, r2]"},
    {0x5C88, 0xE7D10002, "ldrb r0, [r1, r2]"},
    {0x5288, 0xE18100B2, "strh r0, [r1, r2]"},
    {0x5688, 0xE19100D2, "ldrsb r0, [r1, r2]"},
    {0x5A88, 0xE19100B2, "ldrh r0, [r1, r2]"},
    {0x5E88, 0xE19100F2, "ldrsh r0, [r1, r2]"},
    {0x67C8, 0xE581007C, "str r0, [r1, #124]"},
    {0x6863, 0xE5943004, "ldr r3, [r4, #4]"},
    {0x77C8, 0xE5C1001F, "strb r0, [r1, #31]"},
    {0x7808, 0xE5D10000, "ldrb r0, [r1]"},
    {0x87C8, 0xE1C103BE, "strh r0, [r1, #62]"},
    {0x885A, 0xE1D320B2, "ldrh r2, [r3, #2]"},
    {0x9000, 0xE58D0000, "str r0, [sp]"},
    {0x9FFF, 0xE59D73FC, "ldr r7, [sp, #1020]"},
    {0xA001, 0xE28F0004, "add r0, pc, #4"},
    {0xA9FF, 0xE28D1FFF, "add r1, sp, #1020"},
    {0xB07F, 0xE28DDF7F, "add sp, sp, #508"},
    {0xB081, 0xE24DD004, "sub sp, sp, #4"},
    {0xB5F0, 0xE92D40F0, "stmdb sp!, {r4-r7, lr}"},
    {0xBD01, 0xE8BD8001, "ldmia sp!, {r0, pc}"},
    {0xB401, 0xE92D0001, "stmdb sp!, {r0}"},
    {0xB2FF, 0xE92D00FF, "stmdb sp!, {r0-r7}"},
    {0xBE12, 0xE8BD0012, "ldmia sp!, {r1, r4}"},
    {0xC006, 0xE8A00006, "stmia r0!, {r1, r2}"},
    {0xCF7F, 0xE8B7007F, "ldmia r7!, {r0-r6}"},
    // Branch offsets stay in Thumb halfwords, sign-extended.
    {0xD0FE, 0x0AFFFFFE, "beq, offset -2"},
    {0xD104, 0x1A000004, "bne, offset 4"},
    {0xDD80, 0xDAFFFF80, "ble, offset -128"},
    {0xDE05, 0xEA000005, "condition 1110 becomes an unconditional branch"},
    {0xDF12, 0xEF120000, "swi 0x12 in bits 23-16"},
    {0xE7FE, 0xEAFFFFFE, "b, offset -2"},
    {0xE3FF, 0xEA0003FF, "b, offset 1023"},
    // BL and BLX halves in the private undefined form.
    {0xF000, 0xE61E0010, "bl first half, offset 0"},
    {0xF7FF, 0xE61EFFF0, "bl first half, offset -1"},
    {0xF800, 0xE61F0010, "bl second half"},
    {0xE801, 0xE61D0030, "blx second half"},
};

TEST(CpuThumb, ConversionTable) {
  for (const thumb_case_struct &c : conversion_cases) {
    u32 align_pc = 7;
    u32 arm = convert_thumb_instruction_to_arm(c.thumb, &align_pc);
    EXPECT_EQ(arm, c.arm) << std::hex << c.thumb << " -> " << arm << " want " << c.arm_text;
    u32 reads_aligned_pc = (c.thumb & 0xF800) == 0x4800 || (c.thumb & 0xF800) == 0xA000;
    EXPECT_EQ(align_pc, reads_aligned_pc) << std::hex << c.thumb;
  }
}

// Where the two CPUs run a Thumb instruction differently: BKPT is the
// ARM9's breakpoint (the ARM BKPT with the same number) and undefined on
// the ARM7, as is the second half of BLX label; everything else keeps its
// common ARM form.
struct cpu_form_case_struct {
  u32 thumb;
  u32 arm9_form;
  u32 arm7_form;
};

const cpu_form_case_struct cpu_form_cases[] = {
    {0xBE00, 0xE1200070, THUMB_UNDEFINED_FORM},
    {0xBEAB, 0xE1200A7B, THUMB_UNDEFINED_FORM},
    {0xE801, 0xE61D0030, THUMB_UNDEFINED_FORM},
    {0xEFFE, 0xE61DFFD0, THUMB_UNDEFINED_FORM},
    {0xF800, 0xE61F0010, 0xE61F0010},
    {0xF000, 0xE61E0010, 0xE61E0010},
    {0x4798, 0xE12FFF33, 0xE12FFF33},
    {0xBD01, 0xE8BD8001, 0xE8BD8001},
    {0xDF12, 0xEF120000, 0xEF120000},
};

TEST(CpuThumb, FormsForEachCpu) {
  for (const cpu_form_case_struct &c : cpu_form_cases) {
    u32 align_pc = 0;
    u32 common = convert_thumb_instruction_to_arm(c.thumb, &align_pc);
    EXPECT_EQ(thumb_instruction_for_cpu(c.thumb, common, 1), c.arm9_form) << std::hex << c.thumb;
    EXPECT_EQ(thumb_instruction_for_cpu(c.thumb, common, 0), c.arm7_form) << std::hex << c.thumb;
  }
}

// Only the PC-relative load and ADD Rd, pc ask for the aligned pc.
TEST(CpuThumb, AlignedPcOnlyForPcRelativeForms) {
  for (u32 t = 0; t < 0x10000; t++) {
    u32 align_pc = 7;
    convert_thumb_instruction_to_arm(t, &align_pc);
    u32 expected = (t & 0xF800) == 0x4800 || (t & 0xF800) == 0xA000;
    ASSERT_EQ(align_pc, expected) << std::hex << t;
  }
}

// ---------------------------------------------------------------------------
// Differential runs

struct native_state_struct {
  u32 reg[15];  // r0-r14
  u32 psr;      // APSR: N, Z, C, V, Q
};

// Page layout: a few data words, then the ARM bracket, then the Thumb slot.
enum harness_word_enum : u32 {
  HARNESS_OUT_STATE = 0,
  HARNESS_HOST_SP = 1,
  HARNESS_SAVED_R0 = 2,
  HARNESS_THUMB_ENTRY = 3,
  HARNESS_CODE = 8,
};

// Loads r0-r14 and the flags from a state record, runs one instruction in
// ARM or Thumb state, and stores r0-r14 and the flags into another.
class thumb_harness_struct {
 public:
  bool create() {
    page = test_code_page_create(4096);
    return page.base != nullptr;
  }
  void destroy() { test_code_page_destroy(&page); }

  void run(u32 instruction, bool thumb, native_state_struct *in, native_state_struct *out) {
    build(instruction, thumb);
    typedef void (*function_type)(native_state_struct *, native_state_struct *);
    reinterpret_cast<function_type>(page.base + HARNESS_CODE)(in, out);
  }

 private:
  // Offset of a data word for a pc-relative access placed at p.
  s32 pc_offset(const u32 *p, u32 word) {
    return static_cast<s32>(reinterpret_cast<uintptr_t>(page.base + word) -
                            (reinterpret_cast<uintptr_t>(p) + 8));
  }

  void build(u32 instruction, bool thumb) {
    u32 *p = page.base + HARNESS_CODE;
    arm_emit_stm(p, ARM_BLOCK_DB, ARM_REG_SP, true, 0x4FF0);  // push {r4-r11, lr}
    arm_emit_str(p, ARM_REG_SP, arm_addr_imm(ARM_REG_PC, pc_offset(p, HARNESS_HOST_SP)));
    arm_emit_str(p, ARM_REG_R1, arm_addr_imm(ARM_REG_PC, pc_offset(p, HARNESS_OUT_STATE)));
    arm_emit_ldr(p, ARM_REG_R2, arm_addr_imm(ARM_REG_R0, 60));
    arm_emit_msr(p, ARM_REG_R2);
    arm_emit_ldm(p, ARM_BLOCK_IA, ARM_REG_R0, false, 0x7FFF);  // r0-r14 from the state
    if (thumb) {
      // LDR pc interworks: bit 0 of the entry word selects Thumb state.
      arm_emit_ldr(p, ARM_REG_PC, arm_addr_imm(ARM_REG_PC, pc_offset(p, HARNESS_THUMB_ENTRY)));
    } else {
      *p++ = instruction;
    }
    u32 *exit = p;
    arm_emit_str(p, ARM_REG_R0, arm_addr_imm(ARM_REG_PC, pc_offset(p, HARNESS_SAVED_R0)));
    arm_emit_ldr(p, ARM_REG_R0, arm_addr_imm(ARM_REG_PC, pc_offset(p, HARNESS_OUT_STATE)));
    arm_emit_stm(p, ARM_BLOCK_IB, ARM_REG_R0, false, 0x7FFE);  // r1-r14
    arm_emit_mrs(p, ARM_REG_R1);
    arm_emit_str(p, ARM_REG_R1, arm_addr_imm(ARM_REG_R0, 60));
    arm_emit_ldr(p, ARM_REG_R1, arm_addr_imm(ARM_REG_PC, pc_offset(p, HARNESS_SAVED_R0)));
    arm_emit_str(p, ARM_REG_R1, arm_addr_imm(ARM_REG_R0, 0));
    arm_emit_ldr(p, ARM_REG_SP, arm_addr_imm(ARM_REG_PC, pc_offset(p, HARNESS_HOST_SP)));
    arm_emit_ldm(p, ARM_BLOCK_IA, ARM_REG_SP, true, 0x8FF0);  // pop {r4-r11, pc}
    if (thumb) {
      // The Thumb slot, then LDR.W pc, [pc, #4] back to the exit in ARM state.
      u32 *slot = p;
      slot[0] = (instruction & 0xFFFF) | (0xF8DFu << 16);
      slot[1] = 0xBF00F004;
      slot[2] = static_cast<u32>(reinterpret_cast<uintptr_t>(exit));
      p += 3;
      page.base[HARNESS_THUMB_ENTRY] = static_cast<u32>(reinterpret_cast<uintptr_t>(slot)) | 1;
    }
    test_code_page_flush(page.base, p);
  }

  test_code_page_struct page = {nullptr, 0};
};

// The formats that run the same natively in both states: no branches, no
// pc reads (their value depends on where the code lies), memory operands
// pointed into a scratch area.
enum thumb_format_enum {
  FORMAT_PLAIN,             // registers only
  FORMAT_REGISTER_OFFSET,   // [Rb (bits 5-3), Ro (bits 8-6)]
  FORMAT_IMMEDIATE_OFFSET,  // [Rb (bits 5-3), #imm]
  FORMAT_STACK,             // sp-relative, push, pop
  FORMAT_MULTIPLE,          // LDMIA/STMIA Rb (bits 10-8)!
};

struct thumb_template_struct {
  u32 fixed;
  u32 fixed_mask;
  thumb_format_enum format;
};

const thumb_template_struct thumb_templates[] = {
    {0x0000, 0xE000, FORMAT_PLAIN},             // shifts and add/subtract
    {0x1800, 0xF800, FORMAT_PLAIN},             // add/subtract
    {0x2000, 0xE000, FORMAT_PLAIN},             // immediate operations
    {0x4000, 0xFC00, FORMAT_PLAIN},             // ALU operations
    {0x4400, 0xFE00, FORMAT_PLAIN},             // high-register ADD and CMP
    {0x4600, 0xFF00, FORMAT_PLAIN},             // high-register MOV
    {0x5000, 0xF000, FORMAT_REGISTER_OFFSET},   // register-offset transfers
    {0x6000, 0xE000, FORMAT_IMMEDIATE_OFFSET},  // word and byte immediate offsets
    {0x8000, 0xF000, FORMAT_IMMEDIATE_OFFSET},  // halfword immediate offsets
    {0x9000, 0xF000, FORMAT_STACK},             // sp-relative transfers
    {0xA800, 0xF800, FORMAT_STACK},             // ADD Rd, sp, #imm
    {0xB000, 0xFF00, FORMAT_STACK},             // ADD/SUB sp, #imm
    {0xB400, 0xFE00, FORMAT_STACK},             // PUSH
    {0xBC00, 0xFF00, FORMAT_STACK},             // POP without pc
    {0xC000, 0xF000, FORMAT_MULTIPLE},          // LDMIA/STMIA
};

constexpr u32 SCRATCH_BYTES = 4096;
alignas(16) u8 scratch[SCRATCH_BYTES];

u32 scratch_address(u32 offset) {
  return static_cast<u32>(reinterpret_cast<uintptr_t>(scratch)) + offset;
}

// Whether both runs define a random instruction of a template the same way
// on this CPU.
bool thumb_instruction_usable(u32 t, thumb_format_enum format) {
  if ((t & 0xFC00) == 0x4400 && (t & 0x0300) != 0x0300) {
    u32 rd = ((t >> 4) & 8) | (t & 7);
    u32 rs = ((t >> 3) & 8) | ((t >> 3) & 7);
    if (rd == 13 || rd == 15 || rs == 15) return false;
    if ((t & 0xFF00) == 0x4500 && rd < 8 && rs < 8) return false;  // CMP low, low
  }
  if (format == FORMAT_REGISTER_OFFSET && ((t >> 3) & 7) == ((t >> 6) & 7)) return false;
  if ((t & 0xFE00) == 0xB400 && (t & 0x1FF) == 0) return false;  // empty PUSH
  if ((t & 0xFF00) == 0xBC00 && (t & 0xFF) == 0) return false;    // empty POP
  if (format == FORMAT_MULTIPLE) {
    u32 list = t & 0xFF;
    if (list == 0 || (list & (1u << ((t >> 8) & 7)))) return false;
  }
  return true;
}

u32 random_register_value(std::mt19937 &random) {
  static const u32 edges[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 31, 32, 33, 255, 256};
  switch (random() % 4) {
    case 0: return edges[random() % std::size(edges)];
    case 1: return random() % 64;
    default: return random();
  }
}

// Random inputs, with the memory operands of the instruction pointed into
// the scratch area.
void random_inputs(std::mt19937 &random, u32 t, thumb_format_enum format,
                   native_state_struct *state) {
  for (u32 &value : state->reg) value = random_register_value(random);
  state->psr = (random() & 0xF) << 28;
  state->reg[13] = scratch_address(2048);
  if (format == FORMAT_REGISTER_OFFSET) {
    state->reg[(t >> 3) & 7] = scratch_address(1024);
    state->reg[(t >> 6) & 7] = (random() % 64) * 4;
  } else if (format == FORMAT_IMMEDIATE_OFFSET) {
    state->reg[(t >> 3) & 7] = scratch_address(1024);
  } else if (format == FORMAT_MULTIPLE) {
    state->reg[(t >> 8) & 7] = scratch_address(1024);
  }
  for (u8 &byte : scratch) byte = static_cast<u8>(random());
}

std::string describe(u32 t, u32 arm, const native_state_struct &in) {
  char text[512];
  int n = snprintf(text, sizeof text, "thumb %04x arm %08x psr %08x regs", t, arm, in.psr);
  for (u32 r = 0; r < 15; r++) n += snprintf(text + n, sizeof text - n, " %08x", in.reg[r]);
  return text;
}

// Runs count random instructions from seed; returns how many differed.
int run_differential(thumb_harness_struct &harness, u32 seed, u32 count) {
  std::mt19937 random(seed);
  static u8 scratch_start[SCRATCH_BYTES];
  static u8 scratch_after_thumb[SCRATCH_BYTES];
  int failures = 0;
  for (u32 i = 0; i < count; i++) {
    const thumb_template_struct &form = thumb_templates[random() % std::size(thumb_templates)];
    u32 t = form.fixed | (random() & 0xFFFF & ~form.fixed_mask);
    if (!thumb_instruction_usable(t, form.format)) continue;
    u32 align_pc = 0;
    u32 arm = convert_thumb_instruction_to_arm(t, &align_pc);

    native_state_struct in, thumb_out, arm_out;
    random_inputs(random, t, form.format, &in);
    memcpy(scratch_start, scratch, SCRATCH_BYTES);
    harness.run(t, true, &in, &thumb_out);
    memcpy(scratch_after_thumb, scratch, SCRATCH_BYTES);
    memcpy(scratch, scratch_start, SCRATCH_BYTES);
    harness.run(arm, false, &in, &arm_out);

    bool same = memcmp(scratch, scratch_after_thumb, SCRATCH_BYTES) == 0 &&
                (thumb_out.psr & 0xF8000000) == (arm_out.psr & 0xF8000000) &&
                memcmp(thumb_out.reg, arm_out.reg, sizeof thumb_out.reg) == 0;
    if (!same) {
      failures++;
      ADD_FAILURE() << "seed " << seed << " step " << i << ": " << describe(t, arm, in);
    }
  }
  return failures;
}

class CpuThumbNative : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(harness.create()); }
  void TearDown() override { harness.destroy(); }
  thumb_harness_struct harness;
};

// The harness itself: a known instruction gives the known result in both
// states.
TEST_F(CpuThumbNative, HarnessRunsBothStates) {
  native_state_struct in = {}, out = {};
  in.reg[1] = 5;
  in.reg[2] = 7;
  in.reg[13] = scratch_address(2048);
  harness.run(0x1888, true, &in, &out);  // adds r0, r1, r2
  EXPECT_EQ(out.reg[0], 12u);
  EXPECT_EQ(out.reg[13], in.reg[13]);
  harness.run(0xE0510002, false, &in, &out);  // subs r0, r1, r2
  EXPECT_EQ(out.reg[0], 0xFFFFFFFEu);
  EXPECT_EQ(out.psr & 0xF0000000, 0x80000000u);
}

struct seed_row_struct {
  const char *name;
  u32 seed;
};

// Seeded sweeps; a seed that ever finds a fault stays here under a name.
const seed_row_struct seed_rows[] = {
    {"sweep_1", 1}, {"sweep_2", 2}, {"sweep_3", 3}, {"sweep_4", 4},
    {"sweep_5", 5}, {"sweep_6", 6}, {"sweep_7", 7}, {"sweep_8", 8},
};

TEST_F(CpuThumbNative, ConvertedInstructionsBehaveLikeThumb) {
  for (const seed_row_struct &row : seed_rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(run_differential(harness, row.seed, 400), 0);
  }
}

}  // namespace
