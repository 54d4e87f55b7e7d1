// File names for the menu's fonts. Names on disk are UTF-8; the fonts have
// one glyph per byte, laid out as Latin-1 above 0x9F.
#ifndef TEXT_LATIN1_H
#define TEXT_LATIN1_H

#include "common.h"

#pragma GCC visibility push(hidden)
// Drawn for a character the fonts have no glyph for: the empty box that
// the narrow fonts show for codes without a glyph of their own.
#define TEXT_LATIN1_REPLACEMENT 0x7F

// Writes `source` as Latin-1 into `dest` (always terminated, at most
// `size` - 1 characters): UTF-8 sequences of characters up to U+00FF become
// that byte, other characters the replacement. A byte that does not start a
// well-formed sequence is taken as Latin-1 already (names written in that
// encoding still show as they did). Returns the characters written.
u32 text_utf8_to_latin1(char *dest, u32 size, const char *source);

#pragma GCC visibility pop
#endif
