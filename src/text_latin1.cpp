// UTF-8 to the fonts' Latin-1, for display only: the name used to open a
// file is never converted.
#include "text_latin1.h"

// The length of the well-formed sequence at `s` and its character, or 0
// when `s` does not start one (overlong forms, surrogates, characters past
// U+10FFFF and cut sequences included).
static u32 utf8_sequence(const u8 *s, u32 *character) {
  u8 lead = s[0];
  u32 length, value, minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  for (u32 i = 1; i < length; i++) {
    // The terminating zero is no continuation byte: a cut sequence stops here.
    if ((s[i] & 0xC0) != 0x80) return 0;
    value = value << 6 | (s[i] & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *character = value;
  return length;
}

u32 text_utf8_to_latin1(char *dest, u32 size, const char *source) {
  if (size == 0) return 0;
  const u8 *s = (const u8 *)source;
  u32 written = 0;
  while (*s != 0 && written + 1 < size) {
    u32 character = *s;
    u32 length = *s < 0x80 ? 1 : utf8_sequence(s, &character);
    if (length == 0) length = 1;  // a byte of its own, as Latin-1
    dest[written++] = (char)(character <= 0xFF ? character : TEXT_LATIN1_REPLACEMENT);
    s += length;
  }
  dest[written] = '\0';
  return written;
}
