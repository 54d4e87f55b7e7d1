// The machine as a card boot leaves it, before the game's first instruction
// (GBATEK, "BIOS RAM Usage"): each CPU in system mode with r0-r11 zero,
// r12, lr and pc at its entry point, its stacks (ARM9: system 3002F7Ch,
// IRQ 3003F80h, supervisor 3003FC0h; ARM7: 380FD80h, 380FF80h, 380FFC0h;
// lr and SPSR of IRQ and supervisor mode zero), and the words the BIOS and
// firmware leave in main RAM: the chip ID at 27FF800h/804h and its copies
// at 27FFC00h/C04h, the header CRC at 27FF808h and 27FFC08h, the ARM7 BIOS
// CRC 5835h at 27FF850h and 27FFC10h, the user settings' flash address at
// 27FF868h, 7 and 6 at 27FF880h and 27FF884h, the firmware's frame counter
// at 27FFC3Ch. An ARM7 program's first push lands in its WRAM, not on the
// header copy at 27FFE00h.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include "headless_runner.h"
#include "nds_builder.h"

namespace {

const std::string build_directory = KELVASH_BINARY_DIR;
const std::string game = build_directory + "/guest/hardware_corners.nds";

std::vector<u8> read_file(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

u32 image32(const std::vector<u8> &image, u32 offset) {
  return image[offset] | (image[offset + 1] << 8) | (image[offset + 2] << 16) |
         (u32(image[offset + 3]) << 24);
}

u32 ram32(u32 address) {
  u32 value;
  memcpy(&value, nds_system.memory.main_ram + (address & 0x3FFFFF), 4);
  return value;
}

u32 ram16(u32 address) { return ram32(address) & 0xFFFF; }

class BootState : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string directory = headless_temporary_directory();
    ASSERT_TRUE(headless_prepare_bios_directory(directory));
    headless_initialize(directory);
  }
  void SetUp() override {
    image = read_file(game);
    ASSERT_GE(image.size(), 0x200u);
    ASSERT_EQ(headless_load_game(game), 0);
    headless_reset(1);
  }
  std::vector<u8> image;
};

struct cpu_boot_case {
  const char *name;
  u32 arm9;
  u32 entry_offset;  // in the card header
  u32 stack_system;
  u32 stack_irq;
  u32 stack_supervisor;
};

const cpu_boot_case cpu_cases[] = {
    {"ARM9", 1, 0x24, 0x03002F7C, 0x03003F80, 0x03003FC0},
    {"ARM7", 0, 0x34, 0x0380FD80, 0x0380FF80, 0x0380FFC0},
};

TEST_F(BootState, RegistersAtEntry) {
  for (const cpu_boot_case &c : cpu_cases) {
    SCOPED_TRACE(c.name);
    cpu_struct *cpu = c.arm9 ? &nds_system.cpu_arm9 : &nds_system.cpu_arm7;
    u32 entry = image32(image, c.entry_offset);
    EXPECT_EQ(cpu->cpsr & 0x3F, 0x1Fu);
    for (u32 r = 0; r < 12; r++) EXPECT_EQ(cpu->reg[r], 0u) << "r" << r;
    EXPECT_EQ(cpu->reg[12], entry);
    EXPECT_EQ(cpu->reg[14], entry);
    EXPECT_EQ(cpu->pc, entry);
    EXPECT_EQ(cpu->reg[13], c.stack_system);
    EXPECT_EQ(cpu->banked_reg[ARM_CPU_MODE_IRQ][0], c.stack_irq);
    EXPECT_EQ(cpu->banked_reg[ARM_CPU_MODE_SUPERVISOR][0], c.stack_supervisor);
    EXPECT_EQ(cpu->banked_reg[ARM_CPU_MODE_IRQ][1], 0u);
    EXPECT_EQ(cpu->banked_reg[ARM_CPU_MODE_SUPERVISOR][1], 0u);
    EXPECT_EQ(cpu->spsr[ARM_CPU_MODE_IRQ], 0u);
    EXPECT_EQ(cpu->spsr[ARM_CPU_MODE_SUPERVISOR], 0u);
  }
}

struct ram_word_case {
  u32 address;
  u32 size;      // 2 or 4 bytes
  u32 expected;  // CHIP_ID or HEADER_CRC stand for the card's own values
};

constexpr u32 CHIP_ID = 0xFFFFFFF0u, HEADER_CRC = 0xFFFFFFF1u;

const ram_word_case ram_cases[] = {
    {0x027FF800, 4, CHIP_ID},    {0x027FF804, 4, CHIP_ID},    {0x027FFC00, 4, CHIP_ID},
    {0x027FFC04, 4, CHIP_ID},    {0x027FF808, 2, HEADER_CRC}, {0x027FFC08, 2, HEADER_CRC},
    {0x027FF850, 2, 0x5835},     {0x027FFC10, 2, 0x5835},     {0x027FF868, 4, 0x3FE00},
    {0x027FF880, 4, 7},          {0x027FF884, 4, 6},          {0x027FFC3C, 4, 0x332},
    {0x027FFC40, 2, 1},
};

TEST_F(BootState, WordsInMainRam) {
  u32 chip_id = nds_system.gamecard.chip_id;
  EXPECT_EQ(chip_id & 0xFF, 0xC2u);
  u32 header_crc = image[0x15E] | (image[0x15F] << 8);
  for (const ram_word_case &c : ram_cases) {
    u32 expected = c.expected == CHIP_ID ? chip_id : c.expected == HEADER_CRC ? header_crc
                                                                            : c.expected;
    u32 value = c.size == 2 ? ram16(c.address) : ram32(c.address);
    EXPECT_EQ(value, expected) << std::hex << c.address;
  }
}

// An ARM7 program whose first instruction pushes r0-r12 and lr: the
// words land just below 380FD80h (r12 and lr holding the entry point), and
// the header copy keeps every byte.
TEST_F(BootState, FirstPushOfTheArm7LandsInItsWram) {
  std::string directory = headless_temporary_directory();
  nds_builder_struct builder;
  nds_builder_init(&builder);
  builder.title = "BOOTSTACK";
  builder.game_code = "KBSE";
  builder.arm9 = {read_file(build_directory + "/guest/idle_arm9.bin"), 0x02000000, 0x02000000};
  const u8 push_and_stop[] = {0xFF, 0x5F, 0x2D, 0xE9,   // stmfd sp!, {r0-r12, lr}
                              0xFE, 0xFF, 0xFF, 0xEA};  // b .
  builder.arm7 = {std::vector<u8>(std::begin(push_and_stop), std::end(push_and_stop)),
                  0x03800000, 0x03800000};
  std::vector<u8> image;
  ASSERT_EQ(nds_builder_build(&builder, &image), 0);
  std::string path = directory + "/boot_stack.nds";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
  ASSERT_EQ(headless_load_game(path), 0);
  headless_reset(1);
  headless_run_frames(2);

  EXPECT_EQ(nds_system.cpu_arm7.reg[13], 0x0380FD80u - 14 * 4);
  const u8 *stack = nds_system.memory.arm7_wram + 0xFD80 - 14 * 4;
  for (u32 r = 0; r < 14; r++) {
    u32 value;
    memcpy(&value, stack + 4 * r, 4);
    EXPECT_EQ(value, r < 12 ? 0u : 0x03800000u) << "word " << r;
  }
  EXPECT_EQ(memcmp(nds_system.memory.main_ram + 0x3FFE00, image.data(), 0x170), 0);
}

}  // namespace
