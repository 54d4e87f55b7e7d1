// DMA transfers: cost, the general copy between bus regions, completion, and
// the control-register start rules.
#include "dma.h"

#include "cpu.h"
#include "dma_copy.h"
#include "event.h"
#include "geometry.h"
#include "interrupt.h"
#include "io_access.h"
#include "memory.h"
#include "mem_file.h"
#include "system.h"

// Runs the four DMA channels of one CPU. Enabling a channel through its control register latches
// addresses and start type, then starts the transfer or leaves the channel enabled for its
// trigger. The general copy and the geometry FIFO feed move their data at once; on the ARM9 a
// transfer with a cost then completes later, through the channel's event. Completion clears the
// enable bit unless the channel repeats, and raises the interrupt if asked. The enable bit lives
// both in the channel record and in the I/O array, and the two must stay in step.
#define DMA_GXFIFO_ADDRESS 0x04000400
// Channel n raises this bit shifted left by n, so channel 3 raises 0x800.
#define DMA_IRQ_CHANNEL0 0x100

// Regions 8-15 (slot 2 and above) cost the same per unit.
#define FLAT8(value) value, value, value, value, value, value, value, value

// Indexed by CPU type, unit width (0 for 16 bits, 1 for 32) and address bits 24-27. Used when
// source and destination share a region; one entry is then the cost of the whole unit.
const u32 cycles_non_sequential[2][2][16] = {
    {{1, 1, 9, 1, 1, 1, 1, 1, FLAT8(6)}, {1, 1, 10, 1, 1, 2, 2, 1, FLAT8(12)}},
    {{0, 0, 9, 4, 4, 4, 4, 4, FLAT8(13)}, {0, 0, 10, 4, 4, 5, 5, 4, FLAT8(19)}}};

// Same indexes, but an entry here is one side of a transfer between two different regions;
// dma_unit_cycles adds the sides.
const u32 cycles_sequential[2][2][16] = {
    {{1, 1, 1, 1, 1, 1, 1, 1, FLAT8(6)}, {1, 1, 2, 1, 1, 2, 2, 1, FLAT8(12)}},
    {{0, 0, 1, 1, 1, 1, 1, 1, FLAT8(6)}, {0, 0, 2, 1, 1, 2, 2, 1, FLAT8(12)}}};

// Transfers pass addresses already cut to the counters' widths; a caller's
// address above 28 bits counts as region 0.
static u32 dma_cost_region(u32 address) { return (address >= 0x10000000) ? 0 : address >> 24; }

// The address counters' widths: 28 bits on the ARM9; on the ARM7 27 bits
// (internal memory only) for channel 0's source and channels 0-2's
// destination, 28 bits otherwise. Higher bits of DMAxSAD and DMAxDAD are
// dropped.
#define DMA_ADDRESS_MASK_ANY 0x0FFFFFFFu
#define DMA_ADDRESS_MASK_INTERNAL 0x07FFFFFFu

// Bits above the mask vanish rather than fail: 0x08000000 on the ARM7's channel 0 becomes address
// 0.
u32 dma_source_mask(const dma_channel_struct *channel) {
  if (channel->cpu->type == ARM_CPU_TYPE_v4 && channel->channel_number == 0)
    return DMA_ADDRESS_MASK_INTERNAL;
  return DMA_ADDRESS_MASK_ANY;
}

u32 dma_dest_mask(const dma_channel_struct *channel) {
  if (channel->cpu->type == ARM_CPU_TYPE_v4 && channel->channel_number != 3)
    return DMA_ADDRESS_MASK_INTERNAL;
  return DMA_ADDRESS_MASK_ANY;
}

// The word count field: 21 bits on the ARM9; on the ARM7 14 bits on channels
// 0-2 and 16 bits on channel 3. A count of 0 is the largest count plus one.
u32 dma_count_mask(u32 cpu_type, u32 channel_number) {
  if (cpu_type == ARM_CPU_TYPE_v4)
    return (channel_number == 3) ? DMA_ARM7_COUNT_MASK_CHANNEL3 : DMA_ARM7_COUNT_MASK;
  return DMA_CONTROL_COUNT_MASK;
}

static u32 dma_unit_count(u32 control, u32 cpu_type, u32 channel_number) {
  u32 mask = dma_count_mask(cpu_type, channel_number);
  u32 count = control & mask;
  // This relies on the mask being solid ones from bit 0: the 14-bit field gives 0x3FFF + 1 =
  // 0x4000 units.
  return (count == 0) ? mask + 1 : count;
}

static u32 dma_unit_cycles(u32 source_address, u32 dest_address, u32 control, u32 cpu_type) {
  u32 width = (control & DMA_CONTROL_WIDTH_32) ? 1 : 0;
  u32 s = dma_cost_region(source_address);
  u32 d = dma_cost_region(dest_address);

  if (s == d)
    return cycles_non_sequential[cpu_type][width][s];
  // VRAM takes writes while the source streams: only the destination counts.
  u32 cycles = cycles_sequential[cpu_type][width][d];
  // With 32-bit units, region 2 to region 6 costs 2, while region 6 to region 2 costs 2 + 2 = 4.
  if (d != 6)
    cycles += cycles_sequential[cpu_type][width][s];
  return cycles;
}

// The result is in table cycles; the system's dma_cycle_multiplier is not included, unlike the
// cost in dma_transfer.
u32 dma_calculate_cycles(u32 source_address, u32 dest_address, u32 control, u32 cpu_type,
                         u32 channel_number) {
  return dma_unit_count(control, cpu_type, channel_number) *
         dma_unit_cycles(source_address, dest_address, control, cpu_type);
}

static void dma_channel_bind_event(dma_channel_struct *channel, system_struct *system) {
  initialize_event(&system->event_list, EVENT_TYPE_DMA_COMPLETE_0 + channel->channel_number,
                   event_dma_complete_function, channel);
}

void initialize_dma(dma_struct *dma, memory_struct *memory, memory_region_struct *memory_regions,
                    u8 *io_registers, cpu_struct *cpu) {
  dma->memory = memory;
  dma->memory_regions = memory_regions;
  dma->display_channels = 0;
  for (u32 i = 0; i < 4; i++) {
    dma_channel_struct *channel = &dma->channels[i];
    // Each channel owns three words: source at byte 0, destination at byte 4 and control at byte
    // 8. Channel 2 therefore starts 24 bytes past the base.
    channel->io_region = (u32 *)(io_registers + IO_DMA_BASE + 12 * i);
    channel->channel_number = (u8)i;
    channel->cpu = cpu;
    // The event type is derived from channel_number, so the number must be set first. ARM7
    // channels get no event because dma_transfer completes them directly.
    if (cpu->type == ARM_CPU_TYPE_v5)
      dma_channel_bind_event(channel, memory->system);
  }
}

// Leaves the register pointer, channel number and CPU from initialize_dma in place, and touches
// neither the I/O array nor the event list.
void reset_dma_channel(dma_channel_struct *channel) {
  channel->source_address = 0;
  channel->dest_address = 0;
  channel->completion_timestamp = 0;
  channel->control = 0;
  channel->start_type = 0;
  channel->event_scheduled = 0;
}

void reset_dma(dma_struct *dma) {
  for (u32 i = 0; i < 4; i++)
    reset_dma_channel(&dma->channels[i]);
  dma->display_channels = 0;
}

// Rebuilds the mask with bit n for channel n, so channels 0 and 2 give 5. It looks at start_type
// alone; a set bit does not mean that the channel is enabled.
void dma_update_display_channels(dma_struct *dma) {
  u32 mask = 0;
  for (u32 i = 0; i < 4; i++)
    if (dma->channels[i].start_type == DMA_START_TYPE_ARM9_MEMORY_DISPLAY) mask |= 1u << i;
  dma->display_channels = (u8)mask;
}

// The channel's DMAxCNT word in the I/O array (the array need not be
// word-aligned in the host record, so it is reached bytewise).
static u8 *dma_control_register(dma_channel_struct *channel) {
  return (u8 *)channel->io_region + 8;
}

// The guest reads the register, while dma_store_control looks at the record to detect a new
// enable. If the record kept the bit, the next enabling write would not start a transfer.
static void dma_clear_enable(dma_channel_struct *channel) {
  channel->control &= ~DMA_CONTROL_ENABLE;
  u8 *reg = dma_control_register(channel);
  io_write32(reg, 0, io_read32(reg, 0) & ~DMA_CONTROL_ENABLE);
}

void dma_complete(dma_channel_struct *channel) {
  cpu_struct *cpu = channel->cpu;

  // A repeating channel stays enabled for its next trigger.
  if (!(channel->control & DMA_CONTROL_REPEAT))
    dma_clear_enable(channel);
  if (channel->control & DMA_CONTROL_IRQ) {
    cpu_raise_interrupt(cpu, DMA_IRQ_CHANNEL0 << channel->channel_number);
    if (cpu->active_interrupts != 0)
      cpu->alert_flags |= CPU_ALERT_CHECK_INTERRUPTS;
  }
}

// Completion `cost` cycles after the slice position `slice_position`,
// through the channel's event; the slice ends early when that falls inside it.
static void dma_schedule_completion(dma_channel_struct *channel, s64 slice_position, u64 cost) {
  cpu_struct *cpu = channel->cpu;
  system_struct *system = cpu->system;
  u32 event_type = EVENT_TYPE_DMA_COMPLETE_0 + channel->channel_number;
  // The delay counts from the start of the slice, not from the current position, and is clamped
  // below to 0-0x7FFFFFFF before it is cut to 32 bits.
  s64 delay = slice_position + (s64)cost;

  if (delay < 0)
    delay = 0;
  if (delay > 0x7FFFFFFF)
    delay = 0x7FFFFFFF;
  // A channel has one event type, so a completion still pending is taken out before the new one
  // goes in; otherwise the channel could complete twice.
  if (channel->event_scheduled)
    remove_event(&system->event_list, event_type);
  channel->event_scheduled = 1;
  schedule_event(&system->event_list, (u32)delay, event_type);
  if (delay < (s64)system->cycles_to_next_event)
    cpu->alert_flags |= CPU_ALERT_EARLY_EXIT_ARM9;
}

// Gives the signed change per unit: with 4-byte units 1 means -4, 2 means 0, and 0 and 3 mean +4.
// Value 3 arrives here for the destination only, since dma_transfer skips the copy for source
// control 3.
static s32 dma_step(u32 address_control, u32 unit) {
  switch (address_control) {
    case 1:
      return -(s32)unit;
    case 2:
      return 0;
    default:
      return (s32)unit;
  }
}

// Returns 1 when the copy reports that it changed code, after setting the matching alert, and 0
// otherwise. The channel's control and addresses must already be latched.
u32 dma_transfer(dma_struct *dma, u32 channel_number) {
  dma_channel_struct *channel = &dma->channels[channel_number & 3];
  cpu_struct *cpu = channel->cpu;
  system_struct *system = cpu->system;
  u32 control = channel->control;
  u32 count = dma_unit_count(control, cpu->type, channel->channel_number);
  u32 unit = (control & DMA_CONTROL_WIDTH_32) ? 4 : 2;
  u32 source_mask = dma_source_mask(channel);
  u32 dest_mask = dma_dest_mask(channel);
  u32 source = channel->source_address & source_mask;
  u32 dest = channel->dest_address & dest_mask;

  // The position and the timestamp are both taken before cycles_remaining is charged, so they
  // refer to the start of the transfer.
  s64 slice_position = cpu_slice_position(cpu);
  // The product is 64 bits wide from its first factor on, as the count can reach 0x200000 and the
  // multiplier comes on top.
  u64 cost = (u64)dma_unit_cycles(source, dest, control, cpu->type) * system->dma_cycle_multiplier *
             count;
  channel->completion_timestamp = cpu_current_cycles(cpu) + cost;
  if (system->dma_consumes_cpu_cycles)
    cpu->cycles_remaining -= (s32)cost;

  // Addresses round down to the unit: 0x02000003 becomes 0x02000000 for words and 0x02000002 for
  // halfwords.
  source &= ~(unit - 1);
  dest &= ~(unit - 1);

  // The FIFO feed schedules or performs its own completion, so returning here keeps the channel
  // from completing twice.
  if (cpu->type == ARM_CPU_TYPE_v5 && unit == 4 && dest == DMA_GXFIFO_ADDRESS) {
    dma_transfer_gxfifo(dma, channel->channel_number);
    return 0;
  }

  u32 source_control = (control >> 23) & 3;
  u32 dest_control = (control >> 21) & 3;
  u32 modified = 0;
  // Source control 3 copies nothing, yet the transfer still costs its cycles, completes and keeps
  // its addresses.
  if (source_control != 3) {
    dma_copy_request_struct request;
    request.memory = dma->memory;
    request.memory_regions = dma->memory_regions;
    request.source_address = source;
    request.dest_address = dest;
    request.source_step = dma_step(source_control, unit);
    request.dest_step = dma_step(dest_control, unit);
    request.count = count;
    request.source_mask = source_mask;
    request.dest_mask = dest_mask;
    modified = (unit == 4) ? dma_copy_units32(&request) : dma_copy_units16(&request);
    source = request.source_address;
    dest = request.dest_address;
  }

  if (cpu->type == ARM_CPU_TYPE_v5 && cost != 0)
    dma_schedule_completion(channel, slice_position, cost);
  else
    dma_complete(channel);

  // The end address is kept so that a repeating channel continues there at its next trigger.
  channel->source_address = source;
  // Destination control 3 steps upward during the copy but drops the end address, so a repeat
  // writes to the same place again.
  if (dest_control != 3)
    channel->dest_address = dest;

  if (modified) {
    cpu->alert_flags |= CPU_ALERT_DMA_MODIFIED_CODE;
    return 1;
  }
  return 0;
}

u32 dma_gxfifo_waiting(const dma_struct *dma, u32 channel_number) {
  const dma_channel_struct *channel = &dma->channels[channel_number & 3];
  // One compare tests enable set and repeat clear. A scheduled event rules the channel out because
  // its words have already been sent and just the completion is outstanding; starting it again
  // would send them twice.
  return (channel->control & (DMA_CONTROL_ENABLE | DMA_CONTROL_REPEAT)) == DMA_CONTROL_ENABLE &&
         channel->start_type == DMA_START_TYPE_ARM9_GEOMETRY_FIFO &&
         channel->cpu->type == ARM_CPU_TYPE_v5 &&
         (channel->dest_address & ~3u) == DMA_GXFIFO_ADDRESS && !channel->event_scheduled;
}

// After a SWAP_BUFFERS the geometry engine is halted until vertical blank,
// so the FIFO a geometry-FIFO DMA feeds does not drain: the transfer waits
// for the engine (which starts it again) instead of running at once.
static u32 dma_gxfifo_must_wait(dma_struct *dma, u32 channel_number) {
  geometry_struct *geometry = dma->memory->geometry;
  // Without a geometry engine there is nothing to wait for, and the null test must come before the
  // halt query.
  return geometry != nullptr && dma_gxfifo_waiting(dma, channel_number) &&
         geometry_halted_for_swap(geometry);
}

void dma_store_control(dma_struct *dma, u32 channel_number, u32 value) {
  dma_channel_struct *channel = &dma->channels[channel_number];
  cpu_struct *cpu = channel->cpu;
  u8 *reg = (u8 *)channel->io_region;

  // The register is written before any transfer starts, because a transfer that completes at once
  // clears the enable bit there; a later write would set it again.
  io_write32(reg, 8, value);
  // A transfer starts only when enable goes from 0 to 1. Any other write just replaces the control
  // word and leaves the latched addresses and start type alone.
  if (!(value & DMA_CONTROL_ENABLE) || (channel->control & DMA_CONTROL_ENABLE)) {
    channel->control = value;
    return;
  }

  u32 is_arm9 = (cpu->type == ARM_CPU_TYPE_v5);
  // The ARM9 field is bits 27-29 and the ARM7 field bits 28-29: 0x38000000 gives 7 on the one and
  // 3 on the other.
  channel->start_type = is_arm9 ? (u8)((value >> 27) & 7) : (u8)((value >> 28) & 3);
  channel->source_address = io_read32(reg, 0) & dma_source_mask(channel);
  channel->dest_address = io_read32(reg, 4) & dma_dest_mask(channel);
  // Both the FIFO wait test and dma_transfer read channel->control, so it must be set before the
  // start decision.
  channel->control = value;
  if (is_arm9) dma_update_display_channels(dma);
  if (channel->start_type == DMA_START_TYPE_ARM9_IMMEDIATE ||
      (is_arm9 && channel->start_type == DMA_START_TYPE_ARM9_GEOMETRY_FIFO &&
       !dma_gxfifo_must_wait(dma, channel_number)))
    dma_transfer(dma, channel_number);
  else if (channel->start_type ==
           (is_arm9 ? DMA_START_TYPE_ARM9_DS_SLOT : DMA_START_TYPE_ARM7_DS_SLOT))
    dma_gamecard_channel_enabled(dma, channel_number);
}

// Hands back a host pointer to one display line instead of copying it, or null when the source
// region is neither direct nor mapped memory. The channel completes on each call, so without
// repeat it is disabled after one line.
u16 *dma_transfer_display(dma_struct *dma, u32 channel_number, u32 line) {
  dma_channel_struct *channel = &dma->channels[channel_number & 3];
  u32 address = (channel->source_address + 512 * line) & dma_source_mask(channel);
  u8 *pointer = nullptr;
  memory_region_struct *region = &dma->memory_regions[address >> 23];

  if (region->load_access == MEMORY_REGION_TYPE_DIRECT_MEMORY)
    pointer = region->load_handler.direct_memory + (address & region->mask);
  else if (region->load_access == MEMORY_REGION_TYPE_EXTENDED_MAP_MEMORY)
    pointer = region->load_handler.get_pointer(dma->memory, address);
  dma_complete(channel);
  return (u16 *)pointer;
}

void dma_transfer_gxfifo(dma_struct *dma, u32 channel_number) {
  dma_channel_struct *channel = &dma->channels[channel_number & 3];
  cpu_struct *cpu = channel->cpu;
  system_struct *system = cpu->system;
  geometry_struct *geometry = dma->memory->geometry;
  u32 count = dma_unit_count(channel->control, cpu->type, channel->channel_number);
  u32 words = count;
  u32 multiplier = system->geometry_cycle_multiplier;
  u32 source = channel->source_address & dma_source_mask(channel) & ~3u;
  u64 cycles = 0;

  while (words > 0) {
    memory_region_struct *region = &dma->memory_regions[source >> 23];
    u32 offset = source & region->mask;
    // Words left before the region's memory wraps: mask 0x3FFFFF and offset 0x3FFFF8 give 7 / 4 +
    // 1 = 2. Each chunk is thus contiguous in host memory.
    u32 chunk = (region->mask - offset) / 4 + 1;
    u8 *pointer = nullptr;

    if (chunk > words)
      chunk = words;
    if (region->load_access == MEMORY_REGION_TYPE_DIRECT_MEMORY)
      pointer = region->load_handler.direct_memory + offset;
    else if (region->load_access == MEMORY_REGION_TYPE_EXTENDED_MAP_MEMORY)
      pointer = region->load_handler.get_pointer(dma->memory, source);

    // The FIFO of a geometry engine without power (POWCNT1 bit 3) takes
    // nothing: the words are read and dropped.
    if (!(dma->memory->arm9_io_registers[0x304] & 0x08)) pointer = nullptr;
    // Words without a pointer are skipped but still counted off below, so the loop ends.
    if (pointer != nullptr) {
      if (multiplier == 0)
        queue_geometry_command_packed_multi(geometry, (u32 *)pointer, chunk);
      else
        cycles += (u64)queue_geometry_command_packed_multi_cycles(geometry, (u32 *)pointer, chunk) *
                  multiplier;
    }
    // The next pass looks up the region again, so a transfer may cross from one region into
    // another.
    source = (source + chunk * 4) & 0x0FFFFFFF;
    words -= chunk;
  }

  if (multiplier != 0) {
    // A short transfer without repeat shows its enable bit clear at once, while its interrupt
    // still waits for the event.
    if (count < 260 && !(channel->control & DMA_CONTROL_REPEAT))
      dma_clear_enable(channel);
    // Replaces the timestamp from dma_transfer, which came from the bus tables, with one based on
    // the geometry engine's cycles.
    channel->completion_timestamp = cpu_current_cycles(cpu) + cycles;
    dma_schedule_completion(channel, cpu_slice_position(cpu), cycles);
  } else {
    dma_complete(channel);
    if (cpu->cycles_remaining > 0)
      cpu->alert_flags |= CPU_ALERT_EARLY_EXIT_ARM9;
  }
}

template <typename field_type>
static void savestate_write(mem_file_struct *file, const field_type &field) {
  // Fields go out as raw host bytes, so changing a field's type changes the savestate layout.
  mem_file_write(file, &field, sizeof(field));
}

template <typename field_type>
static void savestate_read(mem_file_struct *file, field_type &field) {
  mem_file_read(file, &field, sizeof(field));
}

// Written with the fields of `version`, as loading reads them: states are
// saved with the current version, and a section written for an older one
// reads back whole.
void dma_store_savestate(dma_struct *dma, mem_file_struct *savestate_file, u32 version) {
  for (u32 i = 0; i < 4; i++) {
    dma_channel_struct *channel = &dma->channels[i];
    savestate_write(savestate_file, channel->source_address);
    savestate_write(savestate_file, channel->dest_address);
    savestate_write(savestate_file, channel->control);
    savestate_write(savestate_file, channel->start_type);
    // The order and version tests here must match dma_load_savestate, since nothing in the stream
    // marks which field comes next.
    if (version >= 4)
      savestate_write(savestate_file, channel->completion_timestamp);
    if (version >= 5)
      savestate_write(savestate_file, channel->event_scheduled);
  }
}

void dma_load_savestate(dma_struct *dma, mem_file_struct *savestate_file, u32 version) {
  u32 start_type_mask = (dma->channels[0].cpu->type == ARM_CPU_TYPE_v5) ? 7 : 3;

  for (u32 i = 0; i < 4; i++) {
    dma_channel_struct *channel = &dma->channels[i];
    savestate_read(savestate_file, channel->source_address);
    savestate_read(savestate_file, channel->dest_address);
    savestate_read(savestate_file, channel->control);
    savestate_read(savestate_file, channel->start_type);
    // Cuts a loaded value to the width that dma_store_control can produce for this CPU.
    channel->start_type &= start_type_mask;
    // States older than version 4 lack the timestamp and those older than 5 the event flag; zero
    // stands in for them.
    channel->completion_timestamp = 0;
    channel->event_scheduled = 0;
    if (version >= 4)
      savestate_read(savestate_file, channel->completion_timestamp);
    if (version >= 5) {
      savestate_read(savestate_file, channel->event_scheduled);
      channel->event_scheduled = (channel->event_scheduled != 0);
    }
  }
  // The display mask is not saved, so it is derived from the start types just loaded.
  dma_update_display_channels(dma);
}
