// Deferred palette and OAM handling: while the 2D engines draw lines, the
// CPU sees its writes at once in a shadow copy, and each changed value is
// queued with its line so the engines apply it when they reach that line.
#include "memory.h"

#include "io_access.h"
#include "system.h"

// Routes ARM9 palette and OAM accesses either to live memory or to a shadow with an event queue.
// In deferred mode the first access copies live memory to the shadow and replaces the region's
// handlers; later loads read the shadow directly, and later stores go through deferred_store,
// which queues changes and then updates the shadow. This struct carries what differs between
// palette and OAM, so one set of helpers serves both. The power handlers at the end are a separate
// palette path that checks engine power on each access and picks live memory or shadow itself,
// without replacing handlers.
struct deferred_target_struct {
  u16 *ram;
  u16 *shadow;
  // Index into memory_regions_arm9: 10 is the region at 0x05000000 and 14 the one at 0x07000000.
  u32 region;
  // Combined by OR with an 11-bit address offset, so the tag's low 11 bits must be clear for the
  // offset to survive.
  u32 tag;
  const extended_function_store_struct *store;
  // Serves as the mark by which switch_to_shadow sees that the region has already been switched;
  // it must be the store8 entry of the table in store.
  memory_store8_function_type store8;
};

static deferred_target_struct palette_target(memory_struct *memory) {
  return {memory->palette_ram, memory->palette_ram_shadow, 10, VIDEO_2D_EVENT_PALETTE_BASE,
          &ext_function_palette_deferred_store, store_palette_deferred8};
}

static deferred_target_struct oam_target(memory_struct *memory) {
  return {memory->oam_ram, memory->oam_ram_shadow, 14, VIDEO_2D_EVENT_OAM_BASE,
          &ext_function_oam_deferred_store, store_oam_deferred8};
}

// The first touch after a switch to deferred mode snapshots the live values
// into the shadow and moves the first region of the pair to shadow loads
// and queueing stores.
static void switch_to_shadow(memory_struct *memory, const deferred_target_struct &target) {
  memory_region_struct *region = &memory->memory_regions_arm9[target.region];
  // The access type is tested first because store_handler is a union and holds a table pointer
  // only for function regions. Returning early matters: the shadow may hold values still waiting
  // in the queue, and a second snapshot would replace them with older live ones.
  if (region->store_access == MEMORY_REGION_TYPE_EXTENDED_FUNCTION_MEMORY &&
      region->store_handler.extended_function->store8 == target.store8)
    return;
  // The 2 KB cover both engines, 1 KB each. The copy precedes the handler change so that loads
  // find a filled shadow.
  memcpy(target.shadow, target.ram, 0x800);
  region->load_handler.direct_memory = (u8 *)target.shadow;
  // Loads can read the shadow without a function call, but stores cannot, since each change has to
  // reach the queue.
  region->load_access = MEMORY_REGION_TYPE_DIRECT_MEMORY;
  region->store_handler.extended_function = target.store;
  region->store_access = MEMORY_REGION_TYPE_EXTENDED_FUNCTION_MEMORY;
}

static u32 shadow_load(const deferred_target_struct &target, u32 address, u32 width) {
  // Aligns to the access width: 0x05000403 at width 2 reads offset 0x402.
  u32 offset = address & 0x7FF & ~(width - 1);
  // memcpy fills just the low bytes of a narrow value, so the rest must start at zero.
  u32 value = 0;
  memcpy(&value, (u8 *)target.shadow + offset, width);
  return value;
}

static void deferred_store(memory_struct *memory, const deferred_target_struct &target,
                           u32 address, u32 value, u32 width) {
  u32 offset = address & 0x7FF & ~(width - 1);
  u8 *shadow = (u8 *)target.shadow + offset;
  // Bits above the width would make the comparison below fail for an unchanged value: 0x12345 at
  // width 2 becomes 0x2345. Width 4 is left out because shifting a u32 by 32 is undefined.
  if (width < 4) value &= (1u << (8 * width)) - 1;
  u32 current = 0;
  memcpy(&current, shadow, width);
  // Compared with the shadow, which already has the queued writes, and not with live memory. A
  // store that changes nothing takes no room in the queue, but setting a value back to what live
  // memory holds is still queued.
  if (current == value) return;
  video_struct *video = memory->video;
  // Address bit 10 chooses the engine, so 0x05000400 goes to entry 1. The current scanline goes
  // with the event so the engine can apply it at the right line.
  video_2d_queue_event(&video->video_2d_engine[(address >> 10) & 1], target.tag | (address & 0x7FF),
                       value, width, memory->system->scanline_number);
  // Live memory is left as it is; the CPU sees the new value through the shadow.
  memcpy(shadow, &value, width);
}

// Generates the handlers and tables for one memory. The _first variants may run before the shadow
// is filled, so they call switch_to_shadow before touching it; the plain stores skip that and rely
// on the switch having happened. There are no plain loads, because after the switch the region
// reads the shadow as direct memory. The name argument must yield the same store8 function and
// store table that target_function returns, or the switched test would never match.
#define DEFERRED_HANDLERS(name, target_function)                                              \
  u8 load_##name##_deferred_first8(memory_struct *memory, u32 address) {                      \
    deferred_target_struct target = target_function(memory);                                 \
    switch_to_shadow(memory, target);                                                         \
    return (u8)shadow_load(target, address, 1);                                               \
  }                                                                                           \
  u16 load_##name##_deferred_first16(memory_struct *memory, u32 address) {                    \
    deferred_target_struct target = target_function(memory);                                 \
    switch_to_shadow(memory, target);                                                         \
    return (u16)shadow_load(target, address, 2);                                              \
  }                                                                                           \
  u32 load_##name##_deferred_first32(memory_struct *memory, u32 address) {                    \
    deferred_target_struct target = target_function(memory);                                 \
    switch_to_shadow(memory, target);                                                         \
    return shadow_load(target, address, 4);                                                   \
  }                                                                                           \
  void store_##name##_deferred_first8(memory_struct *memory, u32 address, u32 value) {        \
    deferred_target_struct target = target_function(memory);                                 \
    switch_to_shadow(memory, target);                                                         \
    deferred_store(memory, target, address, value, 1);                                        \
  }                                                                                           \
  void store_##name##_deferred_first16(memory_struct *memory, u32 address, u32 value) {       \
    deferred_target_struct target = target_function(memory);                                 \
    switch_to_shadow(memory, target);                                                         \
    deferred_store(memory, target, address, value, 2);                                        \
  }                                                                                           \
  void store_##name##_deferred_first32(memory_struct *memory, u32 address, u32 value) {       \
    deferred_target_struct target = target_function(memory);                                 \
    switch_to_shadow(memory, target);                                                         \
    deferred_store(memory, target, address, value, 4);                                        \
  }                                                                                           \
  void store_##name##_deferred8(memory_struct *memory, u32 address, u32 value) {              \
    deferred_store(memory, target_function(memory), address, value, 1);                      \
  }                                                                                           \
  void store_##name##_deferred16(memory_struct *memory, u32 address, u32 value) {             \
    deferred_store(memory, target_function(memory), address, value, 2);                      \
  }                                                                                           \
  void store_##name##_deferred32(memory_struct *memory, u32 address, u32 value) {             \
    deferred_store(memory, target_function(memory), address, value, 4);                      \
  }                                                                                           \
  const extended_function_load_struct ext_function_##name##_deferred_load_first = {          \
      load_##name##_deferred_first8, load_##name##_deferred_first16,                         \
      load_##name##_deferred_first32};                                                        \
  const extended_function_store_struct ext_function_##name##_deferred_store_first = {        \
      store_##name##_deferred_first8, store_##name##_deferred_first16,                       \
      store_##name##_deferred_first32};                                                       \
  const extended_function_store_struct ext_function_##name##_deferred_store = {              \
      store_##name##_deferred8, store_##name##_deferred16, store_##name##_deferred32};

DEFERRED_HANDLERS(palette, palette_target)
DEFERRED_HANDLERS(oam, oam_target)

// While either 2D engine is without power, the palette regions take these
// handlers in both modes. The palette of an engine without power (POWCNT1
// bit 1 for engine A's first KB, bit 9 for engine B's second) reads zero
// and drops stores; its memory keeps what it held, shown again once the
// engine has power. The other engine's palette works as in the mode: the
// memory itself in VBlank, the shadow and the queue while lines are drawn.
static bool palette_engine_powered(memory_struct *memory, u32 address) {
  // The register is read on each access, so a power change takes effect at the next one without
  // new handlers.
  u32 power = io_read16(memory->arm9_io_registers, 0x304);
  // Address bit 10 selects the engine: 0x05000000 tests 0x0002 and 0x05000400 tests 0x0200.
  return power & ((address & 0x400) ? 0x0200u : 0x0002u);
}

// Chooses the memory that power_load and power_store work on. The region keeps its power handlers,
// so the shadow's state is tracked by palette_shadow_stale and not by switch_to_shadow's handler
// test.
static deferred_target_struct power_target(memory_struct *memory) {
  deferred_target_struct target = palette_target(memory);
  if (!memory->palette_oam_deferred) {
    // With the shadow pointer aimed at live memory, shadow_load serves the immediate mode too.
    target.shadow = target.ram;
  } else if (memory->palette_shadow_stale) {
    // The snapshot is taken once per setting of the flag. Copying again after stores were queued
    // would hide them from the CPU.
    memcpy(target.shadow, target.ram, 0x800);
    memory->palette_shadow_stale = 0;
  }
  return target;
}

static u32 power_load(memory_struct *memory, u32 address, u32 width) {
  // Tested before power_target, so an access to an unpowered engine neither refreshes the shadow
  // nor clears the stale flag.
  if (!palette_engine_powered(memory, address)) return 0;
  return shadow_load(power_target(memory), address, width);
}

static void power_store(memory_struct *memory, u32 address, u32 value, u32 width) {
  if (!palette_engine_powered(memory, address)) return;
  deferred_target_struct target = power_target(memory);
  // Only in this mode is the target's shadow separate from live memory, as deferred_store
  // requires.
  if (memory->palette_oam_deferred) {
    deferred_store(memory, target, address, value, width);
    return;
  }
  // Immediate mode writes live memory with the same alignment as shadow_load and queues no event.
  // memcpy takes the low bytes of value, which on a little-endian host are the ones a narrow store
  // means.
  u32 offset = address & 0x7FF & ~(width - 1);
  memcpy((u8 *)target.ram + offset, &value, width);
}

// These wrappers fix the width, giving the signatures that the handler tables need.
static u8 load_palette_power8(memory_struct *memory, u32 address) {
  return (u8)power_load(memory, address, 1);
}
static u16 load_palette_power16(memory_struct *memory, u32 address) {
  return (u16)power_load(memory, address, 2);
}
static u32 load_palette_power32(memory_struct *memory, u32 address) {
  return power_load(memory, address, 4);
}
static void store_palette_power8(memory_struct *memory, u32 address, u32 value) {
  power_store(memory, address, value, 1);
}
static void store_palette_power16(memory_struct *memory, u32 address, u32 value) {
  power_store(memory, address, value, 2);
}
static void store_palette_power32(memory_struct *memory, u32 address, u32 value) {
  power_store(memory, address, value, 4);
}

// The handlers are static, so other files reach them through these two tables. A region that uses
// them must take both, since loads and stores have to agree on power state and on live memory or
// shadow.
const extended_function_load_struct ext_function_palette_power_load = {
    load_palette_power8, load_palette_power16, load_palette_power32};
const extended_function_store_struct ext_function_palette_power_store = {
    store_palette_power8, store_palette_power16, store_palette_power32};
