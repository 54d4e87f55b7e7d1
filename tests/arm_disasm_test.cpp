// The disassembler against a table of opcodes and their text, ARM and
// Thumb, including host forms (movw, movt, bfi) and branch labels.
#include <gtest/gtest.h>

#include <string>

#include "arm_disasm.h"

namespace {

// Checks the ARM and Thumb disassembler by comparing its text with fixed strings. The two tables
// pair an opcode with the exact line expected, and a loop over each table decodes every row at one
// fixed address, so branch targets come out as known numbers. Further tests give a runtime routine
// an address in the shared label table and look for its name in branch text, check that table for
// missing or repeated names, and sweep opcodes to see that text is written and stays within the
// buffer size.
struct disasm_case_struct {
  u32 opcode;
  const char *text;
};

// Both tables depend on this address, since branches print absolute targets. ARM counts from the
// instruction plus 8, so 0xEA000000 gives 2000008, and 0x0AFFFFFE, an offset of -2 words, gives
// 2000000. Thumb counts from plus 4, so 0xE3FF gives 4 + 0x3FF * 2 = 0x802 past it.
constexpr u32 CASE_PC = 0x02000000;

// Many rows sit where a field does not mean its plain value. A shift amount of 0 prints as lsr #32
// or asr #32, and as rrx for ror. 0xE2810FFF is 0xFF rotated right by 30, hence 0x3fc. The movt
// row prints its 0x1234 already moved to the upper half. The bfi row stores a top bit of 26 and a
// low bit of 0, which must print as a width of 27. 0xFB000000 has the half-word bit set, so its
// target is 2 higher than that of 0xFA000000.
const disasm_case_struct arm_cases[] = {
    {0xE1A00000, "mov r0, r0"},
    {0xE3A00001, "mov r0, #0x1"},
    {0xE1B00000, "movs r0, r0"},
    {0xE0912003, "adds r2, r1, r3"},
    {0x00812003, "addeq r2, r1, r3"},
    {0x10912003, "addnes r2, r1, r3"},
    {0xE2810FFF, "add r0, r1, #0x3fc"},
    {0xE1500001, "cmp r0, r1"},
    {0xE3100003, "tst r0, #0x3"},
    {0xE1A00121, "mov r0, r1, lsr #2"},
    {0xE1A00021, "mov r0, r1, lsr #32"},
    {0xE1A00041, "mov r0, r1, asr #32"},
    {0xE1A00061, "mov r0, r1, rrx #1"},
    {0xE0800312, "add r0, r0, r2, lsl r3"},
    {0xE3E0A000, "mvn r10, #0x0"},
    {0xE30A1BCD, "movw r1, 0000abcd"},
    {0x13412234, "movtne r2, 12340000"},
    {0xE328F201, "msr cpsr, #0x10000000"},
    {0xE10F0000, "mrs r0, cpsr"},
    {0xE14F1000, "mrs r1, spsr"},
    {0xE128F001, "msr cpsr_f, r1"},
    {0xE169F002, "msr spsr_fc, r2"},
    {0xE12FFF1E, "bx lr"},
    {0x112FFF33, "blxne r3"},
    {0xE16F0F11, "clz r0, r1"},
    {0xE1010052, "qadd r0, r2, r1"},
    {0xE1210052, "qsub r0, r2, r1"},
    {0xE1410052, "qdadd r0, r2, r1"},
    {0xE1610052, "qdsub r0, r2, r1"},
    {0xE1200070, "bkpt 0x200070"},
    {0xE1003281, "smlabb r0, r1, r2, r3"},
    {0xE1203281, "smlawb r0, r1, r2, r3"},
    {0xE12002A1, "smulwb r0, r1, r2"},
    {0xE1410382, "smlalbb r0, r1, r2, r3"},
    {0xC16002E1, "smulttgt r0, r1, r2"},
    {0xE0010392, "mul r1, r2, r3"},
    {0xE0314392, "mlas r1, r2, r3, r4"},
    {0xE0810392, "umull r0, r1, r2, r3"},
    {0xE0A98E9C, "umlal r8, r9, r12, lr"},
    {0xE0F10392, "smlals r0, r1, r2, r3"},
    {0xE1020091, "swp r0, r1, [r2]"},
    {0x11420091, "swpbne r0, r1, [r2]"},
    {0xE1600090, "undefined"},
    {0xE1B100B2, "ldrh r0, [r1, r2]!"},
    {0xE1D100B2, "ldrh r0, [r1, #2]"},
    {0xE15100D1, "ldrsb r0, [r1, -#1]"},
    {0xE1D100F0, "ldrsh r0, [r1, #0]"},
    {0xE0C100F8, "strd r0, [r1], #8"},
    {0xE1C200D8, "ldrd r0, [r2, #8]"},
    {0xE5910004, "ldr r0, [r1, #4]"},
    {0xE5310004, "ldr r0, [r1, -#4]!"},
    {0xE4910004, "ldr r0, [r1], #4"},
    {0xE4B10004, "ldrt r0, [r1], #4"},
    {0xE7910102, "ldr r0, [r1, r2, lsl #2]"},
    {0xE5C10001, "strb r0, [r1, #1]"},
    {0x151B0400, "ldrne r0, [r11, -#1024]"},
    {0xE8B0002F, "ldmia r0!, {r0 - r3, r5}"},
    {0xE92D4FF0, "stmdb sp!, {r4 - r11, lr}"},
    {0xE8FD8000, "ldmia sp!, {pc}^"},
    {0xE8100003, "ldmda r0, {r0, r1}"},
    {0xE990FFFF, "ldmib r0, {r0 - pc}"},
    {0xEA000000, "b 2000008"},
    {0x0AFFFFFE, "beq 2000000"},
    {0x4B000010, "blmi 2000048"},
    {0xFA000000, "blx 2000008"},
    {0xFB000000, "blx 200000a"},
    {0xE7DA0011, "bfi r0, r1, #0, #27"},
    {0xE7F405D1, "ubfx r0, r1, #11, #21"},
    {0xE6000010, "undefined"},
    {0xE7F000F0, "undefined"},
    {0xED900000, "coprocessor load/store (implement me)"},
    {0xEF000012, "swi 0x12"},
    {0xEE190F11, "mrc p15, 0, r0, c9, c1, 0"},
    {0xEE070F90, "mcr p15, 0, r0, c7, c0, 4"},
    {0xEE012003, "cdp p0, 0, r2, c1, c3, 0"},
};

// The expected text follows the disassembler's own conventions, so a change of wording there has
// to be repeated here. A shift by 0 prints as #0 rather than 32, unlike the ARM table, and an add
// of #0 (0x1C08) prints as mov. Load offsets are scaled to bytes: 0x4AFF holds 255 words and
// prints #1020. The two halves of a long branch are decoded one at a time, so they show their raw
// 11-bit field and not a target.
const disasm_case_struct thumb_cases[] = {
    {0x0000, "lsl r0, r0, #0"},
    {0x0811, "lsr r1, r2, #0"},
    {0x17E3, "asr r3, r4, #31"},
    {0x1888, "add r0, r1, r2"},
    {0x1B63, "sub r3, r4, r5"},
    {0x1DC8, "add r0, r1, #7"},
    {0x1C08, "mov r0, r1"},
    {0x1E52, "sub r2, r2, #1"},
    {0x27FF, "mov r7, #255"},
    {0x2800, "cmp r0, #0"},
    {0x4251, "neg r1, r2"},
    {0x4351, "mul r1, r2"},
    {0x43D1, "mvn r1, r2"},
    {0x4488, "add r8, r1"},
    {0x4549, "cmp r1, r9"},
    {0x46F7, "mov pc, lr"},
    {0x4770, "bx lr"},
    {0x4798, "blx r3"},
    {0x4AFF, "ldr r2, [pc, #1020]"},
    {0x5088, "str r0, [r1, r2]"},
    {0x5688, "ldsb r0, [r1, r2]"},
    {0x5C88, "ldrb r0, [r1, r2]"},
    {0x5E88, "ldsh r0, [r1, r2]"},
    {0x67C8, "str r0, [r1, #124]"},
    {0x6863, "ldr r3, [r4, #4]"},
    {0x77C8, "strb r0, [r1, #31]"},
    {0x87C8, "strh r0, [r1, #62]"},
    {0x885A, "ldrh r2, [r3, #2]"},
    {0x9FFF, "ldr r7, [sp, #1020]"},
    {0xA001, "add r0, pc, #4"},
    {0xA9FF, "add r1, sp, #1020"},
    {0xB07F, "add sp, #508"},
    {0xB081, "add sp, #-4"},
    {0xB5F0, "push {r4 - r7, lr}"},
    {0xBD01, "pop {r0, pc}"},
    {0xC007, "stmia r0!, {r0 - r2}"},
    {0xCF7F, "ldmia r7!, {r0 - r6}"},
    {0xD0FE, "beq 2000000"},
    {0xDDFF, "ble 2000002"},
    {0xDF12, "swi 18"},
    {0xE7FE, "b 2000000"},
    {0xE3FF, "b 2000802"},
    {0xF000, "bll 0"},
    {0xF7FF, "bll 7ff"},
    {0xF801, "blh 1"},
    {0xE800, "blhx 0"},
    {0xE801, "undefined"},
};

TEST(ArmDisasm, ArmTable) {
  for (const disasm_case_struct &c : arm_cases) {
    char text[DISASM_BUFFER_SIZE];
    // With no label table, branch targets must print as bare hex numbers, which is what the rows
    // hold.
    disasm_arm_instruction(c.opcode, text, CASE_PC, nullptr, 0);
    EXPECT_STREQ(text, c.text) << std::hex << c.opcode;
  }
}

TEST(ArmDisasm, ThumbTable) {
  for (const disasm_case_struct &c : thumb_cases) {
    char text[DISASM_BUFFER_SIZE];
    disasm_thumb_instruction(c.opcode, text, CASE_PC, nullptr);
    // EXPECT lets the loop go on after a mismatch, and the opcode in hex identifies the failing
    // row.
    EXPECT_STREQ(text, c.text) << std::hex << c.opcode;
  }
}

TEST(ArmDisasm, BranchesToRuntimeRoutinesPrintTheirNames) {
  // The address is the target of the branches below: 0x02000000 + 8 + 0x10 * 4 = 0x02000048.
  // ASSERT stops the test here if the name is unknown, as the later lines would then fail for that
  // reason alone.
  ASSERT_EQ(disasm_set_label_address("block_indirect_branch", reinterpret_cast<void *>(0x02000048)),
            0);
  EXPECT_EQ(disasm_set_label_address("no_such_routine", nullptr), -1);
  char text[DISASM_BUFFER_SIZE];
  disasm_arm_instruction(0x4B000010, text, CASE_PC, disasm_labels, DISASM_LABEL_COUNT);
  EXPECT_STREQ(text, "blmi block_indirect_branch");
  disasm_arm_instruction(0xEA000010, text, CASE_PC, disasm_labels, DISASM_LABEL_COUNT);
  EXPECT_STREQ(text, "b block_indirect_branch");
  // One word further on, at 0x0200004C, no name may appear: a label matches its exact address, not
  // the code after it.
  disasm_arm_instruction(0xEA000011, text, CASE_PC, disasm_labels, DISASM_LABEL_COUNT);
  EXPECT_STREQ(text, "b 200004c");
  // The label table outlives this test, so the made-up address is taken out again before other
  // tests use the table.
  disasm_set_label_address("block_indirect_branch", nullptr);
}

TEST(ArmDisasm, LabelTableNamesEveryRuntimeRoutineOnce) {
  for (u32 i = 0; i < DISASM_LABEL_COUNT; i++) {
    // A null name has to be caught here, because the comparison below treats null and a real
    // string as different and would pass.
    ASSERT_NE(disasm_labels[i].name, nullptr) << i;
    // Starting at i + 1 compares each pair once and keeps a name from being compared with itself.
    for (u32 j = i + 1; j < DISASM_LABEL_COUNT; j++)
      EXPECT_STRNE(disasm_labels[i].name, disasm_labels[j].name);
  }
  // Pins the end of the table, so a count that stops short of the last routine, or an entry added
  // after it, shows up.
  EXPECT_STREQ(disasm_labels[DISASM_LABEL_COUNT - 1].name, "arm_step_debug");
}

// Every opcode gives some text within the buffer, and a full register list
// (the longest ARM line) fits.
TEST(ArmDisasm, AnyOpcodeFitsTheBuffer) {
  // The 16 spare bytes keep a small overrun inside this array, where the marker check can see it.
  char text[DISASM_BUFFER_SIZE + 16];
  for (u32 high = 0; high < 0x1000; high++) {
    // The upper 12 bits, which hold the condition and the main opcode bits, take every value while
    // the lower 20 stay fixed. For example, high = 0xE59 gives 0xE595A5A5.
    u32 opcode = (high << 20) | 0x5A5A5;
    // Refilled for each opcode, so text left by the previous one cannot pass for new output and
    // the marker byte past the end is fresh.
    memset(text, 0x7F, sizeof text);
    disasm_arm_instruction(opcode, text, CASE_PC, disasm_labels, DISASM_LABEL_COUNT);
    // Strictly less, because the terminating zero needs a place in the buffer too.
    ASSERT_LT(strlen(text), DISASM_BUFFER_SIZE);
    ASSERT_GT(strlen(text), 0u);
    // This byte lies beyond the size promised to callers and must still hold the fill value.
    ASSERT_EQ(text[DISASM_BUFFER_SIZE + 1], 0x7F);
  }
  // The counter must be wider than 16 bits, or it would wrap before reaching 0x10000 and the loop
  // would not end.
  for (u32 t = 0; t < 0x10000; t++) {
    disasm_thumb_instruction(t, text, CASE_PC, nullptr);
    ASSERT_GT(strlen(text), 0u) << t;
  }
  disasm_arm_instruction(0xE5555555 | 0x08000000, text, CASE_PC, nullptr, 0);
}

}  // namespace
