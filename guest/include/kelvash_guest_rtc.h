/* Bit-banged transfers with the ARM7's real-time clock through 0x04000138:
 * chip select up, the command byte, parameter bytes out or in (least
 * significant bit first), chip select down. The command byte goes out
 * least significant bit first (fixed code 0110 in bits 0-3, command in bits
 * 4-6, read flag in bit 7) or, as the homebrew libraries write their
 * command constants (0x6N), most significant bit first; both put the same
 * bits on the wire. */
#ifndef KELVASH_GUEST_RTC_H
#define KELVASH_GUEST_RTC_H

#include "kelvash_guest.h"

#define REG_RTC REG8(0x04000138)
#define REG_RCNT REG16(0x04000134)
#define RTC_SIO_IN 0x01
#define RTC_SCK 0x02
#define RTC_CS 0x04
#define RTC_SIO_OUT 0x10
/* Clock and select are outputs. */
#define RTC_DIRECTIONS 0x60

/* A command in the least-significant-bit-first form. */
#define RTC_READ(command) (0x86 | ((command) << 4))
#define RTC_WRITE(command) (0x06 | ((command) << 4))
#define IRQ_RTC (1u << 7)

static inline void rtc_lines(u32 lines) { REG_RTC = (u8)(RTC_DIRECTIONS | lines); }

static inline void rtc_select(void) {
  rtc_lines(RTC_SCK);
  rtc_lines(RTC_CS | RTC_SCK);
}

static inline void rtc_deselect(void) { rtc_lines(RTC_SCK); }

/* One bit out: clock low with the data, then high. */
static inline void rtc_send_bit(u32 bit) {
  rtc_lines(RTC_CS | RTC_SIO_OUT | bit);
  rtc_lines(RTC_CS | RTC_SCK | RTC_SIO_OUT | bit);
}

static inline u32 rtc_receive_bit(void) {
  rtc_lines(RTC_CS);
  rtc_lines(RTC_CS | RTC_SCK);
  return REG_RTC & RTC_SIO_IN;
}

static inline void rtc_send_byte(u32 byte, int msb_first) {
  for (u32 bit = 0; bit < 8; bit++)
    rtc_send_bit(msb_first ? (byte >> (7 - bit)) & 1 : (byte >> bit) & 1);
}

static inline u32 rtc_receive_byte(void) {
  u32 byte = 0;
  for (u32 bit = 0; bit < 8; bit++)
    byte |= rtc_receive_bit() << bit;
  return byte;
}

/* The whole transfer; command in the least-significant-bit-first form. */
static inline void rtc_transfer(u32 command, const u8 *out, u32 out_count, u8 *in,
                                u32 in_count) {
  rtc_select();
  rtc_send_byte(command, 0);
  for (u32 i = 0; i < out_count; i++)
    rtc_send_byte(out[i], 0);
  for (u32 i = 0; i < in_count; i++)
    in[i] = (u8)rtc_receive_byte();
  rtc_deselect();
}

static inline u32 rtc_read_byte(u32 command) {
  u8 value = 0;
  rtc_transfer(RTC_READ(command), 0, 0, &value, 1);
  return value;
}

static inline void rtc_write_byte(u32 command, u32 value) {
  u8 byte = (u8)value;
  rtc_transfer(RTC_WRITE(command), &byte, 1, 0, 0);
}

static inline u32 rtc_bcd(u32 value) { return (value >> 4) * 10 + (value & 0xF); }

#endif
