/*
 * Lays out tables as text and wraps paragraphs. A Table keeps all cell text in text_, with ends_
 * marking where each cell stops and rows_ saying which cells form a row. Write does the rendering
 * in two passes, first measuring the columns and then padding, and hands finished chunks to a
 * sink. String collects these chunks in memory, and Render sends them to a stream. The colour
 * switch is an atomic shared by the whole process.
 */
#include "platform/term/table.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "platform/color/color.h"
#include "platform/term/printable.h"

namespace tarnwick::term {

namespace {
std::atomic<bool> g_table_color{true};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

void SetTableColor(bool on) { g_table_color.store(on); }
bool TableColor() { return g_table_color.load(); }

void Table::Reserve(std::size_t rows, std::size_t cells, std::size_t bytes) {
  rows_.reserve(rows);
  ends_.reserve(cells);
  text_.reserve(bytes);
}

void Table::Truncate(std::size_t n) {
  if (n >= rows_.size()) return;
  rows_.resize(n);
  // The last kept row tells how many cells stay. With rows H, then a and b, then ccc, ends_ is 1,
  // 2, 3, 6; keeping 2 rows leaves 1 + 2 = 3 cells and 3 bytes of text.
  const std::size_t cells = n == 0 ? 0 : rows_.back().first + rows_.back().count;
  ends_.resize(cells);
  text_.resize(cells == 0 ? 0 : ends_.back());
}

// The cells are copied, so the result outlives later changes to the table.
std::vector<Row> Table::Rows() const {
  std::vector<Row> out;
  out.reserve(rows_.size());
  for (const auto& r : rows_) {
    Row row;
    row.header = r.header;
    for (std::size_t i = 0; i < r.count; ++i) row.cells.emplace_back(Cell(r.first + i));
    out.push_back(std::move(row));
  }
  return out;
}

std::size_t DisplayWidth(std::string_view s) {
  // Plain ASCII, the common case, is as wide as it is long.
  unsigned char any = 0;
  for (char ch : s) any |= static_cast<unsigned char>(ch) >= 0x80 || ch == 0x1b;
  if (any == 0) return s.size();
  std::size_t w = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x1b && i + 1 < s.size() && s[i + 1] == '[') {
      // Skip a control sequence up to its final byte.
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) ++i;
      // i rests on the final byte and the loop's ++i steps past it, so "\x1b[31mx" is 1 wide.
      continue;
    }
    // UTF-8 continuation bytes (10xxxxxx) are not counted, so the two bytes of é add 1.
    if ((c & 0xc0) != 0x80) ++w;
  }
  return w;
}

std::string Table::String() const { return String(TableColor(), false); }

std::string Table::String(bool color, bool escapes) const {
  std::string out;
  Write(color, escapes, [&out](std::string_view chunk) { out.append(chunk); });
  return out;
}

template <typename Sink>
void Table::Write(bool color, bool escapes, Sink&& sink) const {
  // Cells shown otherwise than stored: the few that need escapes.
  std::unordered_map<std::size_t, std::string> shown;
  // Must come before the measuring, as escapes change the width: "a\x1b[2Jb" is 2 wide as stored
  // but 9 as shown.
  if (escapes) {
    for (std::size_t i = 0; i < ends_.size(); ++i) {
      if (NeedsEscapes(Cell(i), false)) shown.emplace(i, Printable(Cell(i), false));
    }
  }
  // The views point into shown or text_, neither of which changes from here on.
  auto text = [&](std::size_t i) -> std::string_view {
    if (!shown.empty()) {
      auto it = shown.find(i);
      if (it != shown.end()) return it->second;
    }
    return Cell(i);
  };

  std::size_t ncols = 0;
  for (const auto& r : rows_) ncols = std::max(ncols, r.count);
  std::vector<std::size_t> widths(ncols, 0);
  std::vector<std::size_t> cell_widths(ends_.size());
  for (const auto& r : rows_) {
    for (std::size_t i = 0; i < r.count; ++i) {
      // Kept per cell, so that the second pass need not measure again.
      cell_widths[r.first + i] = DisplayWidth(text(r.first + i));
      widths[i] = std::max(widths[i], cell_widths[r.first + i]);
    }
  }

  // Written in pieces, so a large table needs no copy of its own text.
  constexpr std::size_t kChunk = 64 << 10;
  std::string out;
  out.reserve(kChunk + 1024);
  const std::string sep = color ? color::Wrap(color::kDarkGray, " | ") : " | ";
  std::string colored;
  for (const auto& r : rows_) {
    for (std::size_t i = 0; i < ncols; ++i) {
      if (i > 0) out += sep;
      std::string_view cell = i < r.count ? text(r.first + i) : std::string_view();
      // Cannot go below zero, since widths[i] is the maximum over all rows, this one included. A
      // missing cell is padded to the full width.
      const std::size_t pad = widths[i] - (i < r.count ? cell_widths[r.first + i] : 0);
      if (color) {
        colored.assign(cell);
        // The blanks go inside the colour sequence, together with the cell.
        colored.append(pad, ' ');
        out += color::Wrap(r.header ? color::kLightCyan : color::kDefault, colored);
      } else {
        out += cell;
        out.append(pad, ' ');
      }
    }
    out += '\n';
    // Tested only after a whole row, so a chunk never splits a line or a colour sequence, but it
    // can exceed 64 KiB by part of a row.
    if (out.size() >= kChunk) {
      sink(std::string_view(out));
      out.clear();
    }
  }
  if (!out.empty()) sink(std::string_view(out));
}

Error Table::Render(std::ostream& out) const {
  Write(TableColor(), StdoutIsTerminal(),
        [&out](std::string_view chunk) { out.write(chunk.data(), static_cast<std::streamsize>(chunk.size())); });
  out.flush();
  // Checked after the flush, so an error that shows up only there is reported too.
  if (!out) return Error("cannot write table");
  return Error();
}

std::string WrapParagraph(std::string_view text, std::size_t width) {
  std::string out;
  std::size_t used = 0;  // bytes on the current line
  bool first = true;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i == text.size()) break;
    std::size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    std::string_view word = text.substr(start, i - start);
    // At width 40 after a 19-byte word, 21 bytes are left: a 20-byte word and its blank fit, a
    // 21-byte word does not. The test used < width comes first because width - used is unsigned
    // and would wrap after an overlong word.
    if (first) {
      out += word;
      used = word.size();
      first = false;
    } else if (used < width && width - used >= word.size() + 1) {
      out += ' ';
      out += word;
      used += word.size() + 1;
    } else {
      out += '\n';
      out += word;
      used = word.size();
    }
  }
  return out;
}

}  // namespace tarnwick::term
