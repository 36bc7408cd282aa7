/*
 * Holds a process-wide off switch and a cached terminal check, and puts SGR codes around text in
 * Sprint only when both allow it.
 */
#include "platform/color/color.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace tarnwick::color {

namespace {
std::atomic<bool> g_no_color{false};
// -1: not examined yet.
std::atomic<int> g_supported{-1};
}  // namespace

void SetNoColor(bool no_color) { g_no_color.store(no_color); }
bool NoColor() { return g_no_color.load(); }

bool StdoutSupportsColor() {
  // Threads that both find -1 each run the check and store a result. Later calls reuse it, so a
  // change of TERM goes unnoticed.
  int s = g_supported.load();
  if (s < 0) {
    const char* term = std::getenv("TERM");
    bool dumb = term != nullptr && std::strcmp(term, "dumb") == 0;
    s = (!dumb && isatty(STDOUT_FILENO) == 1) ? 1 : 0;
    g_supported.store(s);
  }
  return s == 1;
}

bool Enabled() { return !NoColor() && StdoutSupportsColor(); }

std::string Wrap(int code, std::string_view text) {
  std::string out = "\x1b[";
  out += std::to_string(code);
  out += 'm';
  out.append(text);
  out += "\x1b[0m";
  return out;
}

std::string Sprint(int code, std::string_view text) { return Enabled() ? Wrap(code, text) : std::string(text); }

}  // namespace tarnwick::color
