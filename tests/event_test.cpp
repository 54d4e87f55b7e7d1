// The event list on its own: ordering, removal, slice boundaries, the debug
// dump and the save-state section. Callbacks here only record what fired.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mem_file.h"
#include "system.h"

namespace {

// One instance serves all the tests in turn, so clock, list and callbacks carry over until SetUp
// puts them back.
system_struct machine;
std::vector<int> fired;

// The data pointer carries the slot number itself, not an address, so fired lists slots in the
// order they went off.
void record_event(system_struct *system, void *data) {
  fired.push_back(static_cast<int>(reinterpret_cast<intptr_t>(data)));
}

class EventList : public ::testing::Test {
 protected:
  void SetUp() override {
    fired.clear();
    machine.global_cycles = 0;
    machine.cycles_to_next_event = 0;
    // Every slot is registered again before each test, because some tests call
    // initialize_event_list, which installs other callbacks on this same machine.
    for (u32 slot = 0; slot < EVENT_TYPE_COUNT; slot++)
      initialize_event(&machine.event_list, slot, record_event,
                       reinterpret_cast<void *>(static_cast<intptr_t>(slot)));
    reset_event_list(&machine.event_list);
  }

  // The pending slots and their relative delays, head first.
  std::vector<std::pair<int, u32>> pending() {
    std::vector<std::pair<int, u32>> list;
    for (event_struct *e = machine.event_list.base; e != nullptr; e = e->next) {
      list.push_back({e->type, e->cycles_forward});
      // Stops after EVENT_TYPE_COUNT + 1 entries, so a list linked into a loop gives an overlong
      // result and a failed comparison instead of a hang.
      if (list.size() > EVENT_TYPE_COUNT) break;
    }
    return list;
  }

  // Stands in for a CPU slice of the given length: execute_events advances global_cycles by
  // cycles_to_next_event and takes the same amount off the list.
  void run_slice(u32 cycles) {
    machine.cycles_to_next_event = cycles;
    execute_events(&machine);
  }
};

using pending_list = std::vector<std::pair<int, u32>>;

TEST_F(EventList, KeepsRelativeDelaysInDueOrder) {
  schedule_event(&machine.event_list, 300, 5);
  schedule_event(&machine.event_list, 100, 3);
  schedule_event(&machine.event_list, 200, 4);
  // Each entry stores only its distance from the one before it: dues of 100, 200 and 300 become
  // 100, 200 - 100 and 300 - 200.
  EXPECT_EQ(pending(), (pending_list{{3, 100}, {4, 100}, {5, 100}}));
}

TEST_F(EventList, SameCycleEventsFireInReverseOrderOfScheduling) {
  schedule_event(&machine.event_list, 500, 7);
  schedule_event(&machine.event_list, 500, 9);
  // The newcomer goes ahead of an entry due at the same cycle, so slot 9 takes the full 500 and
  // slot 7 follows with 0; one execute_events call then fires both.
  EXPECT_EQ(pending(), (pending_list{{9, 500}, {7, 0}}));
  run_slice(500);
  EXPECT_EQ(fired, (std::vector<int>{9, 7}));
  EXPECT_EQ(machine.global_cycles, 500u);
  EXPECT_EQ(machine.event_list.base, nullptr);
}

TEST_F(EventList, SliceEndingExactlyAtTheNextEventFiresOnlyIt) {
  schedule_event(&machine.event_list, 100, 1);
  schedule_event(&machine.event_list, 101, 2);
  run_slice(100);
  EXPECT_EQ(fired, (std::vector<int>{1}));
  EXPECT_EQ(pending(), (pending_list{{2, 1}}));
}

TEST_F(EventList, EarlyEndedSliceShortensOnlyTheHead) {
  schedule_event(&machine.event_list, 100, 1);
  schedule_event(&machine.event_list, 150, 2);
  run_slice(40);
  EXPECT_TRUE(fired.empty());
  // Slot 2 keeps its 50 because that counts from slot 1: 60 + 50 is 110 from now, still cycle 150.
  EXPECT_EQ(pending(), (pending_list{{1, 60}, {2, 50}}));
  EXPECT_EQ(machine.global_cycles, 40u);
}

TEST_F(EventList, RemovingAPendingEventGivesItsDelayToTheNext) {
  schedule_event(&machine.event_list, 100, 1);
  schedule_event(&machine.event_list, 250, 2);
  schedule_event(&machine.event_list, 400, 3);
  remove_event(&machine.event_list, 2);
  // Slot 3 absorbs the 150 of the removed slot 2, giving 150 + 150 = 300 and leaving its due cycle
  // at 400. Removing the head works the same way: 100 + 300.
  EXPECT_EQ(pending(), (pending_list{{1, 100}, {3, 300}}));
  remove_event(&machine.event_list, 1);
  EXPECT_EQ(pending(), (pending_list{{3, 400}}));
}

TEST_F(EventList, RemovingAnAbsentEventChangesNothing) {
  schedule_event(&machine.event_list, 100, 1);
  schedule_event(&machine.event_list, 200, 2);
  run_slice(100);  // slot 1 fired and is idle again
  remove_event(&machine.event_list, 1);
  remove_event(&machine.event_list, 6);  // never scheduled
  EXPECT_EQ(pending(), (pending_list{{2, 100}}));
}

TEST_F(EventList, ReschedulingAPendingEventMovesIt) {
  schedule_event(&machine.event_list, 100, 1);
  schedule_event(&machine.event_list, 200, 2);
  schedule_event(&machine.event_list, 300, 1);
  // Unlinking slot 1 hands its 100 to slot 2, which then holds 200; slot 1 goes back in behind it
  // with 300 - 200.
  EXPECT_EQ(pending(), (pending_list{{2, 200}, {1, 100}}));
}

TEST_F(EventList, ForcedTaskSwitchFallsOnTheNextMultipleOf128) {
  initialize_event_list(&machine.event_list, &machine);
  const u64 nows[] = {0, 1, 127, 128, 1000};
  // The distance is 128 - now % 128: 1000 % 128 is 104, leaving 24. On an exact multiple it is a
  // full 128, never 0.
  const u32 wants[] = {128, 127, 1, 128, 24};
  for (int i = 0; i < 5; i++) {
    // The function is called directly rather than by a firing event, so the entry from the
    // previous round has to be cleared first.
    reset_event_list(&machine.event_list);
    machine.global_cycles = nows[i];
    event_force_task_switch_function(&machine, nullptr);
    EXPECT_EQ(pending(), (pending_list{{EVENT_TYPE_FORCE_TASK_SWITCH, wants[i]}})) << nows[i];
  }
}

// A slice that ends at the forced task switch re-arms it 128 cycles on:
// before an entry due at that cycle, after one due sooner, and after one
// due at once (which fires in the same call), exactly as unlinking and
// scheduling it would.
struct task_switch_case {
  // Counted from the cycle at which the task switch fires, so 128 means the same cycle as the
  // re-armed switch.
  u32 other_delay;  // delay of the hblank entry behind the task switch
  pending_list after;
  std::vector<int> fired;
};

TEST_F(EventList, ForcedTaskSwitchAtTheHeadReArmsBeforeLaterEvents) {
  // With 1000, hblank keeps 1000 - 128 = 872 behind the new switch; with 127 it comes first and
  // the switch follows 128 - 127 = 1 later.
  const task_switch_case cases[] = {
      {1000, {{EVENT_TYPE_FORCE_TASK_SWITCH, 128}, {EVENT_TYPE_HBLANK_START, 872}}, {}},
      {128, {{EVENT_TYPE_FORCE_TASK_SWITCH, 128}, {EVENT_TYPE_HBLANK_START, 0}}, {}},
      {127, {{EVENT_TYPE_HBLANK_START, 127}, {EVENT_TYPE_FORCE_TASK_SWITCH, 1}}, {}},
      {0, {{EVENT_TYPE_FORCE_TASK_SWITCH, 128}}, {EVENT_TYPE_HBLANK_START}},
  };
  for (const task_switch_case &c : cases) {
    initialize_event_list(&machine.event_list, &machine);
    // Has to follow initialize_event_list, so that hblank records its firing here. The task switch
    // keeps its real callback and so never shows up in fired.
    initialize_event(&machine.event_list, EVENT_TYPE_HBLANK_START, record_event,
                     reinterpret_cast<void *>(static_cast<intptr_t>(EVENT_TYPE_HBLANK_START)));
    fired.clear();
    // The 40-cycle slice ends on 0x1000, a multiple of 128, so the re-armed delay is a full 128.
    machine.global_cycles = 0x1000 - 40;
    schedule_event(&machine.event_list, 40 + c.other_delay, EVENT_TYPE_HBLANK_START);
    // Scheduled last so that it is also the head when other_delay is 0, since the later of two
    // entries due together goes in front.
    schedule_event(&machine.event_list, 40, EVENT_TYPE_FORCE_TASK_SWITCH);
    run_slice(40);
    EXPECT_EQ(machine.global_cycles, 0x1000u);
    EXPECT_EQ(pending(), c.after) << c.other_delay;
    EXPECT_EQ(fired, c.fired) << c.other_delay;
    // pending() follows only the next links, so the head's back link needs its own check.
    EXPECT_EQ(machine.event_list.base->previous, nullptr);
  }
}

TEST_F(EventList, DebugDumpNamesEventsAndTheirDueCycles) {
  initialize_event_list(&machine.event_list, &machine);
  machine.global_cycles = 0x100;
  schedule_event(&machine.event_list, 0x10, EVENT_TYPE_FORCE_TASK_SWITCH);
  schedule_event(&machine.event_list, 0x20, EVENT_TYPE_HBLANK_START);
  testing::internal::CaptureStdout();
  print_scheduler_state(&machine);
  // Delays print in decimal and relative to the entry before, while cycle totals print in hex: the
  // second event is 16 after the first, at 0x100 + 0x10 + 0x10 = 0x120.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "scheduler state (100 cycles in):\n"
            "  event force task switch in 16 cycles  (110)\n"
            "  event hblank_start in 16 cycles  (120)\n");
}

TEST_F(EventList, DebugDumpStopsTheProcessOnALoop) {
  schedule_event(&machine.event_list, 10, 4);
  machine.event_list.base->next = machine.event_list.base;
  // EXPECT_EXIT runs the dump in a child process, so the exit does not end the test run.
  EXPECT_EXIT(print_scheduler_state(&machine), testing::ExitedWithCode(255),
              "");
}

TEST_F(EventList, SaveStateRoundTripRestoresOrderAndDelays) {
  schedule_event(&machine.event_list, 30, 12);
  schedule_event(&machine.event_list, 10, 0);
  schedule_event(&machine.event_list, 20, 2);
  // One count byte, 16 slot bytes and 16 four-byte delays. The section has a fixed size, so three
  // events still advance the pointer by all 81 bytes.
  u8 image[1 + 16 + 64] = {};
  mem_file_struct file = {nullptr, nullptr, 0, image, image};
  event_list_store_savestate(&machine.event_list, &file);
  EXPECT_EQ(file.buffer_ptr - image, 81);
  EXPECT_EQ(image[0], 3);

  // Load over a list that has other slots pending.
  reset_event_list(&machine.event_list);
  schedule_event(&machine.event_list, 5, 8);
  schedule_event(&machine.event_list, 7, 9);
  // Storing left the pointer at the end of the section; loading has to start again at the count
  // byte.
  file.buffer_ptr = image;
  event_list_load_savestate(&machine.event_list, &file, 13);
  EXPECT_EQ(pending(), (pending_list{{0, 10}, {2, 10}, {12, 10}}));
  EXPECT_EQ(machine.event_list.base->previous, nullptr);
  // Slots the state did not name are idle: scheduling one links it once.
  schedule_event(&machine.event_list, 15, 9);
  // Slot 9 lands at 15, between dues of 10 and 20, and splits slot 2's delay of 10 into 5 and 5.
  EXPECT_EQ(pending(), (pending_list{{0, 10}, {9, 5}, {2, 5}, {12, 10}}));
}

TEST_F(EventList, VersionThreeStateRestoresAtMostElevenEvents) {
  // The version 3 layout has room for 11 slots: 1 + 11 + 4 * 11 = 56 bytes, with the delays
  // starting at byte 12.
  u8 image[1 + 11 + 44] = {};
  image[0] = 14;  // more than a version 3 section can hold
  for (int i = 0; i < 11; i++) {
    image[1 + i] = i;
    image[12 + 4 * i] = 5;
  }
  mem_file_struct file = {nullptr, nullptr, 0, image, image};
  event_list_load_savestate(&machine.event_list, &file, 3);
  // The count of 14 is capped at 11, and the pointer stops exactly at the end of the image.
  EXPECT_EQ(file.buffer_ptr - image, 56);
  EXPECT_EQ(pending().size(), 11u);
}

TEST_F(EventList, CorruptStateNamingASlotTwiceLeavesTheListEmpty) {
  u8 image[81] = {};
  image[0] = 2;
  // Both entries name slot 4. Linking one node twice would turn the list into a loop, so the load
  // reports an error and ends with nothing pending.
  image[1] = 4;
  image[2] = 4;
  mem_file_struct file = {nullptr, nullptr, 0, image, image};
  testing::internal::CaptureStdout();
  event_list_load_savestate(&machine.event_list, &file, 13);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR: "), std::string::npos);
  EXPECT_EQ(machine.event_list.base, nullptr);
}

}  // namespace
