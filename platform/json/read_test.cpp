/*
 * Checks the strict JSON reader through the error text and position it gives for bad input, the
 * order and offsets of its events, its depth limit, its first-value mode and its number
 * conversions. Tests that care only about the verdict read with no handler; those about events
 * pass a Log, which records each event with the offset the reader stood at. The last test reads
 * through ReadTree and looks at the nlohmann value it fills. Error columns count from 1 and event
 * offsets from 0, so the same byte is one higher in an error text.
 */
#include "platform/json/read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/json/tree.h"
#include "tests/support/json_texts.h"

namespace tarnwick::json {
namespace {

using testing::JSONTexts;
using testing::JSONVerdict;

// With no handler only the syntax or the depth limit can fail a text, so the result is "ok" or the
// full error text.
std::string Verdict(std::string_view text, const ReadOptions& options = {}) {
  ReadResult r = Read(text, nullptr, options);
  return r.error ? r.error.Text() : "ok";
}

TEST(Read, TheTableOfTexts) {
  for (const auto& t : JSONTexts()) {
    SCOPED_TRACE(t.name);
    ReadOptions unbounded;
    // Under the default limit a deeply nested text would get the depth error, which is neither
    // "ok" nor a parse error and would fail both checks below.
    unbounded.max_depth = SIZE_MAX;
    const std::string got = Verdict(t.text, unbounded);
    if (t.verdict == JSONVerdict::kMust) {
      EXPECT_EQ(got, "ok");
    } else if (t.verdict == JSONVerdict::kMustNot) {
      // rfind from position 0 can match only at the start, so this is a prefix test. Texts with
      // neither verdict are read but not judged.
      EXPECT_EQ(got.rfind("parse error at line ", 0), 0u) << got;
    }
    // The result is dropped on purpose: this run only shows that first-value mode returns for each
    // text, valid or not.
    ReadOptions first;
    first.first_value = true;
    (void)Read(t.text, nullptr, first);
  }
}

TEST(Read, SyntaxErrorsSayWhereAndWhy) {
  // Columns count bytes, not characters: the three bytes of a lone byte order mark put the end of
  // input at column 4. Running out of text is reported one past the last byte, and an unpaired
  // surrogate at the backslash of its escape. Texts holding a NUL are built with an explicit
  // length, since a plain literal would end there.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "line 1, column 1: unexpected end of input"},
      {" \n ", "line 2, column 2: unexpected end of input"},
      {std::string("{}\0garbage", 10), "line 1, column 3: unexpected U+0000 after the value"},
      {std::string("[\0]", 3), "line 1, column 2: unexpected U+0000, expecting a value"},
      {std::string("[\"a\0\"]", 6), "line 1, column 4: control character U+0000 in string"},
      {"{} x", "line 1, column 4: unexpected 'x' after the value"},
      {"[-01]", "line 1, column 4: leading zero in number"},
      {"{\"defaultRealm\": -01}", "line 1, column 20: leading zero in number"},
      {"[1.]", "line 1, column 4: unexpected ']' in number, expecting a digit"},
      {"[1e+]", "line 1, column 5: unexpected ']' in number, expecting a digit"},
      {"[-]", "line 1, column 3: unexpected ']' in number, expecting a digit"},
      {"[+1]", "line 1, column 2: unexpected '+', expecting a value"},
      {"[tru]", "line 1, column 5: unexpected ']' in literal true"},
      {"[1,]", "line 1, column 4: unexpected ']', expecting a value"},
      {"{\"a\":1,}", "line 1, column 8: unexpected '}', expecting a string key"},
      {"{\"a\" 1}", "line 1, column 6: unexpected '1', expecting ':' after the key"},
      {"{\"a\":1 \"b\"}", "line 1, column 8: unexpected '\"', expecting ',' or '}'"},
      {"[1 2]", "line 1, column 4: unexpected '2', expecting ',' or ']'"},
      {"[\"\\uD800\"]", "line 1, column 3: unpaired surrogate \\uD800 in string"},
      {"[\"x\\uDC00\"]", "line 1, column 4: unpaired surrogate \\uDC00 in string"},
      {"[\"\\uD800\\u0041\"]", "line 1, column 3: unpaired surrogate \\uD800 in string"},
      {"[\"\\u12x4\"]", "line 1, column 7: unexpected 'x' in \\u escape, expecting a hexadecimal digit"},
      {"[\"\\a\"]", "line 1, column 4: unexpected 'a' after a backslash in string"},
      {"[\"\xC3\"]", "line 1, column 3: invalid UTF-8 byte 0xC3 in string"},
      {"[\"\xED\xA0\x80\"]", "line 1, column 3: invalid UTF-8 byte 0xED in string"},
      {"[\xC3\xA9]", "line 1, column 2: unexpected U+00E9, expecting a value"},
      {"[\xFF]", "line 1, column 2: unexpected byte 0xFF, expecting a value"},
      {"{\xF0\x9F\x87\xA8}", "line 1, column 2: unexpected U+1F1E8, expecting a string key"},
      {"[\x7F]", "line 1, column 2: unexpected U+007F, expecting a value"},
      {"{\n  \"a\": [1,\n   2\n", "line 4, column 1: unexpected end of input"},
      {"\xEF\xBB\xBF", "line 1, column 4: unexpected end of input"},
      {"\xEF\xBB{}", "line 1, column 1: unexpected byte 0xEF, expecting a value"},
  };
  for (const auto& c : cases) EXPECT_EQ(Verdict(c.text), "parse error at " + c.error) << c.text;

  // Only the text running out counts as cut.
  EXPECT_TRUE(Read("{\"a\": [1", nullptr).cut);
  EXPECT_TRUE(Read("[\"ab", nullptr).cut);
  // Here a wrong byte, the '}' inside an open array, ends the reading before the text runs out.
  EXPECT_FALSE(Read("{\"a\": [1}", nullptr).cut);
}

// Events in order, with where the reader stood for each.
struct Log : Events {
  std::vector<std::string> seen;
  std::string skip_key;
  std::string stop_at;
  bool Note(const std::string& what) {
    // The offset is taken during the callback, so it shows where the reader stands at that moment,
    // not where the value began.
    seen.push_back(what + "@" + std::to_string(Offset()));
    // False asks the reader to stop. The name is compared without its offset, as in "key a".
    return what != stop_at;
  }
  bool BeginObject() override { return Note("{"); }
  bool EndObject() override { return Note("}"); }
  bool BeginArray() override { return Note("["); }
  bool EndArray() override { return Note("]"); }
  bool Key(std::string_view k) override {
    // SkipValue is called from within the key's own event, so the key is still logged and only its
    // value goes missing.
    if (k == skip_key) SkipValue();
    return Note("key " + std::string(k));
  }
  bool String(std::string_view s) override { return Note("string " + std::string(s)); }
  bool Number(std::string_view n) override { return Note("number " + std::string(n)); }
  bool Bool(bool b) override { return Note(b ? "true" : "false"); }
  bool Null() override { return Note("null"); }
};

TEST(Read, EventsAndWhereTheyStand) {
  Log log;
  ASSERT_FALSE(
      Read("{\"a\\n\": [1, -2.5e3, \"x\\u00e9\\ud83d\\ude00\"], \"b\": {\"c\": null}, \"d\": true}", &log).error);
  // A string or key stands on its closing quote and a literal on its last letter: the key "a\n"
  // opens at 1 and, its escape taking two bytes, closes at 5. The number 1 at offset 9 is reported
  // at 10, on the comma that ended it.
  EXPECT_EQ(log.seen, (std::vector<std::string>{"{@0", "key a\n@5", "[@8", "number 1@10", "number -2.5e3@18",
                                                "string x\xC3\xA9\xF0\x9F\x98\x80@40", "]@41", "key b@46", "{@49",
                                                "key c@52", "null@58", "}@59", "key d@64", "true@70", "}@71"}));

  // A value passed over is read for its syntax, told nothing of.
  Log skipping;
  skipping.skip_key = "b";
  ASSERT_FALSE(Read(R"({"a": 1, "b": {"x": [1, {"y": 2}], "z": 1.5e+9999}, "c": 3})", &skipping).error);
  // Nothing between "key b" and "key c" is logged. The number 3 is ended by the closing brace, so
  // both events stand at 58.
  EXPECT_EQ(skipping.seen,
            (std::vector<std::string>{"{@0", "key a@3", "number 1@7", "key b@11", "key c@54", "number 3@58", "}@58"}));
  Log bad_skip;
  bad_skip.skip_key = "b";
  EXPECT_EQ(Read(R"({"b": [1, 01]})", &bad_skip).error.Text(),
            "parse error at line 1, column 12: leading zero in number");

  // A handler that refuses is told nothing more; the text's own faults still win.
  Log stopping;
  stopping.stop_at = "key a";
  ReadResult r = Read(R"({"a": 1, "b": 2})", &stopping);
  EXPECT_FALSE(r.error);
  // Not even the end of the object is told after the refusal, and the refusal itself is not an
  // error.
  EXPECT_EQ(stopping.seen, (std::vector<std::string>{"{@0", "key a@3"}));
  Log stopping_then_bad;
  stopping_then_bad.stop_at = "key a";
  // The handler gave up at the first key, yet the stray byte after the object is still found, so
  // the rest of the text is read for its syntax.
  r = Read(R"({"a": 1, "b": 2} x)", &stopping_then_bad);
  EXPECT_EQ(r.error.Text(), "parse error at line 1, column 18: unexpected 'x' after the value");

  // A number's event stands on the byte that ended it, or its last digit.
  Log number;
  ASSERT_FALSE(Read("12", &number).error);
  EXPECT_EQ(number.seen, std::vector<std::string>{"number 12@1"});
}

TEST(Read, NestingIsBoundedAfterTheSyntax) {
  auto nested = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_EQ(Verdict(nested(kMaxDepth)), "ok");
  // The column is that of the first bracket past the limit, the 513th byte.
  EXPECT_EQ(Verdict(nested(kMaxDepth + 1)), "JSON nested deeper than 512 levels at line 1, column 513");
  // Passed-over values count too.
  struct SkipAll : Events {
    bool Key(std::string_view) override {
      SkipValue();
      return true;
    }
  } skip_all;
  // The object is level 1, so the 512 arrays reach level 513. Six bytes stand before them, which
  // puts the last opening bracket at column 6 + 512 = 518.
  EXPECT_EQ(Read("{\"a\": " + nested(kMaxDepth) + "}", &skip_all).error.Text(),
            "JSON nested deeper than 512 levels at line 1, column 518");
  // A text that is no JSON is reported as such, however deep.
  EXPECT_EQ(Verdict(std::string(100000, '[')), "parse error at line 1, column 100001: unexpected end of input");
  ReadOptions unbounded;
  unbounded.max_depth = SIZE_MAX;
  // A million levels would also exhaust the stack of a reader that made a nested call for each
  // one.
  EXPECT_EQ(Verdict(nested(1000000), unbounded), "ok");
}

TEST(Read, FirstValueOnly) {
  ReadOptions first;
  first.first_value = true;
  // The number is the offset just past the first value, with leading blanks counted: in " [1] [2]"
  // the array covers offsets 1 to 3, so the end is 4.
  const std::pair<std::string, size_t> cases[] = {
      {"{} x", 2}, {"{}", 2}, {" [1] [2]", 4}, {"\"s\"\"t\"", 3}, {"12 3", 2}};
  for (const auto& [head, end] : cases) {
    // The NUL and the word after it are no JSON, so a reader that looked past the first value
    // would fail. The NUL needs its length given, or the string would be empty.
    const std::string text = head + std::string("\0", 1) + "rest";
    ReadResult r = Read(text, nullptr, first);
    EXPECT_FALSE(r.error) << text;
    EXPECT_EQ(r.end, end) << text;
  }
  // Inside the value a NUL is still an error; the mode forgives only what follows it.
  EXPECT_EQ(Read(std::string("{\0}", 3), nullptr, first).error.Text(),
            "parse error at line 1, column 2: unexpected U+0000, expecting a string key");
  EXPECT_TRUE(Read("{\"a\": ", nullptr, first).cut);
}

TEST(Read, Numbers) {
  EXPECT_EQ(ToInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(ToInt64("-0"), 0);
  // One past the largest int64 gives nothing rather than a wrapped or clamped value.
  EXPECT_EQ(ToInt64("9223372036854775808"), std::nullopt);
  // A fraction or an exponent rules out the integer conversions even where the value is whole, as
  // 100 is here.
  EXPECT_EQ(ToInt64("1e2"), std::nullopt);
  EXPECT_EQ(ToInt64("1.0"), std::nullopt);
  EXPECT_EQ(ToUint64("18446744073709551615"), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(ToUint64("18446744073709551616"), std::nullopt);
  EXPECT_EQ(ToUint64("-1"), std::nullopt);
  EXPECT_EQ(ToDouble("-2.5e3"), -2500.0);
  // Out of range is no failure for a double: too large becomes infinity with its sign, too small
  // becomes zero.
  EXPECT_EQ(ToDouble("1.5e+9999"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(ToDouble("-1.5e+9999"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(ToDouble("123e-10000000"), 0.0);
  EXPECT_EQ(ToDouble("100000000000000000000"), 1e20);
}

TEST(ReadTree, LastValueOfAKeyAndTheKindsOfNumbers) {
  nlohmann::json v;
  ASSERT_FALSE(
      ReadTree(R"({"a": 1, "b": [-1, 1.5, 18446744073709551615, 1e400, "s", null, true], "a": {"c": 2}})", &v).error);
  // The second "a" replaces the number 1 with an object, so a repeated key may also change the
  // kind of its value.
  EXPECT_EQ(v["a"], nlohmann::json({{"c", 2}}));
  EXPECT_TRUE(v["b"][0].is_number_integer());
  EXPECT_TRUE(v["b"][1].is_number_float());
  // The largest uint64 does not fit an int64, so it must be held unsigned to stay exact.
  EXPECT_TRUE(v["b"][2].is_number_unsigned());
  EXPECT_TRUE(std::isinf(v["b"][3].get<double>()));
  EXPECT_EQ(v["b"][4], "s");
  EXPECT_TRUE(v["b"][5].is_null());
  EXPECT_EQ(v["b"][6], true);
  nlohmann::json untouched = "before";
  EXPECT_TRUE(ReadTree("[1, 2", &untouched).error);
  // A failed read leaves the caller's value as it was, with no half-built tree in it.
  EXPECT_EQ(untouched, "before");
}

}  // namespace
}  // namespace tarnwick::json
