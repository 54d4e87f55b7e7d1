// The work of Lua's pattern functions, worked out before they run.
//
// Lua's matcher is a backtracking recursion over (pattern item, string
// position). Without back-references its answer at such a pair depends on
// nothing else (captures only record positions), and an item only ever
// hands on to the item after it. So one table row per item, filled from the
// last item to the first, holds for every position where the rest of the
// pattern ends a match (or that it fails) and how many steps Lua takes to
// find that out: every item its recursion tries, repeated work included,
// one step each plus the characters a run or a balance scans (within a
// factor of two of Lua's own calls and character tests). A quantified
// item sums the steps of the positions it tries,
// through prefix sums, so a row costs one pass over the string. A
// back-reference's outcome depends on what was captured: it is taken to
// fail after trying every length, which can only overstate the work.
// The top-level loops of find, match, gmatch and gsub are then followed
// over the last row. Steps are counted up to just past the limit.
extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cctype>
#include <cstring>
#include <new>
#include <vector>

#include "lua_pattern_work.h"

namespace {

constexpr uint32_t too_much = LUA_PATTERN_WORK_LIMIT + 1;

uint32_t capped(uint64_t steps) { return steps > too_much ? too_much : (uint32_t)steps; }

enum item_kind_enum {
  ITEM_CLASS,           // a character class with an optional '*', '+', '-' or '?'
  ITEM_CAPTURE,         // '(', '()' or ')': passes the position on
  ITEM_END_ANCHOR,      // '$' as the pattern's last character
  ITEM_BALANCE,         // %bxy
  ITEM_FRONTIER,        // %f[set]
  ITEM_BACK_REFERENCE,  // %0 to %9
  ITEM_MALFORMED        // Lua stops with an error when it gets here
};

struct pattern_item_struct {
  item_kind_enum kind;
  const char *class_start;  // the class (for a frontier, its '[')
  const char *class_end;    // one past the class
  char suffix;
  unsigned char open;
  unsigned char close;
};

bool in_named_class(int c, int name) {
  bool in;
  switch (tolower(name)) {
    case 'a': in = isalpha(c); break;
    case 'c': in = iscntrl(c); break;
    case 'd': in = isdigit(c); break;
    case 'g': in = isgraph(c); break;
    case 'l': in = islower(c); break;
    case 'p': in = ispunct(c); break;
    case 's': in = isspace(c); break;
    case 'u': in = isupper(c); break;
    case 'w': in = isalnum(c); break;
    case 'x': in = isxdigit(c); break;
    case 'z': in = c == 0; break;
    default: return name == c;
  }
  return islower(name) ? in : !in;
}

// A set from its '[' to its closing ']' (`last`), as Lua reads it: a
// leading '^' negates, "%x" is a named class, "a-z" a range.
bool in_set(int c, const char *at, const char *last) {
  bool found = true;
  if (at[1] == '^') {
    found = false;
    at++;
  }
  while (++at < last) {
    if (*at == '%') {
      at++;
      if (in_named_class(c, (unsigned char)*at)) return found;
    } else if (at[1] == '-' && at + 2 < last) {
      at += 2;
      if ((unsigned char)at[-2] <= c && c <= (unsigned char)*at) return found;
    } else if ((unsigned char)*at == c) {
      return found;
    }
  }
  return !found;
}

bool class_matches(int c, const char *start, const char *end) {
  switch (*start) {
    case '.': return true;
    case '%': return in_named_class(c, (unsigned char)start[1]);
    case '[': return in_set(c, start, end - 1);
    default: return (unsigned char)*start == c;
  }
}

// One past the class at `at`, or null where Lua finds the pattern malformed.
// A set's first character is never its end ("[]]" holds ']').
const char *class_end(const char *at, const char *end) {
  switch (*at++) {
    case '%': return at == end ? nullptr : at + 1;
    case '[':
      if (*at == '^') at++;
      do {
        if (at == end) return nullptr;
        if (*at++ == '%' && at < end) at++;
      } while (*at != ']');
      return at + 1;
    default: return at;
  }
}

bool is_suffix(char c) { return c == '*' || c == '+' || c == '-' || c == '?'; }

// The items in the order the matcher meets them; parsing stops at the first
// malformed one, which ends every match that reaches it.
std::vector<pattern_item_struct> parse_pattern(const char *at, const char *end) {
  std::vector<pattern_item_struct> items;
  while (at < end) {
    pattern_item_struct item = {};
    if (*at == '(' || *at == ')') {
      item.kind = ITEM_CAPTURE;
      at += (at[0] == '(' && at[1] == ')') ? 2 : 1;
    } else if (*at == '$' && at + 1 == end) {
      item.kind = ITEM_END_ANCHOR;
      at++;
    } else if (*at == '%' && at[1] == 'b') {
      item.kind = at + 2 >= end - 1 ? ITEM_MALFORMED : ITEM_BALANCE;
      item.open = (unsigned char)at[2];
      item.close = (unsigned char)at[3];
      at += 4;
    } else if (*at == '%' && at[1] == 'f') {
      at += 2;
      const char *set_end = *at == '[' ? class_end(at, end) : nullptr;
      item.kind = set_end ? ITEM_FRONTIER : ITEM_MALFORMED;
      item.class_start = at;
      item.class_end = set_end;
      at = set_end;
    } else if (*at == '%' && at[1] >= '0' && at[1] <= '9') {
      item.kind = ITEM_BACK_REFERENCE;
      at += 2;
    } else {
      const char *after = class_end(at, end);
      item.kind = after ? ITEM_CLASS : ITEM_MALFORMED;
      item.class_start = at;
      item.class_end = after;
      if (after && is_suffix(*after)) item.suffix = *after++;
      at = after;
    }
    items.push_back(item);
    if (item.kind == ITEM_MALFORMED) break;
  }
  return items;
}

// For each position holding `open`, the position after the `close` that
// balances it, or -1. depth[i] counts opens minus closes before i (a
// character that is both counts as a close, as Lua tests that first); the
// balance opened at s closes where depth first drops below depth[s + 1].
void balance_ends(const unsigned char *subject, int32_t length, int open, int close,
                  std::vector<int32_t> &ends) {
  std::vector<int32_t> depth(length + 1);
  depth[0] = 0;
  for (int32_t i = 0; i < length; i++)
    depth[i + 1] = depth[i] + (subject[i] == close ? -1 : subject[i] == open ? 1 : 0);
  // By depth + length + 1: the first later position at that depth.
  std::vector<int32_t> next_at(2 * (size_t)length + 3, -1);
  ends.assign(length + 1, -1);
  for (int32_t j = length; j >= 0; j--) {
    if (j >= 1 && subject[j - 1] == open) ends[j - 1] = next_at[depth[j] - 1 + length + 1];
    next_at[depth[j] + length + 1] = j;
  }
}

// One row: for each position 0..length, where the pattern from this item
// on ends a match there (-1: it fails) and the steps taken to know it.
struct pattern_row_struct {
  std::vector<int32_t> end;
  std::vector<uint32_t> steps;
};

class pattern_table {
 public:
  pattern_table(const unsigned char *subject, int32_t length)
      : subject_(subject), length_(length), prefix_(length + 2), run_(length + 1),
        first_ok_(length + 1), last_ok_(length + 1) {
    next_.end.resize(length + 1);
    next_.steps.assign(length + 1, 1);
    for (int32_t s = 0; s <= length; s++) next_.end[s] = s;
    row_ = next_;
  }

  // Adds an item in front of those added before.
  void add_in_front(const pattern_item_struct &item) {
    index_next_row();
    if (item.kind == ITEM_CLASS) prepare_class(item);
    if (item.kind == ITEM_BALANCE) balance_ends(subject_, length_, item.open, item.close, balance_);
    for (int32_t s = 0; s <= length_; s++) step_at(item, s);
    std::swap(row_, next_);
  }

  // The row of the whole pattern, once every item has been added.
  const pattern_row_struct &first_row() const { return next_; }

 private:
  // Prefix sums of the next row's steps, and for each position the nearest
  // positions at or after / at or before it where the rest matches.
  void index_next_row() {
    prefix_[0] = 0;
    for (int32_t s = 0; s <= length_; s++) prefix_[s + 1] = prefix_[s] + next_.steps[s];
    int32_t last = -1;
    for (int32_t s = 0; s <= length_; s++) last_ok_[s] = last = next_.end[s] >= 0 ? s : last;
    int32_t first = length_ + 1;
    for (int32_t s = length_; s >= 0; s--) first_ok_[s] = first = next_.end[s] >= 0 ? s : first;
  }

  uint64_t sum(int32_t from, int32_t to) const { return prefix_[to + 1] - prefix_[from]; }

  void set(int32_t s, int32_t end, uint64_t steps) {
    row_.end[s] = end;
    row_.steps[s] = capped(steps);
  }

  void prepare_class(const pattern_item_struct &item) {
    run_[length_] = 0;
    for (int32_t s = length_ - 1; s >= 0; s--)
      run_[s] = class_matches(subject_[s], item.class_start, item.class_end) ? run_[s + 1] + 1 : 0;
  }

  void step_at(const pattern_item_struct &item, int32_t s) {
    const std::vector<int32_t> &next_end = next_.end;
    switch (item.kind) {
      case ITEM_CAPTURE: set(s, next_end[s], 1 + (uint64_t)next_.steps[s]); return;
      case ITEM_END_ANCHOR: set(s, s == length_ ? s : -1, 1); return;
      case ITEM_MALFORMED: set(s, -1, 1); return;
      case ITEM_FRONTIER: {
        int previous = s == 0 ? 0 : subject_[s - 1];
        int current = s == length_ ? 0 : subject_[s];
        bool at = !in_set(previous, item.class_start, item.class_end - 1) &&
                  in_set(current, item.class_start, item.class_end - 1);
        set(s, at ? next_end[s] : -1, 1 + (at ? (uint64_t)next_.steps[s] : 0));
        return;
      }
      case ITEM_BALANCE: {
        int32_t after = s < length_ && subject_[s] == item.open ? balance_[s] : -1;
        if (s >= length_ || subject_[s] != item.open) set(s, -1, 1);
        else if (after < 0) set(s, -1, 1 + (uint64_t)(length_ - s));
        else set(s, next_end[after], 1 + (uint64_t)(after - s) + next_.steps[after]);
        return;
      }
      case ITEM_BACK_REFERENCE: set(s, -1, 1 + (uint64_t)(length_ - s) + sum(s, length_)); return;
      case ITEM_CLASS: class_step_at(item.suffix, s); return;
    }
  }

  // Lua's single item, '?', greedy '*' and '+' (longest run first, one
  // step per character of the run, then down to the first position where
  // the rest matches) and lazy '-' (from the shortest on).
  void class_step_at(char suffix, int32_t s) {
    const std::vector<int32_t> &next_end = next_.end;
    int32_t run = run_[s];
    bool one = run > 0;
    switch (suffix) {
      case 0:
        set(s, one ? next_end[s + 1] : -1, 1 + (one ? (uint64_t)next_.steps[s + 1] : 0));
        return;
      case '?':
        if (one && next_end[s + 1] >= 0) set(s, next_end[s + 1], 1 + (uint64_t)next_.steps[s + 1]);
        else set(s, next_end[s], 1 + (one ? (uint64_t)next_.steps[s + 1] : 0) + next_.steps[s]);
        return;
      case '+':
        if (!one) {
          set(s, -1, 1);
          return;
        }
        [[fallthrough]];
      case '*': {
        int32_t low = suffix == '+' ? s + 1 : s, high = s + run;
        int32_t found = last_ok_[high];
        if (found >= low) set(s, next_end[found], 1 + (uint64_t)run + sum(found, high));
        else set(s, -1, 1 + (uint64_t)run + sum(low, high));
        return;
      }
      default: {  // '-'
        int32_t high = s + run, found = first_ok_[s];
        if (found <= high) set(s, next_end[found], 1 + (uint64_t)(found - s) + sum(s, found));
        else set(s, -1, 2 + (uint64_t)run + sum(s, high));
        return;
      }
    }
  }

  const unsigned char *subject_;
  int32_t length_;
  pattern_row_struct row_;
  pattern_row_struct next_;
  std::vector<uint64_t> prefix_;
  std::vector<int32_t> run_;
  std::vector<int32_t> first_ok_;
  std::vector<int32_t> last_ok_;
  std::vector<int32_t> balance_;
};

// string.find with plain text: a search for the first character, then a
// comparison of the rest at each place it occurs.
uint32_t plain_find_work(const lua_pattern_call_struct &call) {
  size_t length = call.subject_length, start = (size_t)call.start, needle = call.pattern_length;
  if (needle == 0 || needle > length - start) return 1;
  uint64_t steps = 1;
  const char *at = call.subject + start, *last = call.subject + length - needle;
  for (; at <= last && steps <= too_much; at++, steps++) {
    if (*at != call.pattern[0]) continue;
    size_t same = 1;
    while (same < needle && at[same] == call.pattern[same]) same++;
    steps += same;
    if (same == needle) break;
  }
  return capped(steps);
}

// Lua's loops over start positions, over the pattern's first row.
uint64_t loop_work(lua_pattern_call_struct &call, const pattern_row_struct &row, bool anchored) {
  int32_t length = (int32_t)call.subject_length;
  uint64_t steps = 0;
  if (call.kind == LUA_PATTERN_FIND || call.kind == LUA_PATTERN_MATCH) {
    call.found_start = call.found_end = -1;
    for (int32_t s = (int32_t)call.start; s <= length && steps <= too_much; s++) {
      steps += row.steps[s];
      if (row.end[s] >= 0) {
        call.found_start = s;
        call.found_end = row.end[s];
      }
      if (row.end[s] >= 0 || anchored) break;
    }
    return steps;
  }
  // gmatch and gsub: a match may not end where the last one ended; after a
  // failure the next position is tried (gsub stops at an anchor).
  int32_t s = 0, last_end = -1;
  int64_t replaced = 0;
  while (s <= length && steps <= too_much) {
    if (call.kind == LUA_PATTERN_GSUB && replaced >= call.max_replacements) break;
    steps += row.steps[s];
    if (row.end[s] >= 0 && row.end[s] != last_end) {
      replaced++;
      s = last_end = row.end[s];
    } else {
      s++;
    }
    if (call.kind == LUA_PATTERN_GSUB && anchored) break;
  }
  return steps;
}

}  // namespace

uint32_t lua_pattern_work(lua_pattern_call_struct &call) {
  if (call.kind == LUA_PATTERN_FIND_PLAIN) return plain_find_work(call);
  if (call.subject_length > LUA_PATTERN_SUBJECT_MAX) return too_much;
  const char *pattern = call.pattern, *pattern_end = call.pattern + call.pattern_length;
  // gmatch takes '^' as a plain character.
  bool anchored = call.kind != LUA_PATTERN_GMATCH && pattern < pattern_end && *pattern == '^';
  if (anchored) pattern++;
  std::vector<pattern_item_struct> items = parse_pattern(pattern, pattern_end);
  if ((uint64_t)(items.size() + 1) * (call.subject_length + 1) > LUA_PATTERN_ANALYSIS_CELLS)
    return too_much;
  pattern_table table((const unsigned char *)call.subject, (int32_t)call.subject_length);
  for (size_t i = items.size(); i-- > 0;) table.add_in_front(items[i]);
  return capped(loop_work(call, table.first_row(), anchored));
}

namespace {

bool has_specials(const char *pattern, size_t length) {
  for (size_t i = 0; i < length; i++)
    if (strchr("^$*+?.([%-", pattern[i]) && pattern[i] != '\0') return true;
  return false;
}

bool is_text(lua_State *lua, int index) {
  int type = lua_type(lua, index);
  return type == LUA_TSTRING || type == LUA_TNUMBER;
}

// An optional integer argument as Lua's function reads it; false when Lua
// would refuse it (the function then reports that itself).
bool optional_integer(lua_State *lua, int index, int64_t fallback, int64_t *value) {
  if (lua_isnoneornil(lua, index)) {
    *value = fallback;
    return true;
  }
  int is_integer = 0;
  *value = lua_tointegerx(lua, index, &is_integer);
  return is_integer != 0;
}

// Fills the call from the arguments; false when Lua's function does no
// matching for them (it raises an argument error or returns at once).
bool read_call(lua_State *lua, lua_pattern_call_struct *call) {
  if (!is_text(lua, 1) || !is_text(lua, 2)) return false;
  // Numbers become strings in place, as the function's own check does.
  call->subject = lua_tolstring(lua, 1, &call->subject_length);
  call->pattern = lua_tolstring(lua, 2, &call->pattern_length);
  int64_t length = (int64_t)call->subject_length;
  if (call->kind == LUA_PATTERN_GSUB) return optional_integer(lua, 4, length + 1, &call->max_replacements);
  if (call->kind == LUA_PATTERN_GMATCH) return true;
  int64_t start;
  if (!optional_integer(lua, 3, 1, &start)) return false;
  if (start < 0) start = -start > length ? 0 : length + start + 1;
  if (start < 1) start = 1;
  if (start > length + 1) return false;
  call->start = start - 1;
  if (call->kind == LUA_PATTERN_FIND &&
      (lua_toboolean(lua, 4) || !has_specials(call->pattern, call->pattern_length)))
    call->kind = LUA_PATTERN_FIND_PLAIN;
  return true;
}

// The work, or more than the limit when the tables cannot be had: no C++
// exception may cross Lua's C frames.
uint32_t work_of(lua_pattern_call_struct &call) {
  try {
    return lua_pattern_work(call);
  } catch (const std::bad_alloc &) {
    return too_much;
  }
}

int bounded_call(lua_State *lua, lua_pattern_call_enum kind) {
  lua_pattern_call_struct call = {};
  call.kind = kind;
  if (read_call(lua, &call) && work_of(call) > LUA_PATTERN_WORK_LIMIT)
    return luaL_error(lua, "pattern too complex for a string of %d bytes",
                      (int)call.subject_length);
  int arguments = lua_gettop(lua);
  lua_pushvalue(lua, lua_upvalueindex(1));
  lua_insert(lua, 1);
  lua_call(lua, arguments, LUA_MULTRET);
  return lua_gettop(lua);
}

int bounded_find(lua_State *lua) { return bounded_call(lua, LUA_PATTERN_FIND); }
int bounded_match(lua_State *lua) { return bounded_call(lua, LUA_PATTERN_MATCH); }
// The whole iteration is costed when it is made: its iterator keeps its
// position where no wrapper can see it.
int bounded_gmatch(lua_State *lua) { return bounded_call(lua, LUA_PATTERN_GMATCH); }
int bounded_gsub(lua_State *lua) { return bounded_call(lua, LUA_PATTERN_GSUB); }

}  // namespace

void lua_sandbox_bound_patterns(lua_State *lua) {
  const luaL_Reg wrappers[] = {{"find", bounded_find},
                               {"match", bounded_match},
                               {"gmatch", bounded_gmatch},
                               {"gsub", bounded_gsub}};
  lua_getglobal(lua, "string");
  for (const luaL_Reg &wrapper : wrappers) {
    lua_getfield(lua, -1, wrapper.name);
    lua_pushcclosure(lua, wrapper.func, 1);
    lua_setfield(lua, -2, wrapper.name);
  }
  lua_pop(lua, 1);
}
