/*
 * Pins the exact bytes of the JSON print form and the refusals around it. The table tests run one
 * input per row through Quote and FormatDouble, while the Writer tests drive a call sequence into
 * a string and compare the whole result. WriteDocument is checked against one working and one
 * failed stream.
 */
#include "platform/json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace tarnwick::json {
namespace {

// The last row is a surrogate encoded in three bytes: none of them starts a valid sequence, so
// each gets a U+FFFD of its own. A lone \xC3 is a sequence cut short and gives one.
TEST(Quote, Escapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\x01\x1f", R"("\n\r\t\u0001\u001f")"},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"caf\xC3\xA9 \xE2\x81\xA3", "\"caf\xC3\xA9 \xE2\x81\xA3\""},
      {"bad\xFFz", "\"bad\xEF\xBF\xBDz\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

// Rows sit on both sides of each switch of form: 1e-6 is fixed and 1e-7 is not, the double just
// below 1e21 is fixed and 1e21 is not.
TEST(FormatDouble, ShortestWithGoExponentRule) {
  struct Case {
    double in;
    std::string want;
  } cases[] = {
      {0, "0"},         {1, "1"},          {-2.5, "-2.5"},      {0.1, "0.1"},
      {1e-6, "0.000001"}, {1e-7, "1e-7"},  {1e21, "1e+21"},     {1e20, "100000000000000000000"},
      {123456789.125, "123456789.125"},    {1.5e-10, "1.5e-10"}, {-1e300, "-1e+300"},
      // Large integers: the shortest digits, zeros after them.
      {9007199254740992.0, "9007199254740992"},          // 2^53
      {1152921504606846976.0, "1152921504606847000"},   // 2^60
      {1622552645123456789.0, "1622552645123456800"},
      {std::nextafter(1e21, 0.0), "999999999999999900000"},  // 1e21 less one ulp
      {-1e20, "-100000000000000000000"},  {123e15, "123000000000000000"},
      {0.000123, "0.000123"},             {-0.0, "-0"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDouble(c.in).value_or("?"), c.want) << c.in;
  // Digits are the shortest for a float; the same value widened to double would need more of them
  // to read back.
  EXPECT_EQ(FormatFloat(0.1f).value_or("?"), "0.1");
  EXPECT_EQ(FormatFloat(16777216.0f).value_or("?"), "16777216");
  EXPECT_EQ(FormatFloat(1.1529215e18f).value_or("?"), "1152921500000000000");
  EXPECT_EQ(FormatFloat(1e21f).value_or("?"), "1e+21");
  EXPECT_FALSE(FormatDouble(std::nan("")));
  EXPECT_FALSE(FormatDouble(std::numeric_limits<double>::infinity()));
}

// Covers a value on its key's line, empty containers as a member and as an element, and the
// largest uint64_t.
TEST(Writer, Layout) {
  std::string out;
  Writer w(out);
  w.BeginObject();
  w.Key("a");
  w.Int(1);
  w.Key("empty");
  w.BeginObject();
  w.EndObject();
  w.Key("list");
  w.BeginArray();
  w.String("x");
  w.BeginArray();
  w.EndArray();
  w.Null();
  w.EndArray();
  w.Key("n");
  w.Uint(18446744073709551615ull);
  w.EndObject();
  EXPECT_EQ(out, "{\n  \"a\": 1,\n  \"empty\": {},\n  \"list\": [\n    \"x\",\n    [],\n    null\n  ],\n"
                 "  \"n\": 18446744073709551615\n}");
}

// The brackets stay together only if the refused number was not counted; a count of 1 would put
// the closing one on a new line.
TEST(Writer, NonFiniteIsRefused) {
  std::string out;
  Writer w(out);
  w.BeginArray();
  EXPECT_FALSE(w.Double(std::nan("")));
  w.EndArray();
  EXPECT_EQ(out, "[]");
}

TEST(WriteDocument, NewlineBehindAndStreamFailureReported) {
  std::ostringstream good;
  EXPECT_FALSE(WriteDocument(good, "{}"));
  EXPECT_EQ(good.str(), "{}\n");
  std::ostringstream bad;
  // The stream is bad before the first write, so the error comes from the text, not the newline.
  bad.setstate(std::ios::badbit);
  EXPECT_EQ(WriteDocument(bad, "{}").Text(), "write error: the output stream failed");
}

}  // namespace
}  // namespace tarnwick::json
