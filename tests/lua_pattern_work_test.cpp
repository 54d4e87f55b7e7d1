// The cost of Lua's pattern functions, worked out before they run: where
// the model says find and match end, Lua's own functions agree on random
// patterns and strings; calls that would backtrack for hours end in a script
// error, and ordinary ones on long strings keep their exact results.
#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <random>
#include <string>

#include "lua_pattern_work.h"
#include "lua_sandbox.h"

namespace {

// Pattern tokens, drawn at random: classes, sets, captures, balances,
// frontiers, anchors, each optionally quantified.
const char *const pattern_tokens[] = {".",   "a",     "b",    "%a",  "%d",   "[ab]", "[^a]",
                                      "[%d)]", "[a-c]", "(",    ")",   "()",   "%b()", "%f[a]",
                                      "%f[%W]", " ",   "%s",   "%(",  "[]]",  "%1"};
const char *const suffixes[] = {"", "", "", "*", "+", "-", "?"};
const char subject_characters[] = "ab()1 ]";

std::string random_pattern(std::mt19937 &random) {
  std::string pattern = random() % 5 == 0 ? "^" : "";
  int tokens = (int)(random() % 7);
  for (int i = 0; i < tokens; i++) {
    const char *token = pattern_tokens[random() % std::size(pattern_tokens)];
    pattern += token;
    bool single = token[0] != '(' && token[0] != ')' && std::string(token, 2) != "%b" &&
                  std::string(token, 2) != "%f" && std::string(token, 2) != "%1";
    if (single) pattern += suffixes[random() % std::size(suffixes)];
  }
  if (random() % 6 == 0) pattern += "$";
  return pattern;
}

std::string random_subject(std::mt19937 &random) {
  std::string subject;
  int length = (int)(random() % 24);
  for (int i = 0; i < length; i++)
    subject += subject_characters[random() % (sizeof(subject_characters) - 1)];
  return subject;
}

// Lua's own find, in a plain interpreter: true with the 0-based start and
// end (or -1, -1), false when Lua raised an error for the pattern.
bool lua_find(lua_State *lua, const std::string &subject, const std::string &pattern, int init,
              int64_t *start, int64_t *end) {
  lua_getglobal(lua, "string");
  lua_getfield(lua, -1, "find");
  lua_pushlstring(lua, subject.data(), subject.size());
  lua_pushlstring(lua, pattern.data(), pattern.size());
  lua_pushinteger(lua, init);
  bool ran = lua_pcall(lua, 3, 2, 0) == LUA_OK;
  if (ran) {
    *start = lua_isnil(lua, -2) ? -1 : lua_tointeger(lua, -2) - 1;
    *end = lua_isnil(lua, -2) ? -1 : lua_tointeger(lua, -1);
  }
  lua_settop(lua, 0);
  return ran;
}

TEST(LuaPatternWork, FindsWhatLuaFindsOnRandomPatterns) {
  lua_State *lua = luaL_newstate();
  luaL_openlibs(lua);
  std::mt19937 random(20261217);
  int compared = 0, found = 0;
  for (int round = 0; round < 40000; round++) {
    std::string pattern = random_pattern(random), subject = random_subject(random);
    // Back-references are costed without their outcome; a pattern without
    // special characters is a plain search.
    if (pattern.find("%1") != std::string::npos) continue;
    if (pattern.find_first_of("^$*+?.([%-") == std::string::npos) continue;
    int init = 1 + (int)(random() % (subject.size() + 1));
    lua_pattern_call_struct call = {};
    call.kind = LUA_PATTERN_FIND;
    call.subject = subject.c_str();
    call.subject_length = subject.size();
    call.pattern = pattern.c_str();
    call.pattern_length = pattern.size();
    call.start = init - 1;
    ASSERT_LE(lua_pattern_work(call), LUA_PATTERN_WORK_LIMIT) << pattern;
    int64_t start, end;
    if (!lua_find(lua, subject, pattern, init, &start, &end)) continue;
    compared++;
    found += start >= 0;
    ASSERT_EQ(call.found_start, start) << "'" << subject << "' '" << pattern << "' " << init;
    ASSERT_EQ(call.found_end, end) << "'" << subject << "' '" << pattern << "' " << init;
  }
  EXPECT_GT(compared, 20000);
  EXPECT_GT(found, 5000);
  lua_close(lua);
}

// A script's view: the string library as the sandbox gives it.
class LuaPatternSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    lua = luaL_newstate();
    lua_sandbox_open_libraries(lua, "/nonexistent-root");
  }
  void TearDown() override { lua_close(lua); }

  // Runs the chunk protected; its result as a string, or the error
  // without the chunk's name and line.
  std::string run(const std::string &chunk) {
    std::string result;
    if (luaL_dostring(lua, chunk.c_str()) != LUA_OK) {
      std::string message = lua_tostring(lua, -1);
      std::string place = "\"]:1: ";
      size_t at = message.find(place);
      result = "error: " + (at == std::string::npos ? message : message.substr(at + place.size()));
    }
    else {
      result = lua_tostring(lua, -1) ? lua_tostring(lua, -1) : "(not a string)";
    }
    lua_settop(lua, 0);
    return result;
  }

  lua_State *lua = nullptr;
};

struct pattern_case {
  const char *name;
  const char *chunk;
  const char *result;
};

TEST_F(LuaPatternSandbox, BacktrackingWithoutEndIsAScriptError) {
  const pattern_case cases[] = {
      {"lazy items that never meet a b",
       "return string.rep('a', 3000):find(string.rep('a-', 12) .. 'b')",
       "error: pattern too complex for a string of 3000 bytes"},
      {"greedy items through the method", "return ('a'):rep(3000):match(('a*'):rep(12) .. 'b')",
       "error: pattern too complex for a string of 3000 bytes"},
      {"a loop over gmatch, refused when made",
       "for a in ('x'):rep(5000):gmatch('(.-)(.-)(.-)y') do end return 'ran'",
       "error: pattern too complex for a string of 5000 bytes"},
      {"gsub of balances that never close",
       "return (select(2, ('('):rep(100000):gsub('%b()', '')))",
       "error: pattern too complex for a string of 100000 bytes"},
      {"a plain find that compares almost everything",
       "return ('a'):rep(100000):find(('a'):rep(50000) .. 'b', 1, true)",
       "error: pattern too complex for a string of 100000 bytes"},
      {"a pattern on a string longer than the table",
       "return ('a'):rep(2 * 1024 * 1024):match('a*b')",
       "error: pattern too complex for a string of 2097152 bytes"},
      {"caught by pcall, the script goes on",
       "local ok, e = pcall(string.find, ('a'):rep(3000), ('a-'):rep(12) .. 'b') "
       "return tostring(ok) .. ' ' .. e",
       "false pattern too complex for a string of 3000 bytes"},
  };
  for (const pattern_case &c : cases) EXPECT_EQ(run(c.chunk), c.result) << c.name;
}

TEST_F(LuaPatternSandbox, OrdinaryPatternsKeepTheirResults) {
  const pattern_case cases[] = {
      {"the same lazy items when a match comes at once",
       "return table.concat({string.rep('a', 3000):find(string.rep('a-', 12) .. 'a')}, ',')",
       "1,1"},
      {"a settings line", "return table.concat({('key = value'):match('^(%w+)%s*=%s*(%w+)$')}, ',')",
       "key,value"},
      {"lines of a 200 KB text through gsub",
       "local t = ('name=value\\n'):rep(20000) "
       "local n = 0 local r = t:gsub('(.-)=(.-)\\n', function(k, v) n = n + #k + #v end) "
       "return n .. ' ' .. #r",
       "180000 220000"},
      {"words of a 100 KB text through gmatch",
       "local n = 0 for w in ('word, '):rep(20000):gmatch('%a+') do n = n + 1 end return n",
       "20000"},
      {"balances and frontiers",
       "return table.concat({('f(a(b)c) THE (quick) fox'):find('%b()')}, ',') .. ' ' .. "
       "(('THE (quick) fox'):gsub('%f[%a]%a+', 'w'))",
       "2,8 w (w) w"},
      {"position captures and a start from the end",
       "return table.concat({('hello world'):find('()o()', -5)}, ',')", "8,8,8,9"},
      {"a plain find in a long string",
       "return ('ab'):rep(100000):find('ba', 1, true) .. ' ' .. "
       "tostring(('ab'):rep(100000):find('bb', 1, true))",
       "2 nil"},
      {"Lua's own complaints stay its own",
       "return tostring((pcall(string.find, 'abc', '[a')))", "false"},
  };
  for (const pattern_case &c : cases) EXPECT_EQ(run(c.chunk), c.result) << c.name;
  EXPECT_EQ(run("return select(2, pcall(string.find, 'abc', '[a'))"),
            "malformed pattern (missing ']')");
}

// The cost grows with the string: lazy items that never meet a b are
// cheap on a short string and refused on a longer one.
TEST(LuaPatternWork, WorkGrowsWithTheString) {
  std::string pattern = "a-a-a-b";
  uint32_t previous = 0;
  for (size_t length : {10u, 20u, 40u, 1600u}) {
    std::string subject(length, 'a');
    lua_pattern_call_struct call = {};
    call.kind = LUA_PATTERN_FIND;
    call.subject = subject.c_str();
    call.subject_length = length;
    call.pattern = pattern.c_str();
    call.pattern_length = pattern.size();
    uint32_t work = lua_pattern_work(call);
    EXPECT_GT(work, previous) << length;
    EXPECT_EQ(call.found_start, -1);
    previous = work;
  }
  EXPECT_EQ(previous, LUA_PATTERN_WORK_LIMIT + 1);
}

}  // namespace
