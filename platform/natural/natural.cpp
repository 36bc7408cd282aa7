/*
 * Compares two texts with one index into each, taking whole digit runs at a time and single bytes
 * otherwise.
 */
#include "platform/natural/natural.h"

#include <cstddef>

namespace tarnwick::natural {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The digit run at s[i]: its count of leading zeros and the rest.
struct Run {
  std::size_t zeros = 0;
  std::string_view digits;
};

// Moves i past the whole run. For "007" it gives two zeros and "7"; for "0" one zero and empty
// digits.
Run TakeRun(std::string_view s, std::size_t& i) {
  Run r;
  while (i < s.size() && s[i] == '0') {
    ++r.zeros;
    ++i;
  }
  std::size_t start = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  r.digits = s.substr(start, i - start);
  return r;
}

}  // namespace

int Compare(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    bool da = IsDigit(a[i]);
    bool db = IsDigit(b[j]);
    if (da != db) return da ? -1 : 1;
    if (!da) {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
      ++i;
      ++j;
      continue;
    }
    Run ra = TakeRun(a, i);
    Run rb = TakeRun(b, j);
    // Without leading zeros, a longer run is the larger number, so no conversion to an integer is
    // needed and runs of any length work without overflow.
    if (ra.digits.size() != rb.digits.size()) return ra.digits.size() < rb.digits.size() ? -1 : 1;
    if (int c = ra.digits.compare(rb.digits); c != 0) return c < 0 ? -1 : 1;
    if (ra.zeros != rb.zeros) return ra.zeros < rb.zeros ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace tarnwick::natural
