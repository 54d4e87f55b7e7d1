/* Calls every BIOS function of this CPU from a table of inputs and expected
 * outputs and reports one check per case (KELVASH_PROGRAM_BIOS_CALLS). Built
 * for both CPUs; the ARM9 and ARM7 halves write their own result blocks.
 * values[0..3]: bitmap of failed checks; values[4] onward: IsDebugger's
 * answer, then the frames waited. A later test runs the image through the
 * recompiler and compares the blocks with the expectations here.
 * With KELVASH_HOSTED the file is also built into a host test that runs the
 * BIOS function bodies natively (tests/hosted): no interrupts there, so the
 * waits are left out and main returns. */
#include "kelvash_guest.h"

static void check(int ok) {
  u32 index = KELVASH_RESULT->checks_run;
  if (!result_check(ok) && index < 128)
    KELVASH_RESULT->values[index / 32] |= 1u << (index % 32);
}

static int bytes_equal(const void *a, const void *b, u32 size) {
  const u8 *x = a, *y = b;
  for (u32 i = 0; i < size; i++)
    if (x[i] != y[i])
      return 0;
  return 1;
}

/* ---- arithmetic ---- */
static const struct { s32 numerator, denominator, quotient, remainder; u32 magnitude; }
div_cases[] = {
  {-1234, 10, -123, -4, 123},
  {1234, -10, -123, 4, 123},
  {-1234, -10, 123, -4, 123},
  {7, 7, 1, 0, 1},
  {0x7FFFFFFF, 1, 0x7FFFFFFF, 0, 0x7FFFFFFF},
  {(s32)0x80000000, 2, (s32)0xC0000000, 0, 0x40000000},
  {5, 0, -1, 5, 1},       /* zero denominator: the hardware divider's answer */
  {-5, 0, 1, -5, 1},
};

static const struct { u32 value, root; } sqrt_cases[] = {
  {0, 0}, {1, 1}, {2, 1}, {143, 11}, {144, 12}, {0x80000000u, 46340},
  {0xFFFFFFFFu, 65535},
};

static void check_arithmetic(void) {
  for (u32 i = 0; i < sizeof(div_cases) / sizeof(div_cases[0]); i++) {
    bios_div_result_struct r;
    bios_div(div_cases[i].numerator, div_cases[i].denominator, &r);
    check(r.quotient == div_cases[i].quotient && r.remainder == div_cases[i].remainder &&
          r.magnitude == div_cases[i].magnitude);
  }
  for (u32 i = 0; i < sizeof(sqrt_cases) / sizeof(sqrt_cases[0]); i++)
    check(bios_sqrt(sqrt_cases[i].value) == sqrt_cases[i].root);
  u32 last = 0;
  check(bios_get_crc16(0xFFFF, "12345678", 8, &last) == 0x37DD && last == 0x3837);
  check(bios_get_crc16(0x37DD, "", 0, 0) == 0x37DD);
}

/* ---- memory copy ---- */
static u32 source_words[16] __attribute__((aligned(4)));
static u32 dest_words[20] __attribute__((aligned(4)));

static void clear_dest(void) {
  for (u32 i = 0; i < 20; i++)
    dest_words[i] = 0xAAAAAAAAu;
}

static void check_copies(void) {
  for (u32 i = 0; i < 16; i++)
    source_words[i] = 0x01010101u * (i + 1);
  const u16 *source_halves = (const u16 *)source_words;
  u16 *dest_halves = (u16 *)dest_words;
  clear_dest();
  bios_cpu_set(source_words, dest_words, 5);          /* 5 halfwords */
  check(bytes_equal(dest_halves, source_halves, 10) && dest_halves[5] == 0xAAAA);
  clear_dest();
  bios_cpu_set(source_words, dest_words, 3 | (1 << 24)); /* fill 3 halfwords */
  check(dest_halves[0] == source_halves[0] && dest_halves[2] == source_halves[0] &&
        dest_halves[3] == 0xAAAA);
  clear_dest();
  bios_cpu_set(source_words, dest_words, 7 | (1 << 26)); /* 7 words */
  check(bytes_equal(dest_words, source_words, 28) && dest_words[7] == 0xAAAAAAAAu);
  clear_dest();
  bios_cpu_set(source_words + 2, dest_words, 4 | (1 << 26) | (1 << 24));
  check(dest_words[0] == source_words[2] && dest_words[3] == source_words[2] &&
        dest_words[4] == 0xAAAAAAAAu);
  clear_dest();
  bios_cpu_fast_set(source_words, dest_words, 13);     /* 8 + 5 words */
  check(bytes_equal(dest_words, source_words, 52) && dest_words[13] == 0xAAAAAAAAu);
  clear_dest();
  bios_cpu_fast_set(source_words + 1, dest_words, 9 | (1 << 24));
  check(dest_words[0] == source_words[1] && dest_words[8] == source_words[1] &&
        dest_words[9] == 0xAAAAAAAAu);
}

/* ---- unpacking and decompression ---- */
static const u8 unpack_source[2] = {0x81, 0x0F};
static u32 lz77_abc[4] = {0x00000C10u, 0x43424110u, 0x00000260u, 0};  /* "ABC" x4 */
static u32 lz77_run[3] = {0x00000710u, 0x00304140u, 0};               /* "A" x7 */
static u32 rle_data[3] = {0x00000830u, 0x42024182u, 0x00004443u};     /* "AAAAABCD" */
/* "Huff": tree size 3, root 0x80 (child 0 is data 'f'), node 0xC0 with data
 * 'H' and 'u'; bits 10 11 0 0 from bit 31 down. */
static u32 huffman_data[4] = {0x00000428u, 0xC0668003u, 0x00007548u, 0xB0000000u};
static u8 tree_buffer[0x200] __attribute__((aligned(4)));
static u8 out_bytes[32] __attribute__((aligned(4)));

static s32 open_memory(const u8 *source, void *dest, u32 parameter) {
  return *(const s32 *)source;
}
static u8 get8_memory(const u8 *source) { return *source; }
static u16 get16_memory(const u8 *source) { return *(const u16 *)source; }
static u32 get32_memory(const u8 *source) { return *(const u32 *)source; }
static s32 open_refuse(const u8 *source, void *dest, u32 parameter) { return -7; }

static const bios_callbacks_struct memory_callbacks = {
  open_memory, 0, get8_memory, get16_memory, get32_memory};
static const bios_callbacks_struct refusing_callbacks = {
  open_refuse, 0, get8_memory, get16_memory, get32_memory};

static void clear_out(void) {
  for (u32 i = 0; i < sizeof(out_bytes); i++)
    out_bytes[i] = 0xEE;
}

static void check_decompression(void) {
  bios_unpack_struct info = {2, 1, 4, 2};
  u32 words[2] = {0, 0};
  bios_bit_unpack(unpack_source, words, &info);
  check(words[0] == 0x30000003u && words[1] == 0x00003333u);
  info.offset = 2 | 0x80000000u;
  bios_bit_unpack(unpack_source, words, &info);
  check(words[0] == 0x32222223u && words[1] == 0x22223333u);

  clear_out();
  bios_lz77_wram(lz77_abc, out_bytes);
  check(bytes_equal(out_bytes, "ABCABCABCABC", 12) && out_bytes[12] == 0xEE);
  clear_out();
  check(bios_lz77_callback_vram(lz77_abc, out_bytes, 0, &memory_callbacks) == 12 &&
        bytes_equal(out_bytes, "ABCABCABCABC", 12));
  clear_out();
  check(bios_lz77_callback_vram(lz77_run, out_bytes, 0, &memory_callbacks) == 7 &&
        bytes_equal(out_bytes, "AAAAAAA", 7) && out_bytes[7] == 0xEE);
  check(bios_lz77_callback_vram(lz77_abc, out_bytes, 0, &refusing_callbacks) == -7);

  clear_out();
  bios_rle_wram(rle_data, out_bytes);
  check(bytes_equal(out_bytes, "AAAAABCD", 8) && out_bytes[8] == 0xEE);
  clear_out();
  check(bios_rle_callback_vram(rle_data, out_bytes, 0, &memory_callbacks) == 8 &&
        bytes_equal(out_bytes, "AAAAABCD", 8));

  clear_out();
  check(bios_huffman_callback(huffman_data, out_bytes, tree_buffer, &memory_callbacks) == 4 &&
        bytes_equal(out_bytes, "Huff", 4));

#ifdef KELVASH_ARM9
  static const u32 diff8[3] = {0x00000581u, 0x01010A0Au, 0x000000FFu};  /* 10,20,21,22,21 */
  static const u32 diff16[3] = {0x00000682u, 0x00030064u, 0x0000FFFEu}; /* 100,103,101 */
  clear_out();
  bios_diff8_unfilter(diff8, out_bytes);
  check(bytes_equal(out_bytes, "\x0A\x14\x15\x16\x15", 5) && out_bytes[5] == 0xEE);
  clear_out();
  bios_diff16_unfilter(diff16, out_bytes);
  const u16 *halves = (const u16 *)out_bytes;
  check(halves[0] == 100 && halves[1] == 103 && halves[2] == 101 && halves[3] == 0xEEEE);
#endif
}

/* ---- misc, sound tables ---- */
static void check_misc(void) {
  bios_wait_by_loop(100);
  check(1);
  u32 debugger = bios_is_debugger();
  check(debugger <= 1);
  result_value(debugger);
#ifdef KELVASH_ARM9
  bios_custom_post(1);
  check((REG_POSTFLG & 1) == 1);
#else
  check(bios_get_sine_table(0) == 0 && bios_get_sine_table(63) == 0x7FF5 &&
        bios_get_sine_table(32) == 0x5A82);
  check(bios_get_pitch_table(0) == 0 && bios_get_pitch_table(0x2FF) == 0xFF8A &&
        bios_get_pitch_table(384) == 0x6A0A);
  check(bios_get_volume_table(0) == 0 && bios_get_volume_table(0x2D3) == 0x7F);
  bios_sound_bias(1, 1);
  check((REG_SOUNDBIAS & 0x3FF) == 0x200);
  bios_sound_bias(0, 1);
  check((REG_SOUNDBIAS & 0x3FF) == 0);
#endif
}

/* ---- waiting: VBlank interrupts through the BIOS IRQ dispatcher ---- */
#ifndef KELVASH_HOSTED
static void check_waits(void) {
  vblank_irq_start();
  u32 before = vblank_count;
  bios_vblank_intr_wait();
  check(vblank_count == before + 1);
  /* A flag already set with "keep old flags" returns at once on the ARM7
   * and after one more interrupt (the next VBlank) on the ARM9; the flag is
   * cleared. */
#ifdef KELVASH_ARM9
  const u32 extra = 1;
#else
  const u32 extra = 0;
#endif
  irq_disable_cpsr();
  KELVASH_IRQ_FLAGS |= IRQ_VBLANK;
  before = vblank_count;
  bios_intr_wait(0, IRQ_VBLANK);
  check(vblank_count == before + extra && (KELVASH_IRQ_FLAGS & IRQ_VBLANK) == 0);
  irq_enable_cpsr();
  KELVASH_IRQ_FLAGS |= IRQ_VBLANK;
  bios_intr_wait(1, IRQ_VBLANK);  /* discards the old flag: waits a new one */
  check(vblank_count == before + extra + 1);
  bios_halt();                    /* wakes on the next VBlank */
  check(vblank_count >= before + extra + 2);
}
#endif

int main(void) {
  result_begin(KELVASH_PROGRAM_BIOS_CALLS);
  KELVASH_RESULT->value_count = 4;  /* values[0..3]: failed-check bitmap */
  check_arithmetic();
  check_copies();
  check_decompression();
  check_misc();
#ifdef KELVASH_HOSTED
  result_end();
  return 0;
#else
  check_waits();
  result_end();
#endif
  for (;;) {
    bios_vblank_intr_wait();
    KELVASH_RESULT->progress++;
  }
}
