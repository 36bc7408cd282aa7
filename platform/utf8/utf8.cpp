/*
 * Reads and writes UTF-8 one code point at a time and resolves backslash escapes. Decode is the
 * strict core: ValidString gives up at its first refusal, while RuneCount and UnquoteChar go
 * through DecodeRune and step over a bad byte as U+FFFD. Unescape lets UnquoteChar parse, then
 * adds either one raw byte or, through Append, an encoded rune. The functions share no mutable
 * state, only the constant table that IsPrint searches.
 */
#include "platform/utf8/utf8.h"

#include <algorithm>
#include <iterator>

namespace tarnwick::utf8 {

namespace {

// Both ends are inclusive.
struct Range {
  char32_t lo, hi;
};

// The ranges must be in ascending order and must not overlap, as IsPrint searches them by their
// upper ends.
constexpr Range kPrintable[] = {
#include "platform/utf8/print_table.inc"
};

}  // namespace

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ValidString(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t r;
    const size_t n = Decode(s, i, r);
    // A width of 0 must end the loop here, since adding it to i would never move on.
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  // The first range that ends at or after r.
  const Range* it = std::lower_bound(std::begin(kPrintable), std::end(kPrintable), r,
                                     [](const Range& g, char32_t c) { return g.hi < c; });
  // Earlier ranges end before r, so only this one can hold it. With ranges 200-210 and 220-230,
  // 215 finds the second and fails on its lower end.
  return it != std::end(kPrintable) && it->lo <= r;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  char32_t r;
  for (size_t i = 0; i < s.size(); i += DecodeRune(s, i, r)) ++n;
  return n;
}

size_t Decode(std::string_view s, size_t i, char32_t& r) {
  // Set first, so that each refusal below leaves U+FFFD in r.
  r = kRuneError;
  if (i >= s.size()) return 0;
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    r = b0;
    return 1;
  }
  size_t n;
  char32_t v;
  // The smallest value that needs the chosen width. E0 9F BF adds up to 0x7FF, below 0x800, and is
  // refused as overlong.
  char32_t min;
  // C0 and C1 are left out because they could only start overlong forms: C1 BF would be 0x7F.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, v = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, v = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, v = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // i is below the size here, so the subtraction cannot wrap.
  if (s.size() - i < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 81 A3 goes from 0x2 to 0x81 to 0x2063.
    v = (v << 6) | (c & 0x3F);
  }
  // Valid also catches what the lead byte lets through, such as F4 90 80 80, which is 0x110000.
  if (v < min || !Valid(v)) return 0;
  r = v;
  return n;
}

// The lead byte carries the width and the top bits, the others six bits each: 0xE9 becomes C3 A9.
void Append(std::string& out, char32_t r) {
  if (!Valid(r)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool UnquoteChar(std::string_view s, size_t& i_in, char quote, char32_t& value, bool& multibyte) {
  size_t i = i_in;
  multibyte = false;
  if (i >= s.size()) return false;
  const char c = s[i];
  // A quote of 0 means none, and the second test keeps it from matching a NUL byte.
  if (c == quote && (quote == '\'' || quote == '"')) return false;
  if (static_cast<unsigned char>(c) >= 0x80) {
    i += DecodeRune(s, i, value);
    multibyte = true;
    i_in = i;
    return true;
  }
  if (c != '\\') {
    value = static_cast<unsigned char>(c);
    i_in = i + 1;
    return true;
  }
  if (i + 1 >= s.size()) return false;
  const char e = s[i + 1];
  i += 2;
  switch (e) {
    case 'a': value = '\a'; break;
    case 'b': value = '\b'; break;
    case 'f': value = '\f'; break;
    case 'n': value = '\n'; break;
    case 'r': value = '\r'; break;
    case 't': value = '\t'; break;
    case 'v': value = '\v'; break;
    case '\\': value = '\\'; break;
    case '\'':
    case '"':
      if (e != quote) return false;
      value = static_cast<char32_t>(e);
      break;
    case 'x':
    case 'u':
    case 'U': {
      const size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() - i < n) return false;
      char32_t v = 0;
      for (size_t k = 0; k < n; ++k) {
        const int d = HexDigit(s[i + k]);
        if (d < 0) return false;
        // Eight digits fill the 32 bits exactly, so nothing is shifted out before Valid sees the
        // value.
        v = (v << 4) | static_cast<char32_t>(d);
      }
      i += n;
      if (e != 'x') {
        if (!Valid(v)) return false;
        multibyte = true;
      }
      value = v;
      break;
    }
    default: {
      // Three octal digits, the first of them already read.
      if (e < '0' || e > '7' || s.size() - i < 2) return false;
      char32_t v = static_cast<char32_t>(e - '0');
      for (size_t k = 0; k < 2; ++k) {
        const char d = s[i + k];
        if (d < '0' || d > '7') return false;
        v = v * 8 + static_cast<char32_t>(d - '0');
      }
      // Three digits reach 511, but the escape stands for one byte: \377 is 255 and passes, \400
      // is 256 and fails.
      if (v > 0xFF) return false;
      i += 2;
      value = v;
    }
  }
  // The caller's index changes only on success; the failing returns above worked on the copy.
  i_in = i;
  return true;
}

bool Unescape(std::string_view s, size_t& i, std::string& out) {
  if (i + 1 >= s.size() || s[i] != '\\') return false;
  // Either quote may be escaped here.
  const char quote = s[i + 1] == '\'' || s[i + 1] == '"' ? s[i + 1] : 0;
  char32_t v;
  bool multibyte;
  if (!UnquoteChar(s, i, quote, v, multibyte)) return false;
  // A byte escape is added as it is, so out need not remain valid UTF-8.
  if (v < 0x80 || !multibyte) {
    out.push_back(static_cast<char>(v));
  } else {
    Append(out, v);
  }
  return true;
}

}  // namespace tarnwick::utf8
