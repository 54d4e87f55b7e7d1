// Per-game timing adjustments and behaviour switches, chosen at every reset
// from the game code of the card in the slot.
#include "options.h"
#include "system.h"

namespace {

// Resets the timing switches in system_struct to their defaults, then applies the first table
// entry whose game code matches. apply_cycle_adjustment_hacks reads the code from the card and
// passes it on, adjustment_matches compares it and apply_adjustment copies the entry over the
// defaults. Because the reset comes first, a game without an entry doesn't inherit the settings of
// the game before it; swap_stalls_geometry is the exception, being left out of the reset.
#define GAME_CODE3(a, b, c) (static_cast<u32>(a) | ((b) << 8) | ((c) << 16))

struct adjustment_struct {
  u32 codes[3];  // first three letters of each game code of the family; 0 ends
  u32 fourth_letter;  // 0: any region
  const char *line;
  // A 0 here or in the fields below leaves the setting as the reset left it, so an entry names
  // just what differs.
  u32 cpu_cycle_adjustment;
  u32 dma_cycle_multiplier;
  u32 geometry_cycle_multiplier;
  u8 dma_consumes_cpu_cycles;
  u8 vcount_edge_hack;
  u8 force_undeferred_2d;
  u8 swap_stalls_geometry;
};

const adjustment_struct adjustments[] = {
  {{GAME_CODE3('C', 'Y', '8'), GAME_CODE3('B', 'Y', 'X'), GAME_CODE3('B', 'Y', 'Y')}, 0,
   "Adjustment for Yu-Gi-Oh! 5D's: 1 cycle + DMA CPU", 1, 1, 0, 1, 0, 0, 0},
  {{GAME_CODE3('V', 'A', 'A')}, 0, "Art Academy: Applying vcount 192 hack.",
   0, 0, 0, 0, 1, 0, 0},
  {{GAME_CODE3('B', '2', 'F')}, 0, "Florist Shop: force undeferred 2D", 0, 0, 0, 0, 0, 1, 0},
  {{GAME_CODE3('B', '5', 'J')}, 'P', "Zhu Zhu Babies (E): 1 cycle", 1, 0, 0, 0, 0, 0, 0},
  {{GAME_CODE3('Y', 'A', 'J'), GAME_CODE3('C', 'A', 'M')}, 0,
   "American Girl: swap stalls geometry", 0, 0, 0, 0, 0, 0, 1},
  {{GAME_CODE3('C', 'L', 'J')}, 0,
   "Adjustment for Mario & Luigi: Bowser's Inside Story: 2 cycles + DMA 2x + geometry 4x",
   2, 2, 4, 0, 0, 0, 0},
  {{GAME_CODE3('C', 'V', 'J')}, 0, "Adjustment for Ore ga Omae o Mamoru: 1 cycle",
   1, 0, 0, 0, 0, 0, 0},
  {{GAME_CODE3('B', 'E', 'L')}, 0, "Element Hunters: 1 cycle", 1, 0, 0, 0, 0, 0, 0},
  {{GAME_CODE3('C', 'S', 'N')}, 0, "Adjustment for Sonic Chronicles: 1 cycle",
   1, 0, 0, 0, 0, 0, 0},
  {{GAME_CODE3('B', '3', 'P')}, 0, "Adjustment for Spider-Man Shattered Dimensions: 1 cycle",
   1, 0, 0, 0, 0, 0, 0},
  {{GAME_CODE3('Y', 'P', 'T')}, 0, "Adjustment for Puppy Palace: 2 cycles", 2, 0, 0, 0, 0, 0, 0},
  {{GAME_CODE3('C', 'O', 'W')}, 0, "Adjustment for Will o' Wisp DS: 1 cycle",
   1, 0, 0, 0, 0, 0, 0},
  {{GAME_CODE3('B', 'K', 'Y')}, 0, "Adjustment for Legend of Kay: 1 cycle", 1, 0, 0, 0, 0, 0, 0},
};

#undef GAME_CODE3

bool adjustment_matches(const adjustment_struct *adjustment, u32 game_code) {
  // The fourth letter is the top byte. The entry for 'B', '5', 'J' with 'P' matches 0x504A3542 but
  // not the same code ending in 'E', 0x454A3542.
  if (adjustment->fourth_letter && ((game_code >> 24) != adjustment->fourth_letter))
    return false;
  for (u32 code : adjustment->codes) {
    // Unused slots are 0; without the first test, a game code whose low 24 bits are 0 would match
    // them.
    if ((code != 0) && (code == (game_code & 0xFFFFFF)))
      return true;
  }
  return false;
}

void apply_adjustment(system_struct *system, const adjustment_struct *adjustment) {
  puts(adjustment->line);
  system->cpu_cycle_adjustment = adjustment->cpu_cycle_adjustment;
  system->dma_cycle_multiplier = adjustment->dma_cycle_multiplier;
  system->geometry_cycle_multiplier = adjustment->geometry_cycle_multiplier;
  system->dma_consumes_cpu_cycles = adjustment->dma_consumes_cpu_cycles;
  system->vcount_edge_hack = adjustment->vcount_edge_hack;
  system->force_undeferred_2d = adjustment->force_undeferred_2d;
  // Once a game needed it, it stays on for the rest of the process.
  if (adjustment->swap_stalls_geometry)
    system->swap_stalls_geometry = 1;
}

}  // namespace

void apply_game_code_adjustments(system_struct *system, u32 game_code) {
  printf("Checking cycle hacks for gamecode %08x\n", game_code);

  // No table entry changes this one, so it is 1 after each call.
  system->gamecard_delay = 1;
  system->cpu_cycle_adjustment = 0;
  system->geometry_cycle_multiplier = 0;
  system->dma_cycle_multiplier = 0;
  system->dma_consumes_cpu_cycles = 0;
  system->vcount_edge_hack = 0;
  system->force_undeferred_2d = 0;

  for (const adjustment_struct &adjustment : adjustments) {
    if (adjustment_matches(&adjustment, game_code)) {
      apply_adjustment(system, &adjustment);
      // The first match ends the search, so an entry placed earlier wins over a later one for the
      // same code.
      return;
    }
  }
}

void apply_cycle_adjustment_hacks(system_struct *system) {
  apply_game_code_adjustments(system, system->gamecard.game_code);
}
