// The small handler families: the wireless area of the ARM7, the empty
// slot 2 (open bus) and the GBA cartridge backup window.
#include "gamecard.h"
#include "interim_services.h"
#include "io_access.h"
#include "io_internal.h"
#include "memory.h"

// Answers loads and stores for the wireless area, the empty slot 2 and the GBA backup window, with
// one function per access width. The tables at the end group these functions by width, and also
// list the ARM9 and ARM7 I/O register handlers defined elsewhere. Wireless accesses take effect
// only as halfwords and the backup window only as bytes; other widths read 0 and store nothing.
// Slot 2 loads depend on EXMEMCNT: the ARM9's copy decides the owner, and the owner's own copy
// sets the ROM timing that shapes the value.
#define WIFI_IO_MODE_RESET 0x004
#define WIFI_IO_POWER_STATE 0x03C
#define WIFI_IO_BB_CNT 0x158
#define WIFI_IO_BB_WRITE 0x15A
#define WIFI_IO_BB_READ 0x15C
#define WIFI_IO_BB_BUSY 0x15E
#define WIFI_IO_RF_BUSY 0x180

#define WIFI_IO_REGISTERS_SIZE 1024

// The wireless RAM answers at offsets 0x4000-0x7FFF of every 64 KB.
static bool wifi_is_memory(u32 address) {
  // Only the low 16 bits count: 0x04804010 is RAM, 0x04808010 is a register address.
  u32 low = address & 0xFFFF;
  return low >= 0x4000 && low < 0x8000;
}

u8 load_wifi_8(memory_struct *memory, u32 address) {
  return 0;
}
u32 load_wifi_32(memory_struct *memory, u32 address) {
  return 0;
}
void store_wifi_8(memory_struct *memory, u32 address, u32 value) {}
void store_wifi_32(memory_struct *memory, u32 address, u32 value) {}

u16 load_wifi_16(memory_struct *memory, u32 address) {
  // Drops bit 0 and folds both windows to a 16 KB offset: RAM address 0x4012 becomes 0x0012, and
  // register address 0x8158 becomes 0x158, the same register as at 0x0158.
  u32 o = address & 0x3FFE;

  if (wifi_is_memory(address))
    return io_read16(memory->wifi_mem, o);

  switch (o) {
    case WIFI_IO_POWER_STATE:
      return 0x0200;
    case WIFI_IO_MODE_RESET:
    // A baseband transfer is finished within the store that starts it, so a guest polling for the
    // end of one must read 0 here.
    case WIFI_IO_BB_BUSY:
    case WIFI_IO_RF_BUSY:
      return 0;
    case WIFI_IO_BB_READ: {
      u16 control = io_read16(memory->wifi_io_registers, WIFI_IO_BB_CNT);
      // A read needs bit 14 set and 2 in bits 12-13. After 0x6005 is stored to BB_CNT, BB_READ
      // gives baseband entry 5; after a write command such as 0x5005 it gives 0.
      if ((control & 0x4000) && ((control >> 12) & 3) == 2)
        return memory->wifi_baseband_buffer[control & 0x7F];
      return 0;
    }
  }
  // Only the first 1 KB of the register window is backed; the rest of the
  // window reads 0 rather than reaching past the array.
  if (o >= WIFI_IO_REGISTERS_SIZE)
    return 0;
  return io_read16(memory->wifi_io_registers, o);
}

void store_wifi_16(memory_struct *memory, u32 address, u32 value) {
  u32 o = address & 0x3FFE;

  if (wifi_is_memory(address)) {
    io_write16(memory->wifi_mem, o, (u16)value);
    return;
  }
  if (o >= WIFI_IO_REGISTERS_SIZE)
    return;
  // The write command takes its data from BB_WRITE at this moment, so the guest must store that
  // first: 0x33 to BB_WRITE, then 0x5005 to BB_CNT, puts 0x33 in entry 5. The 0x7F mask keeps the
  // index within 128 entries.
  if (o == WIFI_IO_BB_CNT && ((value >> 12) & 3) == 1)
    memory->wifi_baseband_buffer[value & 0x7F] =
        io_read8(memory->wifi_io_registers, WIFI_IO_BB_WRITE);
  // The command is kept as well, because a later BB_READ load decodes it from the array. Registers
  // with a fixed answer in load_wifi_16 are stored too, but their loads don't show it.
  io_write16(memory->wifi_io_registers, o, (u16)value);
}

// Slot 2 belongs to the ARM9 while its EXMEMCNT bit 7 is clear. An empty
// slot reads 0 for the other CPU; its owner sees the open bus: the SRAM
// area is high (FFh), and the ROM area repeats the last address put on the
// bus, address / 2 a halfword, garbled or high at the slower first-access
// times of the owner's EXMEMCNT bits 2-3 (10, 8, 6, 18 cycles).
static bool slot2_owned_by_arm7(memory_struct *memory) {
  return io_read16(memory->arm9_io_registers, IO_EXMEMCNT) & 0x80;
}

static u16 slot2_rom_halfword(const u8 *owner_io, u32 address) {
  // Address 0x08000124 gives 0x0092 once cut to 16 bits. Timing setting 0 turns that into 0xFE9A,
  // settings 1 and 2 leave it, and setting 3 gives 0xFFFF.
  u16 value = (u16)(address >> 1);
  switch ((io_read16(owner_io, IO_EXMEMCNT) >> 2) & 3) {
    case 0:
      return value | 0xFE08;
    case 3:
      return 0xFFFF;
    default:
      return value;
  }
}

static u32 slot2_rom_word(const u8 *owner_io, u32 address) {
  // Aligned first, so both halves come from one word: 0x08000124 to 0x08000127 all give 0x00930092
  // at settings 1 and 2, with the lower address in the low half.
  address &= ~3u;
  return slot2_rom_halfword(owner_io, address) |
         ((u32)slot2_rom_halfword(owner_io, address + 2) << 16);
}

// The owner's I/O array, or null for the CPU that does not own the slot.
static const u8 *slot2_owner_io(memory_struct *memory, bool is_arm7) {
  // Bit 7 set means the ARM7 owns the slot, so the two flags match exactly for the owner. Callers
  // must test for null before reading the timing bits.
  if (slot2_owned_by_arm7(memory) != is_arm7) return nullptr;
  return is_arm7 ? memory->arm7_io_registers : memory->arm9_io_registers;
}

// The load signature carries no CPU, so the template argument supplies it and each CPU gets its
// own function for the tables below.
template <bool is_arm7>
static u8 load_slot2_rom_8(memory_struct *memory, u32 address) {
  const u8 *io = slot2_owner_io(memory, is_arm7);
  // An odd address takes the upper byte of its halfword: at settings 1 and 2, 0x08000124 reads
  // 0x92 and 0x08000125 reads 0x00.
  return io ? (u8)(slot2_rom_halfword(io, address & ~1u) >> ((address & 1) * 8)) : 0;
}
template <bool is_arm7>
static u16 load_slot2_rom_16(memory_struct *memory, u32 address) {
  const u8 *io = slot2_owner_io(memory, is_arm7);
  return io ? slot2_rom_halfword(io, address & ~1u) : 0;
}
template <bool is_arm7>
static u32 load_slot2_rom_32(memory_struct *memory, u32 address) {
  const u8 *io = slot2_owner_io(memory, is_arm7);
  return io ? slot2_rom_word(io, address) : 0;
}
template <bool is_arm7>
static u8 load_slot2_sram_8(memory_struct *memory, u32 address) {
  // The pointer serves only as the ownership test; neither the address nor the timing bits affect
  // the SRAM area.
  return slot2_owner_io(memory, is_arm7) ? 0xFF : 0;
}
template <bool is_arm7>
static u16 load_slot2_sram_16(memory_struct *memory, u32 address) {
  return slot2_owner_io(memory, is_arm7) ? 0xFFFF : 0;
}
template <bool is_arm7>
static u32 load_slot2_sram_32(memory_struct *memory, u32 address) {
  return slot2_owner_io(memory, is_arm7) ? 0xFFFFFFFF : 0;
}

u8 load_cart_arm9_8(memory_struct *memory, u32 address) {
  return load_slot2_rom_8<false>(memory, address);
}
u16 load_cart_arm9_16(memory_struct *memory, u32 address) {
  return load_slot2_rom_16<false>(memory, address);
}
u32 load_cart_arm9_32(memory_struct *memory, u32 address) {
  return load_slot2_rom_32<false>(memory, address);
}
u8 load_cart_arm7_8(memory_struct *memory, u32 address) {
  return load_slot2_rom_8<true>(memory, address);
}
u16 load_cart_arm7_16(memory_struct *memory, u32 address) {
  return load_slot2_rom_16<true>(memory, address);
}
u32 load_cart_arm7_32(memory_struct *memory, u32 address) {
  return load_slot2_rom_32<true>(memory, address);
}

// The sole load width that reaches the backup; the address goes on unmasked to gba_backup_load.
u8 load_gba_backup_8(memory_struct *memory, u32 address) {
  return gba_backup_load(&memory->gamecard->gba_gamepak, address);
}
u16 load_gba_backup_16(memory_struct *memory, u32 address) {
  return 0;
}
u32 load_gba_backup_32(memory_struct *memory, u32 address) {
  return 0;
}
void store_gba_backup_8(memory_struct *memory, u32 address, u32 value) {
  // The value arrives as a u32, so it is cut to the byte that was stored.
  gba_backup_store(&memory->gamecard->gba_gamepak, address, value & 0xFF);
}
void store_gba_backup_16(memory_struct *memory, u32 address, u32 value) {}
void store_gba_backup_32(memory_struct *memory, u32 address, u32 value) {}

// The tables are filled by position, in the order 8, 16, 32 bits. The handlers of one table differ
// in return type or purpose only by width, so keep that order when replacing an entry.
const extended_function_load_struct ext_function_io_load_arm9 = {
    load_io_register_arm9_8, load_io_register_arm9_16, load_io_register_arm9_32};
const extended_function_store_struct ext_function_io_store_arm9 = {
    store_io_register_arm9_8, store_io_register_arm9_16, store_io_register_arm9_32};
const extended_function_load_struct ext_function_io_load_arm7 = {
    load_io_register_arm7_8, load_io_register_arm7_16, load_io_register_arm7_32};
const extended_function_store_struct ext_function_io_store_arm7 = {
    store_io_register_arm7_8, store_io_register_arm7_16, store_io_register_arm7_32};
const extended_function_load_struct ext_function_wifi_load = {load_wifi_8, load_wifi_16,
                                                              load_wifi_32};
const extended_function_store_struct ext_function_wifi_store = {store_wifi_8, store_wifi_16,
                                                                store_wifi_32};
const extended_function_load_struct ext_function_cart_load_arm9 = {
    load_cart_arm9_8, load_cart_arm9_16, load_cart_arm9_32};
const extended_function_load_struct ext_function_cart_load_arm7 = {
    load_cart_arm7_8, load_cart_arm7_16, load_cart_arm7_32};
// The SRAM tables name the template instances directly, while the ROM tables above go through the
// load_cart wrappers.
const extended_function_load_struct ext_function_cart_sram_load_arm9 = {
    load_slot2_sram_8<false>, load_slot2_sram_16<false>, load_slot2_sram_32<false>};
const extended_function_load_struct ext_function_cart_sram_load_arm7 = {
    load_slot2_sram_8<true>, load_slot2_sram_16<true>, load_slot2_sram_32<true>};
const extended_function_load_struct ext_function_gba_backup_load = {
    load_gba_backup_8, load_gba_backup_16, load_gba_backup_32};
const extended_function_store_struct ext_function_gba_backup_store = {
    store_gba_backup_8, store_gba_backup_16, store_gba_backup_32};
