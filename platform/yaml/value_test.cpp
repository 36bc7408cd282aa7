#include "platform/yaml/value.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/yaml/print_test.h"

namespace tarnwick::yaml {
namespace {

using M = Value::Members;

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

TEST(DecodeValue, LeadingByteOrderMark) {
  const std::string text = "x: 1\ny: {z: [a]}\n";
  auto plain = UnmarshalValue(text);
  auto marked = UnmarshalValue("\xEF\xBB\xBF" + text);
  ASSERT_TRUE(plain.ok() && marked.ok()) << marked.error().Text();
  EXPECT_EQ(*marked, *plain);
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
  for (int i = 0; i < 100; ++i) text += i ? ", *b" : "*b";
  text += "]\n";
  EXPECT_EQ(UnmarshalValue(text).error().Text(), "yaml: document contains excessive aliasing");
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
