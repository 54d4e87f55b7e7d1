// How much work Lua's pattern functions (string.find, match, gmatch, gsub)
// would do on a given string. Their matcher backtracks, and one call on a
// few kilobytes can run for hours inside C, where the script's instruction
// limit never looks; the sandbox works the cost out first and refuses a
// call that would pass LUA_PATTERN_WORK_LIMIT. Portable (no machine).
#ifndef LUA_PATTERN_WORK_H
#define LUA_PATTERN_WORK_H

#include <cstddef>
#include <cstdint>

#pragma GCC visibility push(hidden)
struct lua_State;

// The most steps (matcher calls, single-character tests, characters
// compared or scanned) one call may take: a few tenths of a second on the
// board.
#define LUA_PATTERN_WORK_LIMIT 5000000u
// Working the cost out takes a table of the string's length per pattern
// item; longer strings, or more items times length, are refused outright.
#define LUA_PATTERN_SUBJECT_MAX (1u << 20)
#define LUA_PATTERN_ANALYSIS_CELLS (1u << 24)

enum lua_pattern_call_enum {
  LUA_PATTERN_FIND,
  LUA_PATTERN_FIND_PLAIN,
  LUA_PATTERN_MATCH,
  LUA_PATTERN_GMATCH,
  LUA_PATTERN_GSUB
};

struct lua_pattern_call_struct {
  lua_pattern_call_enum kind;
  const char *subject;  // both end with a '\0' past their length, as
  size_t subject_length;  // Lua's strings do (the matcher reads it)
  const char *pattern;
  size_t pattern_length;
  // find and match: the first position tried (0-based, at most the
  // length); gsub: the most replacements.
  int64_t start;
  int64_t max_replacements;
  // Set by lua_pattern_work for find and match with a pattern: where the
  // match Lua will report starts and ends (0-based, end exclusive), or -1
  // for both when it finds none (meaningless when the work is too much).
  int64_t found_start;
  int64_t found_end;
};

// The steps the call takes, at most LUA_PATTERN_WORK_LIMIT + 1 (meaning
// "too many"); also LUA_PATTERN_WORK_LIMIT + 1 when the string is too long
// to work the cost out. A pattern Lua would refuse costs no more than the
// steps before Lua's error.
uint32_t lua_pattern_work(lua_pattern_call_struct &call);

// Replaces string.find, match, gmatch and gsub (the string table is also
// strings' methods) with wrappers that raise a script error instead of
// calling a function that would pass the limit.
void lua_sandbox_bound_patterns(lua_State *lua);

#pragma GCC visibility pop
#endif
