#include "platform/timefmt/timefmt.h"

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tarnwick::timefmt {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();

// Sets TZ for the life of the object.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    LocalZone();
  }
  ~ScopedTZ() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    LocalZone();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(TimeForms, EveryPointHasARealDate) {
  struct Case {
    int64_t seconds, nanos;
    const char *clock12, *go, *log;
  };
  const Case cases[] = {
      {1669842307, 0, "2022-11-30 09:05:07PM", "2022-11-30 21:05:07 +0000 UTC", "2022/11/30 21:05:07"},
      {1622516645, 250000000, "2021-06-01 03:04:05AM", "2021-06-01 03:04:05.25 +0000 UTC", "2021/06/01 03:04:05"},
      // Nanoseconds out of range carry into the seconds, both ways.
      {1622516645, 1000000000, "2021-06-01 03:04:06AM", "2021-06-01 03:04:06 +0000 UTC", "2021/06/01 03:04:06"},
      {1622516645, -5, "2021-06-01 03:04:04AM", "2021-06-01 03:04:04.999999995 +0000 UTC", "2021/06/01 03:04:04"},
      {-1, 1000000000, "1970-01-01 12:00:00AM", "1970-01-01 00:00:00 +0000 UTC", "1970/01/01 00:00:00"},
      // Past what the C library converts, and past int64 with the carry.
      {kMax, 0, "292277026596-12-04 03:30:07PM", "292277026596-12-04 15:30:07 +0000 UTC",
       "292277026596/12/04 15:30:07"},
      {kMax, kInt32Max, "292277026596-12-04 03:30:09PM", "292277026596-12-04 15:30:09.147483647 +0000 UTC",
       "292277026596/12/04 15:30:09"},
      {kMin, 0, "-292277022657-01-27 08:29:52AM", "-292277022657-01-27 08:29:52 +0000 UTC",
       "-292277022657/01/27 08:29:52"},
      {kMin, kInt32Min, "-292277022657-01-27 08:29:49AM", "-292277022657-01-27 08:29:49.852516352 +0000 UTC",
       "-292277022657/01/27 08:29:49"},
      // Four-digit years, the first and the last timestamp's and beyond.
      {-62135596800, 0, "0001-01-01 12:00:00AM", "0001-01-01 00:00:00 +0000 UTC", "0001/01/01 00:00:00"},
      {-59037897600, 0, "0099-03-01 12:00:00AM", "0099-03-01 00:00:00 +0000 UTC", "0099/03/01 00:00:00"},
      {-62135596801, 0, "0000-12-31 11:59:59PM", "0000-12-31 23:59:59 +0000 UTC", "0000/12/31 23:59:59"},
      {-62167219201, 0, "-0001-12-31 11:59:59PM", "-0001-12-31 23:59:59 +0000 UTC", "-0001/12/31 23:59:59"},
      {253402300799, 999999999, "9999-12-31 11:59:59PM", "9999-12-31 23:59:59.999999999 +0000 UTC",
       "9999/12/31 23:59:59"},
      {253402300800, 0, "10000-01-01 12:00:00AM", "10000-01-01 00:00:00 +0000 UTC", "10000/01/01 00:00:00"},
      // Leap days of the 400-year rule.
      {951782400, 0, "2000-02-29 12:00:00AM", "2000-02-29 00:00:00 +0000 UTC", "2000/02/29 00:00:00"},
      {-2203891200, 0, "1900-03-01 12:00:00AM", "1900-03-01 00:00:00 +0000 UTC", "1900/03/01 00:00:00"},
  };
  for (const auto& c : cases) {
    const Instant t{c.seconds, c.nanos};
    SCOPED_TRACE(std::to_string(c.seconds) + " s " + std::to_string(c.nanos) + " ns");
    EXPECT_EQ(Clock12(t, Zone::kUTC), c.clock12);
    EXPECT_EQ(GoString(t, Zone::kUTC), c.go);
    EXPECT_EQ(LogStamp(t, Zone::kUTC), c.log);
  }
}

TEST(TimeForms, EpochOnceCarried) {
  EXPECT_TRUE(IsEpoch({0, 0}));
  EXPECT_TRUE(IsEpoch({-1, 1000000000}));
  EXPECT_TRUE(IsEpoch({2, -2000000000}));
  EXPECT_FALSE(IsEpoch({0, 1}));
  EXPECT_FALSE(IsEpoch({0, -1}));
  EXPECT_FALSE(IsEpoch({kMin, 0}));
}

TEST(TimeForms, LocalZoneOffsetAndAbbreviation) {
  {
    ScopedTZ tz("XST-3");  // a fixed offset, no zone files needed
    EXPECT_EQ(Clock12({1622516645, 0}, Zone::kLocal), "2021-06-01 06:04:05AM");
    EXPECT_EQ(GoString({1622516645, 1}, Zone::kLocal), "2021-06-01 06:04:05.000000001 +0300 XST");
    EXPECT_EQ(LogStamp({kMax, 0}, Zone::kLocal), "292277026596/12/04 18:30:07");
  }
  ScopedTZ tz("Europe/Berlin");
  EXPECT_EQ(GoString({1622516645, 0}, Zone::kLocal), "2021-06-01 05:04:05 +0200 CEST");
  EXPECT_EQ(GoString({1609459200, 0}, Zone::kLocal), "2021-01-01 01:00:00 +0100 CET");
  // Past the C library the zone's present rules hold in the future (a
  // December in winter time), its local mean time in the past, as before
  // its first rule; the offset in whole minutes.
  EXPECT_EQ(GoString({kMax, 0}, Zone::kLocal), "292277026596-12-04 16:30:07 +0100 CET");
  EXPECT_EQ(GoString({kMax - 180 * 86400, 0}, Zone::kLocal), "292277026596-06-07 17:30:07 +0200 CEST");
  EXPECT_EQ(GoString({-62135596800, 0}, Zone::kLocal), "0001-01-01 00:53:28 +0053 LMT");
  EXPECT_EQ(GoString({kMin, 0}, Zone::kLocal), "-292277022657-01-27 09:23:20 +0053 LMT");
}

}  // namespace
}  // namespace tarnwick::timefmt
