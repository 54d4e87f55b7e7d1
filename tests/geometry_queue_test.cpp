// The geometry command queue: GXFIFO packing, parameter groups across the
// ports, GXFIFO and DMA, when the queue runs, GXSTAT around a swap, the swap
// stall and its release at vertical blank, the clear-value latch and the
// queue's bounds under the largest DMA runs.
#include "geometry_fixture.h"
#include "system.h"

namespace {

using Queue = GeometryFixture;

TEST_F(Queue, PackedWordsQueueTheirNonZeroCodes) {
  struct case_struct {
    u32 word;
    u32 bytes;
    u32 expected_parameters;
  };
  const case_struct cases[] = {
      {0x00000000, 0, 0},  // nothing, and no parameters expected
      {0x00002223, 2, 3},  // VTX_16 then TEXCOORD: 2 + 1 words
      {0x00150000, 1, 0},  // MTX_IDENTITY in byte 2
      {0x41004140, 3, 1},  // BEGIN_VTXS, END_VTXS, (0), END_VTXS
      {0x34343434, 4, 128},
  };
  for (const case_struct &c : cases) {
    SetUp();
    fifo(c.word);
    EXPECT_EQ(queued_bytes(), c.bytes) << std::hex << c.word;
    EXPECT_EQ(geometry()->incoming_parameters_remaining, c.expected_parameters) << std::hex << c.word;
  }
}

TEST_F(Queue, MissingParameterWordsComeFromAnyPortOrFifo) {
  // VTX_16 and TEXCOORD through GXFIFO, then their three words through a
  // DMA run that ends mid-group, a port of another command and GXFIFO.
  identity_matrices();
  command(GEOMETRY_COMMAND_BEGIN_VTXS, {0});
  process_geometry(geometry());
  fifo(0x2223);
  dma({0x00020001});
  EXPECT_EQ(geometry()->incoming_parameters_remaining, 2u);
  EXPECT_EQ(geometry()->command_store_ptr, geometry()->commands);
  port(GEOMETRY_COMMAND_MTX_IDENTITY, 0x3);  // taken as VTX_16's z
  // Reading GXSTAT runs the queue but keeps the half-received group.
  geometry_load_gxstat(geometry());
  EXPECT_EQ(queued_bytes(), 2u);
  EXPECT_EQ(queued_parameters(), 2u);
  EXPECT_EQ(geometry()->commands[0], GEOMETRY_COMMAND_VTX_16);
  fifo(0x00500040);  // TEXCOORD (u 0x40, v 0x50) completes it
  process_geometry(geometry());
  EXPECT_EQ(geometry()->last_x, 1);
  EXPECT_EQ(geometry()->last_y, 2);
  EXPECT_EQ(geometry()->last_z, 3);
  EXPECT_EQ(geometry()->base_texture_u, 0x40);
  EXPECT_EQ(geometry()->primitive_queue.input_vertexes, 1u);
}

TEST_F(Queue, DmaRunEndingMidGroupWaitsForTheRest) {
  dma({0x16, 1, 2, 3});  // MTX_LOAD_4x4 with 3 of 16 words
  EXPECT_EQ(geometry()->incoming_parameters_remaining, 13u);
  EXPECT_EQ(queued_parameters(), 3u);
  std::vector<u32> rest(12, 0);
  dma(rest);
  EXPECT_EQ(geometry()->incoming_parameters_remaining, 1u);
  dma({0x1000, 0x15});  // the last word, then MTX_IDENTITY
  EXPECT_EQ(geometry()->incoming_parameters_remaining, 0u);
  EXPECT_EQ(queued_bytes(), 2u);
  process_geometry(geometry());
  EXPECT_EQ(geometry()->projection_matrix[0], 0x1000);
  EXPECT_EQ(geometry()->projection_matrix[5], 0x1000);
}

TEST_F(Queue, DmaCostSumsTheCodesOfCommandWords) {
  std::vector<u32> words = {0x00001615};  // IDENTITY 19 + LOAD_4x4 34
  for (u32 i = 0; i < 16; i++) words.push_back(0);
  words.push_back(0x7F000050);  // SWAP_BUFFERS 392, an undefined code 1
  words.push_back(0);
  u32 cycles = queue_geometry_command_packed_multi_cycles(geometry(), words.data(), (u32)words.size());
  EXPECT_EQ(cycles, 19u + 34u + 392u + 1u);
}

TEST_F(Queue, ThePortPathRunsTheQueueAboveTheThreshold) {
  for (u32 i = 0; i < 1024; i++) port(GEOMETRY_COMMAND_END_VTXS);
  EXPECT_EQ(queued_bytes(), 1024u);
  port(GEOMETRY_COMMAND_END_VTXS);
  EXPECT_EQ(queued_bytes(), 0u);
}

// The run counter starts at the bytes already queued; a run must still
// trigger when that start is above the threshold, and the arrays hold the
// largest groups of the largest runs.
TEST_F(Queue, LargestDmaRunsStayInsideTheArrays) {
  for (u32 i = 0; i < 1024; i++) {
    fifo(0x34);
    for (u32 w = 0; w < 32; w++) fifo(w);
  }
  EXPECT_EQ(queued_bytes(), 1024u);
  EXPECT_EQ(queued_parameters(), 1024u * 32);
  std::vector<u32> words;
  for (u32 i = 0; i < 3000; i++) {
    words.push_back(0x34343434);
    for (u32 w = 0; w < 128; w++) words.push_back(w);
  }
  dma(words);
  EXPECT_LE(queued_bytes(), (u32)GEOMETRY_COMMAND_QUEUE_SIZE);
  EXPECT_LE(queued_parameters(), (u32)GEOMETRY_PARAMETER_QUEUE_SIZE);
  // Zero-parameter words: up to 4,092 bytes wait after a run from empty.
  SetUp();
  std::vector<u32> identities(1023, 0x41414141);
  dma(identities);
  EXPECT_EQ(queued_bytes(), 4092u);
  dma({0x41414141});
  EXPECT_EQ(queued_bytes(), 0u);
}

TEST_F(Queue, GxstatAroundASwap) {
  EXPECT_EQ(geometry_load_gxstat(geometry()), 0x06000000u);
  command(GEOMETRY_COMMAND_SWAP_BUFFERS, {0});
  EXPECT_EQ(geometry_load_gxstat(geometry()), 0x0E000000u);
  update_frame_geometry(geometry());
  EXPECT_EQ(geometry_load_gxstat(geometry()), 0x06000000u);
  EXPECT_EQ(geometry()->buffer_page, 1);
  // A frame without a swap keeps the page.
  update_frame_geometry(geometry());
  EXPECT_EQ(geometry()->buffer_page, 1);
}

TEST_F(Queue, PortSwapRunsLaterSingleWordCommandsAtOnce) {
  command(GEOMETRY_COMMAND_SWAP_BUFFERS, {3});
  EXPECT_EQ(geometry()->waiting_for_swap, 1);
  EXPECT_EQ(geometry()->update_render_settings, 3);
  command(GEOMETRY_COMMAND_MTX_IDENTITY);
  EXPECT_EQ(geometry()->projection_matrix[0], 0x1000);
  port(GEOMETRY_COMMAND_MTX_LOAD_4x4, 7);
  for (u32 i = 1; i < 16; i++) port(GEOMETRY_COMMAND_MTX_LOAD_4x4, 7);
  EXPECT_EQ(geometry()->projection_matrix[0], 0x1000);
  EXPECT_EQ(queued_bytes(), 1u);
  process_geometry(geometry());
  EXPECT_EQ(geometry()->projection_matrix[0], 7);
}

TEST_F(Queue, SwapStallHoldsTheArm9UntilTheSwap) {
  nds_system.swap_stalls_geometry = 1;
  command(GEOMETRY_COMMAND_SWAP_BUFFERS, {0});
  command(GEOMETRY_COMMAND_MTX_MODE, {GEOMETRY_MATRIX_TEXTURE});
  EXPECT_EQ(geometry()->swap_stalled_cpu, 1);
  EXPECT_EQ(geometry()->matrix_mode, GEOMETRY_MATRIX_PROJECTION);
  EXPECT_TRUE(nds_system.cpu_arm9.state & ARM_CPU_STATE_GEOMETRY_STALL);
  EXPECT_TRUE(nds_system.cpu_arm9.alert_flags & CPU_ALERT_HALT);
  EXPECT_EQ(queued_bytes(), 0u);

  u8 *io = nds_system.memory.arm9_io_registers;
  u32 enabled = 0x3, requested = 0x1, master = 1;
  memcpy(io + 0x210, &enabled, 4);
  memcpy(io + 0x214, &requested, 4);
  memcpy(io + 0x208, &master, 4);
  update_frame_geometry(geometry());
  // The page swaps first, then the held command is queued.
  EXPECT_EQ(geometry()->buffer_page, 1);
  EXPECT_EQ(geometry()->swap_stalled_cpu, 0);
  EXPECT_EQ(queued_bytes(), 1u);
  EXPECT_FALSE(nds_system.cpu_arm9.state & ARM_CPU_STATE_GEOMETRY_STALL);
  EXPECT_EQ(nds_system.cpu_arm9.alert_flags, 0u);
  EXPECT_EQ(nds_system.cpu_arm9.active_interrupts, 1u);
  process_geometry(geometry());
  EXPECT_EQ(geometry()->matrix_mode, GEOMETRY_MATRIX_TEXTURE);
}

TEST_F(Queue, BenchmarkWithoutGeometryDiscardsCommands) {
  nds_system.benchmark.disable = 0x10;
  command(GEOMETRY_COMMAND_MTX_IDENTITY);
  command(GEOMETRY_COMMAND_SWAP_BUFFERS, {0});
  update_frame_geometry(geometry());
  EXPECT_EQ(geometry()->projection_matrix[0], 0);
  EXPECT_EQ(geometry()->buffer_page, 0);
  EXPECT_EQ(queued_bytes(), 0u);
}

TEST_F(Queue, FrameStepLatchesTheClearValues) {
  struct case_struct {
    u16 depth;
    u32 color;
    u32 depth_id;
    u32 latched_color;
  };
  const case_struct cases[] = {
      {0x7FFF, 0x00000000, 0x00FFFFFF, 0x00000000},
      {0x0001, 0x3F1F801F, 0x3F000200, 0x9F00003F},
      {0x0000, 0x00107FFF, 0x00000000, 0x103F3F3F},
  };
  for (const case_struct &c : cases) {
    geometry()->clear_depth = c.depth;
    geometry()->clear_color = c.color;
    geometry()->update_framebuffer = 0;
    update_frame_geometry(geometry());
    EXPECT_EQ(nds_system.video.video_3d.clear_depth_id, c.depth_id) << c.depth;
    EXPECT_EQ(nds_system.video.video_3d.clear_color, c.latched_color) << c.depth;
    EXPECT_EQ(geometry()->update_framebuffer, 1);
    geometry()->update_framebuffer = 0;
    update_frame_geometry(geometry());
    EXPECT_EQ(geometry()->update_framebuffer, 0);
  }
}

TEST_F(Queue, TableStoresKeepWidenedCaches) {
  geometry_store_toon_table_entry(geometry(), 5, 0x7C1F);
  EXPECT_EQ(geometry_load_toon_table_entry(geometry(), 5), 0x7C1Fu);
  EXPECT_EQ(geometry()->toon_cache[5], 63);
  EXPECT_EQ(geometry()->toon_cache[32 + 5], 0);
  EXPECT_EQ(geometry()->toon_cache[64 + 5], 63);
  geometry_store_edge_color_entry(geometry(), 7, 0x0021);
  EXPECT_EQ(geometry()->edge_cache[7], 3);
  EXPECT_EQ(geometry()->edge_cache[8 + 7], 3);
  EXPECT_EQ(geometry()->edge_cache[16 + 7], 0);
  geometry_store_fog_table_entry(geometry(), 31, 0xFF);
  EXPECT_EQ(geometry()->fog_table[31], 0x7F);
}

TEST_F(Queue, ResetLeavesZeroMatricesAndAnEmptyPage) {
  identity_matrices();
  geometry()->texture_matrix_stack[0] = 0x1234;
  reset_geometry(geometry());
  EXPECT_EQ(geometry()->projection_matrix[0], 0);
  EXPECT_EQ(geometry()->position_matrix[0], 0);
  EXPECT_EQ(geometry()->texture_matrix_stack[0], 0x1234);
  EXPECT_EQ(geometry_load_gxstat(geometry()), 0x06000000u);
  update_frame_geometry(geometry());
  EXPECT_EQ(nds_system.video.video_3d.clear_depth_id, 0xFFFFFFu);
  EXPECT_EQ(page_vertexes(), 0u);
}

}  // namespace
