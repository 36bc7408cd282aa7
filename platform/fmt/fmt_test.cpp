/*
 * Pins the exact text that the formatting functions give when they quote, unquote, shorten and
 * print values, with Go's spelling as the measure. Most tests are tables: a loop feeds the inputs
 * to a function, compares the result with the expected text and prints the input when they differ.
 * The tests share no state, so a case can be added to one table without touching the others. The
 * comparison is byte for byte, so a change of escape form, digits or error marker fails here.
 */
#include "platform/fmt/fmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarnwick::fmt {
namespace {

TEST(Quote, MatchesGoQuoting) {
  struct Case {
    // Most expected texts are raw strings, so their backslashes are characters of the output,
    // while the escapes in the inputs are real bytes. The input that starts with a zero byte is
    // given an explicit length, because a plain literal would end at that byte.
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      // C1 control, no-break space, soft hyphen, zero-width space, BOM.
      {"\xC2\x85\xC2\xA0\xC2\xAD\xE2\x80\x8B\xEF\xBB\xBF", R"("\u0085\u00a0\u00ad\u200b\ufeff")"},
      // The invisible separator of job errors.
      {"\xE2\x81\xA3job", R"("\u2063job")"},
      {"\xE2\x80\xA8\xE2\x80\xA9\xE3\x80\x80", R"("\u2028\u2029\u3000")"},
      // Private use, a noncharacter, a tag character beyond the BMP.
      {"\xEE\x80\x80\xEF\xB7\x90\xF3\xA0\x80\x81", R"("\ue000\ufdd0\U000e0001")"},
      // Unassigned, and the other spaces.
      {"\xE0\xB8\x80\xE0\xB8\x81 \xE1\x9A\x80", R"("\u0e00ก \u1680")"},
      // Printable non-ASCII stays as it is.
      {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xEF\xBF\xBD", "\"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xEF\xBF\xBD\""},
      // Invalid UTF-8: each offending byte on its own.
      {"bad\xFFz", R"("bad\xffz")"},
      {"\xC3", R"("\xc3")"},
      {"\xE2\x81", R"("\xe2\x81")"},
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},        // a surrogate
      {"\xC0\xAF", R"("\xc0\xaf")"},                // overlong
      {"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Quote, RunesAndASCIIOnly) {
  struct Case {
    std::string in;
    // The delimiter, and the one kind of quote that gets a backslash: with a single quote here,
    // a'b" becomes 'a\'b"' and its double quote stays bare.
    char quote;
    // When set, printable non-ASCII is escaped as well: four hex digits for é, eight for a
    // character beyond U+FFFF.
    bool ascii;
    std::string want;
  } cases[] = {
      {"a'b\"", '\'', false, R"('a\'b"')"},
      {"caf\xC3\xA9\xF0\x9F\x98\x80", '"', true, R"("caf\u00e9\U0001f600")"},
      {"\xFF\x07", '"', true, R"("\xff\a")"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendQuoted(out, c.in, c.quote, c.ascii);
    EXPECT_EQ(out, c.want) << c.in;
  }
  struct RuneCase {
    char32_t r;
    bool ascii;
    std::string want;
  } runes[] = {
      {'a', false, "'a'"},         {'\'', false, R"('\'')"},      {'"', false, "'\"'"},
      {0xE9, false, "'\xC3\xA9'"}, {0xE9, true, R"('\u00e9')"}, {0x0E00, false, R"('\u0e00')"},
      {0xD800, false, "'\xEF\xBF\xBD'"}, {0x110000, true, R"('\ufffd')"}, {0, false, R"('\x00')"},
  };
  for (const auto& c : runes) {
    std::string out;
    AppendQuotedRune(out, c.r, c.ascii);
    EXPECT_EQ(out, c.want) << static_cast<uint32_t>(c.r);
  }
  EXPECT_TRUE(CanBackquote("a\tb \xC3\xA9 \xEF\xBF\xBD"));
  // Each of these has its own ground for refusal: the back quote itself, a newline, the DEL
  // control, a byte that is not UTF-8, and the byte order mark. A tab and a properly encoded
  // U+FFFD are accepted above.
  for (std::string s : {"a`b", "a\nb", "\x7F", "\xFF", "\xEF\xBB\xBF"}) EXPECT_FALSE(CanBackquote(s)) << s;
}

TEST(Unquote, GoLiterals) {
  struct Case {
    std::string in;
    bool ok;
    // Compared only when ok is true; nothing is required of the output after a refusal.
    std::string want;
  } cases[] = {
      {R"("a\tb\x41\101\u00e9")", true, "a\tbAA\xC3\xA9"}, {"`a\\n\r`", true, "a\\n"},
      {"'x'", true, "x"},  {R"('\'')", true, "'"},  {R"("\'")", false, ""}, {R"('\"')", false, ""},
      {"'ab'", false, ""}, {"\"a\nb\"", false, ""}, {R"("\q")", false, ""}, {"\"a", false, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(Unquote(c.in, out), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(out, c.want) << c.in;
    }
  }
}

TEST(Shorten, CutsAtARuneBoundary) {
  struct Case {
    std::string in;
    // A limit in bytes, not characters, and the three dots come on top of it. With two 4-byte
    // characters and a limit of 6, the cut moves back to 4, which gives one character and the
    // dots.
    size_t max;
    std::string want;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc..."},
      // "\xC3\xA9" would be split after its first byte: cut before it.
      {"ab\xC3\xA9z", 3, "ab..."},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 6, "\xF0\x9F\x98\x80..."},
  };
  for (const auto& c : cases) EXPECT_EQ(Shorten(c.in, c.max), c.want) << c.in;
  EXPECT_EQ(Shorten(std::string(1 << 20, 'x')).size(), kShortenLimit + 3);
}

TEST(V, Values) {
  EXPECT_EQ(V(std::vector<std::string>{"a", "b"}), "[a b]");
  EXPECT_EQ(V(std::vector<std::string>{}), "[]");
  EXPECT_EQ(V(std::vector<std::string>{"gpu"}), "[gpu]");
  EXPECT_EQ(V(std::map<std::string, uint32_t>{{"z", 1}, {"a", 2}}), "map[a:2 z:1]");
  // An unordered_map has no fixed iteration order, so this text is stable only because the keys
  // are sorted for printing.
  EXPECT_EQ(V(std::unordered_map<std::string, std::string>{{"b", "x"}, {"a", ""}}), "map[a: b:x]");
  EXPECT_EQ(V(std::map<std::string, int>{}), "map[]");
  EXPECT_EQ(V(true), "true");
  EXPECT_EQ(V(nullptr), "<nil>");
  EXPECT_EQ(V(Error()), "<nil>");
  EXPECT_EQ(V(Error("boom")), "boom");
  // Written as a subtraction because 9223372036854775808 does not fit int64_t, so the minimum
  // cannot be a negated literal.
  EXPECT_EQ(V(int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
  EXPECT_EQ(V(uint64_t{18446744073709551615u}), "18446744073709551615");
}

TEST(V, Floats) {
  struct Case {
    double in;
    std::string want;
  } cases[] = {
      {0, "0"},       {-0.0, "-0"},          {1, "1"},          {1.5, "1.5"},         {123456, "123456"},
      {1e6, "1e+06"}, {1234567, "1.234567e+06"}, {0.0001, "0.0001"}, {0.00001, "1e-05"},
      {1e21, "1e+21"}, {1e100, "1e+100"},   {0.1, "0.1"},      {-2.5e-7, "-2.5e-07"},
      {std::numeric_limits<double>::infinity(), "+Inf"}, {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(V(c.in), c.want) << c.in;
  // Widened to double, 0.1f would print as 0.10000000149011612, so a float has to be formatted at
  // its own precision.
  EXPECT_EQ(V(0.1f), "0.1");
}

TEST(Sprintf, Verbs) {
  EXPECT_EQ(Sprintf("expecting %d argument(s), got %d", 1, 0), "expecting 1 argument(s), got 0");
  EXPECT_EQ(Sprintf("context %q does not exist", std::string("a\"b")), R"(context "a\"b" does not exist)");
  EXPECT_EQ(Sprintf("%#v", "x\ny"), R"("x\ny")");
  EXPECT_EQ(Sprintf("improper device %s, should be", std::vector<std::string>{"gpu"}), "improper device [gpu], should be");
  EXPECT_EQ(Sprintf("%q", std::vector<std::string>{"a", "b c"}), R"(["a" "b c"])");
  EXPECT_EQ(Sprintf("while x: %w", Error("inner")), "while x: inner");
  EXPECT_EQ(Sprintf("%v %+v 100%%", 1.5, true), "1.5 true 100%");
  // From here on, a format that does not match its arguments still yields a text, with the problem
  // marked inside it, rather than an error.
  EXPECT_EQ(Sprintf("%d", "x"), "%!d(x)");
  EXPECT_EQ(Sprintf("%s %s", "a"), "a %!s(MISSING)");
  EXPECT_EQ(Sprintf("%s", "a", 2), "a%!(EXTRA 2)");
  EXPECT_EQ(Sprintf("end %"), "end %!(NOVERB)");
}

}  // namespace
}  // namespace tarnwick::fmt
