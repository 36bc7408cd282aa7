#include "platform/term/table.h"

#include <algorithm>
#include <atomic>

#include "platform/color/color.h"

namespace tarnwick::term {

namespace {
std::atomic<bool> g_table_color{true};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

void SetTableColor(bool on) { g_table_color.store(on); }
bool TableColor() { return g_table_color.load(); }

void Table::AddHeader(std::vector<std::string> cells) { rows_.push_back(Row{std::move(cells), true}); }
void Table::AddRow(std::vector<std::string> cells) { rows_.push_back(Row{std::move(cells), false}); }

void Table::Truncate(std::size_t n) {
  if (n < rows_.size()) rows_.resize(n);
}

std::size_t DisplayWidth(std::string_view s) {
  std::size_t w = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x1b && i + 1 < s.size() && s[i + 1] == '[') {
      // Skip a control sequence up to its final byte.
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) ++i;
      continue;
    }
    if ((c & 0xc0) != 0x80) ++w;
  }
  return w;
}

std::string Table::String() const { return String(TableColor()); }

std::string Table::String(bool color) const {
  std::size_t ncols = 0;
  for (const auto& r : rows_) ncols = std::max(ncols, r.cells.size());
  std::vector<std::size_t> widths(ncols, 0);
  for (const auto& r : rows_) {
    for (std::size_t i = 0; i < r.cells.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(r.cells[i]));
  }

  const std::string sep = color ? color::Wrap(color::kDarkGray, " | ") : " | ";
  std::string out;
  for (const auto& r : rows_) {
    for (std::size_t i = 0; i < ncols; ++i) {
      if (i > 0) out += sep;
      std::string cell = i < r.cells.size() ? r.cells[i] : std::string();
      cell.append(widths[i] - DisplayWidth(cell), ' ');
      out += color ? color::Wrap(r.header ? color::kLightCyan : color::kDefault, cell) : cell;
    }
    out += '\n';
  }
  return out;
}

Error Table::Render(std::ostream& out) const {
  out << String();
  out.flush();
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
