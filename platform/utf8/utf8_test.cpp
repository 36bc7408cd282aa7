#include "platform/utf8/utf8.h"

#include <gtest/gtest.h>

namespace tarnwick::utf8 {
namespace {

TEST(Decode, ValidAndInvalidSequences) {
  struct Case {
    std::string in;
    size_t len;
    char32_t cp;
  } cases[] = {
      {"a", 1, U'a'},
      {"\xC3\xA9", 2, U'\u00e9'},
      {"\xE2\x82\xAC", 3, U'\u20ac'},
      {"\xF0\x9F\x98\x80", 4, U'\U0001F600'},
      {"\xF4\x8F\xBF\xBF", 4, U'\U0010FFFF'},
      {"\x80", 0, 0},              // stray continuation
      {"\xC0\xAF", 0, 0},          // overlong
      {"\xE0\x80\xAF", 0, 0},      // overlong
      {"\xF0\x80\x80\xAF", 0, 0},  // overlong
      {"\xED\xA0\x80", 0, 0},      // surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // past U+10FFFF
      {"\xE2\x82", 0, 0},          // cut short
      {"\xE2(\xA1", 0, 0},         // no continuation
  };
  for (const auto& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(Decode(c.in, 0, cp), c.len) << c.in;
    if (c.len > 0) {
      EXPECT_EQ(cp, c.cp) << c.in;
    }
  }
}

TEST(Append, EncodesAndReplacesNonCharacters) {
  std::string out;
  for (char32_t cp : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600'}) Append(out, cp);
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  out.clear();
  Append(out, 0xD800);
  Append(out, 0x110000);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Unescape, Table) {
  struct Case {
    std::string in;  // starts with the backslash
    std::string want;
    size_t used;  // 0: refused
  } cases[] = {
      {R"(\n)", "\n", 2},         {R"(\t)", "\t", 2},        {R"(\a\b)", "\a", 2},
      {R"(\\)", "\\", 2},         {R"(\')", "'", 2},         {R"(\")", "\"", 2},
      {R"(\x41z)", "A", 4},       {R"(\xff)", "\xFF", 4},    {R"(\101)", "A", 4},
      {R"(\377)", "\xFF", 4},     {R"(\u00e9)", "\xC3\xA9", 6},
      {R"(\U0001F600)", "\xF0\x9F\x98\x80", 10},
      {R"(\q)", "", 0},           {R"(\)", "", 0},           {R"(\x4)", "", 0},
      {R"(\xg1)", "", 0},         {R"(\400)", "", 0},        {R"(\08)", "", 0},
      {R"(\0)", "", 0},           {R"(\uD800)", "", 0},      {R"(\U00110000)", "", 0},
  };
  for (const auto& c : cases) {
    std::string out = "<";
    size_t i = 0;
    bool ok = Unescape(c.in, i, out);
    EXPECT_EQ(ok, c.used > 0) << c.in;
    EXPECT_EQ(i, c.used) << c.in;
    EXPECT_EQ(out, "<" + c.want) << c.in;
  }
}

}  // namespace
}  // namespace tarnwick::utf8
