/*
 * Turns timestamps and row texts into what the status table shows. A protobuf timestamp becomes a
 * TimePoint, and formatTimeText renders that into a small fixed buffer; the functions returning
 * strings all go through it. Rows enter the table through addRow, which spreads a row with an
 * over-wide cell over several table rows. LocalZone must run before local times are formatted,
 * since it loads the time zone rules.
 */
#include "internal/app/cli/cmd/workflow/table.h"

#include <algorithm>
#include <ctime>

namespace tarnwick::cli::cmd::workflow {

TimePoint ToTimePoint(const google::protobuf::Timestamp* ts) {
  if (ts == nullptr) return TimePoint{};
  return TimePoint{ts->seconds(), ts->nanos()};
}

Zone LocalZone() {
  // localtime_r need not read TZ itself.
  tzset();
  return Zone::kLocal;
}

void addRow(term::Table& table, std::span<const std::string_view> row) {
  const std::size_t n = row.size();
  // Widths are counted in bytes, and a row whose cells all fit goes in unsplit.
  if (std::none_of(row.begin(), row.end(), [](std::string_view c) { return c.size() > kCellWidth; })) {
    table.AddCells(row);
    return;
  }
  // Line k of each wrapped cell goes into row k of the group.
  std::vector<std::string> wrapped(n);
  // These views point into wrapped, which has its full size from the start, so they stay valid up
  // to the last AddCells.
  std::vector<std::vector<std::string_view>> lines(n);
  std::size_t height = 1;
  for (std::size_t i = 0; i < n; ++i) {
    if (row[i].size() <= kCellWidth) continue;
    wrapped[i] = term::WrapParagraph(row[i], kCellWidth);
    std::string_view rest = wrapped[i];
    for (;;) {
      std::size_t nl = rest.find('\n');
      lines[i].push_back(rest.substr(0, nl));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    height = std::max(height, lines[i].size());
  }
  std::vector<std::string_view> cells(n);
  for (std::size_t k = 0; k < height; ++k) {
    for (std::size_t i = 0; i < n; ++i) {
      if (row[i].size() > kCellWidth) {
        cells[i] = k < lines[i].size() ? lines[i][k] : std::string_view();
      } else {
        cells[i] = k == 0 ? row[i] : std::string_view();
      }
    }
    table.AddCells(cells);
  }
}

TimeText::TimeText(std::string_view s) : size_(static_cast<unsigned char>(std::min(s.size(), sizeof buf_))) {
  s.copy(buf_, size_);
}

namespace {

// Writes v in decimal with at least width digits, zeros in front.
char* Pad(char* out, long v, int width) {
  char digits[24];
  int n = 0;
  // Negating as unsigned keeps the smallest long defined, where -v would overflow.
  unsigned long u = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  // The sign does not count towards width: -5 at width 4 gives -0005.
  if (v < 0) *out++ = '-';
  for (int i = n; i < width; ++i) *out++ = '0';
  while (n > 0) *out++ = digits[--n];
  return out;
}

}  // namespace

TimeText formatTimeText(TimePoint t, Zone zone) {
  if (t == TimePoint{}) return TimeText("N/A");
  // Whole seconds, rounded down also before the epoch; the nanoseconds of a
  // timestamp the cluster did not normalise carry into the seconds.
  int64_t carry = t.nanos / 1000000000;
  // Division truncates towards zero, so a negative remainder takes one second more: nanos of -1
  // give a carry of 0, then -1, and 10 seconds become 9.
  if (t.nanos % 1000000000 < 0) --carry;
  int64_t secs = 0;
  // If the sum overflows, the carry is dropped and the seconds are used as they came.
  if (__builtin_add_overflow(t.seconds, carry, &secs)) secs = t.seconds;
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (zone == Zone::kUTC) {
    gmtime_r(&tt, &tm);
  } else {
    localtime_r(&tt, &tm);
  }
  // Hours 0 and 12 both show as 12, and 15 shows as 03 with PM.
  int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  char buf[64];
  char* p = Pad(buf, tm.tm_year + 1900L, 4);
  *p++ = '-';
  p = Pad(p, tm.tm_mon + 1, 2);
  *p++ = '-';
  p = Pad(p, tm.tm_mday, 2);
  *p++ = ' ';
  p = Pad(p, hour12, 2);
  *p++ = ':';
  p = Pad(p, tm.tm_min, 2);
  *p++ = ':';
  p = Pad(p, tm.tm_sec, 2);
  *p++ = tm.tm_hour < 12 ? 'A' : 'P';
  *p++ = 'M';
  return TimeText(std::string_view(buf, static_cast<std::size_t>(p - buf)));
}

std::string formatTime(TimePoint t, Zone zone) { return std::string(formatTimeText(t, zone).view()); }

std::string formatStr(const google::protobuf::Timestamp* ts, Zone zone) { return formatTime(ToTimePoint(ts), zone); }
std::string formatStr(const google::protobuf::Timestamp& ts, Zone zone) { return formatTime(ToTimePoint(&ts), zone); }

}  // namespace tarnwick::cli::cmd::workflow
