// One copy routine for every DMA address-mode pair, unit width and access
// kind. The transfer is cut into chunks that stay inside one bus region and
// one mirror of it on both sides, so that each side needs one host pointer
// (direct buffer, page getter or null buffer) or one handler table per chunk.
#include "dma_copy.h"

#include "arm/dma_copy_neon.h"
#include "memory.h"

// Unmapped guest space reads from and writes into the null buffers, which
// are this big; a null region's wider mask must not reach past them.
#define DMA_NULL_BUFFER_MASK 0x1FFFF
#define DMA_REGION_MASK 0x7FFFFF
#define DMA_GUEST_LIMIT 0x10000000

struct dma_side_struct {
  u8 *pointer;                   // host address of the chunk's first unit
  memory_region_struct *region;  // handler side: the region whose functions serve it
  u32 units;                     // units this side can take before leaving its chunk
};

// A unit is 2 or 4 bytes: unit / 2 is the shift that divides by it (a
// division would be a library call on the board).
static u32 dma_side_units(u32 address, u32 mask, s32 step, u32 unit) {
  if (step == 0)
    return 0xFFFFFFFF;
  u32 shift = unit >> 1;
  u32 region_offset = address & DMA_REGION_MASK;
  u32 offset = address & mask;
  u32 mirror_units;
  u32 region_units;
  if (step > 0) {
    mirror_units = ((mask - offset) >> shift) + 1;
    region_units = ((DMA_REGION_MASK - region_offset) >> shift) + 1;
  } else {
    mirror_units = (offset >> shift) + 1;
    region_units = (region_offset >> shift) + 1;
  }
  return (mirror_units < region_units) ? mirror_units : region_units;
}

static void dma_resolve_side(dma_copy_request_struct *request, u32 address, s32 step, u32 unit,
                             bool is_store, dma_side_struct *side) {
  memory_struct *memory = request->memory;
  u8 *null_buffer = is_store ? memory->null_buffer_store : memory->null_buffer_load;

  side->region = nullptr;
  if (address >= DMA_GUEST_LIMIT) {
    // Only a caller's mask wider than the 28 address bits lets a side
    // step here; nothing is there.
    side->pointer = null_buffer;
    side->units = 1;
    return;
  }

  memory_region_struct *region = &request->memory_regions[address >> 23];
  u32 type = is_store ? region->store_access : region->load_access;
  u32 mask = region->mask;
  if (type == MEMORY_REGION_TYPE_NULL_MEMORY && mask > DMA_NULL_BUFFER_MASK)
    mask = DMA_NULL_BUFFER_MASK;
  side->units = dma_side_units(address, mask, step, unit);

  switch (type) {
    case MEMORY_REGION_TYPE_DIRECT_MEMORY:
      side->pointer = (is_store ? region->store_handler.direct_memory
                                : region->load_handler.direct_memory) + (address & mask);
      break;
    case MEMORY_REGION_TYPE_EXTENDED_MAP_MEMORY:
      side->pointer = is_store ? region->store_handler.get_pointer(memory, address)
                               : region->load_handler.get_pointer(memory, address);
      break;
    case MEMORY_REGION_TYPE_EXTENDED_FUNCTION_MEMORY:
      side->pointer = nullptr;
      side->region = region;
      break;
    default:
      side->pointer = null_buffer + (address & mask);
      break;
  }
}

template <typename unit_type>
struct dma_pointer_access {
  u8 *pointer;
  s32 step;
  unit_type load() const {
    unit_type value;
    memcpy(&value, pointer, sizeof(value));
    return value;
  }
  void store(unit_type value) { memcpy(pointer, &value, sizeof(value)); }
  void advance() { pointer += step; }
};

template <typename unit_type>
struct dma_handler_access {
  memory_struct *memory;
  memory_region_struct *region;
  u32 address;
  s32 step;
  unit_type load() const {
    const extended_function_load_struct *functions = region->load_handler.extended_function;
    if constexpr (sizeof(unit_type) == 4)
      return functions->load32(memory, address & region->mask);
    else
      return functions->load16(memory, address & region->mask);
  }
  void store(unit_type value) {
    const extended_function_store_struct *functions = region->store_handler.extended_function;
    if constexpr (sizeof(unit_type) == 4)
      functions->store32(memory, address & region->mask, value);
    else
      functions->store16(memory, address & region->mask, value);
  }
  void advance() { address += step; }
};

template <typename unit_type, typename source_type, typename dest_type>
static void dma_move(source_type source, dest_type dest, u32 units) {
  for (u32 i = 0; i < units; i++) {
    dest.store(source.load());
    source.advance();
    dest.advance();
  }
}

void dma_copy_ascending_c(u8 *dest, const u8 *source, u32 length) {
  for (u32 i = 0; i < length; i++)
    dest[i] = source[i];
}

// Both sides in host memory: a block copy gives the unit-by-unit result
// whenever both sides move the same way and the two host ranges do not
// overlap, or both go up with the destination below the source (the copy
// reads each chunk before it stores it); anything else (overlap the other
// way, fixed or opposite steps) goes unit by unit.
template <typename unit_type>
static void dma_move_memory(u8 *source, s32 source_step, u8 *dest, s32 dest_step, u32 units) {
  const u32 unit = sizeof(unit_type);
  u32 length = units * unit;
  if (source_step == dest_step && source_step != 0) {
    u8 *source_low = (source_step > 0) ? source : source - (units - 1) * unit;
    u8 *dest_low = (dest_step > 0) ? dest : dest - (units - 1) * unit;
    if (source_low + length <= dest_low || dest_low + length <= source_low ||
        (source_step > 0 && dest_low <= source_low)) {
      dma_copy_ascending_neon(dest_low, source_low, length);
      return;
    }
  }
  dma_move<unit_type>(dma_pointer_access<unit_type>{source, source_step},
                      dma_pointer_access<unit_type>{dest, dest_step}, units);
}

template <typename unit_type>
static void dma_move_chunk(dma_copy_request_struct *request, dma_side_struct *source,
                           dma_side_struct *dest, u32 units) {
  dma_pointer_access<unit_type> source_pointer{source->pointer, request->source_step};
  dma_pointer_access<unit_type> dest_pointer{dest->pointer, request->dest_step};
  dma_handler_access<unit_type> source_handler{request->memory, source->region,
                                               request->source_address, request->source_step};
  dma_handler_access<unit_type> dest_handler{request->memory, dest->region, request->dest_address,
                                             request->dest_step};

  if (source->region == nullptr && dest->region == nullptr)
    dma_move_memory<unit_type>(source->pointer, request->source_step, dest->pointer,
                               request->dest_step, units);
  else if (source->region == nullptr)
    dma_move<unit_type>(source_pointer, dest_handler, units);
  else if (dest->region == nullptr)
    dma_move<unit_type>(source_handler, dest_pointer, units);
  else
    dma_move<unit_type>(source_handler, dest_handler, units);
}

// Whether the chunk's destination range may hold translated code.
static u32 dma_check_code(dma_copy_request_struct *request, u32 units, u32 unit) {
  u32 address = request->dest_address;
  if (address >= DMA_GUEST_LIMIT)
    return 0;
  memory_region_struct *region = &request->memory_regions[address >> 23];
  u32 length = units * unit;
  u32 low = address;
  if (request->dest_step == 0)
    length = unit;
  else if (request->dest_step < 0)
    low = address - (units - 1) * unit;

  return memory_check_code_range(request->memory, region, low, length);
}

template <typename unit_type>
static u32 dma_copy_units(dma_copy_request_struct *request) {
  const u32 unit = sizeof(unit_type);
  u32 remaining = request->count;
  u32 modified = 0;

  while (remaining > 0) {
    dma_side_struct source;
    dma_side_struct dest;
    dma_resolve_side(request, request->source_address, request->source_step, unit, false, &source);
    dma_resolve_side(request, request->dest_address, request->dest_step, unit, true, &dest);

    u32 units = remaining;
    if (source.units < units)
      units = source.units;
    if (dest.units < units)
      units = dest.units;

    modified |= dma_check_code(request, units, unit);
    dma_move_chunk<unit_type>(request, &source, &dest, units);

    // A chunk never crosses an 8 MB region, so the counters wrap only
    // between chunks.
    request->source_address =
        (request->source_address + (u32)(request->source_step * (s32)units)) &
        request->source_mask;
    request->dest_address =
        (request->dest_address + (u32)(request->dest_step * (s32)units)) & request->dest_mask;
    remaining -= units;
  }
  return modified;
}

u32 dma_copy_units16(dma_copy_request_struct *request) { return dma_copy_units<u16>(request); }
u32 dma_copy_units32(dma_copy_request_struct *request) { return dma_copy_units<u32>(request); }
