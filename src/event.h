// Cycle event scheduler: 16 fixed slots kept in a list sorted by relative delay.
#ifndef EVENT_H
#define EVENT_H

#include "common.h"

struct system_struct;

struct event_list_struct {
  u32 unused;
};

#endif
