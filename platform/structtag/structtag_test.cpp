/*
 * Checks Lookup on well-formed, escaped and broken tag texts, and FieldTags on a null field.
 */
#include "platform/structtag/structtag.h"

#include <gtest/gtest.h>

namespace tarnwick::structtag {
namespace {

TEST(Lookup, Table) {
  const std::string tag =
      R"(yaml:"version,omitempty" json:"version,omitempty" assert:"value == 'v1'" assertError:"must be \"v1\"")";
  EXPECT_EQ(Lookup(tag, "yaml"), "version,omitempty");
  EXPECT_EQ(Lookup(tag, "assert"), "value == 'v1'");
  EXPECT_EQ(Lookup(tag, "assertError"), "must be \"v1\"");
  EXPECT_EQ(Lookup(tag, "missing"), std::nullopt);
  EXPECT_EQ(Lookup("", "yaml"), std::nullopt);
  EXPECT_EQ(Lookup(R"(a:"x\u00e9\n")", "a"), "x\xC3\xA9\n");
  // Malformed from a point on: what came before still counts.
  EXPECT_EQ(Lookup(R"(a:"1" b:2)", "a"), "1");
  // The value of b has no opening quote, so the scan gives up there.
  EXPECT_EQ(Lookup(R"(a:"1" b:2)", "b"), std::nullopt);
  EXPECT_EQ(Lookup(R"(a:"unterminated)", "a"), std::nullopt);
}

TEST(FieldTags, NullField) { EXPECT_EQ(FieldTags(nullptr), ""); }

}  // namespace
}  // namespace tarnwick::structtag
