/* The ARM7's SPI bus and its devices as GBATEK gives them, the ARM7's halt
 * with IME 0, and narrow stores to the IPC send port.
 * ARM7: SPICNT keeps only its existing bits (busy read-only), byte stores
 * to it pick the device and enable the bus like halfword stores, the end of
 * a transfer raises IF bit 23 when bit 14 asks; the touch controller with
 * the pen up (X 000h, Y FFFh, Z1 000h, Z2 FFFh; 8-bit X 00h, Y FFh), the
 * temperature diodes (2E2h, 371h), the battery input (0), the reply to a
 * control byte (0 after chip select), differential mode converting only
 * the touch inputs (channel 6 the DS Lite's IN2, FFFh); the DS Lite's power-management chip:
 * register 0 at 0Dh, its fixed bits, read-only register 1, register 4 (43h,
 * bits 4-7 reading 4) and the mirrors (5-7 of 4, 8-7Fh of 0-7); the DS
 * Lite's firmware flash JEDEC ID (20h 50h 12h); HALTCNT and the BIOS Halt ending on
 * (IE AND IF) with IME 0; then a byte and a halfword store to IPCFIFOSEND.
 * ARM9: receives the two words those stores send.
 * values (ARM7): checks run; a failure adds its check and the value read.
 * values (ARM9): the two words received. */
#include "kelvash_guest.h"

#define REG_SPICNT REG16(0x040001C0)
#define REG_SPICNT_LOW REG8(0x040001C0)
#define REG_SPICNT_HIGH REG8(0x040001C1)
#define REG_SPIDATA REG16(0x040001C2)
#define REG_HALTCNT REG8(0x04000301)
#define SPI_ENABLE 0x8000
#define SPI_HOLD 0x0800
#define SPI_IRQ 0x4000
#define SPI_POWER 0x0000
#define SPI_FIRMWARE 0x0100
#define SPI_TOUCH 0x0200
#define IRQ_SPI (1u << 23)
#define IRQ_IPC_RECV_NOT_EMPTY (1u << 18)

#ifdef KELVASH_ARM7

static void expect(int ok, u32 value) {
  if (!result_check(ok)) {
    result_value(KELVASH_RESULT->checks_run - 1);
    result_value(value);
  }
}

static u32 spi_transfer(u32 control, u32 byte) {
  REG_SPICNT = (u16)control;
  REG_SPIDATA = (u16)byte;
  return REG_SPIDATA & 0xFF;
}

static void spi_control(void) {
  REG_SPICNT = 0xFFFF;
  expect(REG_SPICNT == 0xCF03, REG_SPICNT);
  REG_SPICNT = 0;
  /* Byte stores: enable with the power-management chip held, read reg 0. */
  REG_SPICNT_LOW = 0x02;
  REG_SPICNT_HIGH = (SPI_ENABLE | SPI_HOLD | SPI_POWER) >> 8;
  expect(REG_SPICNT == 0x8802, REG_SPICNT);
  REG_SPIDATA = 0x80;
  REG_SPICNT_HIGH = (SPI_ENABLE | SPI_POWER) >> 8;
  REG_SPIDATA = 0;
  expect((REG_SPIDATA & 0xFF) == 0x0D, REG_SPIDATA);
  /* The interrupt at the end of a transfer (IME 0, IF polled). */
  REG_IME = 0;
  REG_IE = IRQ_SPI;
  REG_IF = ~0u;
  spi_transfer(SPI_ENABLE | SPI_POWER | SPI_HOLD, 0x80);
  expect((REG_IF & IRQ_SPI) == 0, REG_IF);
  spi_transfer(SPI_ENABLE | SPI_POWER | SPI_IRQ, 0);
  expect((REG_IF & IRQ_SPI) != 0, REG_IF);
  REG_IF = IRQ_SPI;
  REG_IE = 0;
}

/* Control byte, then two reply bytes: 12 bits (or 8) of the conversion.
 * mode: bit 2 single-ended (0 differential), bit 3 8-bit conversion. */
static u32 touch_read(u32 channel, u32 mode, u32 *command_reply) {
  u32 control = 0x80 | (channel << 4) | mode;
  *command_reply = spi_transfer(SPI_ENABLE | SPI_TOUCH | SPI_HOLD, control);
  u32 high = spi_transfer(SPI_ENABLE | SPI_TOUCH | SPI_HOLD, 0);
  u32 low = spi_transfer(SPI_ENABLE | SPI_TOUCH, 0);
  if (mode & 0x08)
    return ((high << 1) | (low >> 7)) & 0xFF;
  return ((high << 5) | (low >> 3)) & 0xFFF;
}

#define SINGLE 0x04
#define EIGHT 0x0C

/* Single-ended every channel converts; differential only the touch inputs
 * do: the temperature diodes and the battery read 0, and channel 6 is the
 * DS Lite controller's second input, tied to the reference (FFFh). */
static void touch_controller(void) {
  static const struct {
    u8 channel, mode;
    u16 value;
  } cases[] = {{5, SINGLE, 0x000}, {1, SINGLE, 0xFFF}, {3, SINGLE, 0x000}, {4, SINGLE, 0xFFF},
               {5, EIGHT, 0x00},   {1, EIGHT, 0xFF},   {0, SINGLE, 0x2E2}, {7, SINGLE, 0x371},
               {2, SINGLE, 0x000}, {5, 0, 0x000},      {1, 0, 0xFFF},      {0, 0, 0x000},
               {7, 0, 0x000},      {6, 0, 0xFFF}};
  for (u32 i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    u32 command_reply;
    u32 value = touch_read(cases[i].channel, cases[i].mode, &command_reply);
    expect(value == cases[i].value, (i << 16) | value);
    expect(command_reply == 0, (i << 16) | command_reply);
  }
}

static u32 power_read(u32 index) {
  spi_transfer(SPI_ENABLE | SPI_POWER | SPI_HOLD, 0x80 | index);
  return spi_transfer(SPI_ENABLE | SPI_POWER, 0);
}

static void power_write(u32 index, u32 value) {
  spi_transfer(SPI_ENABLE | SPI_POWER | SPI_HOLD, index);
  spi_transfer(SPI_ENABLE | SPI_POWER, value);
}

static void power_management(void) {
  expect(power_read(0) == 0x0D, power_read(0));
  expect(power_read(1) == 0x00, power_read(1));
  /* Register 4, the DS Lite's backlight levels: 4 in bits 4-7. */
  expect(power_read(4) == 0x43, power_read(4));
  expect(power_read(0x7C) == 0x43, power_read(0x7C));
  /* No mute bit (1) on the Lite; bit 7 does not exist. */
  power_write(0, 0xBF);
  expect(power_read(0) == 0x3D, power_read(0));
  power_write(0, 0x0D);
  power_write(1, 0xFF);
  expect(power_read(1) == 0x00, power_read(1));
  power_write(0x0A, 0xFF);
  expect(power_read(2) == 0x01, power_read(2));
  power_write(3, 0xFF);
  expect(power_read(0x0B) == 0x03, power_read(0x0B));
  /* Indices 5-7 are register 4: levels and the force-maximum bit. */
  power_write(6, 0xFF);
  expect(power_read(4) == 0x47, power_read(4));
  power_write(5, 0x03);
  expect(power_read(7) == 0x43, power_read(7));
  power_write(2, 0);
  power_write(3, 0);
}

static void firmware_id(void) {
  spi_transfer(SPI_ENABLE | SPI_FIRMWARE | SPI_HOLD, 0x9F);
  u32 id0 = spi_transfer(SPI_ENABLE | SPI_FIRMWARE | SPI_HOLD, 0);
  u32 id1 = spi_transfer(SPI_ENABLE | SPI_FIRMWARE | SPI_HOLD, 0);
  u32 id2 = spi_transfer(SPI_ENABLE | SPI_FIRMWARE, 0);
  expect(id0 == 0x20 && id1 == 0x50 && id2 == 0x12, (id0 << 16) | (id1 << 8) | id2);
  REG_SPICNT = 0;
}

/* Timer 0 overflows after 0x100 ticks with its request enabled in IE; IME
 * stays 0, so no handler runs, but the halt must end. */
static void halt_without_ime(int through_bios) {
  REG_IME = 0;
  REG_TM0CNT_H = 0;
  REG_IF = ~0u;
  REG_IE = IRQ_TIMER0;
  REG_TM0CNT_L = 0xFF00;
  REG_TM0CNT_H = TIMER_ENABLE | TIMER_IRQ;
  if (through_bios)
    bios_halt();
  else
    REG_HALTCNT = 0x80;
  expect((REG_IF & IRQ_TIMER0) != 0, REG_IF);
  REG_TM0CNT_H = 0;
  REG_IF = ~0u;
  REG_IE = 0;
}

static void narrow_fifo_stores(void) {
  REG_IPCFIFOCNT = IPCFIFOCNT_ENABLE | IPCFIFOCNT_SEND_CLEAR;
  REG8(0x04000189) = 0xAB;
  REG16(0x04000188) = 0x1234;
  /* Two words waiting: not empty, not full. */
  expect((REG_IPCFIFOCNT & 0x3) == 0, REG_IPCFIFOCNT);
}

int main(void) {
  result_begin(KELVASH_PROGRAM_SPI_DEVICES);
  spi_control();
  touch_controller();
  power_management();
  firmware_id();
  halt_without_ime(0);
  halt_without_ime(1);
  narrow_fifo_stores();
  result_value(KELVASH_RESULT->checks_run);
  result_end();
  /* Last, the console switches itself off. */
  power_write(0, 0x0D | 0x40);
  for (;;)
    bios_halt();
}

#else

int main(void) {
  result_begin(KELVASH_PROGRAM_SPI_DEVICES);
  REG_IPCFIFOCNT = IPCFIFOCNT_ENABLE;
  for (u32 received = 0; received < 2;) {
    if (!(REG_IPCFIFOCNT & IPCFIFOCNT_RECV_EMPTY)) {
      result_value(REG_IPCFIFORECV);
      received++;
    }
  }
  result_end();
  for (;;)
    bios_halt();
}

#endif
