#pragma once

// A buffer of text bound for the screen, for tables redrawn in place: the
// caller queues a cursor movement after drawing and flushes the buffer just
// before the next drawing. On anything but a terminal the flush writes
// nothing, so redrawn tables are appended one below the other instead.

#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace tarnwick::term {

class ScreenBuffer {
 public:
  void Write(std::string_view text);

  // Writes the buffer's lines to out, each only while the window of fd is at
  // least as high as the line's number (from 0). When the height cannot be
  // read (fd is no terminal) or is too low, it stops at once and keeps the
  // buffer; otherwise the buffer is emptied.
  void Flush(std::ostream& out, int fd);

  std::string Contents() const;
  void Reset();

 private:
  mutable std::mutex mu_;
  std::string buf_;
};

// The process-wide screen buffer, bound for standard output.
ScreenBuffer& Screen();

// ESC "[" n "A": the cursor up by n lines.
std::string CursorUp(std::size_t n);

}  // namespace tarnwick::term
