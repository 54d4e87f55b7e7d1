// The ordinary-function halves of the memory routines in
// arm_runtime_memory.S: bus slow paths for loads, stores with their I/O,
// code-modification and alert handling, block transfers and CP15 writes.
// Functions that may leave the block return a host address to continue at
// (a block entry, or the CPU's next action when it halts), or null to
// return to the caller. Alerts and halts go through the runtime core's one
// implementation (arm_runtime_support.cpp).
#include "arm_runtime_memory.h"

#include "arm_runtime.h"

#include <cstddef>
#include <cstring>

#include "arm_runtime_offsets.h"
#include "coprocessor.h"
#include "cpu.h"
#include "cpu_block.h"
#include "cpu_translate.h"
#include "cpu_translate_conventions.h"
#include "ipc.h"
#include "memory.h"
#include "system.h"

static_assert(CPU_SLOT(3) == CPU_OFFSET_SAVE_SPACE + 12);
static_assert(offsetof(memory_struct, ipc_receive_arm9) == MEMORY_OFFSET_IPC_RECEIVE_ARM9);
static_assert(offsetof(memory_struct, main_ram_code_bitmap_fine) == MEMORY_OFFSET_MAIN_RAM_CODE_BITMAP_FINE);
static_assert(offsetof(memory_struct, arm7_wram_code_bitmap_fine) == MEMORY_OFFSET_ARM7_WRAM_CODE_BITMAP_FINE);
static_assert(offsetof(memory_struct, ipc_receive_arm7) == MEMORY_OFFSET_IPC_RECEIVE_ARM7);
static_assert(offsetof(ipc_struct, alternate_ipc) == IPC_OFFSET_ALTERNATE_IPC);
static_assert(offsetof(ipc_struct, io_region) == IPC_OFFSET_IO_REGION);
static_assert(offsetof(ipc_struct, fifo_data) == IPC_OFFSET_FIFO_DATA);
static_assert(offsetof(ipc_struct, fifo_read_position) == IPC_OFFSET_READ_POSITION);
static_assert(offsetof(ipc_struct, fifo_write_position) == IPC_OFFSET_WRITE_POSITION);
static_assert(offsetof(ipc_struct, status) == IPC_OFFSET_STATUS);
static_assert(offsetof(ipc_struct, slow_paths) == IPC_OFFSET_SLOW_PATHS);
static_assert(IPC_OFFSET_READ_POSITION % 4 == 0 && IPC_OFFSET_WRITE_POSITION == IPC_OFFSET_READ_POSITION + 1 &&
              IPC_OFFSET_STATUS == IPC_OFFSET_READ_POSITION + 2 &&
              IPC_OFFSET_SLOW_PATHS == IPC_OFFSET_READ_POSITION + 3);
static_assert(IPC_SLOW_RECEIVE == IPC_SLOW_RECEIVE_BIT && IPC_SLOW_SEND == IPC_SLOW_SEND_BIT);
static_assert(offsetof(memory_struct, arm7_io_registers) - offsetof(memory_struct, arm9_io_registers) ==
              MEMORY_IO_REGISTERS_DISTANCE);
static_assert(IPC_FIFO_SLOTS == 16);
static_assert(IPC_STATUS_FIFO_EMPTY == IPC_RING_EMPTY && IPC_STATUS_FIFO_FULL == IPC_RING_FULL);
static_assert(IO_IPCFIFOCNT == IPC_IO_FIFOCNT_LOW && IO_IPCFIFOCNT + 1 == IPC_IO_FIFOCNT_HIGH);
static_assert(IO_IPCFIFOSEND == IPC_IO_FIFOSEND && IO_IPCFIFORECV == 0x100000);
static_assert(ARM_CPU_TYPE_v5 == CPU_TYPE_ARM9);

namespace {

u32 rotate_unaligned(u32 value, u32 address) {
  u32 rotation = (address & 3) * 8;
  return rotation ? (value >> rotation) | (value << (32 - rotation)) : value;
}

// The host offset of a page that loads may read directly, or 0.
u32 load_offset(memory_interface_struct *memory_interface, u32 address) {
  return memory_interface->page_table[address >> PAGE_SHIFT] << 2;
}

u32 bus_load32(memory_interface_struct *memory_interface, u32 address) {
  u32 aligned = address & ~3u;
  u32 offset = load_offset(memory_interface, aligned);
  u32 value;
  if (offset) memcpy(&value, reinterpret_cast<u8 *>(static_cast<uintptr_t>(aligned + offset)), 4);
  else value = extended_load32(memory_interface, aligned);
  return rotate_unaligned(value, address);
}

u32 bus_load16(memory_interface_struct *memory_interface, u32 address) {
  address &= ~1u;
  u32 offset = load_offset(memory_interface, address);
  if (!offset) return extended_load16(memory_interface, address) & 0xFFFF;
  u16 value;
  memcpy(&value, reinterpret_cast<u8 *>(static_cast<uintptr_t>(address + offset)), 2);
  return value;
}

u32 bus_load8(memory_interface_struct *memory_interface, u32 address) {
  u32 offset = load_offset(memory_interface, address);
  if (!offset) return extended_load8(memory_interface, address) & 0xFF;
  return *reinterpret_cast<u8 *>(static_cast<uintptr_t>(address + offset));
}

u32 is_io(u32 address) { return (address & 0xFB000000) == 0; }

cpu_struct *cpu_of(memory_interface_struct *memory_interface) { return memory_interface->cpu; }

// Execution goes on at pc in a fresh lookup (the storing block may be gone).
u8 *continue_at(cpu_struct *cpu, u32 pc) {
  cpu->pc = pc;
  return arm_runtime_lookup(cpu, pc);
}

// The store reached a page holding translated code: an unchanged value
// changes nothing; otherwise the check tells whether a block was hit, and
// then the block that stored may be gone, so execution continues through a
// fresh lookup of the guest pc after the store.
template <typename value_type>
u8 *store_into_code(cpu_struct *cpu, u32 address, u32 value, u8 *return_address, u32 offset,
                    u32 (*check)(cpu_struct *, u32)) {
  value_type *host = reinterpret_cast<value_type *>(static_cast<uintptr_t>(address + offset));
  value_type new_value = static_cast<value_type>(value);
  if (*host == new_value) return nullptr;
  *host = new_value;
  if (!(check(cpu, address) & 1)) return nullptr;
  cpu->save_space[17] = address;
  u32 pc = cpu_translate_get_pc(return_address);
  cpu_block_flush(cpu, address);
  return continue_at(cpu, pc);
}

// The alert bits the store path acts on after an I/O store, or 0.
u32 pending_alerts(cpu_struct *cpu) {
  u32 alert_flags = cpu->alert_flags;
  return (alert_flags & 0xFF) ? alert_flags : 0;
}

u8 *alert_check(cpu_struct *cpu, u8 *return_address) {
  u32 alert_flags = cpu->alert_flags;
  if (!(alert_flags & 0xFF)) return nullptr;
  return arm_runtime_handle_alerts(cpu, alert_flags, 0, return_address);
}

// Whether translated code was built from the 2 KB page of address, by the
// region's coarse code bitmap (marked with the guest address's bits).
u32 page_holds_code(cpu_struct *cpu, u32 address) {
  if (address >= 0x10000000) return 0;
  memory_region_struct *region = &cpu->memory_interface.memory_regions[address >> 23];
  if (!region->get_code_bitmap_coarse) return 0;
  u32 *coarse = region->get_code_bitmap_coarse(cpu->memory, region, address);
  return coarse && (*coarse & (1u << ((address >> 11) & 31)));
}

// After a bus store into a page whose code was translated while the page
// was still on the slow path (getter pages first resolved by a load): the
// page word carried no code flag, and the bus store has just made the page
// direct. The page gets its code flag back, so that later stores are
// checked; returns whether this one hit translated code.
u32 recheck_code_page(cpu_struct *cpu, u32 address, u32 (*check)(cpu_struct *, u32)) {
  if (!page_holds_code(cpu, address)) return 0;
  cpu_block_mark_code_page(&cpu->memory_interface.page_table[address >> PAGE_SHIFT]);
  return check(cpu, address) & 1;
}

struct store_functions_struct {
  void (*io)(memory_struct *, u32, u32);
  void (*extended)(memory_interface_struct *, u32, u32);
  u32 (*check)(cpu_struct *, u32);
};

template <typename value_type>
u8 *store(cpu_struct *cpu, u32 address, u32 value, u8 *return_address,
          const store_functions_struct &functions) {
  memory_interface_struct *memory_interface = &cpu->memory_interface;
  u32 word = memory_interface->page_table[address >> PAGE_SHIFT];
  u32 offset = word << 2;
  if (!(word & PAGE_TABLE_FLAG_SLOW_STORE) && offset) {
    *reinterpret_cast<value_type *>(static_cast<uintptr_t>(address + offset)) =
        static_cast<value_type>(value);
    return nullptr;
  }
  if (is_io(address) && (address & 0x04000000)) {
    functions.io(cpu->memory, address & 0xFFFFFF, value);
    return alert_check(cpu, return_address);
  }
  if (!(word & PAGE_TABLE_FLAG_CODE) || !offset) {
    functions.extended(memory_interface, address, value);
    if (!recheck_code_page(cpu, address, functions.check)) return nullptr;
    cpu->save_space[17] = address;
    u32 pc = cpu_translate_get_pc(return_address);
    cpu_block_flush(cpu, address);
    return continue_at(cpu, pc);
  }
  return store_into_code<value_type>(cpu, address, value, return_address, offset, functions.check);
}

const store_functions_struct store32_arm9 = {store_io_register_arm9_32, extended_store32,
                                             cpu_block_check_allocation32};
const store_functions_struct store16_arm9 = {store_io_register_arm9_16, extended_store16,
                                             cpu_block_check_allocation16};
const store_functions_struct store8_arm9 = {store_io_register_arm9_8, extended_store8,
                                            cpu_block_check_allocation8};
const store_functions_struct store32_arm7 = {store_io_register_arm7_32, extended_store32,
                                             cpu_block_check_allocation32};
const store_functions_struct store16_arm7 = {store_io_register_arm7_16, extended_store16,
                                             cpu_block_check_allocation16};
const store_functions_struct store8_arm7 = {store_io_register_arm7_8, extended_store8,
                                            cpu_block_check_allocation8};

u32 block_count(u32 count) { return count == 0 || count > 16 ? 16 : count; }

// The words of a block transfer from address that lie in its 2 KB page.
u32 words_in_page(u32 address, u32 count) {
  u32 left = (PAGE_SIZE_GUEST - (address & (PAGE_SIZE_GUEST - 1))) / 4;
  return count < left ? count : left;
}

void load_block_words(memory_interface_struct *mi, u32 address, u32 *words, u32 count) {
  u32 offset = load_offset(mi, address);
  if (offset) {
    memcpy(words, reinterpret_cast<u8 *>(static_cast<uintptr_t>(address + offset)), 4 * count);
    return;
  }
  for (u32 i = 0; i < count; i++) words[i] = extended_load32(mi, address + 4 * i);
}

enum { BLOCK_STORE_HIT_CODE = 1, BLOCK_STORE_THROUGH_BUS = 2 };

// One page's words of a block store. Says whether they changed translated
// code (the caller flushes, once it has the guest pc) or went through the
// bus (the caller looks at the alerts).
u32 store_block_words(cpu_struct *cpu, u32 address, const u32 *words, u32 count) {
  memory_interface_struct *memory_interface = &cpu->memory_interface;
  u32 word = memory_interface->page_table[address >> PAGE_SHIFT];
  u32 offset = word << 2;
  if (offset && (!(word & PAGE_TABLE_FLAG_SLOW_STORE) || (word & PAGE_TABLE_FLAG_CODE))) {
    u8 *host = reinterpret_cast<u8 *>(static_cast<uintptr_t>(address + offset));
    if (!(word & PAGE_TABLE_FLAG_CODE)) {
      memcpy(host, words, 4 * count);
      return 0;
    }
    // Unchanged words need no flush: compare first, as the single stores do.
    if (memcmp(host, words, 4 * count) == 0) return 0;
    memcpy(host, words, 4 * count);
    return cpu_block_check_allocation_block(cpu, address, count) & 1 ? BLOCK_STORE_HIT_CODE : 0;
  }
  for (u32 i = 0; i < count; i++) {
    u32 target = address + 4 * i;
    if (is_io(target) && (target & 0x04000000)) {
      if (cpu->type == ARM_CPU_TYPE_v5) store_io_register_arm9_32(cpu->memory, target & 0xFFFFFF, words[i]);
      else store_io_register_arm7_32(cpu->memory, target & 0xFFFFFF, words[i]);
    } else {
      extended_store32(memory_interface, target, words[i]);
    }
  }
  if (page_holds_code(cpu, address)) {
    cpu_block_mark_code_page(&memory_interface->page_table[address >> PAGE_SHIFT]);
    if (cpu_block_check_allocation_block(cpu, address, count) & 1)
      return BLOCK_STORE_THROUGH_BUS | BLOCK_STORE_HIT_CODE;
  }
  return BLOCK_STORE_THROUGH_BUS;
}

// A store to a direct page that holds translated code somewhere: done here
// (0) when it stores what is there or misses the code; 1 leaves it, not
// made, to the full path, which drops the translations it hits.
template <typename value_type>
u32 store_code_page(memory_interface_struct *mi, u32 address, u32 value) {
  u32 offset = mi->page_table[address >> PAGE_SHIFT] << 2;
  value_type *host = reinterpret_cast<value_type *>(static_cast<uintptr_t>(address + offset));
  if (*host == static_cast<value_type>(value)) return 0;
  if (cpu_block_store_hits_code(cpu_of(mi), address, sizeof(value_type))) return 1;
  *host = static_cast<value_type>(value);
  return 0;
}

}  // namespace

extern "C" {

u32 arm_runtime_store_code_page32(memory_interface_struct *mi, u32 address, u32 value) {
  return store_code_page<u32>(mi, address, value);
}
u32 arm_runtime_store_code_page16(memory_interface_struct *mi, u32 address, u32 value) {
  return store_code_page<u16>(mi, address, value);
}
u32 arm_runtime_store_code_page8(memory_interface_struct *mi, u32 address, u32 value) {
  return store_code_page<u8>(mi, address, value);
}

u32 arm_runtime_load32(memory_interface_struct *mi, u32 address) { return bus_load32(mi, address); }
void arm_runtime_patch_load_site(memory_interface_struct *mi, u32 return_address, u32 address) {
  // A halfword site that read the IPC block (IPCSYNC, IPCFIFOCNT) gets the
  // twin that tries that block first; the ARM9's I/O load has no other twin.
  // The word twin takes the ARM7's FIFO port: an ARM9 swap keeps its routine.
  struct twin_struct {
    void (*routine)();
    void (*io_first)();
    void (*ipc_first)();
  };
  static const twin_struct twins[] = {
      {arm_load_memory8_unsigned, arm_load_io8_unsigned, nullptr},
      {arm_load_memory16_unsigned, arm_load_io16_unsigned, arm_load_ipc16_unsigned},
      {arm_load_memory32_unsigned, arm_load_io32_unsigned, nullptr},
      {arm_load_ext16_unsigned, nullptr, arm_load_ext_ipc16_unsigned}};
  u32 *site = reinterpret_cast<u32 *>(static_cast<uintptr_t>(return_address)) - 1;
  u32 word = *site;
  if ((word & 0x0F000000) != 0x0B000000 || (word >> 28) == 0xF) return;  // BL, not BLX
  uintptr_t pc = reinterpret_cast<uintptr_t>(site) + 8;
  uintptr_t target = pc + static_cast<uintptr_t>(static_cast<s32>(word << 8) >> 6);
  bool ipc_block = (address & ~7u) == 0x04000180;
  if (target == reinterpret_cast<uintptr_t>(arm_load_memory32_unsigned) &&
      cpu_of(mi)->type == ARM_CPU_TYPE_v5)
    return;
  for (const twin_struct &twin : twins) {
    if (target != reinterpret_cast<uintptr_t>(twin.routine)) continue;
    void (*chosen)() = (ipc_block && twin.ipc_first != nullptr) ? twin.ipc_first : twin.io_first;
    if (chosen == nullptr) return;
    s32 offset = static_cast<s32>(reinterpret_cast<uintptr_t>(chosen) - pc);
    *site = (word & 0xFF000000) | ((static_cast<u32>(offset) >> 2) & 0x00FFFFFF);
    cpu_translate_clean_range(site, site + 1);
    return;
  }
}

u32 arm_runtime_load16(memory_interface_struct *mi, u32 address) { return bus_load16(mi, address); }
u32 arm_runtime_load16_signed(memory_interface_struct *mi, u32 address) {
  return static_cast<u32>(static_cast<s32>(static_cast<s16>(bus_load16(mi, address))));
}
u32 arm_runtime_load8(memory_interface_struct *mi, u32 address) { return bus_load8(mi, address); }
u32 arm_runtime_load8_signed(memory_interface_struct *mi, u32 address) {
  return static_cast<u32>(static_cast<s32>(static_cast<s8>(bus_load8(mi, address))));
}

// Returns the first word; the second waits in save_space slot 17 and the
// assembly returns it in r1.
u64 arm_runtime_load64(memory_interface_struct *mi, u32 address) {
  u32 low = bus_load32(mi, address);
  u32 high = bus_load32(mi, address + 4);
  return static_cast<u64>(low) | (static_cast<u64>(high) << 32);
}

u32 arm_runtime_load_ext32(memory_interface_struct *mi, u32 address) {
  if (!is_io(address)) return bus_load32(mi, address);
  u32 value = load_io_register_arm9_32(cpu_of(mi)->memory, (address & ~3u) & 0x7FFFFF);
  return rotate_unaligned(value, address);
}

u32 arm_runtime_load_ext16(memory_interface_struct *mi, u32 address) {
  if (!is_io(address)) return bus_load16(mi, address);
  u32 offset = address & 0x7FFFFE;
  cpu_struct *cpu = cpu_of(mi);
  if (offset < 0x100) {
    u16 value;
    memcpy(&value, cpu->io_region + offset, 2);
    return value;
  }
  return load_io_register_arm9_16(cpu->memory, offset);
}

u32 arm_runtime_load_ext16_signed(memory_interface_struct *mi, u32 address) {
  return static_cast<u32>(static_cast<s32>(static_cast<s16>(arm_runtime_load_ext16(mi, address))));
}

u32 arm_runtime_load_ext8(memory_interface_struct *mi, u32 address) {
  if (!is_io(address)) return bus_load8(mi, address);
  return load_io_register_arm9_8(cpu_of(mi)->memory, address & 0x7FFFFF);
}

u32 arm_runtime_load_ext8_signed(memory_interface_struct *mi, u32 address) {
  return static_cast<u32>(static_cast<s32>(static_cast<s8>(arm_runtime_load_ext8(mi, address))));
}

// Each 2 KB page's words through that page's mapping (the next page may
// show another VRAM bank); 0 or more than 16 words cannot come from
// translated code and are clamped rather than overrun.
u32 *arm_runtime_load_block(memory_interface_struct *mi, u32 address, u32 count) {
  cpu_struct *cpu = cpu_of(mi);
  address &= ~3u;
  count = block_count(count);
  u32 first = words_in_page(address, count);
  load_block_words(mi, address, cpu->block_memory_transfer, first);
  if (first < count)
    load_block_words(mi, address + 4 * first, cpu->block_memory_transfer + first, count - first);
  return cpu->block_memory_transfer;
}

// I/O register stores, called under the light bracket by the store
// routines (address aligned there): the register handlers need nothing of
// the guest state but the cycle counter, which the bracket stores and the
// routine reloads (a DMA may take cycles from it). The alert bits that are
// set afterwards, new or pending from before (the full path acts on them
// after every I/O store), come back nonzero; the routine then acts on them
// through the full bracket.
u32 arm_runtime_store_io32_arm9(memory_interface_struct *mi, u32 address, u32 value) {
  store_io_register_arm9_32(mi->memory, address & 0xFFFFFF, value);
  return pending_alerts(cpu_of(mi));
}
u32 arm_runtime_store_io16_arm9(memory_interface_struct *mi, u32 address, u32 value) {
  store_io_register_arm9_16(mi->memory, address & 0xFFFFFF, value & 0xFFFF);
  return pending_alerts(cpu_of(mi));
}
u32 arm_runtime_store_io8_arm9(memory_interface_struct *mi, u32 address, u32 value) {
  store_io_register_arm9_8(mi->memory, address & 0xFFFFFF, value & 0xFF);
  return pending_alerts(cpu_of(mi));
}
u32 arm_runtime_store_io32_arm7(memory_interface_struct *mi, u32 address, u32 value) {
  store_io_register_arm7_32(mi->memory, address & 0xFFFFFF, value);
  return pending_alerts(cpu_of(mi));
}
u32 arm_runtime_store_io16_arm7(memory_interface_struct *mi, u32 address, u32 value) {
  store_io_register_arm7_16(mi->memory, address & 0xFFFFFF, value & 0xFFFF);
  return pending_alerts(cpu_of(mi));
}
u32 arm_runtime_store_io8_arm7(memory_interface_struct *mi, u32 address, u32 value) {
  store_io_register_arm7_8(mi->memory, address & 0xFFFFFF, value & 0xFF);
  return pending_alerts(cpu_of(mi));
}

u8 *arm_runtime_store32_arm9(cpu_struct *cpu, u32 address, u32 value, u8 *return_address) {
  address &= ~3u;
  return store<u32>(cpu, address, value, return_address, store32_arm9);
}
u8 *arm_runtime_store16_arm9(cpu_struct *cpu, u32 address, u32 value, u8 *return_address) {
  return store<u16>(cpu, address & ~1u, value & 0xFFFF, return_address, store16_arm9);
}
u8 *arm_runtime_store8_arm9(cpu_struct *cpu, u32 address, u32 value, u8 *return_address) {
  return store<u8>(cpu, address, value & 0xFF, return_address, store8_arm9);
}
u8 *arm_runtime_store32_arm7(cpu_struct *cpu, u32 address, u32 value, u8 *return_address) {
  return store<u32>(cpu, address & ~3u, value, return_address, store32_arm7);
}
u8 *arm_runtime_store16_arm7(cpu_struct *cpu, u32 address, u32 value, u8 *return_address) {
  return store<u16>(cpu, address & ~1u, value & 0xFFFF, return_address, store16_arm7);
}
u8 *arm_runtime_store8_arm7(cpu_struct *cpu, u32 address, u32 value, u8 *return_address) {
  return store<u8>(cpu, address, value & 0xFF, return_address, store8_arm7);
}

u8 *arm_runtime_store_block(cpu_struct *cpu, u32 address, u32 count, u8 *return_address) {
  address &= ~3u;
  count = block_count(count);
  u32 *words = cpu->block_memory_transfer;
  u32 first = words_in_page(address, count);
  u32 second = address + 4 * first;
  u32 result = store_block_words(cpu, address, words, first);
  u32 second_result = first < count ? store_block_words(cpu, second, words + first, count - first) : 0;
  if ((result | second_result) & BLOCK_STORE_HIT_CODE) {
    cpu->save_space[18] = (result & BLOCK_STORE_HIT_CODE) ? address : second;
    u32 pc = cpu_translate_get_pc(return_address);
    if (result & BLOCK_STORE_HIT_CODE) cpu_block_flush(cpu, address);
    if (second_result & BLOCK_STORE_HIT_CODE) cpu_block_flush(cpu, second);
    return continue_at(cpu, pc);
  }
  if ((result | second_result) & BLOCK_STORE_THROUGH_BUS) return alert_check(cpu, return_address);
  return nullptr;
}

u8 *arm_runtime_update_coprocessor_control(cpu_struct *cpu, u32, u32 value, u8 *return_address) {
  coprocessor_struct *coprocessor = cpu->coprocessor;
  coprocessor->control = (coprocessor->control & ~0x000FF085u) | (value & 0x000FF085u);
  if (!update_coprocessor_control(coprocessor)) return nullptr;
  u32 pc = cpu_translate_get_pc(return_address);
  cpu_block_flush(cpu, 0xFFFFFFFF);
  return continue_at(cpu, pc);
}

u8 *arm_runtime_update_coprocessor_dtcm_control(cpu_struct *cpu, u32, u32 value,
                                                 u8 *return_address) {
  coprocessor_struct *coprocessor = cpu->coprocessor;
  coprocessor->dtcm_control = value & ~0xFC1u;
  if (!update_coprocessor_dtcm_control(coprocessor)) return nullptr;
  u32 pc = cpu_translate_get_pc(return_address);
  cpu_block_flush(cpu, 0xFFFFFFFF);
  return continue_at(cpu, pc);
}

u8 *arm_runtime_update_coprocessor_itcm_control(cpu_struct *cpu, u32, u32 value, u8 *) {
  cpu->coprocessor->itcm_control = value & 0x3E;
  update_coprocessor_itcm_control(cpu->coprocessor);
  return nullptr;
}

}  // extern "C"
