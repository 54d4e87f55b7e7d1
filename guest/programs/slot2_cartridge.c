/* A GBA cartridge in slot 2 answers only the CPU that holds the slot (ARM9
 * EXMEMCNT bit 7: 0 the ARM9, 1 the ARM7); the other CPU reads 0, as GBATEK
 * gives it (DS Memory Control - Cartridges). The host puts a 64 KB ROM in
 * the slot whose word at offset a is a ^ 5A5A5A5Ah (padded with FFh to
 * 8 MB) and no save memory (its save area reads FFh).
 * The ARM9 holds the slot first: it reads the ROM, the ARM7 zeros; then the
 * ARM9 hands the slot over and each reads the other's view.
 * values: the first failing read's address and value (none when all pass). */
#include "kelvash_guest.h"

#define EXMEMCNT_SLOT2_ARM7 0x0080

#define MAILBOX REG32(0x027FF200)
#define STEP_ARM7_CHECKED 1
#define STEP_SLOT2_ARM7 2
#define STEP_ARM7_DONE 3

static u32 failures_recorded;

static void check_read(u32 address, u32 value, u32 expected) {
  if (!result_check(value == expected) && failures_recorded++ == 0) {
    result_value(address);
    result_value(value);
  }
}

static const u32 rom_offsets[] = {0x0000, 0x0104, 0x8000, 0xFFFC};

static void check_holder(void) {
  for (u32 i = 0; i < sizeof(rom_offsets) / sizeof(rom_offsets[0]); i++) {
    u32 address = 0x08000000 + rom_offsets[i];
    check_read(address, REG32(address), rom_offsets[i] ^ 0x5A5A5A5Au);
  }
  check_read(0x08000106, REG16(0x08000106), (0x0104 ^ 0x5A5A5A5Au) >> 16);
  check_read(0x08010000, REG32(0x08010000), 0xFFFFFFFF);
  check_read(0x0A000000, REG8(0x0A000000), 0xFF);
}

static void check_not_holder(void) {
  for (u32 i = 0; i < sizeof(rom_offsets) / sizeof(rom_offsets[0]); i++) {
    u32 address = 0x08000000 + rom_offsets[i];
    check_read(address, REG32(address), 0);
  }
  check_read(0x08000106, REG16(0x08000106), 0);
  check_read(0x08010000, REG32(0x08010000), 0);
  check_read(0x0A000000, REG8(0x0A000000), 0);
}

int main(void) {
  result_begin(KELVASH_PROGRAM_SLOT2_CARTRIDGE);
#ifdef KELVASH_ARM9
  REG_EXMEMCNT = REG_EXMEMCNT & ~EXMEMCNT_SLOT2_ARM7;
  check_holder();
  while (MAILBOX != STEP_ARM7_CHECKED) bios_wait_by_loop(100);
  REG_EXMEMCNT = REG_EXMEMCNT | EXMEMCNT_SLOT2_ARM7;
  MAILBOX = STEP_SLOT2_ARM7;
  check_not_holder();
  while (MAILBOX != STEP_ARM7_DONE) bios_wait_by_loop(100);
  REG_EXMEMCNT = REG_EXMEMCNT & ~EXMEMCNT_SLOT2_ARM7;
  check_holder();
#else
  check_not_holder();
  MAILBOX = STEP_ARM7_CHECKED;
  while (MAILBOX != STEP_SLOT2_ARM7) bios_wait_by_loop(100);
  check_holder();
  MAILBOX = STEP_ARM7_DONE;
#endif
  result_progress(1);
  result_end();
  for (;;) bios_halt();
}
