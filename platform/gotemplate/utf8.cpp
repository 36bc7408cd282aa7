/*
 * Converts between UTF-8 bytes and runes, and sorts runes into printable ones and letters.
 * Decoding reports bad input as kRuneError with width 1, so a caller that advances by the returned
 * width picks up again at the next byte. Encoder and decoder both go through ValidRune, so
 * surrogates and values above 0x10FFFF pass in neither direction.
 */
#include "platform/gotemplate/utf8.h"

namespace tarnwick::gotemplate {

std::pair<char32_t, size_t> DecodeRune(std::string_view s, size_t i) {
  // Width 0 occurs only at the end of the input, which tells it apart from a bad byte of width 1.
  if (i >= s.size()) return {kRuneError, 0};
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  size_t n = 0;
  char32_t r = 0;
  char32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    r = c & 0x1F;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    r = c & 0x0F;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    r = c & 0x07;
    min = 0x10000;
  } else {
    return {kRuneError, 1};
  }
  // Must come before the loop, which reads up to s[i + n - 1].
  if (i + n > s.size()) return {kRuneError, 1};
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return {kRuneError, 1};
    r = (r << 6) | (b(k) & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80, so it counts as an invalid
  // byte.
  if (r < min || !ValidRune(r)) return {kRuneError, 1};
  return {r, n};
}

void AppendRune(std::string& out, char32_t r) {
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  // Inside the text the width is at least 1, so the loop ends. A truncated E2 82 counts as two
  // runes.
  for (size_t i = 0; i < s.size(); i += DecodeRune(s, i).second) ++n;
  return n;
}

bool ValidRune(char32_t r) { return r <= 0x10FFFF && !(r >= 0xD800 && r <= 0xDFFF); }

bool IsPrint(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r <= 0x9F || r == 0xAD) return false;
  if (!ValidRune(r)) return false;
  // Format characters, line and paragraph separators, private use and
  // noncharacters.
  if ((r >= 0x200B && r <= 0x200F) || (r >= 0x2028 && r <= 0x202E) || (r >= 0x2060 && r <= 0x206F)) return false;
  if (r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB)) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  // The mask catches the last two code points of every plane, such as 0x1FFFE and 0x1FFFF.
  if ((r & 0xFFFE) == 0xFFFE || (r >= 0xFDD0 && r <= 0xFDEF)) return false;
  if (r >= 0xF0000) return false;
  return true;
}

bool IsLetter(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  return IsPrint(r);
}

}  // namespace tarnwick::gotemplate
