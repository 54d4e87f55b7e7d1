// IME, IE and IF: each store updates the array and the CPU's cached
// active_interrupts, and alerts running code when a request became live.
#include "interrupt.h"

#include "cpu.h"
#include "io_access.h"
#include "system.h"

u64 cpu_current_cycles(cpu_struct *cpu) {
  system_struct *system = cpu->system;
  return system->global_cycles + system->cycles_to_next_event - (s64)cpu->cycles_remaining;
}

s64 cpu_slice_position(cpu_struct *cpu) {
  return (s64)cpu->system->cycles_to_next_event - cpu->cycles_remaining;
}

static u32 interrupt_active(cpu_struct *cpu) {
  u8 *io = cpu->io_region;
  if (!(io_read32(io, IO_IME) & 1))
    return 0;
  return io_read32(io, IO_IE) & io_read32(io, IO_IF);
}

void interrupt_store_ime(cpu_struct *cpu, u32 value) {
  u32 old_ime = io_read32(cpu->io_region, IO_IME) & 1;

  io_write32(cpu->io_region, IO_IME, value & 1);
  cpu->active_interrupts = interrupt_active(cpu);
  if (!old_ime && cpu->active_interrupts != 0)
    cpu->alert_flags |= CPU_ALERT_CHECK_INTERRUPTS;
}

// Mask of the bits a store of `size` bytes at byte `offset` of a 32-bit
// register reaches, and the value moved into place.
static u32 register_lane_mask(u32 offset, u32 size) {
  u32 lane = (size >= 4) ? 0xFFFFFFFF : ((1u << (size * 8)) - 1);
  return lane << ((offset & 3) * 8);
}

void interrupt_store_ie(cpu_struct *cpu, u32 offset, u32 value, u32 size) {
  u32 mask = register_lane_mask(offset, size);
  u32 old_ie = io_read32(cpu->io_region, IO_IE);
  u32 new_ie = (old_ie & ~mask) | ((value << ((offset & 3) * 8)) & mask);

  io_write32(cpu->io_region, IO_IE, new_ie);
  // Recomputed on every store: a store that only clears enables must drop
  // those requests from the cached set too, or the CPU would still take them.
  cpu->active_interrupts = interrupt_active(cpu);
  if ((new_ie & ~old_ie) && cpu->active_interrupts != 0)
    cpu->alert_flags |= CPU_ALERT_CHECK_INTERRUPTS;
}

void interrupt_store_if(cpu_struct *cpu, u32 offset, u32 value, u32 size) {
  u32 mask = register_lane_mask(offset, size);
  u32 clear = (value << ((offset & 3) * 8)) & mask & ~(u32)INTERRUPT_IF_STICKY_BITS;

  io_write32(cpu->io_region, IO_IF, io_read32(cpu->io_region, IO_IF) & ~clear);
  cpu->active_interrupts &= ~clear;
}
