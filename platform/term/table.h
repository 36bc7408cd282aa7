#pragma once

// Tables on the terminal: a header row and rows of text cells, each column
// padded with blanks to its widest cell, columns separated by " | ".

#include <cstddef>
#include <initializer_list>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace tarnwick::term {

// Colour of the table renderer, on by default. The command frame switches it
// off for the whole run when the colour rule says so. It does not look at the
// terminal itself: the rule has already decided (a "yes" colours tables
// written to a file too).
void SetTableColor(bool on);
bool TableColor();

struct Row {
  std::vector<std::string> cells;
  bool header = false;
};

// The cells of all rows are kept in one text, so a table of many rows costs
// no allocation per cell.
class Table {
 public:
  void AddHeader(const std::vector<std::string>& cells) { AddCellsOf(cells, true); }
  void AddRow(const std::vector<std::string>& cells) { AddCellsOf(cells, false); }
  // The same from texts that the table copies.
  void AddCells(std::span<const std::string_view> cells, bool header = false) { AddCellsOf(cells, header); }
  void AddCells(std::initializer_list<std::string_view> cells, bool header = false) {
    AddCells(std::span<const std::string_view>(cells.begin(), cells.size()), header);
  }

  std::size_t Size() const { return rows_.size(); }
  // Room for this many rows, cells and bytes of cell text.
  void Reserve(std::size_t rows, std::size_t cells = 0, std::size_t bytes = 0);
  // Keeps the first n rows.
  void Truncate(std::size_t n);
  // A copy of the rows, for looking at the cells.
  std::vector<Row> Rows() const;

  // One line per row; every cell, the last column's included, padded to the
  // widest cell of its column among these rows. With colour on, header cells
  // are light cyan (SGR 96), separators dark grey (SGR 90), other cells the
  // default colour (SGR 39). With escapes on, the control characters of a
  // cell are written as escapes (tab and newline too, so no cell can break
  // its line), see Printable.
  std::string String() const;
  std::string String(bool color, bool escapes = false) const;

  // Writes the table with the process-wide colour setting, escaping the
  // cells when standard output is a terminal.
  Error Render(std::ostream& out) const;

 private:
  struct RowRef {
    std::size_t first = 0;  // index of its first cell in ends_
    std::size_t count = 0;
    bool header = false;
  };

  // The rendered text, in pieces, to sink.
  template <typename Sink>
  void Write(bool color, bool escapes, Sink&& sink) const;

  std::string_view Cell(std::size_t i) const {
    std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }
  template <typename Cells>
  void AddCellsOf(const Cells& cells, bool header) {
    rows_.push_back(RowRef{ends_.size(), cells.size(), header});
    for (const auto& c : cells) Add(c);
  }
  void Add(std::string_view cell) {
    text_.append(cell);
    ends_.push_back(text_.size());
  }

  std::string text_;
  std::vector<std::size_t> ends_;  // where each cell ends in text_
  std::vector<RowRef> rows_;
};

// The width of a cell as shown: characters (UTF-8 code points), escape
// sequences not counted.
std::size_t DisplayWidth(std::string_view s);

// Wraps text at width bytes: words are the runs between white space; a word
// joins the current line after one blank when it fits, else opens a new one;
// a word longer than width stays whole on its own line. Lines are joined by
// "\n"; text without words gives "".
std::string WrapParagraph(std::string_view text, std::size_t width);

}  // namespace tarnwick::term
