// Stores into guest memory from outside the guest: both CPUs can run code
// from main RAM and shared WRAM, and a page holds the code mark only in the
// page table of the CPU that translated it, so every changing store asks
// both CPUs' code maps.
#include "guest_store.h"

#include "cpu.h"
#include "cpu_block.h"
#include "memory.h"

namespace {

void write_host(u8 *host, u32 width, u32 value) {
  if (width == 1) host[0] = (u8)value;
  else if (width == 2) { u16 half = (u16)value; memcpy(host, &half, 2); }
  else memcpy(host, &value, 4);
}

u32 load_width(cpu_struct *cpu, u32 address, u32 width) {
  memory_interface_struct *mi = &cpu->memory_interface;
  if (width == 1) return load_memory8(mi, address);
  if (width == 2) return load_memory16(mi, address);
  return load_memory32(mi, address);
}

void slow_store_width(cpu_struct *cpu, u32 address, u32 width, u32 value) {
  memory_interface_struct *mi = &cpu->memory_interface;
  if (width == 1) extended_store8(mi, address, value);
  else if (width == 2) extended_store16(mi, address, value);
  else extended_store32(mi, address, value);
}

u32 check_own_code(cpu_struct *cpu, u32 address, u32 width) {
  if (width == 1) return cpu_block_check_allocation8(cpu, address);
  if (width == 2) return cpu_block_check_allocation16(cpu, address);
  return cpu_block_check_allocation32(cpu, address);
}

u32 code_bits_of(cpu_struct *cpu, u32 address) {
  bool main = (address >> 24) == 2 ||
              (cpu->type == ARM_CPU_TYPE_v5 && address < cpu->memory->itcm_end);
  return main ? GUEST_STORE_CODE_MAIN : GUEST_STORE_CODE_ALTERNATE;
}

// A store from outside runs between the CPUs' slices, where no translated
// code is left to see the alerts the devices raise: a guest's own store
// acts on them at its next instruction, this one acts on them at once.
// A halt (HALTCNT, a full geometry FIFO) stops the CPU at the pc of its
// resume point with no resume point left, as a halting store does, so that
// the loop head wakes it there; a DMA that overwrote code asks for the
// flush of every translation. Interrupts and early exits need nothing: the
// loop head looks at both CPUs before their next slices.
u32 settle_alerts(cpu_struct *cpu) {
  u32 alerts = cpu->alert_flags;
  cpu->alert_flags = 0;
  if ((alerts & CPU_ALERT_HALT) && cpu->block_resume_ptr) {
    cpu_block_load_pc(cpu);
    cpu->block_resume_ptr = nullptr;
  }
  if (alerts & CPU_ALERT_DMA_MODIFIED_CODE)
    return GUEST_STORE_CODE_MAIN | GUEST_STORE_CODE_ALTERNATE;
  return 0;
}

}  // namespace

u32 guest_store_memory(cpu_struct *cpu, u32 address, u32 value, u32 width) {
  address &= ~(width - 1);
  u32 mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  value &= mask;
  u32 word = cpu->memory_interface.page_table[address >> PAGE_SHIFT];
  u8 *host = (u8 *)(uintptr_t)(address + (word << 2));
  bool direct = (word << 2) != 0 && (!(word & PAGE_TABLE_FLAG_SLOW_STORE) ||
                                     (word & PAGE_TABLE_FLAG_CODE));
  // Plain memory that already holds the value needs no store, and skipping
  // it spares a flush when the value lies in translated code (a cheat
  // stores the same words every frame). Anything reached through the
  // handlers always takes the store: writing what an I/O register reads
  // back acknowledges interrupts, feeds FIFOs, starts DMA.
  if (direct && load_width(cpu, address, width) == value) return 0;
  u32 hit = 0;
  if (word & PAGE_TABLE_FLAG_CODE) hit = check_own_code(cpu, address, width) | 1;
  if (direct)
    write_host(host, width, value);
  else
    slow_store_width(cpu, address, width, value);
  // The other CPU may run code from the same memory (main RAM, shared
  // WRAM) without the code mark in this CPU's page table.
  cpu_struct *other = cpu->alternate_cpu;
  if (other && cpu_block_store_hits_code(other, address, width)) hit = 1;
  if (!hit && cpu_block_store_hits_code(cpu, address, width)) hit = 1;
  u32 code_bits = hit ? code_bits_of(cpu, address) : 0;
  code_bits |= settle_alerts(cpu);
  if (other) code_bits |= settle_alerts(other);
  return code_bits;
}

void guest_store_drop_code(cpu_struct *cpu, u32 code_bits) {
  if (!code_bits) return;
  cpu_struct *cpus[2] = {cpu, cpu->alternate_cpu};
  // The pcs are read before the flush: the flush may reuse the memory of
  // the blocks the resume points lie in.
  for (cpu_struct *each : cpus)
    if (each && each->block_resume_ptr) cpu_block_load_pc(each);
  if (code_bits & GUEST_STORE_CODE_MAIN) cpu_block_flush(cpu, 0x02000000);
  if (code_bits & GUEST_STORE_CODE_ALTERNATE) cpu_block_flush(cpu, 0x03000000);
  for (cpu_struct *each : cpus)
    if (each && each->block_resume_ptr)
      each->block_resume_ptr = cpu_block_lookup_base(each, each->pc) + 8;
}
