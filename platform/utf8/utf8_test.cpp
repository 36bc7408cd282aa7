/*
 * Checks the UTF-8 functions mostly through tables that pair an input with the exact result,
 * refusals included. The cases sit on the edges where the encoding changes width or a value stops
 * being valid. Decode is checked against fixed bytes first, and the Append test then uses it to
 * read back what was written. Outputs start from marker values where a missing or an unwanted
 * write would otherwise go unseen.
 */
#include "platform/utf8/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tarnwick::utf8 {
namespace {

TEST(Decode, ValidAndInvalidSequences) {
  struct Case {
    // A std::string can hold the zero byte of the second case, which is built with an explicit
    // length because a plain literal would end there.
    std::string in;
    size_t width;
    char32_t rune;
  } cases[] = {
      {"a", 1, 'a'},
      {std::string("\0", 1), 1, 0},
      {"\xC2\x80", 2, 0x80},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xE2\x81\xA3", 3, 0x2063},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xEF\xBF\xBF", 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      // Not valid: each gives width 0 and U+FFFD.
      {"\x80", 0, kRuneError},              // stray continuation
      {"\xC0\xAF", 0, kRuneError},          // overlong
      {"\xC1\xBF", 0, kRuneError},          // overlong
      {"\xE0\x9F\xBF", 0, kRuneError},      // overlong
      {"\xF0\x8F\xBF\xBF", 0, kRuneError},  // overlong
      {"\xED\xA0\x80", 0, kRuneError},      // surrogate
      {"\xF4\x90\x80\x80", 0, kRuneError},  // past U+10FFFF
      {"\xF5\x80\x80\x80", 0, kRuneError},
      {"\xFF", 0, kRuneError},
      {"\xE2\x81", 0, kRuneError},          // cut off
      {"\xE2\x41\xA3", 0, kRuneError},      // broken by a non-continuation
  };
  for (const auto& c : cases) {
    // No case expects 'x', so a Decode that left r alone would fail the check below.
    char32_t r = 'x';
    EXPECT_EQ(Decode(c.in, 0, r), c.width) << c.in;
    EXPECT_EQ(r, c.rune) << c.in;
  }
  char32_t r = 'x';
  EXPECT_EQ(Decode("ab", 2, r), 0u);
  // Decoding starts inside the text: C3 gives 3 and A9 gives 0x29, together 0xE9.
  EXPECT_EQ(Decode("a\xC3\xA9", 1, r), 2u);
  EXPECT_EQ(r, 0xE9u);
}

TEST(ValidString, WholeTextsOnly) {
  for (const char* s : {"", "plain", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"}) EXPECT_TRUE(ValidString(s)) << s;
  // The faults stand at the start, at the cut-off end and between good letters, so looking at the
  // first sequence alone would not pass.
  for (const char* s : {"\xff", "a\xc3", "\xc0\xaf", "x\xed\xa0\x80y"}) EXPECT_FALSE(ValidString(s)) << s;
}

TEST(DecodeRune, StepsOverBadBytesOneAtATime) {
  char32_t r = 'x';
  // Although E2 81 begins well, the z breaks it, and the step is one byte, not two.
  EXPECT_EQ(DecodeRune("\xE2\x81z", 0, r), 1u);
  EXPECT_EQ(r, kRuneError);
  EXPECT_EQ(DecodeRune("\xC3\xA9", 0, r), 2u);
  EXPECT_EQ(r, 0xE9u);
  // The end of the text gives 0, which tells it apart from a bad byte's 1.
  EXPECT_EQ(DecodeRune("a", 1, r), 0u);
  // Five runes: a, the two-byte C3 A9, and FF, E2 and 81 counted singly as bad bytes.
  EXPECT_EQ(RuneCount("a\xC3\xA9\xFF\xE2\x81"), 5u);
  EXPECT_EQ(RuneCount(""), 0u);
}

TEST(IsPrint, GoTable) {
  // Some cases are neighbours on either side of a boundary, such as 0x0E00 and 0x0E01, to catch a
  // range that is off by one.
  struct Case {
    char32_t r;
    bool want;
  } cases[] = {
      {' ', true},      {'~', true},      {'A', true},      {0x00E9, true},   {0x0E01, true},   {0x4E2D, true},
      {0xFFFD, true},   {0x1F600, true},  {0x20000, true},  {0x0301, true},   {0x20AC, true},   {0x00A1, true},
      // Controls, other spaces, format characters, separators.
      {'\t', false},    {0x7F, false},    {0x85, false},    {0x00A0, false},  {0x1680, false},  {0x3000, false},
      {0x2000, false},  {0x00AD, false},  {0x200B, false},  {0xFEFF, false},  {0xE0001, false}, {0x2028, false},
      {0x2029, false},
      // Unassigned, private use, surrogates, noncharacters, past the end.
      {0x0E00, false},  {0x0378, false},  {0x1FFFF, false}, {0xE000, false},  {0xF0000, false}, {0xD800, false},
      {0xFFFF, false},  {0xFDD0, false},  {0x10FFFF, false}, {0x110000, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPrint(c.r), c.want) << std::hex << static_cast<uint32_t>(c.r);
}

TEST(Append, EncodesAndReplacesWhatCannotBeCarried) {
  // The first and last values of each width: one byte up to 0x7F, two up to 0x7FF, three up to
  // 0xFFFF, then four.
  for (char32_t r : {char32_t{0}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800}, char32_t{0xFFFF},
                     char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string s;
    Append(s, r);
    char32_t back = 0;
    // The width must equal the whole size, so a stray extra byte would fail as well.
    EXPECT_EQ(Decode(s, 0, back), s.size()) << static_cast<uint32_t>(r);
    EXPECT_EQ(back, r);
  }
  std::string s;
  Append(s, 0xD800);
  Append(s, 0x110000);
  // A surrogate and a value past the maximum each become EF BF BD, the encoding of U+FFFD.
  EXPECT_EQ(s, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Unescape, Table) {
  struct Case {
    std::string in;  // starts with the backslash
    std::string want;
    // Otherwise the index after the call: \x41z uses 4 and leaves the z, and \a\b uses 2, as one
    // call reads one escape.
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
    // The marker shows that a success appends rather than overwrites and that a refusal leaves out
    // unchanged.
    std::string out = "<";
    size_t i = 0;
    const bool ok = Unescape(c.in, i, out);
    EXPECT_EQ(ok, c.used > 0) << c.in;
    // Refused cases expect 0, which is where i started, so this also checks that a failure does
    // not move it.
    EXPECT_EQ(i, c.used) << c.in;
    EXPECT_EQ(out, "<" + c.want) << c.in;
  }
}

}  // namespace
}  // namespace tarnwick::utf8
