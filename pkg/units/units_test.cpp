/*
 * Pins down which spellings of a size are accepted, the count each one gives, and the exact error
 * for the rest. The tables go through RAMInBytes; the last test calls parseSize with a table of
 * its own.
 */
#include "pkg/units/units.h"

#include <gtest/gtest.h>

namespace tarnwick::units {
namespace {

TEST(RAMInBytes, Accepted) {
  struct Case {
    const char* text;
    uint64_t want;
  };
  const Case cases[] = {
      {"0", 0},
      {"512", 512},
      {"512b", 512},
      {"512B", 512},
      {"4k", 4096},
      {"4KiB", 4096},
      {"1.5 GB", 1610612736},
      {"2gi", 2147483648},
      {"16GiB", 17179869184},
      {"16 G", 17179869184},
      {"16gb", 17179869184},
      {"1t", 1099511627776},
      {"1P", 1125899906842624},
      {"1.9", 1},  // truncated toward zero
      {"0.5k", 512},
  };
  for (const auto& c : cases) {
    auto got = RAMInBytes(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(RAMInBytes, Refused) {
  struct Case {
    const char* text;
    const char* err;
  };
  // At most one space may stand before the unit and none after it. "16384p" is 2^14 * 2^50 = 2^64,
  // the first count that no longer fits.
  const Case cases[] = {
      {"", "invalid size: ''"},
      {"16 GiB ", "invalid size: '16 GiB '"},
      {"16  G", "invalid size: '16  G'"},
      {"-1", "invalid size: '-1'"},
      {"+1", "invalid size: '+1'"},
      {"1e3", "invalid size: '1e3'"},
      {"4x", "invalid size: '4x'"},
      {"sixteen", "invalid size: 'sixteen'"},
      {".5", "invalid size: '.5'"},
      {"1.2.3", "parsing \"1.2.3\": invalid syntax"},
      // Past what 64 bits hold: refused rather than wrapped.
      {"16384p", "invalid size: '16384p'"},
  };
  for (const auto& c : cases) {
    auto got = RAMInBytes(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().Text(), c.err);
  }
  // 400 digits exceed the largest double, so the number reader fails before the 2^64 check is
  // reached.
  std::string huge(400, '9');
  EXPECT_EQ(RAMInBytes(huge).error().Text(), "parsing \"" + huge + "\": value out of range");
}

TEST(ParseSize, UsesTheGivenTable) {
  // Only letters in the table count, so 'm' is refused here although binaryMap knows it.
  const unitMap decimal = {{'k', 1000}};
  EXPECT_EQ(*parseSize("2k", decimal), 2000u);
  EXPECT_EQ(parseSize("2m", decimal).error().Text(), "invalid size: '2m'");
}

}  // namespace
}  // namespace tarnwick::units
