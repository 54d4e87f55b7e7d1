/* DMA source and destination addresses keep only the bits GBATEK gives the
 * channel's counters: 28 on the ARM9; on the ARM7 27 for channel 0's source
 * and channels 0-2's destination (internal memory), 28 for the others.
 * Higher bits are dropped, so an address with them set reaches the memory
 * below. On the ARM9 a geometry-FIFO DMA with a count of 0 moves 200000h
 * words, like every other start mode.
 *
 * Each case copies eight words from a pattern into a buffer filled with
 * ~0 and compares every word; bit 27 kept on an ARM7 28-bit counter points
 * into the slot-2 SRAM area, which reads 0 and takes no stores for the CPU
 * that does not own slot 2 (the ARM9 owns it here).
 * values: per case the first word of the buffer afterwards; ARM9 then the
 * clip matrix's x translation after the geometry-FIFO DMA (80000h). */
#include "kelvash_guest.h"
#ifdef KELVASH_ARM9
#include "kelvash_guest_gx.h"
#endif

#define WORDS 8
#define DMA_SAD(channel) REG32(0x040000B0 + 12 * (channel))
#define DMA_DAD(channel) REG32(0x040000B4 + 12 * (channel))
#define DMA_CNT(channel) REG32(0x040000B8 + 12 * (channel))
#define DMA_DEST_DECREMENT (1u << 21)

enum buffer_expectation { COPIED, COPIED_REVERSED_HALVES, ZEROS, UNTOUCHED };

struct address_case {
  u32 channel;
  u32 source_high; /* ORed into the source address */
  u32 dest_high;
  u32 halfwords;   /* 16-bit units, destination decrementing from the end */
  enum buffer_expectation expected;
};

/* In main RAM on both CPUs: with bit 27 set these addresses fall in the
 * slot-2 SRAM area. */
#ifdef KELVASH_ARM9
#define PATTERN_ADDRESS 0x02300000u
#else
#define PATTERN_ADDRESS 0x02310000u
#endif
#define pattern ((u32 *)PATTERN_ADDRESS)
#define buffer ((volatile u32 *)(PATTERN_ADDRESS + 0x100))

#ifdef KELVASH_ARM9
static const struct address_case cases[] = {
    {1, 0xF0000000u, 0x30000000u, 0, COPIED},
    {2, 0x10000000u, 0xE0000000u, 1, COPIED_REVERSED_HALVES},
    {3, 0x70000000u, 0x80000000u, 0, COPIED},
};
#else
static const struct address_case cases[] = {
    {0, 0x08000000u, 0x08000000u, 0, COPIED},         /* 27-bit source and destination */
    {3, 0xF0000000u, 0x10000000u, 0, COPIED},         /* 28-bit both */
    {1, 0xF0000000u, 0xF8000000u, 0, COPIED},         /* 28-bit source, 27-bit destination */
    {1, 0x08000000u, 0x00000000u, 0, ZEROS},          /* bit 27 kept: slot-2 SRAM */
    {3, 0x00000000u, 0x08000000u, 0, UNTOUCHED},      /* bit 27 kept: stores go nowhere */
    {2, 0x00000000u, 0x18000000u, 1, COPIED_REVERSED_HALVES},
};
#endif

static u32 expected_word(enum buffer_expectation expected, u32 i) {
  switch (expected) {
    case COPIED: return pattern[i];
    case COPIED_REVERSED_HALVES: {
      /* Halfword k lands at halfword 2 * WORDS - 1 - k. */
      const u16 *halves = (const u16 *)pattern;
      u32 low = halves[2 * WORDS - 1 - 2 * i], high = halves[2 * WORDS - 2 - 2 * i];
      return low | (high << 16);
    }
    case ZEROS: return 0;
    default: return 0xFFFFFFFFu;
  }
}

static void run_case(const struct address_case *c) {
  u32 ok = 1;
  for (u32 i = 0; i < WORDS; i++) buffer[i] = 0xFFFFFFFFu;
  u32 dest = (u32)buffer;
  u32 control = DMA_ENABLE;
  if (c->halfwords) {
    dest += 2 * (2 * WORDS - 1);
    control |= DMA_DEST_DECREMENT | (2 * WORDS);
  } else {
    control |= DMA_32BIT | WORDS;
  }
  DMA_SAD(c->channel) = (u32)pattern | c->source_high;
  DMA_DAD(c->channel) = dest | c->dest_high;
  DMA_CNT(c->channel) = control;
  while (DMA_CNT(c->channel) & DMA_ENABLE) {
  }
  for (u32 i = 0; i < WORDS; i++)
    if (buffer[i] != expected_word(c->expected, i)) ok = 0;
  result_check(ok);
  result_value(buffer[0]);
}

#ifdef KELVASH_ARM9
#define REG_WRAMCNT REG8(0x04000247)
#define REG_GXSTAT REG32(0x04000600)
#define REG_CLIPMTX(i) REG32(0x04000640 + 4 * (i))
#define GXSTAT_BUSY (1u << 27)
#define SHARED_WRAM ((volatile u32 *)0x03000000)
#define SHARED_WRAM_WORDS (0x8000 / 4)
#define DMA_START_GEOMETRY_FIFO (7u << 27)
#define GX_MTX_TRANS 0x1C

/* 32 KB of shared WRAM, mirrored through 03000000h-03FFFFFFh, holds 2048
 * unpacked MTX_TRANS(1/4096, 0, 0) commands: 200000h words from 03000000h
 * are 256 copies, 524288 translations in all. */
static void check_geometry_fifo_count_zero(void) {
  REG_POWCNT1 = REG_POWCNT1 | 0x000C;
  REG_WRAMCNT = 0;
  for (u32 i = 0; i < SHARED_WRAM_WORDS; i += 4) {
    SHARED_WRAM[i] = GX_MTX_TRANS;
    SHARED_WRAM[i + 1] = 1;
    SHARED_WRAM[i + 2] = 0;
    SHARED_WRAM[i + 3] = 0;
  }
  MTX_MODE = 0;
  MTX_IDENTITY = 0;
  MTX_MODE = 2;
  MTX_IDENTITY = 0;
  MTX_MODE = 1;
  DMA_SAD(0) = 0x03000000;
  DMA_DAD(0) = 0x04000400;
  DMA_CNT(0) = DMA_ENABLE | DMA_32BIT | DMA_START_GEOMETRY_FIFO;
  u32 waited = 0;
  while (((DMA_CNT(0) & DMA_ENABLE) || (REG_GXSTAT & GXSTAT_BUSY)) && waited < 1000000) waited++;
  u32 x = REG_CLIPMTX(12);
  result_check(x == 0x80000);
  result_check((DMA_CNT(0) & DMA_ENABLE) == 0);
  result_value(x);
  REG_WRAMCNT = 3;
}
#endif

int main(void) {
  result_begin(KELVASH_PROGRAM_DMA_ADDRESS);
  for (u32 i = 0; i < WORDS; i++) pattern[i] = 0x01020304u * (i + 1) + 0x10000000u * i;
  for (u32 i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) run_case(&cases[i]);
#ifdef KELVASH_ARM9
  check_geometry_fifo_count_zero();
#endif
  result_progress(1);
  result_end();
  for (;;) bios_halt();
}
