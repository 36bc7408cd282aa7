/*
 * Builds printed text for floats, quoted strings and formatted messages. Floats go through
 * ShortestDigits, whose bare digits and exponent FloatV or FixedShortestOf then lays out.
 * AppendQuoted walks a text rune by rune and passes what is not plain ASCII to AppendEscapedRune,
 * which falls back on AppendEscape; Unquote goes the other way. SprintfArgs converts nothing
 * itself: it picks among the texts an Arg already holds, and a mismatch becomes part of the output
 * instead of a failure.
 */
#include "platform/fmt/fmt.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/utf8/utf8.h"

namespace tarnwick::fmt {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly digits nibbles, highest first, with leading zeros: 0x1B in 2 digits takes shifts
// 4 and 0 and gives "1b". Bits above that width are dropped, so callers choose a width that fits.
void AppendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

// The shortest digits of |f| that read back, and the decimal exponent of
// the first: to_chars' scientific form d[.ddd]e[+-]XX taken apart.
template <typename F>
void ShortestDigits(F f, std::string& digits, int& exp) {
  char buf[64];
  // The sign is removed here and written by the callers. F stays the caller's type because a float
  // needs fewer digits than its double value: 0.1f gives just "1". As an example, 1500 prints as
  // "1.5e+03", leaving digits "15" and exp 3.
  const char* end = std::to_chars(buf, buf + sizeof buf, std::fabs(f), std::chars_format::scientific).ptr;
  const char* p = buf;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits += *p;
  }
  exp = p < end ? std::atoi(std::string(p + 1, end).c_str()) : 0;
}

// The digits laid out without an exponent.
void AppendFixed(std::string& out, const std::string& digits, int exp) {
  // Digits "15" with exp -3 get two zeros after the point: "0.0015".
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return;
  }
  size_t int_len = static_cast<size_t>(exp) + 1;
  // All digits lie before the point, so zeros fill the missing places: "15" with exp 3 gives
  // "1500". Otherwise the point falls inside, as "12345" with exp 2 gives "123.45".
  if (digits.size() <= int_len) {
    out += digits;
    out.append(int_len - digits.size(), '0');
    return;
  }
  out.append(digits, 0, int_len);
  out += '.';
  out.append(digits, int_len, std::string::npos);
}

// Go's %v (%g with the shortest digits).
template <typename F>
std::string FloatV(F f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  // signbit also sees the sign of negative zero, which a comparison with 0 would miss.
  bool neg = std::signbit(f);
  if (f == 0) return neg ? "-0" : "0";
  std::string digits;
  int exp = 0;
  ShortestDigits(f, digits, exp);
  std::string out = neg ? "-" : "";
  // 123456 has exp 5 and stays plain, while 1234567 has exp 6 and becomes "1.234567e+06". The
  // exponent is padded to at least two digits.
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
  AppendFixed(out, digits, exp);
  return out;
}

// Zero needs no case of its own: its digits are "0" with exp 0, and signbit supplies the minus of
// -0. NaN and infinities must not come here, as their text has no digits to lay out.
template <typename F>
std::string FixedShortestOf(F f) {
  std::string digits;
  int exp = 0;
  ShortestDigits(f, digits, exp);
  std::string out = std::signbit(f) ? "-" : "";
  AppendFixed(out, digits, exp);
  return out;
}

}  // namespace

namespace {

void AppendEscapedRune(std::string& out, char32_t r, char quote, bool ascii_only) {
  // Only the quote in use is escaped; the other kind passes through unchanged.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (ascii_only ? (r < 0x80 && utf8::IsPrint(r)) : utf8::IsPrint(r)) {
    utf8::Append(out, r);
    return;
  }
  AppendEscape(out, r);
}

}  // namespace

void AppendEscape(std::string& out, char32_t r) {
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < 0x20 || r == 0x7F) {
    out += "\\x";
    AppendHex(out, r, 2);
  } else if (!utf8::Valid(r)) {
    out += "\\ufffd";
  } else if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

void AppendQuoted(std::string& out, std::string_view s, char quote, bool ascii_only) {
  out += quote;
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Plain ASCII goes through as it is.
    if (c >= 0x20 && c < 0x7F && c != static_cast<unsigned char>(quote) && c != '\\') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t r = 0;
    const size_t width = utf8::Decode(s, i, r);
    // An undecodable byte is written as \x and its value, and the walk moves on by one byte, so
    // the loop always advances and later text is still decoded.
    if (width == 0) {
      out += "\\x";
      AppendHex(out, c, 2);
      i += 1;
      continue;
    }
    AppendEscapedRune(out, r, quote, ascii_only);
    i += width;
  }
  out += quote;
}

void AppendQuotedRune(std::string& out, char32_t r, bool ascii_only) {
  if (!utf8::Valid(r)) r = utf8::kRuneError;
  out += '\'';
  AppendEscapedRune(out, r, '\'', ascii_only);
  out += '\'';
}

bool CanBackquote(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char32_t r = 0;
    const size_t width = utf8::Decode(s, i, r);
    if (width == 0) return false;
    i += width;
    // Among multibyte runes only U+FEFF is refused; the control and backquote tests below concern
    // single bytes.
    if (width > 1) {
      if (r == 0xFEFF) return false;
      continue;
    }
    if ((r < ' ' && r != '\t') || r == '`' || r == 0x7F) return false;
  }
  return true;
}

// On false, out may hold a partly decoded text, so callers should use it only after true.
bool Unquote(std::string_view q, std::string& out) {
  out.clear();
  // A lone quote character would otherwise count as both its own opening and closing.
  if (q.size() < 2) return false;
  const char quote = q.front();
  if (quote != q.back()) return false;
  std::string_view body = q.substr(1, q.size() - 2);
  if (quote == '`') {
    if (body.find('`') != std::string_view::npos) return false;
    for (char c : body) {
      if (c != '\r') out += c;
    }
    return true;
  }
  if (quote != '"' && quote != '\'') return false;
  if (body.find('\n') != std::string_view::npos) return false;
  out.reserve(body.size());
  size_t i = 0;
  int runes = 0;
  while (i < body.size()) {
    char32_t c;
    bool multibyte;
    if (!utf8::UnquoteChar(body, i, quote, c, multibyte)) return false;
    // A value with multibyte false goes in as one raw byte even at 0x80 or above; encoding it as
    // UTF-8 would turn one byte into two.
    if (c < 0x80 || !multibyte) {
      out += static_cast<char>(c);
    } else {
      utf8::Append(out, c);
    }
    ++runes;
  }
  // Single quotes must hold exactly one character, so both '' and 'ab' fail here.
  return quote != '\'' || runes == 1;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s);
  return out;
}

std::string Shorten(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  // s is longer than max, so s[cut] can be read. With max 4 and "abc" followed by a two-byte rune,
  // s[4] is a continuation byte, cut drops to 3 and the result is "abc...". The dots come on top
  // of max.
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
std::string FixedShortest(double d) { return FixedShortestOf(d); }
std::string FixedShortest(float f) { return FixedShortestOf(f); }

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
    // Flags may repeat in any order; '+' is accepted but changes nothing. Widths are not parsed,
    // so "%5d" with 7 takes '5' as the verb and gives "%!5(7)d".
    while (i < format.size() && (format[i] == '#' || format[i] == '+')) {
      if (format[i] == '#') sharp = true;
      ++i;
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[i];
    // Handled before an argument is taken, so %% uses none up.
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
    // The argument is used up even when the verb does not suit it, which keeps later verbs matched
    // to their own arguments.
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
  // Leftover arguments are shown at the end: format "a" with 1 and 2 gives "a%!(EXTRA 1, 2)".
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
