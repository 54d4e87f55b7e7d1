/* The argument block the boot writes for homebrew (game code "####"), read
 * the way a homebrew runtime reads it at start-up, on whichever CPU this is
 * built for. The block at 0x027FFE70 holds the word "gra_", the address of
 * the argument text and its length with the terminating zero. The text must
 * read the same on both CPUs: on the ARM9 the DTCM covers 0x027E0000 after
 * reset, so a block that points into that mirror reads back as the DTCM's
 * contents there.
 *
 * values[0..2]: the block's three words; values[3]: the length of the text
 * read at the address (up to the first zero, at most 160); values[4..]: the
 * text, four characters a word, up to and including its zero. */
#include "kelvash_guest.h"

#define ARGUMENT_BLOCK 0x027FFE70u
#define ARGUMENT_MAGIC 0x5F617267u
#define TEXT_LIMIT 160u

int main(void) {
  result_begin(KELVASH_PROGRAM_HOMEBREW_ARGUMENTS);
  u32 magic = REG32(ARGUMENT_BLOCK);
  u32 address = REG32(ARGUMENT_BLOCK + 4);
  u32 length = REG32(ARGUMENT_BLOCK + 8);
  result_value(magic);
  result_value(address);
  result_value(length);
  result_check(magic == ARGUMENT_MAGIC);
  /* The text lies in main RAM (any of its mirrors). */
  int in_main_ram = address >= 0x02000000u && address < 0x03000000u;
  result_check(in_main_ram);
  u32 read = 0;
  u32 word = 0;
  u32 words[TEXT_LIMIT / 4 + 1];
  u32 count = 0;
  if (in_main_ram) {
    const volatile u8 *text = (const volatile u8 *)address;
    for (; read < TEXT_LIMIT; read++) {
      u8 c = text[read];
      word |= (u32)c << (8 * (read & 3));
      if ((read & 3) == 3 || c == 0) {
        words[count++] = word;
        word = 0;
      }
      if (c == 0) break;
    }
  }
  result_value(read);
  for (u32 i = 0; i < count; i++) result_value(words[i]);
  /* A runtime takes the text as one zero-terminated string of that length,
   * beginning with the device name. */
  result_check(read + 1 == length);
  result_check(read >= 5 && (words[0] == 0x3A746166u) && (words[1] & 0xFF) == '/');
  result_progress(1);
  result_end();
  for (;;)
    bios_halt();
}
