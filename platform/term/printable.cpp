/*
 * Escapes control characters and malformed UTF-8 in text meant for a terminal. NeedsEscapes and
 * Printable both walk the text in the same way: PlainRun passes over what can stay, then the
 * character that stopped it is decoded and judged. The ForScreen pair applies this only when its
 * own stream is a terminal.
 */
#include "platform/term/printable.h"

#include <unistd.h>

#include "platform/fmt/fmt.h"
#include "platform/utf8/utf8.h"

namespace tarnwick::term {

namespace {

bool Kept(unsigned char c, bool keep_lines) { return keep_lines && (c == '\t' || c == '\n'); }

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Length of the plain run at text[i]: printable ASCII, or kept tab and
// newline.
std::size_t PlainRun(std::string_view text, std::size_t i, bool keep_lines) {
  std::size_t j = i;
  while (j < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[j]);
    if (c >= 0x80 || (IsControl(c) && !Kept(c, keep_lines))) break;
    ++j;
  }
  return j - i;
}

constexpr char kHex[] = "0123456789abcdef";

// A byte that starts no UTF-8 sequence.
void AppendByte(std::string& out, unsigned char c) {
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0xf];
}

}  // namespace

bool NeedsEscapes(std::string_view text, bool keep_lines) {
  std::size_t i = 0;
  while (i < text.size()) {
    i += PlainRun(text, i, keep_lines);
    if (i == text.size()) return false;
    unsigned char c = static_cast<unsigned char>(text[i]);
    // PlainRun stops at an ASCII byte only if it is a control character that is not kept.
    if (c < 0x80) return true;
    char32_t r;
    std::size_t n = utf8::Decode(text, i, r);
    // C1 controls are valid UTF-8 of two bytes, so they show up only after decoding.
    if (n == 0 || (r >= 0x80 && r <= 0x9f)) return true;
    i += n;
  }
  return false;
}

std::string Printable(std::string_view text, bool keep_lines) {
  if (!NeedsEscapes(text, keep_lines)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = PlainRun(text, i, keep_lines);
    out.append(text.substr(i, run));
    i += run;
    if (i == text.size()) break;
    char32_t r;
    std::size_t n = utf8::Decode(text, i, r);
    if (n == 0) {
      AppendByte(out, static_cast<unsigned char>(text[i]));
      // Moves on by one byte only, so the byte after a malformed one is judged afresh: 0xff before
      // "a" gives \xff and then a plain a.
      ++i;
    } else if (r <= 0x9f) {
      fmt::AppendEscape(out, r);
      i += n;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

namespace {

std::string ForTerminal(bool terminal, std::string_view text, bool keep_lines) {
  return terminal ? Printable(text, keep_lines) : std::string(text);
}

}  // namespace

bool StdoutIsTerminal() {
  // Asked on the first call and kept, so a later redirection of the descriptor goes unnoticed.
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  return terminal;
}

bool StderrIsTerminal() {
  static const bool terminal = ::isatty(STDERR_FILENO) == 1;
  return terminal;
}

std::string ForScreen(std::string_view text, bool keep_lines) {
  return ForTerminal(StdoutIsTerminal(), text, keep_lines);
}

std::string ForErrorScreen(std::string_view text, bool keep_lines) {
  return ForTerminal(StderrIsTerminal(), text, keep_lines);
}

}  // namespace tarnwick::term
