#include "platform/utf8/utf8.h"

namespace tarnwick::utf8 {

namespace {

bool IsCharacter(char32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

size_t Decode(std::string_view s, size_t i, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  size_t n;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    cp = b & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || !IsCharacter(cp)) return 0;
  return n;
}

void Append(std::string& out, char32_t cp) {
  if (!IsCharacter(cp)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool Unescape(std::string_view s, size_t& i, std::string& out) {
  if (i + 1 >= s.size() || s[i] != '\\') return false;
  char e = s[i + 1];
  char simple = 0;
  switch (e) {
    case 'a': simple = '\a'; break;
    case 'b': simple = '\b'; break;
    case 'f': simple = '\f'; break;
    case 'n': simple = '\n'; break;
    case 'r': simple = '\r'; break;
    case 't': simple = '\t'; break;
    case 'v': simple = '\v'; break;
    case '\\':
    case '\'':
    case '"': simple = e; break;
    default: break;
  }
  if (simple != 0) {
    out.push_back(simple);
    i += 2;
    return true;
  }
  size_t digits;
  int base;
  switch (e) {
    case 'x': digits = 2, base = 16; break;
    case 'u': digits = 4, base = 16; break;
    case 'U': digits = 8, base = 16; break;
    default:
      if (e < '0' || e > '7') return false;
      digits = 3, base = 8;
  }
  // Octal digits follow the backslash directly; the others follow a letter.
  size_t start = base == 8 ? i + 1 : i + 2;
  if (start + digits > s.size()) return false;
  char32_t v = 0;
  for (size_t k = 0; k < digits; ++k) {
    int d = HexDigit(s[start + k]);
    if (d < 0 || d >= base) return false;
    v = v * static_cast<char32_t>(base) + static_cast<char32_t>(d);
  }
  if (e == 'u' || e == 'U') {
    if (!IsCharacter(v)) return false;
    Append(out, v);
  } else {
    if (v > 0xFF) return false;
    out.push_back(static_cast<char>(v));
  }
  i = start + digits;
  return true;
}

}  // namespace tarnwick::utf8
