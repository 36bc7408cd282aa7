/*
 * Checks the writer in two ways: by exact text, for layout and quoting, and by reading the output
 * again and comparing it with the tree it came from. Both are needed, since a text quoted without
 * need would still read back correctly, and an exact text alone does not show that the reader
 * agrees.
 */
#include "platform/yaml/write.h"

#include <gtest/gtest.h>

#include "platform/yaml/print_test.h"

namespace tarnwick::yaml {
namespace {

using M = Value::Members;

TEST(Marshal, Layout) {
  // The tree mixes empty and filled collections, lists under keys, a mapping inside a list and a
  // list inside a list. ratio is a Float with a whole value, so its ".0" is tested too.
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
  // The list under mounts stays at the indent of its key, four blanks. Each item's content starts
  // two further in, so "at" lines up with "name" and the second inner dash with the first.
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
  // A root that is no block is written on one line and still ends with a line break.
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
    // The comparison includes the type, so a "1" read back as Int 1 would fail here.
    EXPECT_EQ(*back, Value::String(c.text)) << c.text;
  }
}

TEST(Marshal, RoundTrip) {
  // Each part could be lost in its own way: f is an empty text that must not become null, the key
  // [k, 1] needs the one-line form, the line break in g needs an escape, and h must stay a float.
  const char* text =
      "a:\n  - 1\n  - {b: [x, {c: ~}], d: -0.5}\ne: {}\nf: ''\n? [k, 1]\n: v\ng: \"line\\nbreak\"\nh: 1e-9\n";
  auto v = UnmarshalValue(text);
  ASSERT_TRUE(v.ok()) << v.error().Text();
  auto back = UnmarshalValue(Marshal(*v));
  ASSERT_TRUE(back.ok()) << Marshal(*v) << back.error().Text();
  // Equality also covers the order of members, so this shows that Marshal keeps the order of the
  // document.
  EXPECT_EQ(*back, *v) << Marshal(*v);
}

}  // namespace
}  // namespace tarnwick::yaml
