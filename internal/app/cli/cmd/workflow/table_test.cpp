#include "internal/app/cli/cmd/workflow/table.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnwick::cli::cmd::workflow {
namespace {

using Cells = std::vector<std::vector<std::string>>;

Cells CellsOf(const term::Table& t) {
  Cells out;
  for (const auto& r : t.Rows()) out.push_back(r.cells);
  return out;
}

TEST(AddRowTest, WrapsLongCellsOntoContinuationRows) {
  // Ten 9-letter words: 99 bytes, wrapped as 4, 4 and 2 words.
  std::string words;
  // Four words take 4 * 9 + 3 = 39 bytes and fit in 40; a fifth would make 49, so the line breaks
  // after the fourth.
  for (int i = 0; i < 10; ++i) {
    if (i > 0) words += ' ';
    words.append(9, static_cast<char>('a' + i));
  }
  std::string solid(50, 'x');  // no blank: stays whole
  term::Table t;
  addRow(t, {"Job", words, solid, ""});
  EXPECT_EQ(CellsOf(t), (Cells{
                            {"Job", "aaaaaaaaa bbbbbbbbb ccccccccc ddddddddd", solid, ""},
                            {"", "eeeeeeeee fffffffff ggggggggg hhhhhhhhh", "", ""},
                            {"", "iiiiiiiii jjjjjjjjj", "", ""},
                        }));
}

TEST(AddRowTest, CellsUpToTheWidthStayAsTheyAre) {
  std::string forty = "  " + std::string(36, 'y') + "  ";  // 40 bytes, blanks kept
  term::Table t;
  addRow(t, {forty, "a\nb"});
  EXPECT_EQ(CellsOf(t), (Cells{{forty, "a\nb"}}));
  // Two wrapped cells of different heights share the continuation rows.
  term::Table u;
  // 30 + 1 + 30 = 61 bytes is over the width, so each run of letters gets a line of its own.
  std::string two = std::string(30, 'a') + " " + std::string(30, 'b');
  std::string three = two + " " + std::string(30, 'c');
  addRow(u, {three, "k", two});
  EXPECT_EQ(CellsOf(u), (Cells{{std::string(30, 'a'), "k", std::string(30, 'a')},
                               {std::string(30, 'b'), "", std::string(30, 'b')},
                               {std::string(30, 'c'), "", ""}}));
}

google::protobuf::Timestamp Ts(int64_t s, int32_t n = 0) {
  google::protobuf::Timestamp ts;
  ts.set_seconds(s);
  ts.set_nanos(n);
  return ts;
}

TEST(FormatTimeTest, TwelveHourClockAndEpoch) {
  struct Case {
    int64_t seconds;
    int32_t nanos;
    const char* want;
  };
  const Case cases[] = {
      {0, 0, "N/A"},
      {0, 1, "1970-01-01 12:00:00AM"},                 // not the epoch itself
      {1622516645, 0, "2021-06-01 03:04:05AM"},
      {1622516645 + 12 * 3600, 999999999, "2021-06-01 03:04:05PM"},
      {1622505600 + 12 * 3600, 0, "2021-06-01 12:00:00PM"},  // noon
      {1669842307, 0, "2022-11-30 09:05:07PM"},
      {-1, 0, "1969-12-31 11:59:59PM"},
      {0, -1, "1969-12-31 11:59:59PM"},                   // nanoseconds not normalised
      {253402300799, 999999999, "9999-12-31 11:59:59PM"},  // the last timestamp
      {-1, 1000000000, "N/A"},                             // the epoch, once carried
      // The longest text, whole.
      {INT64_MIN, 0, "-292277022657-01-27 08:29:52AM"},
  };
  for (const auto& c : cases) {
    auto ts = Ts(c.seconds, c.nanos);
    EXPECT_EQ(formatTime(ToTimePoint(&ts), Zone::kUTC), c.want) << c.seconds;
  }
  EXPECT_EQ(formatTime(ToTimePoint(nullptr), Zone::kUTC), "N/A");
}

TEST(FormatTimeTest, LocalZoneFollowsTZ) {
  const char* old = std::getenv("TZ");
  // Copied before setenv runs, since the string getenv returned may not survive a change of the
  // variable.
  std::string saved = old ? old : "";
  setenv("TZ", "XST-3", 1);  // three hours east of UTC, no zone files needed
  auto ts = Ts(1622516645);
  // POSIX counts offsets west of UTC as positive, so -3 adds three hours: 03:04:05 becomes
  // 06:04:05.
  EXPECT_EQ(formatTime(ToTimePoint(&ts), LocalZone()), "2021-06-01 06:04:05AM");
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  LocalZone();
}

TEST(FormatStrTest, ByKindOfValue) {
  auto ts = Ts(1622516645);
  google::protobuf::Timestamp* mut = &ts;
  EXPECT_EQ(formatStr(&ts, Zone::kUTC), "2021-06-01 03:04:05AM");
  // A pointer to a non-const timestamp must reach the timestamp overload too; the catch-all
  // template excludes types that convert to it.
  EXPECT_EQ(formatStr(mut, Zone::kUTC), "2021-06-01 03:04:05AM");
  EXPECT_EQ(formatStr(ts, Zone::kUTC), "2021-06-01 03:04:05AM");
  EXPECT_EQ(formatStr(static_cast<const google::protobuf::Timestamp*>(nullptr), Zone::kUTC), "N/A");
  EXPECT_EQ(formatStr(std::string("Pending"), Zone::kUTC), "Pending");
  EXPECT_EQ(formatStr("x", Zone::kUTC), "x");
  EXPECT_EQ(formatStr(42, Zone::kUTC), "[unknown]");
}

}  // namespace
}  // namespace tarnwick::cli::cmd::workflow
