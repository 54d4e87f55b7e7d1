// Cycle event scheduler: 16 fixed slots kept in a list sorted by relative
// delay, and the display timing that lives in the line callbacks.
#ifndef EVENT_H
#define EVENT_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct system_struct;
struct mem_file_struct;

typedef void (*event_callback_type)(system_struct *system, void *data);

enum event_type_enum : u8 {
  EVENT_TYPE_HBLANK_START = 0,
  EVENT_TYPE_SCANLINE_START = 1,
  EVENT_TYPE_FORCE_TASK_SWITCH = 2,
  EVENT_TYPE_TIMER_ARM7_0 = 3,
  EVENT_TYPE_TIMER_ARM7_1 = 4,
  EVENT_TYPE_TIMER_ARM7_2 = 5,
  EVENT_TYPE_TIMER_ARM7_3 = 6,
  EVENT_TYPE_TIMER_ARM9_0 = 7,
  EVENT_TYPE_TIMER_ARM9_1 = 8,
  EVENT_TYPE_TIMER_ARM9_2 = 9,
  EVENT_TYPE_TIMER_ARM9_3 = 10,
  EVENT_TYPE_GAMECARD_IRQ = 11,
  EVENT_TYPE_DMA_COMPLETE_0 = 12,
  EVENT_TYPE_DMA_COMPLETE_1 = 13,
  EVENT_TYPE_DMA_COMPLETE_2 = 14,
  EVENT_TYPE_DMA_COMPLETE_3 = 15,
  // The real-time clock's next /INT edge. A save state does not list it:
  // the clock's settings and the time give it again after a load.
  EVENT_TYPE_RTC_INTERRUPT = 16,
  EVENT_TYPE_COUNT = 17
};

// Display timing in ARM9 cycles (two per 33 MHz bus cycle). A line is 355
// dots of 6 bus cycles; the ARM9's hblank flag comes up 1606 bus cycles
// into the line, the ARM7's 1613.
#define EVENT_SCANLINE_CYCLES 4260
#define EVENT_HBLANK_START_CYCLES 3212
#define EVENT_HBLANK_ARM7_DELAY_CYCLES 14
#define EVENT_HBLANK_LENGTH_CYCLES \
  (EVENT_SCANLINE_CYCLES - EVENT_HBLANK_START_CYCLES - EVENT_HBLANK_ARM7_DELAY_CYCLES)
#define EVENT_SCANLINES_PER_FRAME 263
#define EVENT_FORCE_TASK_SWITCH_CYCLES 128

struct event_struct {
  u32 cycles_forward;
  event_callback_type callback;
  void *data;
  event_struct *next;
  event_struct *previous;
  u8 type;
};

struct event_list_struct {
  event_struct event_storage[EVENT_TYPE_COUNT];
  event_struct *base;
};

void initialize_event_list(event_list_struct *event_list, system_struct *system);
void initialize_event(event_list_struct *event_list, u32 event_type,
                      event_callback_type callback, void *data);
void reset_event_list(event_list_struct *event_list);
void schedule_event(event_list_struct *event_list, u32 cycles_forward, u32 event_type);
void remove_event(event_list_struct *event_list, u32 event_type);
void execute_events(system_struct *system);

struct dma_struct;
void trigger_event_dma(dma_struct *dma, u32 start_type);

void event_hblank_start_function(system_struct *system, void *data);
void event_scanline_start_function(system_struct *system, void *data);
void event_force_task_switch_function(system_struct *system, void *data);
void event_force_task_switch_function_reg_parm(system_struct *system);
void event_gamecard_irq_function(system_struct *system, void *data);
void event_dma_complete_function(system_struct *system, void *data);

// A VCOUNT write of either CPU: the display's line counter takes the value
// when it and the line being shown both lie in 202-212, the range GBATEK
// gives for synchronizing consoles; other writes are dropped.
void event_store_vcount(system_struct *system, u32 value);

void print_event(system_struct *system, event_struct *event);
void print_scheduler_state(system_struct *system);

// The bytes the event list's section holds in a state of `version` (older
// versions had fewer slots).
u32 event_list_savestate_size(u32 version);
void event_list_store_savestate(event_list_struct *event_list, mem_file_struct *savestate_file);
// Returns -1, leaving the list empty, when the state names a slot that does
// not exist or names one twice.
s32 event_list_load_savestate(event_list_struct *event_list, mem_file_struct *savestate_file,
                              u32 version);

#pragma GCC visibility pop
#endif
