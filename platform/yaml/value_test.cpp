#include "platform/yaml/value.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarnwick::yaml {
namespace {

using M = Value::Members;

}  // namespace

void PrintTo(const Value& v, std::ostream* os) { *os << Marshal(v); }

namespace {

TEST(DecodeValue, KindsAndKeys) {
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

TEST(DecodeValue, AliasesOfLongTextStopEarly) {
  // Ten thousand visits of one megabyte: few visits, far too much text.
  std::string text = "a: &a " + std::string(1 << 20, 'x') + "\nb: &b [";
  for (int i = 0; i < 100; ++i) text += i ? ", *a" : "*a";
  text += "]\nc: [";
  for (int i = 0; i < 100; ++i) text += i ? ", *b" : "*b";
  text += "]\n";
  EXPECT_EQ(UnmarshalValue(text).error().Text(), "yaml: document contains excessive aliasing");
}

TEST(Marshal, Layout) {
  Value v = Value::Mapping(M{
      {Value::String("version"), Value::String("v1")},
      {Value::String("count"), Value::Int(3)},
      {Value::String("ratio"), Value::Float(2)},
      {Value::String("empty"), Value::Mapping()},
      {Value::String("none"), Value::Sequence()},
      {Value::String("nothing"), Value()},
      {Value::String("command"), Value::Sequence({Value::String("python"), Value::String("-c"),
                                                  Value::String("print('hi')")})},
      {Value::String("jobs"),
       Value::Mapping(M{{Value::String("train"),
                         Value::Mapping(M{{Value::String("env"), Value::Sequence({Value::String("A=1")})},
                                          {Value::String("mounts"),
                                           Value::Sequence({Value::Mapping(M{{Value::String("name"), Value::String("d")},
                                                                             {Value::String("at"), Value::String("/d")}}),
                                                            Value::Sequence({Value::Int(1), Value::Int(2)})})}})}})},
  });
  EXPECT_EQ(Marshal(v),
            "version: v1\n"
            "count: 3\n"
            "ratio: 2.0\n"
            "empty: {}\n"
            "none: []\n"
            "nothing: null\n"
            "command:\n"
            "- python\n"
            "- -c\n"
            "- print('hi')\n"
            "jobs:\n"
            "  train:\n"
            "    env:\n"
            "    - A=1\n"
            "    mounts:\n"
            "    - name: d\n"
            "      at: /d\n"
            "    - - 1\n"
            "      - 2\n");
  EXPECT_EQ(Marshal(Value()), "null\n");
  EXPECT_EQ(Marshal(Value::String("a")), "a\n");
  EXPECT_EQ(Marshal(Value::Sequence()), "[]\n");
}

TEST(Marshal, QuotesWhatWouldReadBackOtherwise) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"plain text", "plain text"}, {"/abs/path", "/abs/path"}, {"-c", "-c"},       {"a\\b", "a\\b"},
      {"say \"hi\"", "say \"hi\""}, {"é€", "é€"},               {"", "\"\""},        {"1", "\"1\""},
      {"1.5", "\"1.5\""},           {"true", "\"true\""},       {"yes", "\"yes\""},  {"null", "\"null\""},
      {"~", "\"~\""},               {"12:30", "\"12:30\""},     {"-1", "\"-1\""},    {"- x", "\"- x\""},
      {"a: b", "\"a: b\""},         {"a #b", "\"a #b\""},       {"key:", "\"key:\""}, {" x", "\" x\""},
      {"x ", "\"x \""},             {"#x", "\"#x\""},           {"*x", "\"*x\""},    {"{x}", "\"{x}\""},
      {"a\nb", "\"a\\nb\""},        {"a\tb", "\"a\\tb\""},      {"\x01", "\"\\x01\""}, {"\xc2\x85", "\"\\u0085\""},
      // A leading digit, dot or sign alone is no reason to quote.
      {"1GB", "1GB"},               {"1.5Gi", "1.5Gi"},         {"10.0.0.1", "10.0.0.1"}, {"2x", "2x"},
      {".config", ".config"},       {"+x", "+x"},               {"-1GB", "-1GB"},    {"~x", "~x"},
      {"1.2.3", "1.2.3"},           {"2021-13", "2021-13"},
      // Numbers and dates to this reader or to one of the older rules.
      {"123", "\"123\""},           {"1e3", "\"1e3\""},           {"1E3", "\"1E3\""},  {"1.", "\"1.\""},
      {".5", "\".5\""},             {"-.5", "\"-.5\""},           {"+1", "\"+1\""},    {".inf", "\".inf\""},
      {"-.Inf", "\"-.Inf\""},       {".NaN", "\".NaN\""},         {"0x1F", "\"0x1F\""}, {"0X1F", "\"0X1F\""},
      {"0o17", "\"0o17\""},         {"0b101", "\"0b101\""},       {"1_000", "\"1_000\""}, {"1_0.5", "\"1_0.5\""},
      {"1:2:30", "\"1:2:30\""},     {"-12:30.5", "\"-12:30.5\""}, {"2021-06-01", "\"2021-06-01\""},
      {"2021-6-1T10:00:00Z", "\"2021-6-1T10:00:00Z\""},           {"99999999999999999999", "\"99999999999999999999\""},
      {"---", "\"---\""},           {"... x", "\"... x\""},       {"<<", "\"<<\""},    {"=", "\"=\""},
      {"-", "\"-\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Marshal(Value::String(c.text)), std::string(c.want) + "\n") << c.text;
    // And it reads back as the same text.
    auto back = UnmarshalValue(Marshal(Value::String(c.text)));
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.error().Text();
    EXPECT_EQ(*back, Value::String(c.text)) << c.text;
  }
}

TEST(Marshal, RoundTrip) {
  const char* text =
      "a:\n  - 1\n  - {b: [x, {c: ~}], d: -0.5}\ne: {}\nf: ''\n? [k, 1]\n: v\ng: \"line\\nbreak\"\nh: 1e-9\n";
  auto v = UnmarshalValue(text);
  ASSERT_TRUE(v.ok()) << v.error().Text();
  auto back = UnmarshalValue(Marshal(*v));
  ASSERT_TRUE(back.ok()) << Marshal(*v) << back.error().Text();
  EXPECT_EQ(*back, *v) << Marshal(*v);
}

TEST(JSONToYAML, SortedBlockForm) {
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
  EXPECT_EQ(*JSONToYAML("  \n"), "null\n");
  EXPECT_EQ(*JSONToYAML("null"), "null\n");
  EXPECT_EQ(*JSONToYAML(R"({"s":"a\u00e9\/\"\n"})"), "s: \"a\xc3\xa9/\\\"\\n\"\n");
  EXPECT_FALSE(JSONToYAML("{\"a\": [1,").ok());
}

}  // namespace
}  // namespace tarnwick::yaml
