#include "platform/natural/natural.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnwick::natural {
namespace {

TEST(NaturalTest, OrdersPairs) {
  struct Case {
    const char* a;
    const char* b;
    int want;  // sign of Compare(a, b)
  };
  const Case cases[] = {
      {"job2", "job10", -1},
      {"a", "a1", -1},        // shorter text first
      {"", "a", -1},
      {"abc", "abc", 0},
      {"a1", "a!", -1},       // a digit is less than any other byte
      {"a1", "ab", -1},
      {"B", "a", -1},         // other bytes by value
      {"x007", "x7", 1},      // equal value: fewer leading zeros first
      {"x0", "x00", -1},
      {"x07y", "x7a", 1},     // leading zeros decide before the rest
      {"x10", "x009", 1},     // value before zeros
      {"12a", "123", -1},
      {"v1.10.2", "v1.9.9", 1},
      {"99999999999999999999999", "100000000000000000000000", -1},  // past 64 bits
  };
  for (const auto& c : cases) {
    int got = Compare(c.a, c.b);
    int sign = (got > 0) - (got < 0);
    EXPECT_EQ(sign, c.want) << c.a << " vs " << c.b;
    int back = Compare(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(NaturalTest, SortsAList) {
  std::vector<std::string> names = {"job10", "job2", "job1", "Job3", "job02", "job", "image-1.2", "image-1.10"};
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return Less(a, b); });
  EXPECT_EQ(names, (std::vector<std::string>{"Job3", "image-1.2", "image-1.10", "job", "job1", "job2", "job02",
                                             "job10"}));
}

}  // namespace
}  // namespace tarnwick::natural
