#include "internal/app/cli/cmd/workflow/table.h"

#include <ctime>

namespace tarnwick::cli::cmd::workflow {

TimePoint ToTimePoint(const google::protobuf::Timestamp* ts) {
  if (ts == nullptr) return TimePoint{};
  return TimePoint{std::chrono::seconds(ts->seconds()) + std::chrono::nanoseconds(ts->nanos())};
}

Zone LocalZone() {
  // localtime_r need not read TZ itself.
  tzset();
  return Zone::kLocal;
}

void addRow(term::Table& table, const std::vector<std::string>& row) {
  const std::size_t n = row.size();
  std::vector<std::vector<std::string>> group(1, std::vector<std::string>(n));
  for (std::size_t i = 0; i < n; ++i) {
    if (row[i].size() <= kCellWidth) {
      group[0][i] = row[i];
      continue;
    }
    std::string wrapped = term::WrapParagraph(row[i], kCellWidth);
    std::size_t k = 0;
    std::size_t start = 0;
    for (;;) {
      std::size_t nl = wrapped.find('\n', start);
      if (k == group.size()) group.emplace_back(n);
      group[k][i] = wrapped.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (nl == std::string::npos) break;
      start = nl + 1;
      ++k;
    }
  }
  for (auto& cells : group) table.AddRow(std::move(cells));
}

namespace {

std::string Pad(long v, int width) {
  std::string s = std::to_string(v < 0 ? -v : v);
  if (s.size() < static_cast<std::size_t>(width)) s.insert(0, width - s.size(), '0');
  return v < 0 ? "-" + s : s;
}

}  // namespace

std::string formatTime(TimePoint t, Zone zone) {
  if (t == TimePoint{}) return "N/A";
  // Whole seconds, rounded down also before the epoch.
  auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (zone == Zone::kUTC) {
    gmtime_r(&tt, &tm);
  } else {
    localtime_r(&tt, &tm);
  }
  int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  return Pad(tm.tm_year + 1900L, 4) + "-" + Pad(tm.tm_mon + 1, 2) + "-" + Pad(tm.tm_mday, 2) + " " + Pad(hour12, 2) +
         ":" + Pad(tm.tm_min, 2) + ":" + Pad(tm.tm_sec, 2) + (tm.tm_hour < 12 ? "AM" : "PM");
}

std::string formatStr(const google::protobuf::Timestamp* ts, Zone zone) { return formatTime(ToTimePoint(ts), zone); }
std::string formatStr(const google::protobuf::Timestamp& ts, Zone zone) { return formatTime(ToTimePoint(&ts), zone); }

}  // namespace tarnwick::cli::cmd::workflow
