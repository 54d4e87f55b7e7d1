// The I/O register maps of both CPUs: one table of stores with the bytes
// they leave in the arrays and the calls they make into other units, then
// the registers whose effects land in other records (interrupt controller,
// 3D registers, computed reads, the wireless window, slot 2, HALTCNT, sound).
#include <gtest/gtest.h>

#include "geometry.h"
#include "interim_services.h"
#include "interrupt.h"
#include "io_access.h"
#include "io_machine.h"
#include "spu.h"

// The store handlers' calls into the 2D engines and the VRAM bank
// controller, recorded in place of the real ones (which are weak).
void video_2d_process_event(video_2d_struct *video_2d, video_2d_event_struct *event) {
  char line[128];
  snprintf(line, sizeof(line), "video_2d_process_event %u 0x%x 0x%x %u",
           (unsigned)(video_2d - nds_system.memory.video->video_2d_engine), event->address,
           event->value, (unsigned)event->byte_width);
  io_machine_log.push_back(line);
}

void remap_vram(video_struct *video, u8 *vram_buffer, u32 vram_region, u32 vram_map_setting) {
  char line[64];
  snprintf(line, sizeof(line), "remap_vram %u 0x%x", vram_region, vram_map_setting);
  io_machine_log.push_back(line);
}

namespace {

memory_struct *memory() { return &nds_system.memory; }
u8 *io_of(u32 cpu) { return (cpu == 9) ? memory()->arm9_io_registers : memory()->arm7_io_registers; }

void store(u32 cpu, u32 width, u32 offset, u32 value) {
  if (cpu == 9) {
    if (width == 8) store_io_register_arm9_8(memory(), offset, value);
    if (width == 16) store_io_register_arm9_16(memory(), offset, value);
    if (width == 32) store_io_register_arm9_32(memory(), offset, value);
  } else {
    if (width == 8) store_io_register_arm7_8(memory(), offset, value);
    if (width == 16) store_io_register_arm7_16(memory(), offset, value);
    if (width == 32) store_io_register_arm7_32(memory(), offset, value);
  }
}

// The 2D queue holds the writes in order; each
// engine that queued one write shows up as one line.
std::string joined_log(const u32 queued_before[2]) {
  std::string text;
  for (u32 engine = 0; engine < 2; engine++) {
    video_2d_struct *video_2d = &nds_system.video.video_2d_engine[engine];
    if (video_2d->event_list.current_index == queued_before[engine])
      continue;
    const video_2d_event_struct &last =
        video_2d->event_list.events[video_2d->event_list.current_index - 1];
    char line[128];
    snprintf(line, sizeof(line), "video_2d_queue_event %u 0x%x 0x%x %u line %u", engine,
             last.address, last.value, (unsigned)last.byte_width, (unsigned)last.scanline_number);
    text += (text.empty() ? "" : "|") + std::string(line);
  }
  for (const std::string &line : io_machine_log)
    text += (text.empty() ? "" : "|") + line;
  return text;
}

struct io_store_case {
  u32 cpu;              // 9 or 7: the CPU that stores
  u32 width;            // 8, 16 or 32
  u32 offset;
  u32 value;
  u32 preset;           // 32-bit word put at the checked word before the store
  u32 check_cpu;        // whose array is checked
  u32 check_offset;     // a word-aligned offset
  u32 expected;         // the word there afterwards
  u16 scanline;
  const char *calls;    // the calls made, '|' between them
};

const io_store_case store_cases[] = {
    // 2D engine registers: stored, applied at once in vblank, queued on visible lines.
    {9, 8, 0x000, 0x12, 0, 9, 0x000, 0x12, 200, "video_2d_process_event 0 0x0 0x12 1"},
    {9, 16, 0x1008, 0x1234, 0, 9, 0x1008, 0x1234, 100, "video_2d_queue_event 1 0x1008 0x1234 2 line 100"},
    {9, 32, 0x06C, 0x89ABCDEF, 0, 9, 0x06C, 0x89ABCDEF, 5, "video_2d_queue_event 0 0x6c 0x89abcdef 4 line 5"},
    {9, 16, 0x1050, 0x3F3F, 0, 9, 0x1050, 0x3F3F, 192, "video_2d_process_event 1 0x1050 0x3f3f 2"},
    // DISPSTAT keeps its status bits and has no bit 6; VCOUNT and KEYINPUT
    // ignore stores.
    {9, 8, 0x004, 0xFF, 0x00000002, 9, 0x004, 0x000000BA, 200, ""},
    {7, 16, 0x004, 0xFFFF, 0x00000005, 7, 0x004, 0x0000FFBD, 200, ""},
    {9, 8, 0x004, 0x40, 0x00000000, 9, 0x004, 0x00000000, 200, ""},
    {9, 16, 0x006, 0xFFFF, 0x00230000, 9, 0x004, 0x00230000, 200, ""},
    {9, 16, 0x130, 0x0000, 0x000003FF, 9, 0x130, 0x000003FF, 200, ""},
    {7, 32, 0x134, 0, 0x03FF8000, 7, 0x134, 0x007F0000 | 0x03FF0000, 200, ""},
    // VRAM and WRAM control.
    {9, 8, 0x240, 0x81, 0, 9, 0x240, 0x81, 200, "remap_vram 0 0x81"},
    // The top byte of this word is WRAMCNT: only its low two bits are kept.
    {9, 32, 0x244, 0x83828180, 0, 9, 0x244, 0x03828180, 200,
     "remap_vram 4 0x80|remap_vram 5 0x81|remap_vram 6 0x82"},
    {9, 16, 0x248, 0x8382, 0, 9, 0x248, 0x8382, 200, "remap_vram 7 0x82|remap_vram 8 0x83"},
    {9, 8, 0x247, 0xFE, 0, 7, 0x240, 0x00000200, 200, ""},
    {9, 8, 0x247, 0x03, 0x03000000, 9, 0x244, 0x03000000, 200, ""},
    {7, 8, 0x241, 0x03, 0, 7, 0x240, 0, 200, ""},
    // Card and save-chip registers, in the ARM9's array (the ARM9 holds the
    // card). A card without a save chip answers 0xFF.
    {9, 8, 0x1A2, 0x03, 0, 9, 0x1A0, 0x00FF0000, 200, ""},
    {9, 8, 0x1A3, 0x55, 0, 9, 0x1A0, 0, 200, ""},
    {9, 16, 0x1A0, 0xFFFF, 0, 9, 0x1A0, 0xFF7F, 200, ""},
    {9, 32, 0x1A4, 0x80000000, 0x1234, 9, 0x1A4, 0x80000000, 200, "gamecard_command 0x80000000"},
    {9, 32, 0x1A4, 0x00001234, 0, 9, 0x1A4, 0x1234, 200, ""},
    // Bit 23 (data ready) only reads; bit 31 clear stops a running transfer.
    // (The stand-in card leaves the register as the store left it.)
    {9, 32, 0x1A4, 0x00001234, 0x80800000, 9, 0x1A4, 0x00801234, 200, "gamecard_stop"},
    {9, 8, 0x1A6, 0x00, 0x80800000, 9, 0x1A4, 0x80800000, 200, ""},
    // The ARM7 reaches the card only once it holds it (CardBelongsToItsHolder).
    {7, 16, 0x1A0, 0xFFFF, 0, 9, 0x1A0, 0, 200, ""},
    {7, 8, 0x1A2, 0x10, 0x40, 9, 0x1A0, 0x40, 200, ""},
    {7, 32, 0x1A4, 0x80001111, 0, 9, 0x1A4, 0, 200, ""},
    {7, 32, 0x1A4, 0x80001111, 0, 7, 0x1A4, 0, 200, ""},
    {9, 32, 0x100010, 0xCAFE, 0, 9, 0x010, 0, 200, "gamecard_write 0xcafe"},
    // Ports and unused space from 0x04100000 never land on the mirrored array.
    {9, 16, 0x100000, 0xFFFF, 0x5555, 9, 0x000, 0x5555, 200, ""},
    {9, 8, 0x100004, 0xFF, 0x77, 9, 0x004, 0x77, 200, ""},
    {9, 32, 0x100020, 0xFFFFFFFF, 0x66, 9, 0x020, 0x66, 200, ""},
    {7, 8, 0x100138, 0xFF, 0x44, 7, 0x138, 0x44, 200, ""},
    {7, 16, 0x101000, 0xFFFF, 0x33, 7, 0x1000, 0x33, 200, ""},
    // ARM9 mirror at 0x04800000.
    {9, 8, 0x800300, 0x01, 0, 9, 0x300, 0x01, 200, ""},
    // POWCNT1's display swap reaches both engines on visible lines only.
    {9, 8, 0x305, 0x80, 0, 9, 0x304, 0x8000, 100,
     "video_2d_queue_event 0 0x305 0x80 1 line 100|video_2d_queue_event 1 0x305 0x80 1 line 100"},
    {9, 8, 0x305, 0x80, 0x8000, 9, 0x304, 0x8000, 100, ""},
    {9, 16, 0x304, 0x0203, 0, 9, 0x304, 0x0203, 200, ""},
    // GXSTAT's top byte keeps the FIFO interrupt mode.
    {9, 8, 0x603, 0xC0, 0, 9, 0x600, 0x03000000, 200, ""},
    // DISP3DCNT drops bits 12-13.
    {9, 16, 0x060, 0xFFFF, 0, 9, 0x060, 0xCFFF, 200, ""},
    // The ARM7's peripherals.
    {7, 8, 0x138, 0x06, 0, 7, 0x138, 0x07, 200, "rtc_write 0x6"},
    {7, 16, 0x1C0, 0x8100, 0, 7, 0x1C0, 0x8100, 200, "spi_control_write 0x8100"},
    {7, 8, 0x1C2, 0x33, 0, 7, 0x1C0, 0x00A50000, 200, "spi_data_write 0x33"},
    {7, 8, 0x1C3, 0x33, 0, 7, 0x1C0, 0, 200, ""},
    {7, 16, 0x1A4, 0x1234, 0, 7, 0x1A4, 0, 200, ""},
    {7, 8, 0x301, 0x80, 0, 7, 0x300, 0x8000, 200, ""},
    {7, 8, 0x301, 0x40, 0, 7, 0x300, 0x4000, 200, ""},
    {7, 8, 0x180, 0x0F, 0, 7, 0x180, 0x0F, 200, ""},
    {9, 8, 0x180, 0x0F, 0, 9, 0x180, 0, 200, ""},
    // The DMA word-count half alone only stores.
    {9, 16, 0x0B8, 0x0010, 0, 9, 0x0B8, 0x0010, 200, ""},
    {7, 8, 0x0C7, 0x80, 0, 7, 0x0C4, 0x80000000, 200, ""},
    // Plain registers.
    {9, 32, 0x300, 0x00000001, 0, 9, 0x300, 0x00000001, 200, ""},
    {7, 16, 0x504, 0x0200, 0, 7, 0x504, 0x0200, 200, ""},
    // SOUNDxSAD keeps a word-aligned 27-bit address, SOUNDxLEN 22 bits, of
    // every store width.
    {7, 32, 0x414, 0xFFFFFFFF, 0, 7, 0x414, 0x07FFFFFC, 200, ""},
    {7, 16, 0x426, 0xFFFF, 0, 7, 0x424, 0x07FF0000, 200, ""},
    {7, 8, 0x434, 0xFF, 0, 7, 0x434, 0x000000FC, 200, ""},
    {7, 32, 0x41C, 0xFFFFFFFF, 0, 7, 0x41C, 0x003FFFFF, 200, ""},
    {7, 8, 0x4FF, 0xFF, 0, 7, 0x4FC, 0x00000000, 200, ""},
    {7, 16, 0x4FC, 0xFFFF, 0, 7, 0x4FC, 0x0000FFFF, 200, ""},
    // POWCNT2 has bits 0 (speakers) and 1 (wireless) only.
    {7, 16, 0x304, 0xFFFF, 0, 7, 0x304, 0x00000003, 200, ""},
    {7, 8, 0x304, 0xFE, 0x00000001, 7, 0x304, 0x00000002, 200, ""},
    // SNDCAPxCNT has no bits 4-6.
    {7, 8, 0x508, 0x7F, 0, 7, 0x508, 0x0000000F, 200, ""},
};

class IoMap : public ::testing::Test {
 protected:
  void SetUp() override { io_machine_reset(); }
};

TEST_F(IoMap, StoreTable) {
  for (const io_store_case &c : store_cases) {
    io_machine_reset();
    nds_system.scanline_number = c.scanline;
    io_write32(io_of(c.check_cpu), c.check_offset, c.preset);
    u32 queued_before[2] = {nds_system.video.video_2d_engine[0].event_list.current_index,
                            nds_system.video.video_2d_engine[1].event_list.current_index};
    testing::internal::CaptureStdout();
    store(c.cpu, c.width, c.offset, c.value);
    testing::internal::GetCapturedStdout();
    SCOPED_TRACE(::testing::Message() << "ARM" << c.cpu << " store" << c.width << " 0x"
                                      << std::hex << c.offset << " = 0x" << c.value);
    EXPECT_EQ(io_read32(io_of(c.check_cpu), c.check_offset), c.expected);
    EXPECT_EQ(joined_log(queued_before), c.calls);
  }
}

TEST_F(IoMap, DiagnosticLines) {
  struct {
    u32 cpu, width, offset, value;
    const char *printed;
  } cases[] = {
      // Hot paths a program writes thousands of times print nothing.
      {9, 16, 0x188, 0x42, ""},
      {9, 8, 0x18B, 0x42, ""},
      {7, 16, 0x188, 0x42, ""},
      {7, 8, 0x18A, 0x42, ""},
      {7, 16, 0x1A6, 0x42, ""},
      {7, 8, 0x1C1, 0x42, ""},
      {7, 8, 0x301, 0xC0, "Entering sleep mode.\n"},
      {7, 8, 0x301, 0x40, "Enter GBA mode: unsupported.\n"},
  };
  for (auto &c : cases) {
    io_machine_reset();
    testing::internal::CaptureStdout();
    store(c.cpu, c.width, c.offset, c.value);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
  }
}

TEST_F(IoMap, InterruptEnableMasterAndAcknowledge) {
  cpu_struct *cpu = &nds_system.cpu_arm9;
  u8 *io = memory()->arm9_io_registers;
  io_write32(io, IO_IF, 0x00010005);

  // A 32-bit IE store sets all 32 bits; a byte at 0x212 only bits 16-23.
  store_io_register_arm9_32(memory(), IO_IE, 0xFFFFFFFF);
  EXPECT_EQ(io_read32(io, IO_IE), 0xFFFFFFFFu);
  EXPECT_EQ(cpu->active_interrupts, 0u);  // IME still 0
  store_io_register_arm9_8(memory(), IO_IE + 2, 0x00);
  EXPECT_EQ(io_read32(io, IO_IE), 0xFF00FFFFu);

  store_io_register_arm9_16(memory(), IO_IME, 0xFFFE);
  EXPECT_EQ(io_read32(io, IO_IME), 0u);
  store_io_register_arm9_8(memory(), IO_IME, 1);
  EXPECT_EQ(cpu->active_interrupts, 0x5u);
  EXPECT_NE(cpu->alert_flags & CPU_ALERT_CHECK_INTERRUPTS, 0u);

  // IME 1 again with a request pending leaves it pending, without a new alert.
  cpu->alert_flags = 0;
  store_io_register_arm9_32(memory(), IO_IME, 1);
  EXPECT_EQ(cpu->active_interrupts, 0x5u);
  EXPECT_EQ(cpu->alert_flags, 0u);

  // Clearing an enable drops the request from the cached set at once.
  store_io_register_arm9_16(memory(), IO_IE, 0xFFFE);
  EXPECT_EQ(cpu->active_interrupts, 0x4u);
  EXPECT_EQ(cpu->alert_flags, 0u);
  store_io_register_arm9_16(memory(), IO_IE, 0xFFFF);
  EXPECT_EQ(cpu->active_interrupts, 0x5u);
  EXPECT_NE(cpu->alert_flags & CPU_ALERT_CHECK_INTERRUPTS, 0u);

  // IF: write one to clear, by byte and halfword anywhere in the register.
  store_io_register_arm9_8(memory(), IO_IF, 0x01);
  EXPECT_EQ(io_read32(io, IO_IF), 0x00010004u);
  EXPECT_EQ(cpu->active_interrupts, 0x4u);
  store_io_register_arm9_16(memory(), IO_IF + 2, 0x0001);
  EXPECT_EQ(io_read32(io, IO_IF), 0x00000004u);

  // All ones leave the geometry FIFO request (bit 21).
  io_write32(io, IO_IF, 0xFFFFFFFF);
  store_io_register_arm9_32(memory(), IO_IF, 0xFFFFFFFF);
  EXPECT_EQ(io_read32(io, IO_IF), 0x00200000u);
  store_io_register_arm9_8(memory(), IO_IF + 2, 0xFF);
  EXPECT_EQ(io_read32(io, IO_IF), 0x00200000u);

  store_io_register_arm9_32(memory(), IO_IME, 0);
  EXPECT_EQ(cpu->active_interrupts, 0u);
}

TEST_F(IoMap, GeometryFifoInterruptMode) {
  cpu_struct *cpu = &nds_system.cpu_arm9;
  store_io_register_arm9_32(memory(), IO_IE, 0x200000);
  store_io_register_arm9_32(memory(), IO_IME, 1);
  store_io_register_arm9_8(memory(), 0x603, 0x40);
  EXPECT_EQ(cpu->active_interrupts, 0x200000u);
  EXPECT_NE(cpu->alert_flags & CPU_ALERT_CHECK_INTERRUPTS, 0u);
  store_io_register_arm9_8(memory(), 0x603, 0x00);
  EXPECT_EQ(cpu->active_interrupts, 0u);
  EXPECT_EQ(io_read32(memory()->arm9_io_registers, IO_IF), 0u);
}

TEST_F(IoMap, ThreeDimensionalRegisters) {
  geometry_struct *geometry = memory()->geometry;
  store_io_register_arm9_32(memory(), 0x060, 0xFFFFFFFF);
  EXPECT_EQ(geometry->display_3d_control, 0xFFFFCFFFu);
  store_io_register_arm9_32(memory(), 0x330, 0x7FFF001F);
  store_io_register_arm9_8(memory(), 0x33F, 0x12);
  EXPECT_EQ(geometry->edge_colors[0], 0x001F);
  EXPECT_EQ(geometry->edge_colors[1], 0x7FFF);
  EXPECT_EQ(geometry->edge_colors[7], 0x1200);
  store_io_register_arm9_8(memory(), 0x340, 0x1F);
  EXPECT_EQ(geometry->alpha_test_reference, 0x1F);
  store_io_register_arm9_16(memory(), 0x352, 0x1234);
  store_io_register_arm9_16(memory(), 0x350, 0x5678);
  EXPECT_EQ(geometry->clear_color, 0x12345678u);
  store_io_register_arm9_32(memory(), 0x354, 0x00407FFF);
  EXPECT_EQ(geometry->clear_depth, 0x7FFF);
  EXPECT_EQ(geometry->clear_image_offset, 0x0040);
  store_io_register_arm9_32(memory(), 0x358, 0x001F7FFF);
  EXPECT_EQ(geometry->fog_color, 0x1F3F3F3Fu);
  store_io_register_arm9_16(memory(), 0x35C, 0x0123);
  EXPECT_EQ(geometry->fog_offset, 0x0123);
  store_io_register_arm9_32(memory(), 0x360, 0xFF80017F);
  EXPECT_EQ(geometry->fog_table[0], 0x7F);
  EXPECT_EQ(geometry->fog_table[1], 0x01);
  EXPECT_EQ(geometry->fog_table[3], 0x7F);
  store_io_register_arm9_32(memory(), 0x3BC, 0x22221111);
  EXPECT_EQ(geometry->toon_table[30], 0x1111);
  EXPECT_EQ(geometry->toon_table[31], 0x2222);
  store_io_register_arm9_16(memory(), 0x610, 0x7FFF);
  EXPECT_EQ(geometry->display_dot_depth, 0x7FFF);
}

// EXMEMCNT bit 11 of the ARM9 gives the card to the ARM7: the holder's
// ROMCTRL starts, command bytes and data port reach the card (the card's
// registers are the ARM9 array's), the other CPU's reach nothing.
TEST_F(IoMap, CardBelongsToItsHolder) {
  struct access_case {
    u32 cpu, width, offset, value;
    bool reaches_card;
    const char *calls;  // when it reaches the card
    u32 card_word_offset, card_word;  // the ARM9 array's word afterwards, when it reaches the card
  };
  for (u32 holder : {9u, 7u}) {
    const access_case cases[] = {
        {9, 32, 0x1A4, 0x80001111, holder == 9, "gamecard_command 0x80001111", 0x1A4,
         0x80001111},
        {7, 32, 0x1A4, 0x80002222, holder == 7, "gamecard_command 0x80002222", 0x1A4,
         0x80002222},
        // A narrow store that sets bit 31 starts the transfer too.
        {9, 16, 0x1A6, 0xA700, holder == 9, "gamecard_command 0xa7000000", 0x1A4, 0xA7000000},
        {7, 16, 0x1A6, 0xA700, holder == 7, "gamecard_command 0xa7000000", 0x1A4, 0xA7000000},
        {9, 8, 0x1A7, 0xA1, holder == 9, "gamecard_command 0xa1000000", 0x1A4, 0xA1000000},
        {7, 8, 0x1A7, 0xA1, holder == 7, "gamecard_command 0xa1000000", 0x1A4, 0xA1000000},
        {7, 16, 0x1A4, 0x6000, holder == 7, "", 0x1A4, 0x6000},
        // The save chip's registers follow the card.
        {9, 16, 0x1A0, 0xFFFF, holder == 9, "", 0x1A0, 0x00FFFF7F},
        {7, 16, 0x1A0, 0xFFFF, holder == 7, "", 0x1A0, 0x00FFFF7F},
        {7, 8, 0x1A1, 0xA0, holder == 7, "", 0x1A0, 0x00FFA000},
        {9, 8, 0x1A2, 0x03, holder == 9, "", 0x1A0, 0x00FF0000},
        {7, 8, 0x1A2, 0x03, holder == 7, "", 0x1A0, 0x00FF0000},
        {9, 32, 0x1A4, 0x07001111, holder == 9, "", 0x1A4, 0x07001111},
        {7, 32, 0x1A4, 0x07002222, holder == 7, "", 0x1A4, 0x07002222},
        {9, 32, 0x1A8, 0x000000B7, holder == 9, "", 0x1A8, 0x000000B7},
        {7, 32, 0x1A8, 0x000000B7, holder == 7, "", 0x1A8, 0x000000B7},
        {9, 8, 0x1AF, 0x5A, holder == 9, "", 0x1AC, 0x5A000000},
        {7, 8, 0x1AF, 0x5A, holder == 7, "", 0x1AC, 0x5A000000},
        {9, 32, 0x100010, 0xCAFE, holder == 9, "gamecard_write 0xcafe", 0x1A4, 0},
        {7, 32, 0x100010, 0xCAFE, holder == 7, "gamecard_write 0xcafe", 0x1A4, 0},
    };
    for (const access_case &c : cases) {
      io_machine_reset();
      io_write16(memory()->arm9_io_registers, 0x204, holder == 7 ? 0x0800 : 0);
      SCOPED_TRACE(::testing::Message() << "card with ARM" << holder << ": ARM" << c.cpu
                                        << " store" << c.width << " 0x" << std::hex << c.offset);
      u32 queued_before[2] = {nds_system.video.video_2d_engine[0].event_list.current_index,
                              nds_system.video.video_2d_engine[1].event_list.current_index};
      u32 before = io_read32(memory()->arm9_io_registers, c.card_word_offset);
      testing::internal::CaptureStdout();
      store(c.cpu, c.width, c.offset, c.value);
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(joined_log(queued_before), c.reaches_card ? c.calls : "");
      u32 expected = c.reaches_card ? c.card_word : before;
      EXPECT_EQ(io_read32(memory()->arm9_io_registers, c.card_word_offset), expected);
    }
    // Data-port reads: only the holder's take a word.
    for (u32 reader : {9u, 7u}) {
      io_machine_reset();
      io_write16(memory()->arm9_io_registers, 0x204, holder == 7 ? 0x0800 : 0);
      memory()->gamecard->receive_length = 2;
      u32 word = reader == 9 ? load_io_register_arm9_32(memory(), 0x100010)
                             : load_io_register_arm7_32(memory(), 0x100010);
      u16 half = reader == 9 ? load_io_register_arm9_16(memory(), 0x100012)
                             : load_io_register_arm7_16(memory(), 0x100012);
      SCOPED_TRACE(::testing::Message() << "card with ARM" << holder << ", read by ARM" << reader);
      if (reader == holder) {
        EXPECT_NE(word, 0u);
        EXPECT_EQ(memory()->gamecard->receive_length, 0u);
      } else {
        EXPECT_EQ(word, 0u);
        EXPECT_EQ(half, 0u);
        EXPECT_EQ(memory()->gamecard->receive_length, 2u);
      }
    }
  }
}

TEST_F(IoMap, ComputedReads) {
  u8 *io9 = memory()->arm9_io_registers;
  u8 *io7 = memory()->arm7_io_registers;

  io_write16(io9, 0x204, 0xFFFF);
  EXPECT_EQ(load_io_register_arm9_16(memory(), 0x204), 0xE8FF | 0x4000);
  EXPECT_EQ(load_io_register_arm9_32(memory(), 0x204), 0xE8FFu | 0x4000);
  io_write16(io9, 0x204, 0xA880);
  io_write16(io7, 0x204, 0x00FF);
  // The ARM7's own bits 0-6 (bit 6 too), the ARM9's from bit 7 on.
  EXPECT_EQ(load_io_register_arm7_16(memory(), 0x204), 0xA880 | 0x7F | 0x4000);

  // ROMCTRL's data-ready bit reads clear until the card's word is due.
  io_write32(io9, 0x1A4, 0x80800000);
  memory()->gamecard->dma_completion_timestamp = 100;
  EXPECT_EQ(load_io_register_arm9_32(memory(), 0x1A4), 0x80000000u);
  EXPECT_EQ(load_io_register_arm7_16(memory(), 0x1A6), 0x8000);
  io_machine_advance(100);
  EXPECT_EQ(load_io_register_arm9_16(memory(), 0x1A6), 0x8080);
  EXPECT_EQ(load_io_register_arm7_32(memory(), 0x1A4), 0x80800000u);

  // The ARM7 reads the card registers from the ARM9's array.
  io_write32(io9, 0x1A8, 0x11223344);
  EXPECT_EQ(load_io_register_arm7_16(memory(), 0x1AA), 0x1122);
  EXPECT_EQ(load_io_register_arm7_8(memory(), 0x1A9), 0x33);
  io_write32(io9, 0x1AC, 0x55667788);
  io_write32(io9, 0x1A4, 0x00A06000);
  EXPECT_EQ(load_io_register_arm7_32(memory(), 0x1AC), 0x55667788u);
  EXPECT_EQ(load_io_register_arm7_16(memory(), 0x1AE), 0x5566);
  EXPECT_EQ(load_io_register_arm7_16(memory(), 0x1A4), 0x6000);
  EXPECT_EQ(load_io_register_arm7_8(memory(), 0x1A6), 0xA0);

  EXPECT_EQ(load_io_register_arm9_32(memory(), 0x600), (1u << 25) | (1u << 26));
  EXPECT_EQ(load_io_register_arm9_16(memory(), 0x600), 0);
  // The upper half is live too: the FIFO is empty and under half full, and
  // the array keeps only the interrupt mode (its low two bits).
  io_write16(io9, 0x602, 0xABCD);
  EXPECT_EQ(load_io_register_arm9_8(memory(), 0x603), 0xC6);
  EXPECT_EQ(load_io_register_arm9_16(memory(), 0x602), 0xC600);
}

TEST_F(IoMap, WirelessWindowStaysInsideItsArrays) {
  store_wifi_16(memory(), 0x804000, 0xBEEF);
  EXPECT_EQ(load_wifi_16(memory(), 0x804000), 0xBEEF);
  EXPECT_EQ(io_read16(memory()->wifi_mem, 0), 0xBEEF);
  // The last halfword of the RAM; an odd offset stays inside it too.
  store_wifi_16(memory(), 0x807FFF, 0x1234);
  EXPECT_EQ(io_read16(memory()->wifi_mem, 0x3FFE), 0x1234);

  store_wifi_16(memory(), 0x800010, 0x5678);
  EXPECT_EQ(load_wifi_16(memory(), 0x800010), 0x5678);
  // Past the 1 KB register array: stores dropped, reads 0.
  u8 guard[4];
  memcpy(guard, memory()->wifi_baseband_buffer, 4);
  store_wifi_16(memory(), 0x800400, 0xFFFF);
  store_wifi_16(memory(), 0x803FFE, 0xFFFF);
  EXPECT_EQ(load_wifi_16(memory(), 0x800400), 0);
  EXPECT_EQ(memcmp(guard, memory()->wifi_baseband_buffer, 4), 0);

  EXPECT_EQ(load_wifi_16(memory(), 0x80003C), 0x0200);
  // Baseband write then read through the control word.
  store_wifi_16(memory(), 0x80015A, 0x00AB);
  store_wifi_16(memory(), 0x800158, 0x1005);
  EXPECT_EQ(memory()->wifi_baseband_buffer[5], 0xAB);
  store_wifi_16(memory(), 0x800158, 0x6005);
  EXPECT_EQ(load_wifi_16(memory(), 0x80015C), 0xAB);
  // A 16-bit ARM7 store above the I/O region is the wireless store.
  store_io_register_arm7_16(memory(), 0x800020, 0x4321);
  EXPECT_EQ(io_read16(memory()->wifi_io_registers, 0x20), 0x4321);
  store_io_register_arm7_32(memory(), 0x800024, 0x4321);
  EXPECT_EQ(io_read16(memory()->wifi_io_registers, 0x24), 0);
}

TEST_F(IoMap, EmptySlot2OpenBus) {
  // The owner's ROM area: address / 2, ORed with FE08h at 10 cycles.
  EXPECT_EQ(load_cart_arm9_16(memory(), 0x1234), 0xFF1A);
  io_write16(memory()->arm9_io_registers, 0x204, 0x08);
  EXPECT_EQ(load_cart_arm9_16(memory(), 0x1234), 0x091A);
  EXPECT_EQ(load_cart_arm7_16(memory(), 0x1234), 0);
  io_write16(memory()->arm9_io_registers, 0x204, 0x80);
  io_write16(memory()->arm7_io_registers, 0x204, 0x0C);
  EXPECT_EQ(load_cart_arm9_32(memory(), 0), 0u);
  EXPECT_EQ(load_cart_arm7_8(memory(), 0), 0xFF);
  EXPECT_EQ(load_gba_backup_8(memory(), 0x10), 0x5A);
  store_gba_backup_8(memory(), 0x20, 0x1FF);
  EXPECT_EQ(io_machine_log.back(), "gba_backup_store 0x20 0xff");
}

TEST_F(IoMap, WramControlReachesBothCpus) {
  memory_struct *m = memory();
  store_io_register_arm9_8(m, 0x247, 0x03);
  EXPECT_EQ(io_read8(m->arm7_io_registers, 0x241), 3);
  // All of shared WRAM now belongs to the ARM7.
  EXPECT_EQ(m->arm7_wram_map[0], m->wram);
  EXPECT_EQ(m->arm9_wram_map[0], m->null_buffer_load);
}

// POWCNT1: the ports of an unpowered unit are read-only (2D engine A
// 008h-05Fh, bit 1; the 3D rendering engine 320h-3FFh, bit 2; the geometry
// engine 400h-6FFh, bit 3; 2D engine B 1008h-105Fh, bit 9); DISPCNT and
// the brightness register stay writable.
TEST_F(IoMap, UnpoweredUnitsKeepTheirPorts) {
  const struct {
    u32 power;
    u32 width;
    u32 offset;
    u32 value;
    bool lands;
  } cases[] = {
      {0x8001, 16, 0x008, 0x1234, false}, {0x8003, 16, 0x008, 0x1234, true},
      {0x8001, 32, 0x05C, 0x12345678, false}, {0x8001, 16, 0x000, 0x1234, true},
      {0x8001, 16, 0x06C, 0x4010, true},  {0x8003, 16, 0x1008, 0x4321, false},
      {0x8203, 8, 0x1008, 0x43, true},    {0x820B, 16, 0x350, 0x7C00, false},
      {0x820F, 16, 0x350, 0x7C00, true},  {0x8207, 32, 0x440, 0x00000001, false},
      {0x8207, 16, 0x610, 0x7FFF, false}, {0x820F, 16, 0x610, 0x7FFF, true},
  };
  for (const auto &test : cases) {
    io_machine_reset();
    io_write16(memory()->arm9_io_registers, 0x304, (u16)test.power);
    if (test.width == 8)
      store_io_register_arm9_8(memory(), test.offset, test.value);
    else if (test.width == 16)
      store_io_register_arm9_16(memory(), test.offset, test.value);
    else
      store_io_register_arm9_32(memory(), test.offset, test.value);
    u32 mask = test.width == 32 ? ~0u : (1u << test.width) - 1;
    u32 stored = io_read32(memory()->arm9_io_registers, test.offset & ~3u) >> (8 * (test.offset & 3));
    EXPECT_EQ((stored & mask) == (test.value & mask), test.lands)
        << std::hex << "POWCNT1 " << test.power << " offset " << test.offset;
  }
}

TEST_F(IoMap, PowerControlStartValues) {
  // POWCNT1: the LCDs; POWCNT2: the speakers on (bit 0), wireless off.
  reset_memory(memory());
  EXPECT_EQ(io_read16(memory()->arm9_io_registers, 0x304), 0x0001u);
  EXPECT_EQ(io_read16(memory()->arm7_io_registers, 0x304), 0x0001u);
}

// EXTKEYIN bit 6 is the touch controller's /PENIRQ: "pressed" (0) only with
// the pen down and the line enabled by the last control byte's power-down
// mode (0-2 on the DS Lite's controller, off in mode 3).
TEST_F(IoMap, PenDownFollowsThePenInterruptLine) {
  const struct {
    u16 extkeyin;  // as the input step leaves it
    u8 control;    // the controller's last control byte
    u16 read;
  } cases[] = {
      {0x003F, 0x00, 0x003F}, {0x003F, 0xD1, 0x003F}, {0x003F, 0x92, 0x003F},
      {0x003F, 0x93, 0x007F}, {0x003F, 0x07, 0x007F}, {0x007F, 0x00, 0x007F},
      {0x00BC, 0x03, 0x00FC},
  };
  for (const auto &test : cases) {
    io_write16(memory()->arm7_io_registers, 0x136, test.extkeyin);
    nds_system.spi_peripherals.touchscreen.control = test.control;
    EXPECT_EQ(load_io_register_arm7_16(memory(), 0x136), test.read) << std::hex << (int)test.control;
    EXPECT_EQ(load_io_register_arm7_8(memory(), 0x136), test.read & 0xFF);
  }
  nds_system.spi_peripherals.touchscreen.control = 0;
}

// A store that keeps SNDCAPxCNT bit 7 set on a running unit changes its
// settings but does not start it again; a stop and a start do.
TEST_F(IoMap, CaptureStartsOnlyFromStopped) {
  spu_capture_struct *capture = &nds_system.spu.capture[0];
  store_io_register_arm7_32(memory(), 0x510, 0x02300000);
  store_io_register_arm7_16(memory(), 0x514, 0x0010);
  store_io_register_arm7_8(memory(), 0x508, 0x80);
  EXPECT_EQ(capture->sample_length, 0x20u);
  capture->sample_offset = 12;
  store_io_register_arm7_8(memory(), 0x508, 0x84);
  EXPECT_EQ(capture->sample_offset, 12u);
  EXPECT_EQ(capture->control, 0x84);
  store_io_register_arm7_8(memory(), 0x508, 0x00);
  store_io_register_arm7_8(memory(), 0x508, 0x88);
  EXPECT_EQ(capture->sample_offset, 0u);
  EXPECT_EQ(capture->sample_length, 0x40u);
}

TEST_F(IoMap, HaltAndSleep) {
  store_io_register_arm7_8(memory(), 0x301, 0x80);
  EXPECT_EQ(nds_system.cpu_arm7.state, ARM_CPU_STATE_HALTED);
  EXPECT_NE(nds_system.cpu_arm7.alert_flags & CPU_ALERT_HALT, 0u);
  io_machine_reset();
  testing::internal::CaptureStdout();
  store_io_register_arm7_8(memory(), 0x301, 0xC0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(nds_system.cpu_arm7.state, ARM_CPU_STATE_SLEEP);
  EXPECT_EQ(nds_system.cpu_arm9.state, ARM_CPU_STATE_SLEEP);
  EXPECT_NE(nds_system.cpu_arm7.alert_flags & CPU_ALERT_HALT, 0u);
}

TEST_F(IoMap, SoundChannelKeyOnAndDirtyBits) {
  spu_channel_struct *channel = &nds_system.spu.channels[2];
  // A tone channel starts without sample data (channels 0-7 play silence).
  store_io_register_arm7_16(memory(), 0x422, 0xE000);
  EXPECT_EQ(channel->active, 1);
  EXPECT_EQ(channel->dirty_bits, SPU_DIRTY_VOLUME_MULTIPLIER);
  store_io_register_arm7_8(memory(), 0x423, 0x00);
  EXPECT_EQ(channel->active, 0);
  channel->dirty_bits = 0;
  store_io_register_arm7_32(memory(), 0x428, 0x0000FFF0);
  EXPECT_EQ(channel->dirty_bits, SPU_DIRTY_FREQUENCY_STEP);
  EXPECT_EQ(io_read32(memory()->arm7_io_registers, 0x428), 0xFFF0u);
  // The ARM7's 32-bit store to 0x04000400 is a sound register, not the GXFIFO.
  store_io_register_arm7_32(memory(), 0x400, 0xE000007F);
  EXPECT_EQ(nds_system.spu.channels[0].active, 1);
}

// Every width reaches the sound unit: a byte store of the start bit, and
// halfword and word stores over both capture control bytes.
TEST_F(IoMap, SoundStoresOfEveryWidth) {
  store_io_register_arm7_8(memory(), 0x4B3, 0xE0);
  EXPECT_EQ(nds_system.spu.channels[11].active, 1);
  EXPECT_EQ(nds_system.spu.channels[11].format, SPU_CHANNEL_FORMAT_PSG);
  store_io_register_arm7_32(memory(), 0x508, 0x00008480);
  EXPECT_EQ(nds_system.spu.capture[0].control, 0x80);
  EXPECT_EQ(nds_system.spu.capture[1].control, 0x84);
  EXPECT_EQ(io_read16(memory()->arm7_io_registers, 0x508), 0x8480u);
  store_io_register_arm7_16(memory(), 0x508, 0x0004);
  EXPECT_EQ(nds_system.spu.capture[0].control, 0x04);
  EXPECT_EQ(nds_system.spu.capture[1].control, 0x00);
}

}  // namespace
