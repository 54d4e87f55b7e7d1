// The Action Replay code interpreter: code pairs run against a machine's
// memory, every cheat of a frame within one bound of code pairs and bytes
// stored, so that no code list can hold the emulator.
#include "cheat_engine.h"

#include <cstdio>

namespace {

// Registers of one cheat's run. They start afresh for each cheat, while the budget behind the
// pointer is shared with the other cheats of the frame.
struct cheat_run_struct {
  const cheat_machine_struct *machine;
  cheat_struct *cheat;
  u32 frame_count;
  u32 offset;
  u32 data;
  // A stack of condition results, one bit each, with the newest in bit 0; pairs are executed while
  // bit 0 is set.
  u32 status;
  // There is one set of loop fields, so a second C0 inside a loop replaces the first.
  u32 loop_start;
  u32 loop_count;
  u32 loop_status;
  // Collects the results of all stores, so that the machine is told once at the end of the run.
  u32 code_bits;
  cheat_budget_struct *budget;
  // Set when the frame's bound ran out during this run.
  bool exhausted;
};

u32 load(cheat_run_struct *run, u32 address, u32 width) {
  return run->machine->load(run->machine->context, address, width);
}
u32 read8(cheat_run_struct *run, u32 address) { return load(run, address, 1); }
// Reads are rounded down to their width: address 0x02000003 is read at 0x02000002 here and at
// 0x02000000 by read32.
u32 read16(cheat_run_struct *run, u32 address) { return load(run, address & ~1u, 2); }
u32 read32(cheat_run_struct *run, u32 address) { return load(run, address & ~3u, 4); }

// Charges the bytes before writing. A store that no longer fits writes nothing and sets exhausted,
// which turns later stores away and ends the run.
void store(cheat_run_struct *run, u32 address, u32 value, u32 width) {
  if (run->exhausted || run->budget->bytes < width) {
    run->exhausted = true;
    return;
  }
  run->budget->bytes -= width;
  run->code_bits |= run->machine->store(run->machine->context, address, value, width);
}

// From 0xFFFFFFFF a false result gives 0xFFFFFFFE, which turns execution off; the D0 code shifts
// it to 0x7FFFFFFF and execution is on again.
void push(cheat_run_struct *run, bool result) { run->status = (run->status << 1) | result; }

// Pairs that are looked at while execution is off: the block ends and the
// E code, whose inline data must be skipped.
bool looked_at_while_off(u32 code) {
  return code == 0xD0000000 || code == 0xD1000000 || code == 0xD2000000 || (code >> 28) == 0xE;
}

// Handles types 3 to 10: up to 6 they compare a whole word, above that a masked halfword. The
// comparisons are unsigned, with the code's value on the left and memory on the right.
void run_condition(cheat_run_struct *run, u32 code, u32 value) {
  u32 x = code & 0x0FFFFFFF;
  // An address of 0 in the code means the address held in the offset register.
  u32 address = x ? x : run->offset;
  u32 type = code >> 28;
  if (type <= 6) {
    u32 word = read32(run, address);
    push(run, type == 3 ? value > word : type == 4 ? value < word : type == 5 ? value == word
                                                                               : value != word);
    return;
  }
  // The upper half of value names bits to ignore in memory. With value 0xFF000012 and 0x3412 in
  // memory, 0x0012 is left, and type 9 finds it equal.
  u32 half = read16(run, address) & ~(value >> 16) & 0xFFFF;
  u32 compare = value & 0xFFFF;
  push(run, type == 7 ? compare > half : type == 8 ? compare < half : type == 9 ? compare == half
                                                                                : compare != half);
}

// The end of a loop; returns the pair to continue at.
u32 end_loop(cheat_run_struct *run, u32 pair, bool reset) {
  if (run->loop_count > 0) run->loop_count--;
  if (run->loop_count > 0) return run->loop_start;
  run->status = run->loop_status;
  if (reset) {
    run->offset = 0;
    run->data = 0;
    run->status = 0xFFFFFFFF;
  }
  return pair + 1;
}

// The C and D codes; returns the pair to continue at.
u32 run_control(cheat_run_struct *run, u32 pair, u32 code, u32 value) {
  // Codes with anything in their low 24 bits are passed over without effect.
  if (code & 0x00FFFFFF) return pair + 1;
  switch (code >> 24) {
    case 0xC0:
      run->loop_start = pair + 1;
      // The body runs value + 1 times: with value 2 the count is 3, and end_loop goes back twice.
      run->loop_count = value + 1;
      run->loop_status = run->status;
      break;
    // The low half of value is a mask on the frame count and the high half the wanted result:
    // 0x00010003 holds on one frame in four.
    case 0xC5: push(run, (run->frame_count & value & 0xFFFF) == (value >> 16)); break;
    case 0xC6: store(run, value, run->offset, 4); break;
    case 0xD0: if (!value) run->status >>= 1; break;
    case 0xD1: return value ? pair + 1 : end_loop(run, pair, false);
    case 0xD2: return value ? pair + 1 : end_loop(run, pair, true);
    case 0xD3: run->offset = value; break;
    case 0xD4: run->data += value; break;
    case 0xD5: run->data = value; break;
    // The offset moves on by the width stored, so repeated codes in a loop fill consecutive
    // addresses.
    case 0xD6: store(run, value + run->offset, run->data, 4); run->offset += 4; break;
    case 0xD7: store(run, value + run->offset, run->data, 2); run->offset += 2; break;
    case 0xD8: store(run, value + run->offset, run->data, 1); run->offset += 1; break;
    case 0xD9: run->data = read32(run, value + run->offset); break;
    case 0xDA: run->data = read16(run, value + run->offset); break;
    case 0xDB: run->data = read8(run, value + run->offset); break;
    case 0xDC: run->offset += value; break;
    default: break;
  }
  return pair + 1;
}

// The E code: V bytes of data follow the pair, padded to 8 bytes.
u32 run_inline_data(cheat_run_struct *run, u32 pair, u32 code, u32 value, bool executing) {
  cheat_struct *cheat = run->cheat;
  // Rounds up to whole pairs: 9 bytes give (9 + 7) / 8 * 2 = 4 words. The 64-bit sum keeps a value
  // near the top of the range from wrapping.
  u32 data_words = (u32)(((u64)value + 7) / 8 * 2);
  u32 first_word = (pair + 1) * 2;
  if (executing && value) {
    const u8 *bytes = (const u8 *)(cheat->data + first_word);
    // The length comes from the cheat itself, so the copy is cut to the bytes that really follow
    // the pair.
    u64 available = first_word < cheat->data_length ? (u64)(cheat->data_length - first_word) * 4 : 0;
    u32 count = value < available ? value : (u32)available;
    u32 target = (code & 0x0FFFFFFF) + run->offset;
    for (u32 i = 0; i < count && !run->exhausted; i++) store(run, target + i, bytes[i], 1);
  }
  // The data is stepped over whether or not it was stored, since it would otherwise be run as
  // codes. A result beyond the last pair ends the run.
  u64 next = pair + 1 + (u64)data_words / 2;
  return next > 0xFFFFFFFF ? 0xFFFFFFFF : (u32)next;
}

// Copies from the offset register to the code's address, byte by byte upwards. The length is
// capped at CHEAT_MAX_COPY, but the offset still advances by the full value.
void run_copy(cheat_run_struct *run, u32 code, u32 value) {
  u32 target = code & 0x0FFFFFFF;
  u32 count = value < CHEAT_MAX_COPY ? value : CHEAT_MAX_COPY;
  for (u32 i = 0; i < count && !run->exhausted; i++)
    store(run, target + i, read8(run, run->offset + i), 1);
  run->offset += value;
}

// Runs the pair at `pair`; returns the pair to continue at.
u32 run_pair(cheat_run_struct *run, u32 pair) {
  u32 code = run->cheat->data[pair * 2];
  u32 value = run->cheat->data[pair * 2 + 1];
  bool executing = run->status & 1;
  // While execution is off, the remaining codes are stepped over one pair at a time.
  if (!executing && !looked_at_while_off(code)) return pair + 1;
  u32 type = code >> 28;
  u32 x = code & 0x0FFFFFFF;
  switch (type) {
    case 0x0: store(run, x + run->offset, value, 4); break;
    case 0x1: store(run, x + run->offset, value & 0xFFFF, 2); break;
    case 0x2: store(run, x + run->offset, value & 0xFF, 1); break;
    case 0xB: run->offset = read32(run, x + run->offset); break;
    case 0xC:
    case 0xD: return run_control(run, pair, code, value);
    case 0xE: return run_inline_data(run, pair, code, value, executing);
    case 0xF: run_copy(run, code, value); break;
    default: run_condition(run, code, value); break;
  }
  return pair + 1;
}

// In a folder of type CHEAT_FOLDER_TYPE_ONE_ACTIVE, a cheat is held back when the active cheat
// before it is from the same folder. Of several enabled neighbours, the first is thus the one that
// may run.
bool runs_in_folder(cheat_listing_struct *listing, cheat_struct *cheat, cheat_struct *previous) {
  if (cheat->folder_id == 0xFFFFFFFF || cheat->folder_id >= listing->num_folders) return true;
  if (listing->folders[cheat->folder_id].type != CHEAT_FOLDER_TYPE_ONE_ACTIVE) return true;
  return !previous || previous->folder_id != cheat->folder_id ||
         previous < listing->cheats || previous >= listing->cheats + listing->num_cheats;
}

}  // namespace

bool cheat_engine_run(const cheat_machine_struct *machine, cheat_struct *cheat, u32 frame_count,
                      cheat_budget_struct *budget) {
  cheat_run_struct run = {machine, cheat, frame_count, 0, 0, 0xFFFFFFFF, 0, 0, 0xFFFFFFFF, 0,
                          budget, false};
  // A single word at the end makes no pair and is not run.
  u32 pairs = cheat->data_length / 2;
  for (u32 pair = 0; pair < pairs && !run.exhausted;) {
    // Each pair costs a step before it runs, loop passes included, so even a loop that stores
    // nothing comes to an end.
    if (budget->steps == 0) {
      run.exhausted = true;
      break;
    }
    budget->steps--;
    pair = run_pair(&run, pair);
  }
  // Comes before the exhausted test because stores made before the budget ran out may have changed
  // code too.
  if (run.code_bits) machine->modified_code(machine->context, run.code_bits);
  if (!run.exhausted) return true;
  // Stays set in the cheat, and cheat_engine_run_active skips it from then on.
  cheat->stopped = 1;
  printf("Cheat %s stopped: all cheats together may run %u code pairs and store %u bytes a "
         "frame. It is not run again.\n",
         cheat->name ? cheat->name : "", CHEAT_MAX_STEPS, CHEAT_MAX_BYTES);
  fflush(stdout);
  return false;
}

cheat_budget_struct cheat_frame_budget() { return {CHEAT_MAX_STEPS, CHEAT_MAX_BYTES}; }

// One budget for all cheats of the frame: once it is spent, the cheat that
// spent it is stopped and the rest wait for the next frame.
void cheat_engine_run_active(const cheat_machine_struct *machine,
                             cheat_directory_struct *cheat_directory, u32 frame_count,
                             cheat_budget_struct budget) {
  cheat_listing_struct *listing = &cheat_directory->current_listing;
  cheat_struct *previous = nullptr;
  for (u32 i = 0; i < cheat_directory->num_active_cheats; i++) {
    cheat_struct *cheat = cheat_directory->active_cheats[i];
    // Tells listing cheats from custom ones by their place in the listing's array; the folder rule
    // applies to the former.
    bool in_listing = cheat_directory->listing_loaded && cheat >= listing->cheats &&
                      cheat < listing->cheats + listing->num_cheats;
    bool runs = !cheat->stopped && (!in_listing || runs_in_folder(listing, cheat, previous));
    if (runs && !cheat_engine_run(machine, cheat, frame_count, &budget)) break;
    // Updated for cheats that were skipped as well, so a stopped or held-back cheat still counts
    // as its folder's neighbour.
    previous = cheat;
  }
}

