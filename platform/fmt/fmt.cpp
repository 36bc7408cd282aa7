#include "platform/fmt/fmt.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/utf8/utf8.h"

namespace tarnwick::fmt {

namespace {

constexpr char kHex[] = "0123456789abcdef";

struct Range {
  char32_t lo, hi;
};

// Format characters (Cf) and the separators other than the ASCII space
// (Zs, Zl, Zp).
constexpr Range kNotPrinted[] = {
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},
    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

void AppendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

// Go's %v (%g with the shortest digits) from the shortest scientific form.
std::string FormatShortest(const char* begin, const char* end, bool neg) {
  // begin..end holds d[.ddd]e[+-]XX
  std::string digits;
  const char* p = begin;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits += *p;
  }
  int exp = 0;
  if (p < end) exp = std::atoi(std::string(p + 1, end).c_str());
  std::string out = neg ? "-" : "";
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += exp < 0 ? "e-" : "e+";
    int a = std::abs(exp);
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  size_t int_len = static_cast<size_t>(exp) + 1;
  if (digits.size() <= int_len) {
    out += digits;
    out.append(int_len - digits.size(), '0');
    return out;
  }
  out.append(digits, 0, int_len);
  out += '.';
  out.append(digits, int_len, std::string::npos);
  return out;
}

template <typename F>
std::string FloatV(F f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  bool neg = std::signbit(f);
  if (f == 0) return neg ? "-0" : "0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, neg ? -f : f, std::chars_format::scientific);
  return FormatShortest(buf, res.ptr, neg);
}

}  // namespace

bool IsPrint(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return false;
  if (r < 0xA0) return true;
  if (r > 0x10FFFF) return false;
  if (r >= 0xD800 && r <= 0xDFFF) return false;
  if ((r >= 0xE000 && r <= 0xF8FF) || r >= 0xF0000) {
    // Private use, and the noncharacters at the end of the last planes.
    return false;
  }
  if ((r >= 0xFDD0 && r <= 0xFDEF) || (r & 0xFFFE) == 0xFFFE) return false;
  for (const auto& g : kNotPrinted) {
    if (r < g.lo) break;
    if (r <= g.hi) return false;
  }
  return true;
}

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    char32_t r = 0;
    const size_t width = utf8::Decode(s, i, r);
    if (width == 0) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrint(r)) {
      out.append(s.substr(i, width));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            AppendHex(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            AppendHex(out, r, 4);
          } else {
            out += "\\U";
            AppendHex(out, r, 8);
          }
      }
    }
    i += width;
  }
  out += '"';
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s);
  return out;
}

std::string Shorten(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  size_t cut = max;
  // Step back over continuation bytes to the start of the cut sequence.
  for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80; ++i) --cut;
  return std::string(s.substr(0, cut)) + "...";
}

std::optional<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

std::string V(double d) { return FloatV(d); }
std::string V(float f) { return FloatV(f); }

std::string SprintfArgs(std::string_view format, const std::vector<Arg>& args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    ++i;
    bool sharp = false;
    while (i < format.size() && (format[i] == '#' || format[i] == '+')) {
      if (format[i] == '#') sharp = true;
      ++i;
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const Arg& a = args[next++];
    switch (verb) {
      case 's':
      case 'w':
        out += a.v();
        break;
      case 'v':
        out += (sharp && a.q()) ? *a.q() : a.v();
        break;
      case 'q':
        if (a.q()) {
          out += *a.q();
        } else {
          out += "%!q(" + a.v() + ")";
        }
        break;
      case 'd':
        if (a.is_int()) {
          out += a.v();
        } else {
          out += "%!d(" + a.v() + ")";
        }
        break;
      default:
        out += "%!";
        out += verb;
        out += "(" + a.v() + ")";
    }
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += args[k].v();
    }
    out += ")";
  }
  return out;
}

}  // namespace tarnwick::fmt
