#pragma once

// Tables on the terminal: a header row and rows of text cells, each column
// padded with blanks to its widest cell, columns separated by " | ".

#include <cstddef>
#include <ostream>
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

class Table {
 public:
  void AddHeader(std::vector<std::string> cells);
  void AddRow(std::vector<std::string> cells);

  std::size_t Size() const { return rows_.size(); }
  // Keeps the first n rows.
  void Truncate(std::size_t n);
  const std::vector<Row>& Rows() const { return rows_; }

  // One line per row; every cell, the last column's included, padded to the
  // widest cell of its column among these rows. With colour on, header cells
  // are light cyan (SGR 96), separators dark grey (SGR 90), other cells the
  // default colour (SGR 39).
  std::string String() const;
  std::string String(bool color) const;

  // Writes String() with the process-wide colour setting.
  Error Render(std::ostream& out) const;

 private:
  std::vector<Row> rows_;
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
