/*
 * Collects text under a mutex and later writes it out piece by piece, as far as the window's
 * height allows. Screen hands out one shared buffer, created on first use.
 */
#include "platform/term/screen.h"

#include <vector>

#include "platform/term/term.h"

namespace tarnwick::term {

void ScreenBuffer::Write(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  buf_.append(text);
}

void ScreenBuffer::Flush(std::ostream& out, int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  // Pieces end after each line break; the text after the last one is a
  // piece of its own, even when empty.
  std::vector<std::string_view> pieces;
  std::string_view rest = buf_;
  for (;;) {
    auto nl = rest.find('\n');
    if (nl == std::string_view::npos) {
      pieces.push_back(rest);
      break;
    }
    pieces.push_back(rest.substr(0, nl + 1));
    rest.remove_prefix(nl + 1);
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The height is read again for each piece, so a resize during the flush counts. With 24 rows,
    // pieces 0 to 24 go out and piece 25 stops the flush, leaving the whole buffer in place,
    // written pieces included.
    auto size = GetSize(fd);
    if (!size || static_cast<std::size_t>(size->rows) < i) return;
    out << pieces[i];
  }
  out.flush();
  buf_.clear();
}

std::string ScreenBuffer::Contents() const {
  std::lock_guard<std::mutex> lock(mu_);
  return buf_;
}

void ScreenBuffer::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  buf_.clear();
}

ScreenBuffer& Screen() {
  static ScreenBuffer screen;
  return screen;
}

std::string CursorUp(std::size_t n) { return "\x1b[" + std::to_string(n) + "A"; }

}  // namespace tarnwick::term
