// Cycle event scheduler: 16 fixed slots kept in a list sorted by relative delay.
#ifndef EVENT_H
#define EVENT_H

#include "common.h"

struct system_struct;

struct event_list_struct {
  u32 unused;
};

// Declared for the CPU and timer binding until the scheduler lands.
typedef void (*event_callback_type)(system_struct *system, void *data);

enum event_type_enum {
  EVENT_TYPE_HBLANK_START = 0,
  EVENT_TYPE_SCANLINE_START = 1,
  EVENT_TYPE_FORCE_TASK_SWITCH = 2,
  EVENT_TYPE_TIMER_ARM7_0 = 3,
  EVENT_TYPE_TIMER_ARM9_0 = 7,
  EVENT_TYPE_GAMECARD_IRQ = 11,
  EVENT_TYPE_DMA_COMPLETE_0 = 12
};

void initialize_event(event_list_struct *event_list, u32 event_type, event_callback_type callback,
                      void *data);
void remove_event(event_list_struct *event_list, u32 event_type);
void event_force_task_switch_function(system_struct *system, void *data);

#endif
