/* The empty GBA slot and the status registers beside it, as GBATEK gives
 * them (DS Memory Control - Cartridges; POSTFLG).
 * - For the CPU that owns slot 2 (ARM9 EXMEMCNT bit 7) the ROM area reads
 *   the open bus: address / 2 a halfword with 6 or 8 first-access cycles,
 *   that OR FE08h with 10, FFFFh with 18 (the owner's EXMEMCNT bits 2-3);
 *   the SRAM area reads FFh. The other CPU reads 0 in both.
 * - The ARM7's EXMEMSTAT bits 0-6 are its own (bit 6 included); bits 7-15
 *   show the ARM9's EXMEMCNT.
 * - POSTFLG bit 0 (set after boot) cannot be cleared; the ARM9's bit 1 is
 *   plain; the ARM7's register changes for no store outside the BIOS.
 * The ARM7 checks slot 2 before the ARM9 hands it over, then after.
 * values: the first failing read's address and value (none when all pass),
 * then the words read in the last owner round. */
#include "kelvash_guest.h"

#define EXMEMCNT_SLOT2_ARM7 0x0080
#define ACCESS_TIME_MASK 0x000C
#define ACCESS_10 (0u << 2)
#define ACCESS_8 (1u << 2)
#define ACCESS_6 (2u << 2)
#define ACCESS_18 (3u << 2)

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

static void check16(u32 address, u32 expected) {
  check_read(address, REG16(address), expected);
}

static void set_access_time(u32 time) {
  REG_EXMEMCNT = (u16)((REG_EXMEMCNT & ~ACCESS_TIME_MASK) | time);
}

static const u32 rom_addresses[] = {0x08000000, 0x08001234, 0x08ABCDE0, 0x09FFFFFE, 0x0913579A};

/* The owner's view of the empty slot. */
static void check_owner(void) {
  static const u32 times[] = {ACCESS_6, ACCESS_8, ACCESS_10, ACCESS_18};
  for (u32 t = 0; t < 4; t++) {
    set_access_time(times[t]);
    for (u32 i = 0; i < sizeof(rom_addresses) / sizeof(rom_addresses[0]); i++) {
      u32 address = rom_addresses[i];
      u32 expected = (address >> 1) & 0xFFFF;
      if (times[t] == ACCESS_10) expected |= 0xFE08;
      if (times[t] == ACCESS_18) expected = 0xFFFF;
      check16(address, expected);
    }
  }
  set_access_time(ACCESS_6);
  check_read(0x08000100, REG32(0x08000100), 0x00810080);
  check_read(0x08000203, REG8(0x08000203), 0x01);
  check_read(0x08000202, REG8(0x08000202), 0x01);
  check_read(0x0A000000, REG8(0x0A000000), 0xFF);
  check_read(0x0A00FFFF, REG8(0x0A00FFFF), 0xFF);
  check16(0x0A123456, 0xFFFF);
  check_read(0x0AFFFFFC, REG32(0x0AFFFFFC), 0xFFFFFFFF);
  result_value(REG32(0x08001234));
}

/* The other CPU's view: zeros everywhere. */
static void check_not_owner(void) {
  set_access_time(ACCESS_6);
  check16(0x08001234, 0);
  check_read(0x09FFFFFC, REG32(0x09FFFFFC), 0);
  check_read(0x0A000000, REG8(0x0A000000), 0);
  check16(0x0A000002, 0);
}

static void check_postflg(void) {
#ifdef KELVASH_ARM9
  static const u8 writes[] = {0x00, 0xFF, 0x00, 0x02};
  static const u8 reads[] = {0x01, 0x03, 0x01, 0x03};
#else
  static const u8 writes[] = {0x00, 0xFF, 0x00};
  static const u8 reads[] = {0x01, 0x01, 0x01};
#endif
  check_read(0x04000300, REG_POSTFLG, 0x01);
  for (u32 i = 0; i < sizeof(writes); i++) {
    REG_POSTFLG = writes[i];
    check_read(0x04000300, REG_POSTFLG, reads[i]);
  }
}

#ifdef KELVASH_ARM7
/* Bits 0-6 are the ARM7's own, bit 6 too; the ARM9's bits 0-6 stay. */
static void check_exmemstat(void) {
  u16 arm9_view = REG_EXMEMCNT;
  REG_EXMEMCNT = 0x0048;
  check_read(0x04000204, REG_EXMEMCNT & 0x7F, 0x48);
  REG_EXMEMCNT = 0x0060;
  check_read(0x04000204, REG_EXMEMCNT & 0x7F, 0x60);
  REG_EXMEMCNT = 0x007F;
  check_read(0x04000204, REG_EXMEMCNT & 0x7F, 0x7F);
  /* Bits 7-15 are the ARM9's and stay as they were. */
  check_read(0x04000204, REG_EXMEMCNT & 0xFF80, arm9_view & 0xFF80);
  REG_EXMEMCNT = 0;
}
#endif

int main(void) {
  result_begin(KELVASH_PROGRAM_SLOT2_STATUS);
#ifdef KELVASH_ARM9
  REG_EXMEMCNT = REG_EXMEMCNT & ~EXMEMCNT_SLOT2_ARM7;
  check_postflg();
  check_owner();
  while (MAILBOX != STEP_ARM7_CHECKED) bios_wait_by_loop(100);
  /* The ARM7 set its own bits 0-6; the ARM9's are untouched. */
  result_check((REG_EXMEMCNT & ACCESS_TIME_MASK) == ACCESS_6);
  REG_EXMEMCNT = REG_EXMEMCNT | EXMEMCNT_SLOT2_ARM7;
  MAILBOX = STEP_SLOT2_ARM7;
  check_not_owner();
  while (MAILBOX != STEP_ARM7_DONE) bios_wait_by_loop(100);
  REG_EXMEMCNT = REG_EXMEMCNT & ~EXMEMCNT_SLOT2_ARM7;
#else
  check_postflg();
  check_exmemstat();
  check_not_owner();
  MAILBOX = STEP_ARM7_CHECKED;
  while (MAILBOX != STEP_SLOT2_ARM7) bios_wait_by_loop(100);
  check_owner();
  MAILBOX = STEP_ARM7_DONE;
#endif
  result_progress(1);
  result_end();
  for (;;) bios_halt();
}
