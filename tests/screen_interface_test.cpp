// The screen interface without a display: buffer layout and getters in menu
// and DS mode, swap and hi-res slots, layout requests, the menu surface's
// red/blue exchange, the "SCREEN_ASYNC" switch, the clock and statistics.
#include <gtest/gtest.h>

#include "gles_screen.h"
#include "platform.h"
#include "system.h"

#include <vector>

namespace {

class ScreenInterface : public testing::Test {
 protected:
  void SetUp() override {
    screen_headless = 1;
    testing::internal::CaptureStdout();
    screen_init(&nds_system);
    testing::internal::GetCapturedStdout();
  }
  u8 *buffer(u32 offset) { return screen_state.pixel_buffer + offset; }
};

TEST(ScreenAsync, OnlyTheSingleCharacterOneAsksForTheScreenThread) {
  EXPECT_EQ(screen_async_requested("1"), 1u);
  for (const char *value : {"0", "11", "1 ", "", " 1", "true"})
    EXPECT_EQ(screen_async_requested(value), 0u) << "'" << value << "'";
  EXPECT_EQ(screen_async_requested(nullptr), 0u);
}

TEST_F(ScreenInterface, StartsInMenuModeOnTheMenuSurface) {
  EXPECT_EQ(screen_state.menu_active, 1u);
  for (u32 n = 0; n < 2; n++) {
    EXPECT_EQ(get_screen_ptr(n), buffer(0));
    EXPECT_EQ(get_screen_pitch(n), 1600u);
    EXPECT_EQ(get_screen_pitch_text(n), 1600u);
    EXPECT_EQ(get_screen_hires_mode(n), 0u);
  }
  EXPECT_EQ(get_screen_bytes_per_pixel(), 2u);
  EXPECT_EQ(screen_state.ds_screen_width[0], 256u);
  EXPECT_EQ(screen_state.ds_screen_height[1], 192u);
  EXPECT_EQ(screen_state.scale_factor, 1u);
  EXPECT_EQ(screen_state.update_orientation, -1);
  EXPECT_EQ(screen_state.update_scale_factor, -1);
  EXPECT_EQ(get_screen_scale_factor(), 1u);
}

TEST_F(ScreenInterface, DsModeHandsOutTheSlotsOfSetZero) {
  set_screen_menu_off();
  EXPECT_EQ(get_screen_ptr(0), buffer(0));
  EXPECT_EQ(get_screen_ptr(1), buffer(786432));
  EXPECT_EQ(get_screen_pitch(0), 1024u);
  EXPECT_EQ(get_screen_pitch_text(1), 1024u);
  EXPECT_EQ(get_screen_bytes_per_pixel(), 4u);
  set_screen_swap(SCREEN_SWAP_YES);
  EXPECT_EQ(get_screen_ptr(0), buffer(786432));
  EXPECT_EQ(get_screen_ptr(1), buffer(0));
}

TEST_F(ScreenInterface, HiresSwitchesTheSlotAfterSwapAndMarksOnlyChanges) {
  set_screen_menu_off();
  set_screen_swap(SCREEN_SWAP_YES);
  set_screen_hires_mode(0, 1);
  EXPECT_EQ(screen_state.hires_mode[1], 1u);
  EXPECT_EQ(screen_state.hires_mode[0], 0u);
  EXPECT_EQ(screen_state.hires_mode_changed[1], 1u);
  EXPECT_EQ(screen_state.ds_screen_width[1], 512u);
  EXPECT_EQ(screen_state.ds_screen_height[1], 384u);
  EXPECT_EQ(get_screen_pitch(0), 4096u);
  EXPECT_EQ(get_screen_pitch_text(0), 2048u);
  EXPECT_EQ(get_screen_hires_mode(0), 1u);
  EXPECT_EQ(get_screen_pitch(1), 1024u);
  screen_state.hires_mode_changed[1] = 0;
  set_screen_hires_mode(0, 1);
  EXPECT_EQ(screen_state.hires_mode_changed[1], 0u);
  set_screen_hires_mode(0, 0);
  EXPECT_EQ(screen_state.hires_mode_changed[1], 1u);
  EXPECT_EQ(screen_state.ds_screen_width[1], 256u);
  // Menu mode hides hi-res.
  set_screen_menu_on();
  set_screen_hires_mode(1, 1);
  EXPECT_EQ(get_screen_hires_mode(1), 0u);
  EXPECT_EQ(get_screen_pitch(1), 1600u);
}

// A row written with a tag holds it until the buffers may have been changed
// behind the tracking: by any of these, every row is void again and both
// slots are presented anew.
struct forget_case {
  const char *name;
  void (*act)();
};

TEST_F(ScreenInterface, RowTagsHoldUntilTheBuffersMayHaveChanged) {
  const forget_case cases[] = {
      {"untracked pointer", [] { get_screen_ptr(1); }},
      {"swap", [] { set_screen_swap(SCREEN_SWAP_YES); }},
      {"hi-res switch", [] { set_screen_hires_mode(0, 1); }},
      {"menu on", [] { set_screen_menu_on(); }},
      {"layout", [] { set_screen_menu_off(); }},
  };
  for (const forget_case &c : cases) {
    set_screen_menu_off();
    set_screen_swap(SCREEN_SWAP_NO);
    set_screen_hires_mode(0, 0);
    u8 *top = static_cast<u8 *>(get_screen_ptr_tracked(0));
    u8 *bottom = static_cast<u8 *>(get_screen_ptr_tracked(1));
    u32 tag = screen_new_row_tag(), other = screen_new_row_tag();
    ASSERT_NE(tag, 0u);
    ASSERT_NE(tag, other);
    for (u32 slot = 0; slot < 2; slot++) screen_take_slot_changed(&screen_state, 0, slot);

    EXPECT_EQ(screen_row_holds(top + 5 * 1024, tag), 0u) << c.name;
    screen_row_written(top + 5 * 1024, tag);
    EXPECT_EQ(screen_take_slot_changed(&screen_state, 0, 0), 1u) << c.name;
    EXPECT_EQ(screen_take_slot_changed(&screen_state, 0, 1), 0u) << c.name;
    EXPECT_EQ(screen_row_holds(top + 5 * 1024, tag), 1u) << c.name;
    EXPECT_EQ(screen_row_holds(top + 5 * 1024, other), 0u) << c.name;
    EXPECT_EQ(screen_row_holds(top + 6 * 1024, tag), 0u) << c.name;
    EXPECT_EQ(screen_row_holds(bottom + 5 * 1024, tag), 0u) << c.name;
    // Untagged content and rows outside the buffers are never held.
    screen_row_written(bottom + 7 * 1024, 0);
    EXPECT_EQ(screen_take_slot_changed(&screen_state, 0, 1), 1u) << c.name;
    EXPECT_EQ(screen_row_holds(bottom + 7 * 1024, 0), 0u) << c.name;
    u32 own_row[256];
    screen_row_written(own_row, tag);
    EXPECT_EQ(screen_row_holds(own_row, tag), 0u) << c.name;
    EXPECT_EQ(screen_take_slot_changed(&screen_state, 0, 0), 0u) << c.name;

    c.act();
    EXPECT_EQ(screen_row_holds(top + 5 * 1024, tag), 0u) << c.name;
    EXPECT_EQ(screen_take_slot_changed(&screen_state, 0, 0), 1u) << c.name;
    EXPECT_EQ(screen_take_slot_changed(&screen_state, 0, 1), 1u) << c.name;
  }
  set_screen_swap(SCREEN_SWAP_NO);
  set_screen_hires_mode(0, 0);
}

// Rows are found in each of the four slot buffers (set x 2 + slot), at
// their first, a middle and their last row: a write marks that buffer's
// slot alone and is held at that row alone.
TEST_F(ScreenInterface, RowTagsFindTheirBufferAndRowInEveryBuffer) {
  set_screen_menu_off();
  for (u32 number = 0; number < 4; number++) {
    for (u32 row : {0u, 383u, SCREEN_SLOT_BUFFER_SIZE / 1024u - 1u}) {
      u32 tag = screen_new_row_tag();
      for (u32 slot = 0; slot < 4; slot++) screen_take_slot_changed(&screen_state, slot >> 1, slot & 1);
      screen_row_written(buffer(number * SCREEN_SLOT_BUFFER_SIZE + row * 1024), tag);
      for (u32 other = 0; other < 4; other++) {
        SCOPED_TRACE(testing::Message() << "buffer " << number << " row " << row << " other "
                                        << other);
        EXPECT_EQ(screen_take_slot_changed(&screen_state, other >> 1, other & 1),
                  other == number ? 1u : 0u);
        EXPECT_EQ(screen_row_holds(buffer(other * SCREEN_SLOT_BUFFER_SIZE + row * 1024), tag),
                  other == number ? 1u : 0u);
        EXPECT_EQ(screen_row_holds(buffer(other * SCREEN_SLOT_BUFFER_SIZE + (row ^ 1) * 1024),
                                   tag),
                  0u);
      }
    }
  }
}

// A run of rows reported at once holds what reporting them one by one
// would: each written row its tag, each row marked unchanged what it held
// before, the rows between a run's rows nothing new, and a buffer is
// presented anew only when a row of it was written.
struct rows_case {
  const char *name;
  u32 first;  // byte offset of the first row in the slot buffers
  u32 pitch;
  u32 count;
  u32 unchanged_every;  // every n-th row is not written (0: none)
};

TEST_F(ScreenInterface, RowRunsHoldWhatRowByRowReportsWould) {
  constexpr u32 size = SCREEN_SLOT_BUFFER_SIZE;
  const rows_case cases[] = {
      {"top, one row a line", 0, 1024, 192, 3},
      {"bottom, high resolution", size, 4096, 192, 5},
      {"second set's bottom, from line 10", 3 * size + 10 * 1024, 1024, 50, 0},
      {"menu surface", 0, 1600, 192, 4},
      {"second set's menu surface, over two buffers", SCREEN_MENU_BUFFER_SIZE, 1600, 192, 7},
      {"over the end of a buffer", size - 5 * 1024, 1024, 10, 2},
      {"nothing written", size, 1024, 192, 1},
  };
  set_screen_menu_off();
  for (const rows_case &c : cases) {
    SCOPED_TRACE(c.name);
    const u32 before = screen_new_row_tag();
    std::vector<u32> tags(c.count);
    for (u32 i = 0; i < c.count; i++) {
      bool unchanged = c.unchanged_every != 0 && i % c.unchanged_every == c.unchanged_every - 1;
      tags[i] = unchanged ? SCREEN_ROW_UNCHANGED : (i % 2 ? 0 : screen_new_row_tag());
      screen_row_written(buffer(c.first + i * c.pitch), before);
    }
    for (u32 slot = 0; slot < 4; slot++) screen_take_slot_changed(&screen_state, slot >> 1, slot & 1);

    screen_rows_written(buffer(c.first), c.pitch, tags.data(), c.count);
    u32 written_buffers = 0;
    for (u32 i = 0; i < c.count; i++) {
      const u8 *row = buffer(c.first + i * c.pitch);
      u32 held = tags[i] == SCREEN_ROW_UNCHANGED ? before : tags[i];
      // Tag 0 is never held; the row then holds the earlier tag no more.
      EXPECT_EQ(screen_row_holds(row, held), held != 0 ? 1u : 0u) << "row " << i;
      if (held == 0) {
        EXPECT_EQ(screen_row_holds(row, before), 0u) << "row " << i;
      }
      if (c.pitch >= 2048) {
        EXPECT_EQ(screen_row_holds(row + 1024, held), 0u) << "row " << i;
      }
      if (tags[i] != SCREEN_ROW_UNCHANGED) written_buffers |= 1u << ((c.first + i * c.pitch) / size);
    }
    for (u32 slot = 0; slot < 4; slot++)
      EXPECT_EQ(screen_take_slot_changed(&screen_state, slot >> 1, slot & 1),
                (written_buffers >> slot) & 1)
          << "buffer " << slot;
  }
  // Rows outside the buffers are left alone.
  u32 own_rows[4][256];
  const u32 tags[4] = {screen_new_row_tag(), 0, SCREEN_ROW_UNCHANGED, screen_new_row_tag()};
  screen_rows_written(own_rows, sizeof(own_rows[0]), tags, 4);
  EXPECT_EQ(screen_row_holds(own_rows[0], tags[0]), 0u);
  for (u32 slot = 0; slot < 4; slot++)
    EXPECT_EQ(screen_take_slot_changed(&screen_state, slot >> 1, slot & 1), 0u);
}

TEST_F(ScreenInterface, OrientationAndScaleWaitForTheNextLayout) {
  set_screen_orientation(SCREEN_ORIENTATION_HORIZONTAL);
  set_screen_scale_factor(3);
  EXPECT_EQ(screen_state.orientation, SCREEN_ORIENTATION_VERTICAL);
  EXPECT_EQ(screen_state.needs_reinitializing, 1u);
  EXPECT_EQ(screen_state.update_orientation, 1);
  buffer(100)[0] = 0x55;
  set_screen_menu_off();
  EXPECT_EQ(screen_state.orientation, SCREEN_ORIENTATION_HORIZONTAL);
  EXPECT_EQ(screen_state.scale_factor, 3u);
  EXPECT_EQ(screen_state.update_orientation, -1);
  EXPECT_EQ(screen_state.needs_reinitializing, 0u);
  // Leaving the menu clears every buffer.
  EXPECT_EQ(buffer(100)[0], 0);
}

TEST_F(ScreenInterface, MenuSurfaceIsShownWithRedAndBlueExchangedInPlace) {
  u16 *surface = static_cast<u16 *>(get_screen_ptr(0));
  surface[0] = 0xF800;  // red
  surface[1] = 0x07E0;  // green
  surface[383999] = 0x001F;
  update_screen_menu();
  EXPECT_EQ(surface[0], 0x001F);
  EXPECT_EQ(surface[1], 0x07E0);
  EXPECT_EQ(surface[383999], 0xF800);
  // Presented again without redrawing, it is exchanged back.
  update_screen_menu();
  EXPECT_EQ(surface[0], 0xF800);
}

TEST(ScreenSwapRedBlue, VectorMatchesThePlainExchangeForEveryPixel) {
  std::vector<u16> pixels(65536 + 5);
  for (u32 i = 0; i < pixels.size(); i++) pixels[i] = (u16)i;
  screen_swap_red_blue(pixels.data(), (u32)pixels.size());
  for (u32 i = 0; i < pixels.size(); i++) {
    u16 p = (u16)i;
    ASSERT_EQ(pixels[i], (u16)((p & 0x07E0) | (p >> 11) | (p << 11))) << i;
  }
}

TEST_F(ScreenInterface, QuitWithoutFramesReportsZeroInsteadOfDividingByZero) {
  testing::internal::CaptureStdout();
  screen_quit();
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("Avg. GLES update 0.00ms\n"), std::string::npos) << output;
}

TEST(PlatformClock, DelayOfZeroReturnsAndTicksAdvance) {
  u64 before, after;
  get_ticks_us(&before);
  delay_us(0);
  delay_us(2000);
  get_ticks_us(&after);
  EXPECT_GE(after - before, 2000u);
  EXPECT_EQ(get_cycle_counter(), 0u);
}

}  // namespace
