// Small text scanners shared by the settings reader and the other line
// parsers.
#ifndef TEXT_SCAN_H
#define TEXT_SCAN_H

#include "common.h"

#pragma GCC visibility push(hidden)
char *skip_whitespace(char *str);
// Stops at white space, '/' or '>' (the ends of a tag's word).
char *skip_to_whitespace(char *str);
// Removes trailing white space in place.
s32 chomp_whitespace(char *str);

#pragma GCC visibility pop
#endif
