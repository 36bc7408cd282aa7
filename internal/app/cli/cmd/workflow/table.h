#pragma once

// Table functions shared by the status table and the workflow list: cells
// wrapped at 40 bytes, times in one display form, values turned into cells.

#include <google/protobuf/timestamp.pb.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/term/table.h"
#include "platform/timefmt/timefmt.h"

namespace tarnwick::cli::cmd::workflow {

// Cells longer than this wrap onto continuation rows.
inline constexpr std::size_t kCellWidth = 40;

// The zone times are shown in, and the local one as TZ or the system's
// setting says now.
using Zone = timefmt::Zone;
using timefmt::LocalZone;

// A point in time as a timestamp holds it: seconds since the Unix epoch and
// nanoseconds on top, not necessarily normalised.
using TimePoint = timefmt::Instant;

// An absent timestamp is the Unix epoch.
TimePoint ToTimePoint(const google::protobuf::Timestamp* ts);

// Appends the row, each cell over kCellWidth bytes wrapped into lines that
// go into the same column of continuation rows (empty cells elsewhere).
void addRow(term::Table& table, std::span<const std::string_view> row);
inline void addRow(term::Table& table, std::initializer_list<std::string_view> row) {
  addRow(table, std::span<const std::string_view>(row.begin(), row.size()));
}

// formatTime's text, held without an allocation.
class TimeText {
 public:
  TimeText() = default;
  explicit TimeText(std::string_view s);
  std::string_view view() const { return std::string_view(buf_, size_); }

 private:
  // The longest text, of a year before -100 billion, has 30 bytes.
  char buf_[31] = {};
  unsigned char size_ = 0;
};

// "2022-11-30 09:05:07PM" in the zone; "N/A" for the Unix epoch.
std::string formatTime(TimePoint t, Zone zone);
TimeText formatTimeText(TimePoint t, Zone zone);

// The cell of a value: a timestamp by formatTime ("N/A" when absent), a
// text as it is, anything else "[unknown]".
std::string formatStr(const google::protobuf::Timestamp* ts, Zone zone);
std::string formatStr(const google::protobuf::Timestamp& ts, Zone zone);
inline std::string formatStr(std::string_view s, Zone) { return std::string(s); }
template <typename T>
  requires(!std::is_convertible_v<const T&, const google::protobuf::Timestamp*> &&
           !std::is_convertible_v<const T&, std::string_view>)
std::string formatStr(const T&, Zone) {
  return "[unknown]";
}

}  // namespace tarnwick::cli::cmd::workflow
