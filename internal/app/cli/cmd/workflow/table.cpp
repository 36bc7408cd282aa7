#include "internal/app/cli/cmd/workflow/table.h"

#include <algorithm>

namespace tarnwick::cli::cmd::workflow {

TimePoint ToTimePoint(const google::protobuf::Timestamp* ts) {
  if (ts == nullptr) return TimePoint{};
  return TimePoint{ts->seconds(), ts->nanos()};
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

TimeText formatTimeText(TimePoint t, Zone zone) {
  if (timefmt::IsEpoch(t)) return TimeText("N/A");
  char buf[timefmt::kMaxText];
  return TimeText(std::string_view(buf, timefmt::WriteClock12(buf, t, zone)));
}

std::string formatTime(TimePoint t, Zone zone) { return std::string(formatTimeText(t, zone).view()); }

std::string formatStr(const google::protobuf::Timestamp* ts, Zone zone) { return formatTime(ToTimePoint(ts), zone); }
std::string formatStr(const google::protobuf::Timestamp& ts, Zone zone) { return formatTime(ToTimePoint(&ts), zone); }

}  // namespace tarnwick::cli::cmd::workflow
