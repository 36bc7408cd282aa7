/*
 * Checks how YAML and JSON texts become Value trees and how those trees print. The YAML tests
 * compare a decoded tree with one built by hand, or an error text in full. The JSON tests run
 * JSONToYAML and compare the bytes it returns. One of them uses the lenient YAML path
 * (UnmarshalValue, SortKeys, Marshal) as a second opinion on the same texts, so a change to number
 * or quoting rules must keep both paths in step.
 */
#include "platform/yaml/value.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/yaml/print_test.h"
#include "platform/yaml/write.h"
#include "tests/support/json_texts.h"

namespace tarnwick::yaml {
namespace {

using M = Value::Members;

TEST(DecodeValue, KindsAndKeys) {
  // 18446744073709551615 is 2^64 - 1, past int64 but within uint64, so it stays whole; 1e400 is
  // past the range of a double and becomes infinity. The plain 1 and the quoted '1' remain two
  // keys.
  auto v = UnmarshalValue("a: 1\n1: one\n'1': text one\nb: [true, 1.5, ~, 'x', 18446744073709551615, 1e400]\n");
  ASSERT_TRUE(v.ok()) << v.error().Text();
  Value want = Value::Mapping(M{
      {Value::String("a"), Value::Int(1)},
      {Value::Int(1), Value::String("one")},
      {Value::String("1"), Value::String("text one")},
      {Value::String("b"), Value::Sequence({Value::Bool(true), Value::Float(1.5), Value(), Value::String("x"),
                                            Value::Uint(18446744073709551615ULL),
                                            Value::Float(std::numeric_limits<double>::infinity())})},
  });
  EXPECT_EQ(*v, want);
  EXPECT_EQ(*v->Find(Value::Int(1)), Value::String("one"));
  EXPECT_EQ(v->Find(Value::String("c")), nullptr);

  EXPECT_EQ(UnmarshalValue("a: !!bool ''\nb: !!bool on\nc: !!bool False\n").error().Text(),
            "yaml: unmarshal errors:\n"
            "  line 1: cannot unmarshal !!bool `` into interface {}\n"
            "  line 2: cannot unmarshal !!bool `on` into interface {}");
}

TEST(DecodeValue, DuplicateKeys) {
  EXPECT_EQ(UnmarshalValue("image:\n  tag: 1\n  tag: 2\n1: a\n0x1: b\n").error().Text(),
            "yaml: unmarshal errors:\n"
            "  line 3: key \"tag\" already set in map\n"
            "  line 5: key 1 already set in map");
  DecodeOptions lenient;
  lenient.strict = false;
  auto v = UnmarshalValue("a: 1\na: 2\n", lenient);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, Value::Mapping(M{{Value::String("a"), Value::Int(2)}}));
  EXPECT_TRUE(UnmarshalValue("").error().Is(ErrEOF()));
}

TEST(DecodeValue, LeadingByteOrderMark) {
  const std::string text = "x: 1\ny: {z: [a]}\n";
  auto plain = UnmarshalValue(text);
  auto marked = UnmarshalValue("\xEF\xBB\xBF" + text);
  ASSERT_TRUE(plain.ok() && marked.ok()) << marked.error().Text();
  EXPECT_EQ(*marked, *plain);
  // The length 10 is given because the text holds NUL bytes, at which a plain C string would end.
  // The literal is split before "1" since \01 would be read as a single octal escape.
  EXPECT_EQ(UnmarshalValue(std::string("\xFE\xFF\0x\0:\0 \0"
                                       "1",
                                       10))
                .error()
                .Text(),
            "yaml: text is UTF-16, only UTF-8 is read");
}

TEST(DecodeValue, AliasesOfLongTextStopEarly) {
  // Ten thousand visits of one megabyte: few visits, far too much text.
  std::string text = "a: &a " + std::string(1 << 20, 'x') + "\nb: &b [";
  for (int i = 0; i < 100; ++i) text += i ? ", *a" : "*a";
  text += "]\nc: [";
  // Each *b brings in the 100 aliases of b, so c alone makes 100 * 100 visits of 1,048,576 bytes,
  // about ten billion bytes if expanded.
  for (int i = 0; i < 100; ++i) text += i ? ", *b" : "*b";
  text += "]\n";
  EXPECT_EQ(UnmarshalValue(text).error().Text(), "yaml: document contains excessive aliasing");
}

TEST(JSONToYAML, SortedBlockForm) {
  // 1.0 and 1e3 are written with a fraction or an exponent, so they print as floats, while cores
  // stays 2. The key n is quoted because some YAML readers take a bare n for a boolean, and "1"
  // because it would read back as a number.
  auto y = JSONToYAML(R"({"version":"v1","jobs":{"b":{"command":["x"],"cores":2},"a":{"ratio":1.0,"big":1e3}},
                          "volumes":{},"list":[],"flag":false,"none":null,"n":"1"})");
  ASSERT_TRUE(y.ok()) << y.error().Text();
  EXPECT_EQ(*y,
            "flag: false\n"
            "jobs:\n"
            "  a:\n"
            "    big: 1000.0\n"
            "    ratio: 1.0\n"
            "  b:\n"
            "    command:\n"
            "    - x\n"
            "    cores: 2\n"
            "list: []\n"
            "\"n\": \"1\"\n"
            "none: null\n"
            "version: v1\n"
            "volumes: {}\n");
  EXPECT_EQ(*JSONToYAML(""), "null\n");
  EXPECT_EQ(*JSONToYAML("null"), "null\n");
  EXPECT_EQ(*JSONToYAML(R"({"s":"a\u00e9\/\"\n"})"), "s: \"a\xc3\xa9/\\\"\\n\"\n");
  // The text has 9 characters, so the end of input is reported at column 10. Blank text, unlike
  // empty text, is an error too.
  EXPECT_EQ(JSONToYAML("{\"a\": [1,").error().Text(), "parse error at line 1, column 10: unexpected end of input");
  EXPECT_EQ(JSONToYAML("  \n").error().Text(), "parse error at line 2, column 1: unexpected end of input");
}

// JSON the YAML reader refused, and no longer: escapes of every kind, any
// key length, any layout, nesting to the bound of the other readers of
// stored JSON.
TEST(JSONToYAML, EveryJSONText) {
  // The numbers show the edges: 100000000000000000000 is past uint64 and -9223372036854775809 is
  // one below the int64 minimum, so both turn into floats, the latter rounded to the nearest
  // double. 1.5e+9999 overflows to .inf. A repeated key keeps its last value, and the surrogate
  // pair joins into one four-byte character.
  struct Case {
    std::string json, yaml;
  } cases[] = {
      {R"({"s": "\ud83d\ude00"})", "s: \xF0\x9F\x98\x80\n"},
      {"{\"s\": \"a\x7F\"}", "s: \"a\\x7f\"\n"},
      {"[\"\xEF\xBF\xBF\", \"\\uFFFF\"]", "- \"\\uffff\"\n- \"\\uffff\"\n"},
      {"{\"" + std::string(1100, 'k') + "\": 1}", std::string(1100, 'k') + ": 1\n"},
      {"{\"a\"\n:\n1\n,\"b\"\t:\t[\n]}", "a: 1\nb: []\n"},
      {"{\"a\": 1, \"b\": 2, \"a\": 3}", "a: 3\nb: 2\n"},
      {R"({"n": [-0, 1E2, 100000000000000000000, -9223372036854775809, 1.5e+9999]})",
       "\"n\":\n- 0\n- 100.0\n- 100000000000000000000.0\n- -9223372036854776000.0\n- .inf\n"},
  };
  for (const auto& c : cases) {
    auto got = JSONToYAML(c.json);
    ASSERT_TRUE(got.ok()) << c.json.substr(0, 80) << ": " << got.error().Text();
    EXPECT_EQ(*got, c.yaml) << c.json.substr(0, 80);
  }
  // The object counts as a level: with 511 lists the depth is exactly 512 and passes. One more
  // list fails at its own bracket, column 6 + 512 = 518.
  std::string deep = "{\"x\": " + std::string(511, '[') + std::string(511, ']') + "}";
  EXPECT_TRUE(JSONToYAML(deep).ok());
  deep = "{\"x\": " + std::string(512, '[') + std::string(512, ']') + "}";
  EXPECT_EQ(JSONToYAML(deep).error().Text(), "JSON nested deeper than 512 levels at line 1, column 518");
  EXPECT_EQ(JSONToYAML(std::string("{}\0garbage", 10)).error().Text(),
            "parse error at line 1, column 3: unexpected U+0000 after the value");
}

// What get showed before: the YAML reader's view of the text.
Result<std::string> YAMLReadersView(std::string_view json) {
  DecodeOptions lenient;
  lenient.strict = false;
  auto v = UnmarshalValue(json, lenient);
  if (!v.ok()) {
    if (v.error().Is(ErrEOF())) return std::string("null\n");
    return v.error();
  }
  // Marshal keeps the order members are held in, whereas JSONToYAML sorts, so without this step
  // the two outputs could differ in order alone.
  SortKeys(*v);
  return Marshal(*v);
}

// Every JSON text the YAML reader showed is shown to the byte as it was;
// texts that are no JSON, which it also showed, are refused now.
TEST(JSONToYAML, ShowsWhatTheYAMLReaderShowed) {
  std::vector<std::string> texts = testing::StoredSpecifications(TARNWICK_SOURCE_DIR);
  for (const auto& t : testing::JSONTexts()) texts.push_back(t.text);
  int compared = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    auto before = YAMLReadersView(text);
    auto now = JSONToYAML(text);
    if (!now.ok()) {
      EXPECT_TRUE(text.empty() || now.error().Text().rfind("parse error at line ", 0) == 0 ||
                  now.error().Text().rfind("JSON nested deeper", 0) == 0)
          << now.error().Text();
      continue;
    }
    // A text that only the JSON reader accepts has no earlier output to match.
    if (!before.ok()) continue;
    EXPECT_EQ(*now, *before);
    ++compared;
  }
  // Both skips above pass silently; this keeps the test from succeeding with hardly anything
  // compared.
  EXPECT_GT(compared, 100);
}

TEST(JSONToYAML, TheTableOfTexts) {
  for (const auto& t : testing::JSONTexts()) {
    auto got = JSONToYAML(t.text);
    // The empty text is exempt from kMustNot because JSONToYAML answers it with "null\n". Texts
    // with any other verdict may go either way.
    if (t.verdict == testing::JSONVerdict::kMust) {
      EXPECT_TRUE(got.ok()) << t.name << ": " << got.error().Text();
    } else if (t.verdict == testing::JSONVerdict::kMustNot && !t.text.empty()) {
      EXPECT_FALSE(got.ok()) << t.name;
    }
  }
}

}  // namespace
}  // namespace tarnwick::yaml
