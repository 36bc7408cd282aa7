#include "platform/gotemplate/format.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/gotemplate/utf8.h"

namespace tarnwick::gotemplate {

namespace {

constexpr const char* kLower = "0123456789abcdefx";
constexpr const char* kUpper = "0123456789ABCDEFX";
constexpr const char* kNilAngle = "<nil>";

void AppendEscapedRune(std::string& out, char32_t r, char quote, bool ascii_only) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    AppendRune(out, r);
    return;
  }
  if (ascii_only) {
    if (r < 0x80 && IsPrint(r)) {
      out += static_cast<char>(r);
      return;
    }
  } else if (IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  const char* hex = "0123456789abcdef";
  if (r < ' ' || r == 0x7f) {
    out += "\\x";
    out += hex[r >> 4];
    out += hex[r & 0xF];
    return;
  }
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x10000) {
    out += "\\u";
    for (int s = 12; s >= 0; s -= 4) out += hex[(r >> s) & 0xF];
  } else {
    out += "\\U";
    for (int s = 28; s >= 0; s -= 4) out += hex[(r >> s) & 0xF];
  }
}

std::string QuoteWith(std::string_view s, char quote, bool ascii_only) {
  std::string out(1, quote);
  size_t i = 0;
  while (i < s.size()) {
    auto [r, width] = DecodeRune(s, i);
    if (width == 1 && r == kRuneError) {
      const char* hex = "0123456789abcdef";
      unsigned char c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xF];
      ++i;
      continue;
    }
    AppendEscapedRune(out, r, quote, ascii_only);
    i += width;
  }
  out += quote;
  return out;
}

std::string QuoteRune(char32_t r, bool ascii_only) {
  if (!ValidRune(r)) r = kRuneError;
  std::string out = "'";
  AppendEscapedRune(out, r, '\'', ascii_only);
  return out + "'";
}

bool CanBackquote(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto [r, width] = DecodeRune(s, i);
    i += width;
    if (width > 1) {
      if (r == 0xFEFF) return false;
      continue;
    }
    if (r == kRuneError) return false;
    if ((r < ' ' && r != '\t') || r == '`' || r == 0x7F) return false;
  }
  return true;
}

// The decimal digits of a float and the position of its decimal point:
// value = 0.digits * 10^dp.
struct Digits {
  std::string d;
  int dp = 0;
};

Digits ShortestDigits(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view s(buf, res.ptr - buf);
  Digits out;
  size_t e = s.find('e');
  for (size_t i = 0; i < e; ++i) {
    if (s[i] != '.') out.d += s[i];
  }
  int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
  out.dp = exp + 1;
  // Trailing zeros carry nothing ("1e+00" gives the digit 1 alone).
  while (out.d.size() > 1 && out.d.back() == '0') out.d.pop_back();
  if (out.d == "0") out.dp = 1;
  return out;
}

std::string FmtE(bool neg, const Digits& digs, int prec, char e) {
  std::string out;
  if (neg) out += '-';
  out += digs.d.empty() ? '0' : digs.d[0];
  if (prec > 0) {
    out += '.';
    for (int i = 1; i <= prec; ++i) out += i < static_cast<int>(digs.d.size()) ? digs.d[i] : '0';
  }
  out += e;
  int exp = digs.d == "0" ? 0 : digs.dp - 1;
  out += exp < 0 ? '-' : '+';
  if (exp < 0) exp = -exp;
  if (exp < 10) out += '0';
  out += std::to_string(exp);
  return out;
}

std::string FmtF(bool neg, const Digits& digs, int prec) {
  std::string out;
  if (neg) out += '-';
  int nd = static_cast<int>(digs.d.size());
  if (digs.dp > 0) {
    for (int i = 0; i < digs.dp; ++i) out += i < nd ? digs.d[i] : '0';
  } else {
    out += '0';
  }
  if (prec > 0) {
    out += '.';
    for (int i = 1; i <= prec; ++i) {
      int j = digs.dp + i - 1;
      out += (j >= 0 && j < nd) ? digs.d[j] : '0';
    }
  }
  return out;
}

std::string FixHexExponent(std::string s) {
  // C writes p+1 where Go writes p+01.
  size_t p = s.find_first_of("pP");
  if (p == std::string::npos || p + 2 > s.size()) return s;
  std::string digits = s.substr(p + 2);
  if (digits.size() < 2) s = s.substr(0, p + 2) + "0" + digits;
  return s;
}

// strconv.FormatFloat for 64-bit values; prec -1 means the shortest form.
std::string FormatFloatVerb(double v, char verb, int prec) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  bool neg = std::signbit(v);
  char buf[512];
  switch (verb) {
    case 'b': {
      uint64_t bits = std::bit_cast<uint64_t>(v);
      int exp = static_cast<int>((bits >> 52) & 0x7FF);
      uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
      if (exp == 0) {
        ++exp;
      } else {
        mant |= uint64_t{1} << 52;
      }
      exp += -1023 - 52;
      std::string out = neg ? "-" : "";
      out += std::to_string(mant) + "p" + (exp >= 0 ? "+" : "") + std::to_string(exp);
      return out;
    }
    case 'x':
    case 'X':
      if (prec < 0) {
        std::snprintf(buf, sizeof buf, verb == 'x' ? "%a" : "%A", v);
      } else {
        std::snprintf(buf, sizeof buf, verb == 'x' ? "%.*a" : "%.*A", prec, v);
      }
      return FixHexExponent(buf);
    default:
      break;
  }
  if (prec < 0) {
    Digits digs = ShortestDigits(v);
    int nd = static_cast<int>(digs.d.size());
    switch (verb) {
      case 'e':
      case 'E':
        return FmtE(neg, digs, nd - 1, verb);
      case 'f':
      case 'F':
        return FmtF(neg, digs, std::max(nd - digs.dp, 0));
      default: {
        int exp = digs.dp - 1;
        if (digs.d == "0") exp = 0;
        if (exp < -4 || exp >= 6) return FmtE(neg, digs, nd - 1, verb == 'G' ? 'E' : 'e');
        return FmtF(neg, digs, std::max(nd - digs.dp, 0));
      }
    }
  }
  char cverb = verb == 'F' ? 'f' : verb;
  if ((verb == 'g' || verb == 'G') && prec == 0) prec = 1;
  char fmtbuf[8] = {'%', '.', '*', cverb, 0};
  std::snprintf(buf, sizeof buf, fmtbuf, prec, v);
  return buf;
}

struct Flags {
  bool plus = false, minus = false, sharp = false, space = false, zero = false;
  bool plus_v = false, sharp_v = false;
  bool wid_present = false, prec_present = false;
  int wid = 0, prec = 0;
};

class Printer {
 public:
  std::string buf;
  Flags f;

  void PrintArg(const Value& arg, char32_t verb);
  void PrintValue(const Value& v, char32_t verb, int depth);
  void DoPrintf(std::string_view format, const std::vector<Value>& a);

 private:
  void WritePadding(int n) {
    if (n <= 0) return;
    buf.append(static_cast<size_t>(n), f.zero ? '0' : ' ');
  }
  void Pad(std::string_view s) {
    if (!f.wid_present || f.wid == 0) {
      buf += s;
      return;
    }
    int width = f.wid - static_cast<int>(RuneCount(s));
    if (!f.minus) {
      WritePadding(width);
      buf += s;
    } else {
      buf += s;
      WritePadding(width);
    }
  }
  std::string Truncate(std::string_view s) const {
    if (f.prec_present) {
      size_t i = 0;
      int n = f.prec;
      while (i < s.size()) {
        if (--n < 0) return std::string(s.substr(0, i));
        i += DecodeRune(s, i).second;
      }
    }
    return std::string(s);
  }
  void BadVerb(char32_t verb, const Value& v);
  void FmtBool(bool b, char32_t verb, const Value& v);
  void FmtInteger(uint64_t u, int base, bool is_signed, char32_t verb, const char* digits);
  void FmtIntegerVerb(uint64_t v, bool is_signed, char32_t verb, const Value& val);
  void FmtFloat(double v, char32_t verb, int prec);
  void FmtFloatVerb(double v, char32_t verb, const Value& val);
  void FmtString(const std::string& s, char32_t verb, const Value& val);
  void FmtS(std::string_view s) { Pad(Truncate(s)); }
  void FmtQ(std::string_view s);
  void FmtSx(std::string_view s, const char* digits);
  void FmtC(uint64_t c);
  void FmtQc(uint64_t c);
  void FmtUnicode(uint64_t u);
};

void Printer::BadVerb(char32_t verb, const Value& v) {
  buf += "%!";
  AppendRune(buf, verb);
  buf += '(';
  if (v.IsValid() && !v.IsNil()) {
    buf += v.TypeName();
    buf += '=';
    PrintArg(v, 'v');
  } else {
    buf += kNilAngle;
  }
  buf += ')';
}

void Printer::FmtBool(bool b, char32_t verb, const Value& v) {
  if (verb == 't' || verb == 'v') {
    Pad(b ? "true" : "false");
  } else {
    BadVerb(verb, v);
  }
}

void Printer::FmtInteger(uint64_t u, int base, bool is_signed, char32_t verb, const char* digits) {
  bool negative = is_signed && static_cast<int64_t>(u) < 0;
  if (negative) u = ~u + 1;
  int prec = 0;
  if (f.prec_present) {
    prec = f.prec;
    if (prec == 0 && u == 0) {
      bool old = f.zero;
      f.zero = false;
      WritePadding(f.wid);
      f.zero = old;
      return;
    }
  } else if (f.zero && !f.minus && f.wid_present) {
    prec = f.wid;
    if (negative || f.plus || f.space) --prec;
  }
  std::string rev;
  do {
    rev += digits[u % static_cast<uint64_t>(base)];
    u /= static_cast<uint64_t>(base);
  } while (u != 0);
  while (static_cast<int>(rev.size()) < prec) rev += '0';
  if (f.sharp) {
    switch (base) {
      case 2:
        rev += "b0";
        break;
      case 8:
        if (rev.back() != '0') rev += '0';
        break;
      case 16:
        rev += digits[16];
        rev += '0';
        break;
      default:
        break;
    }
  }
  if (verb == 'O') rev += "o0";
  if (negative) {
    rev += '-';
  } else if (f.plus) {
    rev += '+';
  } else if (f.space) {
    rev += ' ';
  }
  std::string out(rev.rbegin(), rev.rend());
  bool old = f.zero;
  f.zero = false;
  Pad(out);
  f.zero = old;
}

void Printer::FmtC(uint64_t c) {
  char32_t r = c > 0x10FFFF ? kRuneError : static_cast<char32_t>(c);
  std::string s;
  AppendRune(s, r);
  Pad(s);
}

void Printer::FmtQc(uint64_t c) {
  char32_t r = c > 0x10FFFF ? kRuneError : static_cast<char32_t>(c);
  if (f.sharp && IsPrint(r)) {
    std::string s = "'";
    AppendRune(s, r);
    Pad(s + "'");
    return;
  }
  Pad(QuoteRune(r, f.plus));
}

void Printer::FmtUnicode(uint64_t u) {
  std::string hex;
  uint64_t x = u;
  do {
    hex.insert(hex.begin(), kUpper[x & 0xF]);
    x >>= 4;
  } while (x != 0);
  int prec = 4;
  if (f.prec_present && f.prec > 4) prec = f.prec;
  while (static_cast<int>(hex.size()) < prec) hex.insert(hex.begin(), '0');
  std::string out = "U+" + hex;
  if (f.sharp && u <= 0x10FFFF && IsPrint(static_cast<char32_t>(u))) {
    out += " '";
    AppendRune(out, static_cast<char32_t>(u));
    out += "'";
  }
  bool old = f.zero;
  f.zero = false;
  Pad(out);
  f.zero = old;
}

void Printer::FmtIntegerVerb(uint64_t v, bool is_signed, char32_t verb, const Value& val) {
  switch (verb) {
    case 'v':
      if (f.sharp_v && !is_signed) {
        bool sharp = f.sharp;
        f.sharp = true;
        FmtInteger(v, 16, false, 'v', kLower);
        f.sharp = sharp;
      } else {
        FmtInteger(v, 10, is_signed, verb, kLower);
      }
      return;
    case 'd':
      FmtInteger(v, 10, is_signed, verb, kLower);
      return;
    case 'b':
      FmtInteger(v, 2, is_signed, verb, kLower);
      return;
    case 'o':
    case 'O':
      FmtInteger(v, 8, is_signed, verb, kLower);
      return;
    case 'x':
      FmtInteger(v, 16, is_signed, verb, kLower);
      return;
    case 'X':
      FmtInteger(v, 16, is_signed, verb, kUpper);
      return;
    case 'c':
      FmtC(v);
      return;
    case 'q':
      FmtQc(v);
      return;
    case 'U':
      FmtUnicode(v);
      return;
    default:
      BadVerb(verb, val);
  }
}

void Printer::FmtFloat(double v, char32_t verb, int prec) {
  if (f.prec_present) prec = f.prec;
  std::string num = FormatFloatVerb(v, static_cast<char>(verb), prec);
  if (num[0] == '-' || num[0] == '+') {
    // keep the sign
  } else {
    num.insert(num.begin(), '+');
  }
  if (f.space && num[0] == '+' && !f.plus) num[0] = ' ';
  if (num[1] == 'I' || num[1] == 'N') {
    bool old = f.zero;
    f.zero = false;
    if (num[1] == 'N' && !f.space && !f.plus) num.erase(0, 1);
    Pad(num);
    f.zero = old;
    return;
  }
  if (f.plus || num[0] != '+') {
    if (f.zero && f.wid_present && f.wid > static_cast<int>(num.size())) {
      buf += num[0];
      WritePadding(f.wid - static_cast<int>(num.size()));
      buf.append(num, 1);
      return;
    }
    Pad(num);
    return;
  }
  Pad(std::string_view(num).substr(1));
}

void Printer::FmtFloatVerb(double v, char32_t verb, const Value& val) {
  switch (verb) {
    case 'v':
      FmtFloat(v, 'g', -1);
      return;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
      FmtFloat(v, f.sharp_v ? 'g' : verb, -1);
      return;
    case 'f':
    case 'e':
    case 'E':
    case 'F':
      FmtFloat(v, verb, 6);
      return;
    default:
      BadVerb(verb, val);
  }
}

void Printer::FmtQ(std::string_view s) {
  std::string t = Truncate(s);
  if (f.sharp && CanBackquote(t)) {
    Pad("`" + t + "`");
    return;
  }
  Pad(QuoteWith(t, '"', f.plus));
}

void Printer::FmtSx(std::string_view s, const char* digits) {
  int length = static_cast<int>(s.size());
  if (f.prec_present && f.prec < length) length = f.prec;
  int width = 2 * length;
  if (width > 0) {
    if (f.space) {
      if (f.sharp) width *= 2;
      width += length - 1;
    } else if (f.sharp) {
      width += 2;
    }
  } else {
    if (f.wid_present) WritePadding(f.wid);
    return;
  }
  if (f.wid_present && f.wid > width && !f.minus) WritePadding(f.wid - width);
  if (f.sharp) {
    buf += '0';
    buf += digits[16];
  }
  for (int i = 0; i < length; ++i) {
    if (f.space && i > 0) {
      buf += ' ';
      if (f.sharp) {
        buf += '0';
        buf += digits[16];
      }
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    buf += digits[c >> 4];
    buf += digits[c & 0xF];
  }
  if (f.wid_present && f.wid > width && f.minus) WritePadding(f.wid - width);
}

void Printer::FmtString(const std::string& s, char32_t verb, const Value& val) {
  switch (verb) {
    case 'v':
      if (f.sharp_v) {
        FmtQ(s);
      } else {
        FmtS(s);
      }
      return;
    case 's':
      FmtS(s);
      return;
    case 'x':
      FmtSx(s, kLower);
      return;
    case 'X':
      FmtSx(s, kUpper);
      return;
    case 'q':
      FmtQ(s);
      return;
    default:
      BadVerb(verb, val);
  }
}

void Printer::PrintArg(const Value& arg_in, char32_t verb) {
  Value arg = arg_in.Unboxed();
  if (!arg.IsValid()) {
    if (verb == 'T' || verb == 'v') {
      Pad(kNilAngle);
    } else {
      BadVerb(verb, arg);
    }
    return;
  }
  if (verb == 'T') {
    FmtS(arg.TypeName());
    return;
  }
  PrintValue(arg, verb, 0);
}

void Printer::PrintValue(const Value& v_in, char32_t verb, int depth) {
  const Value v = v_in.kind() == Value::Kind::Nil ? v_in : v_in.Unboxed();
  switch (v.kind()) {
    case Value::Kind::Invalid:
      if (depth == 0) {
        buf += "<invalid reflect.Value>";
      } else if (verb == 'v') {
        buf += kNilAngle;
      } else {
        BadVerb(verb, v);
      }
      return;
    case Value::Kind::Nil:
      if (f.sharp_v) {
        buf += "interface {}(nil)";
      } else {
        buf += kNilAngle;
      }
      return;
    case Value::Kind::Bool:
      FmtBool(v.AsBool(), verb, v);
      return;
    case Value::Kind::Int:
      FmtIntegerVerb(static_cast<uint64_t>(v.AsInt()), true, verb, v);
      return;
    case Value::Kind::Uint:
      FmtIntegerVerb(v.AsUint(), false, verb, v);
      return;
    case Value::Kind::Float:
      FmtFloatVerb(v.AsFloat(), verb, v);
      return;
    case Value::Kind::String:
      FmtString(v.AsString(), verb, v);
      return;
    case Value::Kind::List: {
      if (f.sharp_v) {
        buf += v.TypeName();
        buf += '{';
      } else {
        buf += '[';
      }
      const List& items = v.AsList();
      for (size_t i = 0; i < items.size(); ++i) {
        if (i) buf += f.sharp_v ? ", " : " ";
        PrintValue(items[i], verb, depth + 1);
      }
      buf += f.sharp_v ? '}' : ']';
      return;
    }
    case Value::Kind::Map: {
      if (f.sharp_v) {
        buf += v.TypeName();
        buf += '{';
      } else {
        buf += "map[";
      }
      bool first = true;
      for (const auto& [key, val] : v.AsMap()) {
        if (!first) buf += f.sharp_v ? ", " : " ";
        first = false;
        PrintValue(key, verb, depth + 1);
        buf += ':';
        PrintValue(val, verb, depth + 1);
      }
      buf += f.sharp_v ? '}' : ']';
      return;
    }
    case Value::Kind::Func:
      if (verb == 'v' || verb == 'p') {
        if (f.sharp_v) {
          std::string s = "(";
          s += v.TypeName();
          s += ")(nil)";
          Pad(s);
        } else {
          Pad("<func>");
        }
      } else {
        BadVerb(verb, v);
      }
      return;
  }
}

// Reads a decimal number at format[i:end]; values that are too large are
// not numbers.
struct Num {
  int value;
  bool ok;
  size_t next;
};

Num ParseNum(std::string_view s, size_t i, size_t end) {
  if (i >= end) return {0, false, i};
  int num = 0;
  bool ok = false;
  size_t j = i;
  while (j < end && s[j] >= '0' && s[j] <= '9') {
    if (num > 1000000) return {0, false, end};
    num = num * 10 + (s[j] - '0');
    ok = true;
    ++j;
  }
  return {num, ok, j};
}

void Printer::DoPrintf(std::string_view format, const std::vector<Value>& a) {
  const size_t end = format.size();
  size_t arg_num = 0;
  bool after_index = false;
  bool reordered = false;
  bool good_arg_num = true;

  // The [n] argument index before a width, a precision or a verb.
  auto arg_number = [&](size_t argn, size_t i) -> std::tuple<size_t, size_t, bool> {
    if (i >= end || format[i] != '[') return {argn, i, false};
    reordered = true;
    // At least three bytes: [n].
    if (end - i < 3) {
      good_arg_num = false;
      return {argn, i + 1, false};
    }
    for (size_t j = i + 1; j < end; ++j) {
      if (format[j] == ']') {
        Num n = ParseNum(format, i + 1, j);
        if (!n.ok || n.next != j) {
          good_arg_num = false;
          return {argn, j + 1, false};
        }
        int index = n.value - 1;
        if (index >= 0 && static_cast<size_t>(index) < a.size()) return {static_cast<size_t>(index), j + 1, true};
        good_arg_num = false;
        return {argn, j + 1, true};
      }
    }
    good_arg_num = false;
    return {argn, i + 1, false};
  };

  auto int_from_arg = [&](size_t& argn) -> std::pair<int, bool> {
    int num = 0;
    bool is_int = false;
    if (argn < a.size()) {
      Value v = a[argn].Unboxed();
      if (v.kind() == Value::Kind::Int) {
        int64_t n = v.AsInt();
        if (n >= -1000000 && n <= 1000000) {
          num = static_cast<int>(n);
          is_int = true;
        }
      } else if (v.kind() == Value::Kind::Uint) {
        uint64_t n = v.AsUint();
        if (n <= 1000000) {
          num = static_cast<int>(n);
          is_int = true;
        }
      }
      ++argn;
    }
    return {num, is_int};
  };

  size_t i = 0;
  while (i < end) {
    good_arg_num = true;
    size_t lasti = i;
    while (i < end && format[i] != '%') ++i;
    if (i > lasti) buf.append(format.substr(lasti, i - lasti));
    if (i >= end) break;
    ++i;
    f = Flags{};
    bool simple_done = false;
    for (; i < end; ++i) {
      char c = format[i];
      if (c == '#') {
        f.sharp = true;
      } else if (c == '0') {
        f.zero = !f.minus;
      } else if (c == '+') {
        f.plus = true;
      } else if (c == '-') {
        f.minus = true;
        f.zero = false;
      } else if (c == ' ') {
        f.space = true;
      } else {
        if (c >= 'a' && c <= 'z' && arg_num < a.size()) {
          if (c == 'v') {
            f.sharp_v = f.sharp;
            f.sharp = false;
            f.plus_v = f.plus;
            f.plus = false;
          }
          PrintArg(a[arg_num], static_cast<char32_t>(c));
          ++arg_num;
          ++i;
          simple_done = true;
        }
        break;
      }
    }
    if (simple_done) continue;

    std::tie(arg_num, i, after_index) = arg_number(arg_num, i);

    if (i < end && format[i] == '*') {
      ++i;
      auto [w, ok] = int_from_arg(arg_num);
      f.wid = w;
      f.wid_present = ok;
      if (!ok) buf += "%!(BADWIDTH)";
      if (f.wid < 0) {
        f.wid = -f.wid;
        f.minus = true;
        f.zero = false;
      }
      after_index = false;
    } else {
      Num n = ParseNum(format, i, end);
      f.wid = n.value;
      f.wid_present = n.ok;
      i = n.next;
      if (after_index && f.wid_present) good_arg_num = false;
    }

    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (after_index) good_arg_num = false;
      std::tie(arg_num, i, after_index) = arg_number(arg_num, i);
      if (i < end && format[i] == '*') {
        ++i;
        auto [p, ok] = int_from_arg(arg_num);
        f.prec = p;
        f.prec_present = ok;
        if (f.prec < 0) {
          f.prec = 0;
          f.prec_present = false;
        }
        if (!ok) buf += "%!(BADPREC)";
        after_index = false;
      } else {
        Num n = ParseNum(format, i, end);
        f.prec = n.value;
        f.prec_present = n.ok;
        i = n.next;
        if (!f.prec_present) {
          f.prec = 0;
          f.prec_present = true;
        }
      }
    }

    if (!after_index) std::tie(arg_num, i, after_index) = arg_number(arg_num, i);

    if (i >= end) {
      buf += "%!(NOVERB)";
      break;
    }

    auto [verb, size] = DecodeRune(format, i);
    i += size;

    if (verb == '%') {
      buf += '%';
    } else if (!good_arg_num) {
      buf += "%!";
      AppendRune(buf, verb);
      buf += "(BADINDEX)";
    } else if (arg_num >= a.size()) {
      buf += "%!";
      AppendRune(buf, verb);
      buf += "(MISSING)";
    } else {
      if (verb == 'v') {
        f.sharp_v = f.sharp;
        f.sharp = false;
        f.plus_v = f.plus;
        f.plus = false;
      }
      PrintArg(a[arg_num], verb);
      ++arg_num;
    }
  }

  if (!reordered && arg_num < a.size()) {
    f = Flags{};
    buf += "%!(EXTRA ";
    for (size_t k = arg_num; k < a.size(); ++k) {
      if (k > arg_num) buf += ", ";
      Value arg = a[k].Unboxed();
      if (!arg.IsValid()) {
        buf += kNilAngle;
      } else {
        buf += arg.TypeName();
        buf += '=';
        PrintArg(arg, 'v');
      }
    }
    buf += ')';
  }
}

}  // namespace

std::string Sprint(const std::vector<Value>& args) {
  Printer p;
  bool prev_string = false;
  for (size_t i = 0; i < args.size(); ++i) {
    bool is_string = args[i].kind() == Value::Kind::String;
    if (i > 0 && !is_string && !prev_string) p.buf += ' ';
    p.PrintArg(args[i], 'v');
    prev_string = is_string;
  }
  return p.buf;
}

std::string Sprintln(const std::vector<Value>& args) {
  Printer p;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) p.buf += ' ';
    p.PrintArg(args[i], 'v');
  }
  p.buf += '\n';
  return p.buf;
}

std::string Sprintf(std::string_view format, const std::vector<Value>& args) {
  Printer p;
  p.DoPrintf(format, args);
  return p.buf;
}

std::string Quote(std::string_view s, bool ascii_only) { return QuoteWith(s, '"', ascii_only); }

std::string FormatFloat(double d) { return FormatFloatVerb(d, 'g', -1); }

}  // namespace tarnwick::gotemplate
