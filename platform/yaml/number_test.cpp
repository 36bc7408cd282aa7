/*
 * Pins down number reading at two levels. A table puts each text through ReadNumber under both
 * rules and compares the outcome as a short string. The second test goes through UnmarshalValue
 * and Unmarshal, where the same oversized number becomes a float in one and an error in the other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/yaml/internal.h"
#include "platform/yaml/proto.h"
#include "platform/yaml/value.h"
#include "yamltest.pb.h"

namespace tarnwick::yaml {
namespace {

using internal::OutOfRange;
using internal::ReadNumber;

// What each rule makes of a number: "fail", "int S M" (sign, magnitude),
// or "float" with the double's shortest text.
std::string Read(Tag tag, const std::string& s, OutOfRange rule) {
  auto n = ReadNumber(tag, s, rule);
  if (!n) return "fail";
  // The sign is printed for zero too, so the -0 row shows that neg was cleared.
  if (n->whole) return std::string("int ") + (n->neg ? "-" : "+") + std::to_string(n->mag);
  if (std::isnan(n->d)) return "float nan";
  if (std::isinf(n->d)) return n->d < 0 ? "float -inf" : "float inf";
  char buf[64];
  // %g keeps six significant digits, so 2^64 prints as 1.84467e+19 and doubles that differ only
  // further down look the same.
  snprintf(buf, sizeof buf, "float %g", n->d);
  return buf;
}

TEST(ReadNumber, BothRules) {
  struct Case {
    Tag tag;
    std::string text;
    std::string strict;   // OutOfRange::kFail
    std::string nearest;  // OutOfRange::kNearest
  };
  const Case cases[] = {
      {Tag::kInt, "42", "int +42", "int +42"},
      {Tag::kInt, "-0", "int +0", "int +0"},
      {Tag::kInt, "+0x1F", "int +31", "int +31"},
      {Tag::kInt, "-0o17", "int -15", "int -15"},
      {Tag::kInt, "18446744073709551615", "int +18446744073709551615", "int +18446744073709551615"},
      // Past 64 bits: refused, or the nearest float when written in decimal.
      {Tag::kInt, "18446744073709551616", "fail", "float 1.84467e+19"},
      {Tag::kInt, "-99999999999999999999", "fail", "float -1e+20"},
      {Tag::kInt, "1" + std::string(400, '0'), "fail", "float inf"},
      {Tag::kInt, "0x10000000000000000", "fail", "fail"},
      {Tag::kFloat, "1.5", "float 1.5", "float 1.5"},
      {Tag::kFloat, "-.inf", "float -inf", "float -inf"},
      {Tag::kFloat, ".NaN", "float nan", "float nan"},
      {Tag::kFloat, "1e400", "fail", "float inf"},
      {Tag::kFloat, "-1e400", "fail", "float -inf"},
      {Tag::kFloat, "1e-400", "fail", "float 0"},
      // Not numbers of their tag, and other tags.
      {Tag::kInt, "1.5", "fail", "fail"},
      {Tag::kInt, "0x", "fail", "fail"},
      {Tag::kFloat, "--5", "fail", "fail"},
      {Tag::kFloat, "1.5x", "fail", "fail"},
      {Tag::kStr, "1", "fail", "fail"},
  };
  // Each row runs twice with its text attached, so a failure names the number concerned.
  for (const auto& c : cases) {
    EXPECT_EQ(Read(c.tag, c.text, OutOfRange::kFail), c.strict) << c.text;
    EXPECT_EQ(Read(c.tag, c.text, OutOfRange::kNearest), c.nearest) << c.text;
  }
}

// Both readers take their numbers from it, each with its rule.
TEST(ReadNumber, ReadersApplyTheirRule) {
  // The int tag on 1.5 has to be explicit, as the plain text would resolve to a float; ReadNumber
  // stops at the dot and refuses it.
  auto value = UnmarshalValue("[1e400, 18446744073709551616, -9223372036854775809, !!int 1.5]");
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error().Text(), "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `1.5` into interface {}");
  value = UnmarshalValue("[1e400, 18446744073709551616, -9223372036854775809]");
  ASSERT_TRUE(value.ok()) << value.error().Text();
  EXPECT_EQ(value->Items()[0], Value::Float(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(value->Items()[1], Value::Float(18446744073709551616.0));
  // One below the int64 minimum still fits a 64-bit magnitude, so ReadNumber gives a whole number
  // here and the float comes from the value reader.
  EXPECT_EQ(value->Items()[2], Value::Float(-9223372036854775809.0));

  yamltest::v1::Scalars s;
  EXPECT_EQ(Unmarshal("f64: 1e400\n", &s).Text(),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!float `1e400` into float64");
  EXPECT_EQ(Unmarshal("u64: 18446744073709551616\n", &s).Text(),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `1844674...` into uint64");
  // An Error is true when it holds a failure, so this asks for success: 3.0 resolves to a float,
  // yet the field takes it as 3.
  ASSERT_FALSE(Unmarshal("i64: 3.0\n", &s));
  EXPECT_EQ(s.i64(), 3);
}

}  // namespace
}  // namespace tarnwick::yaml
