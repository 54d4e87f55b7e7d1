// Slot-1 game card: boot from the header, card bus, save chip, game database, slot 2.
#ifndef GAMECARD_H
#define GAMECARD_H

#include "common.h"

struct system_struct;

struct gamecard_struct {
  u32 game_code;
};

#endif
