#pragma once

// The tables that commands print, as tests expect them.

#include <algorithm>
#include <string>
#include <vector>

namespace tarnwick::testing {

using Rows = std::vector<std::vector<std::string>>;

// A table as the terminal renderer draws it without colour: columns padded
// to their widest cell among these rows, " | " between them; a short row
// is padded with empty cells.
inline std::string Table(const Rows& rows) {
  std::vector<size_t> widths;
  for (const auto& r : rows) {
    widths.resize(std::max(widths.size(), r.size()));
    for (size_t i = 0; i < r.size(); ++i) widths[i] = std::max(widths[i], r[i].size());
  }
  std::string out;
  for (const auto& r : rows) {
    for (size_t i = 0; i < widths.size(); ++i) {
      if (i > 0) out += " | ";
      std::string cell = i < r.size() ? r[i] : "";
      out += cell + std::string(widths[i] - cell.size(), ' ');
    }
    out += "\n";
  }
  return out;
}

}  // namespace tarnwick::testing
