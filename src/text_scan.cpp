// Small text scanners shared by the settings reader and the other line
// parsers.
#include "text_scan.h"

#include <cctype>

char *skip_whitespace(char *str) {
  while (isspace((unsigned char)*str)) str++;
  return str;
}

char *skip_to_whitespace(char *str) {
  while (*str != '\0' && !isspace((unsigned char)*str) && *str != '/' && *str != '>') str++;
  return str;
}

s32 chomp_whitespace(char *str) {
  size_t length = strlen(str);
  while (length > 0 && isspace((unsigned char)str[length - 1])) str[--length] = '\0';
  return 0;
}
