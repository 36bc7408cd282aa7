/*
 * Renders Value arguments as text by the rules of Go's fmt and strconv packages. The Append
 * functions at the end wrap the caller's string in a Printer and feed it arguments, either
 * directly with the verb v or through DoPrintf, which parses one directive at a time into the
 * flags f. From there PrintArg strips the box and handles T and invalid values, PrintValue picks a
 * formatter by kind and recurses into lists and maps, and the Fmt methods append to buf. Since f
 * is shared by a whole argument, nested elements included, a formatter that changes a flag for its
 * own use puts it back. Output stops early once buf grows past the limit, which the Append
 * functions report as false.
 */
#include "platform/gotemplate/format.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "platform/fmt/fmt.h"
#include "platform/utf8/utf8.h"

namespace tarnwick::gotemplate {

namespace {

// Index 16 holds the x of the 0x prefix, so the digit table passed to a formatter also fixes the
// case of its prefix.
constexpr const char* kLower = "0123456789abcdefx";
constexpr const char* kUpper = "0123456789ABCDEFX";
constexpr const char* kNilAngle = "<nil>";

// The shortest decimal digits of |v| that read back as v, and the position
// of the decimal point: |v| = 0.d * 10^dp.
struct Digits {
  char d[32];
  int nd = 0;
  int dp = 0;
};

// Needs a finite v, and drops the sign, which callers pass on separately as neg. 1.5 is written as
// "1.5e+00", which gives the digits 15 and dp 1, that is 0.15 * 10^1.
Digits ShortestDigits(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  Digits out;
  const char* p = buf;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p != '.') out.d[out.nd++] = *p;
  }
  int exp = 0;
  // from_chars accepts a leading minus but not a plus, so a plus has to be stepped over first.
  if (p < res.ptr) std::from_chars(p + (p[1] == '+' ? 2 : 1), res.ptr, exp);
  // Scientific form has one digit before the point while Digits has none, hence the one added here
  // and taken off again wherever an exponent is printed.
  out.dp = exp + 1;
  // Trailing zeros carry nothing ("1e+00" gives the digit 1 alone).
  while (out.nd > 1 && out.d[out.nd - 1] == '0') --out.nd;
  if (out.nd == 1 && out.d[0] == '0') out.dp = 1;
  return out;
}

// Writes the sign always and at least two exponent digits: 5 becomes e+05, -7 becomes e-07 and 100
// becomes e+100.
void AppendExponent(std::string& out, char e, int exp) {
  out += e;
  out += exp < 0 ? '-' : '+';
  if (exp < 0) exp = -exp;
  if (exp < 10) out += '0';
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, exp);
  out.append(buf, r.ptr);
}

// Does no rounding: digits past prec would simply be cut off. The callers therefore pass a prec
// that covers every digit in digs, and places beyond nd are filled with zeros.
void FmtE(std::string& out, bool neg, const Digits& digs, int prec, char e) {
  if (neg) out += '-';
  out += digs.nd == 0 ? '0' : digs.d[0];
  if (prec > 0) {
    out += '.';
    for (int i = 1; i <= prec; ++i) out += i < digs.nd ? digs.d[i] : '0';
  }
  bool zero = digs.nd == 1 && digs.d[0] == '0';
  AppendExponent(out, e, zero ? 0 : digs.dp - 1);
}

// Like FmtE this only lays digits out and never rounds, so prec must reach the last digit.
void FmtF(std::string& out, bool neg, const Digits& digs, int prec) {
  if (neg) out += '-';
  if (digs.dp > 0) {
    for (int i = 0; i < digs.dp; ++i) out += i < digs.nd ? digs.d[i] : '0';
  } else {
    out += '0';
  }
  if (prec > 0) {
    out += '.';
    for (int i = 1; i <= prec; ++i) {
      // Index of the digit that belongs at decimal place i; it is negative for zeros right after
      // the point. 0.0012 has the digits 12 and dp -2, so places 1 to 4 give j = -2, -1, 0, 1 and
      // print 0012.
      int j = digs.dp + i - 1;
      out += (j >= 0 && j < digs.nd) ? digs.d[j] : '0';
    }
  }
}

// A float's mantissa with its implicit bit and its binary exponent:
// |v| = mant * 2^exp, as strconv takes a float apart.
void Decompose(double v, uint64_t& mant, int& exp) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  exp = static_cast<int>((bits >> 52) & 0x7FF);
  mant = bits & ((uint64_t{1} << 52) - 1);
  // Subnormals and zero have a stored exponent of 0 but are scaled as if it were 1, and they have
  // no implicit leading bit.
  if (exp == 0) {
    ++exp;
  } else {
    mant |= uint64_t{1} << 52;
  }
  // Removes the bias of 1023 and the 52 fraction bits, as mant is an integer. 1.0 comes out as
  // 2^52 with exponent -52.
  exp -= 1023 + 52;
}

// %x and %X: -0x1.hhhp+dd with the mantissa normalised to one leading 1
// (or 0x0p+00), rounded half to even at prec hex digits when prec >= 0;
// a carry out of the leading digit moves into the exponent.
void AppendHexFloat(std::string& out, double v, char verb, int prec) {
  uint64_t mant;
  int exp;
  Decompose(v, mant, exp);
  // The exponent of the leading bit, 52 places up.
  exp += 52;
  if (mant == 0) exp = 0;
  // The leading 1 at bit 60.
  mant <<= 60 - 52;
  // Only subnormals enter this loop; each shift is paid for in the exponent, so the value is
  // unchanged. Zero is excluded because it would never get a bit to position 60.
  while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  // Fifteen hex digits take up all 60 bits below the leading one, so from there on nothing is left
  // to round.
  if (prec >= 0 && prec < 15) {
    const unsigned shift = static_cast<unsigned>(prec) * 4;
    // The bits that will be dropped, moved up to end just below bit 60, so that exactly half a
    // unit is 2^59 whatever the precision.
    const uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    // On an exact tie extra is 2^59, and or-ing in the lowest kept bit tips it over only when that
    // bit is odd, which gives half to even. For 1.5 at precision 0 the kept digit is 1 and extra
    // is 2^59, so it rounds up to 2.
    if ((extra | (mant & 1)) > (uint64_t{1} << 59)) ++mant;
    mant <<= 60 - shift;
    // Rounding up carried into bit 61, so the mantissa is now 2: halve it and raise the exponent.
    // 1.5 at precision 0 thus ends as 0x1p+01.
    if (mant & (uint64_t{1} << 61)) {
      mant >>= 1;
      ++exp;
    }
  }
  const char* hex = verb == 'X' ? kUpper : kLower;
  if (std::signbit(v)) out += '-';
  out += '0';
  out += verb;
  out += static_cast<char>('0' + ((mant >> 60) & 1));
  // Pushes the leading digit out at the top, so the next hex digit sits in bits 60 to 63, where
  // both loops below read it.
  mant <<= 4;
  if (prec < 0 && mant != 0) {
    out += '.';
    for (; mant != 0; mant <<= 4) out += hex[(mant >> 60) & 15];
  } else if (prec > 0) {
    out += '.';
    for (int i = 0; i < prec; ++i, mant <<= 4) out += hex[(mant >> 60) & 15];
  }
  out += verb == 'X' ? 'P' : 'p';
  out += exp < 0 ? '-' : '+';
  if (exp < 0) exp = -exp;
  if (exp < 10) out += '0';
  out += std::to_string(exp);
}

// strconv.AppendFloat for 64-bit values; prec -1 means the shortest form.
void AppendFloatVerb(std::string& out, double v, char verb, int prec) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  bool neg = std::signbit(v);
  switch (verb) {
    case 'b': {
      uint64_t mant;
      int exp;
      Decompose(v, mant, exp);
      if (neg) out += '-';
      out += std::to_string(mant);
      out += 'p';
      if (exp >= 0) out += '+';
      out += std::to_string(exp);
      return;
    }
    case 'x':
    case 'X':
      AppendHexFloat(out, v, verb, prec);
      return;
    default:
      break;
  }
  if (prec < 0) {
    Digits digs = ShortestDigits(v);
    switch (verb) {
      case 'e':
      case 'E':
        FmtE(out, neg, digs, digs.nd - 1, verb);
        return;
      case 'f':
      case 'F':
        FmtF(out, neg, digs, std::max(digs.nd - digs.dp, 0));
        return;
      default: {
        bool zero = digs.nd == 1 && digs.d[0] == '0';
        int exp = zero ? 0 : digs.dp - 1;
        // The shortest g form switches to an exponent below 1e-4 and from 1e6 up: 123456 stays as
        // it is, while 1000000 becomes 1e+06.
        if (exp < -4 || exp >= 6) {
          FmtE(out, neg, digs, digs.nd - 1, verb == 'G' ? 'E' : 'e');
        } else {
          FmtF(out, neg, digs, std::max(digs.nd - digs.dp, 0));
        }
        return;
      }
    }
  }
  // With a precision the C library rounds as Go does (exactly, half to
  // even); only the exponent forms and the buffer need care.
  char cverb = verb == 'F' ? 'f' : verb;
  if ((verb == 'g' || verb == 'G') && prec == 0) prec = 1;
  const char format[] = {'%', '.', '*', cverb, 0};
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, format, prec, v);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof buf) {
    out.append(buf, static_cast<size_t>(n));
    return;
  }
  // snprintf returns the full length even when the buffer was too small, so a second run can write
  // straight into out. 1e308 with 300 decimals needs 309 + 1 + 300 = 610 characters. The extra
  // byte is for the terminating null and is cut off afterwards.
  size_t at = out.size();
  out.resize(at + static_cast<size_t>(n) + 1);
  std::snprintf(out.data() + at, static_cast<size_t>(n) + 1, format, prec, v);
  out.resize(at + static_cast<size_t>(n));
}

// The state of one directive. wid and prec count only when their present flag is set, because a
// precision of 0 differs from none. minus and zero are never both set: DoPrintf clears zero
// whenever it sets minus, so padding on the right is always spaces.
struct Flags {
  bool plus = false, minus = false, sharp = false, space = false, zero = false;
  bool plus_v = false, sharp_v = false;
  bool wid_present = false, prec_present = false;
  int wid = 0, prec = 0;
};

// Keeps a reference to the caller's string, which must outlive the printer. The flags start out
// empty, so callers that skip DoPrintf get plain formatting.
class Printer {
 public:
  Printer(std::string& out, size_t limit) : buf(out), limit_(limit) {}

  std::string& buf;
  Flags f;

  // Whether the output has passed the limit; printing stops there.
  bool Full() const { return buf.size() > limit_; }

  void PrintArg(const Value& arg, char32_t verb);
  void PrintValue(const Value& v, char32_t verb, int depth);
  void DoPrintf(std::string_view format, std::span<const Value> a);

 private:
  // Compared with the full size of buf, so text that was in the string beforehand counts too. The
  // check is made between pieces, and the string can end up longer than this by whatever the last
  // piece added.
  size_t limit_;

  void WritePadding(int n) {
    if (n <= 0) return;
    buf.append(static_cast<size_t>(n), f.zero ? '0' : ' ');
  }
  // Width is counted in runes, not bytes, so text outside ASCII still lines up. A string already
  // wider than the field is written whole.
  void Pad(std::string_view s) {
    if (!f.wid_present || f.wid == 0) {
      buf += s;
      return;
    }
    int width = f.wid - static_cast<int>(utf8::RuneCount(s));
    if (!f.minus) {
      WritePadding(width);
      buf += s;
    } else {
      buf += s;
      WritePadding(width);
    }
  }
  // Precision counts runes here, and the cut falls between them: "héllo" at precision 2 gives
  // "hé", which is three bytes. The result is a view into s.
  std::string_view Truncate(std::string_view s) const {
    if (f.prec_present) {
      size_t i = 0;
      int n = f.prec;
      char32_t r;
      while (i < s.size()) {
        if (--n < 0) return s.substr(0, i);
        i += utf8::DecodeRune(s, i, r);
      }
    }
    return s;
  }
  void BadVerb(char32_t verb, const Value& v);
  void FmtBool(bool b, char32_t verb, const Value& v);
  void FmtInteger(uint64_t u, int base, bool is_signed, char32_t verb, const char* digits);
  void FmtIntegerVerb(uint64_t v, bool is_signed, char32_t verb, const Value& val);
  void FmtFloat(double v, char32_t verb, int prec);
  void FmtFloatVerb(double v, char32_t verb, const Value& val);
  void FmtComplex(std::complex<double> c, char32_t verb, const Value& val);
  void FmtString(const std::string& s, char32_t verb, const Value& val);
  void FmtS(std::string_view s) { Pad(Truncate(s)); }
  void FmtQ(std::string_view s);
  void FmtSx(std::string_view s, const char* digits);
  void FmtC(uint64_t c);
  void FmtQc(uint64_t c);
  void FmtUnicode(uint64_t u);
};

// Prints a verb that does not suit the value as %!verb(type=value). The nested PrintArg cannot
// come back here, because each kind accepts the verb v.
void Printer::BadVerb(char32_t verb, const Value& v) {
  buf += "%!";
  utf8::Append(buf, verb);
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

// Builds the number back to front in rev: digits, then zeros, then prefix, then sign, and reverses
// it at the end. That is why the prefixes below are spelled backwards, such as "b0" for 0b.
void Printer::FmtInteger(uint64_t u, int base, bool is_signed, char32_t verb, const char* digits) {
  bool negative = is_signed && static_cast<int64_t>(u) < 0;
  // Negating in unsigned arithmetic also works for the smallest int64, whose magnitude 2^63 does
  // not fit a signed value.
  if (negative) u = ~u + 1;
  int prec = 0;
  if (f.prec_present) {
    prec = f.prec;
    // An explicit precision of 0 prints the value 0 as no digits at all, leaving just the width in
    // spaces.
    if (prec == 0 && u == 0) {
      bool old = f.zero;
      f.zero = false;
      WritePadding(f.wid);
      f.zero = old;
      return;
    }
  } else if (f.zero && !f.minus && f.wid_present) {
    // Zero padding is turned into a minimum digit count so that the zeros land behind the sign.
    // For %06d of -42, prec is 6 - 1 = 5, giving 00042 and then -00042.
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
        // The octal prefix is a single 0, left out when the top digit is 0 already, so the value 0
        // does not become 00.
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
  // Any zeros wanted are in place by now, so what remains of the width must be spaces: %08.3d of 7
  // is five spaces and 007.
  f.zero = false;
  Pad(out);
  f.zero = old;
}

void Printer::FmtC(uint64_t c) {
  // A negative integer arrives here as a huge unsigned value, so it also ends up as the
  // replacement rune.
  char32_t r = c > utf8::kMaxRune ? utf8::kRuneError : static_cast<char32_t>(c);
  std::string s;
  utf8::Append(s, r);
  Pad(s);
}

void Printer::FmtQc(uint64_t c) {
  char32_t r = c > utf8::kMaxRune ? utf8::kRuneError : static_cast<char32_t>(c);
  std::string s;
  if (f.sharp && utf8::IsPrint(r)) {
    s.push_back('\'');
    utf8::Append(s, r);
    s.push_back('\'');
  } else {
    fmt::AppendQuotedRune(s, r, f.plus);
  }
  Pad(s);
}

// Writes at least four hex digits, more if the precision asks for them; # adds the character
// itself when it is printable. With # the value 65 gives U+0041 'A'.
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
  if (f.sharp && u <= utf8::kMaxRune && utf8::IsPrint(static_cast<char32_t>(u))) {
    out += " '";
    utf8::Append(out, static_cast<char32_t>(u));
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
        // Under %#v unsigned integers are shown in hex with 0x. The # flag was moved to sharp_v by
        // DoPrintf, so it is switched on for this one call and restored for the elements that
        // follow.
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

// An explicit precision in the flags overrides prec, which is only the default for the verb.
void Printer::FmtFloat(double v, char32_t verb, int prec) {
  if (f.prec_present) prec = f.prec;
  // A sign in front of every number, taken off below when not wanted.
  std::string num = "+";
  AppendFloatVerb(num, v, static_cast<char>(verb), prec);
  // AppendFloatVerb writes its own sign for negative numbers and both infinities. Dropping the
  // added plus then leaves exactly one sign at num[0], which everything below relies on.
  if (num[1] == '-' || num[1] == '+') num.erase(0, 1);
  if (f.space && num[0] == '+' && !f.plus) num[0] = ' ';
  if (num[1] == 'I' || num[1] == 'N') {
    // Infinities and NaN are padded with spaces even under the 0 flag. NaN loses its sign unless
    // plus or space was given, while positive infinity keeps its plus.
    bool old = f.zero;
    f.zero = false;
    if (num[1] == 'N' && !f.space && !f.plus) num.erase(0, 1);
    Pad(num);
    f.zero = old;
    return;
  }
  // The # flag: always a decimal point, and %g keeps its trailing zeros up
  // to the precision (6 when none was given).
  if (f.sharp && verb != 'b') {
    int digits = 0;
    // Counts the significant digits still owed. For %#g of 1.5 it starts at 6, the digits 1 and 5
    // bring it to 4, and four zeros make 1.50000. For verbs such as f and e it stays at or below
    // 0, so only a missing point is added.
    if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') digits = prec == -1 ? 6 : prec;
    std::string tail;
    bool has_point = false, saw_nonzero = false;
    for (size_t i = 1; i < num.size(); ++i) {
      const char c = num[i];
      if (c == '.') {
        has_point = true;
        continue;
      }
      // The exponent moves behind the added zeros; in hex an e is a digit.
      if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        tail = num.substr(i);
        num.resize(i);
        break;
      }
      if (c != '0') saw_nonzero = true;
      if (saw_nonzero) --digits;
    }
    if (!has_point) {
      // A lone 0 counts once.
      if (num.size() == 2 && num[1] == '0') --digits;
      num += '.';
    }
    if (digits > 0) num.append(static_cast<size_t>(digits), '0');
    num += tail;
  }
  if (f.plus || num[0] != '+') {
    // Zeros must go between the sign and the digits: %08.2f of -3.14159 writes the minus, three
    // zeros and then 3.14, giving -0003.14. Leaving this to Pad would put them before the minus.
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

// Each part is formatted as a float of its own, so width and precision apply to both parts
// separately and not to the whole.
void Printer::FmtComplex(std::complex<double> c, char32_t verb, const Value& val) {
  switch (verb) {
    case 'v':
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
    case 'f':
    case 'F':
    case 'e':
    case 'E': {
      bool old_plus = f.plus;
      buf += '(';
      FmtFloatVerb(c.real(), verb, val);
      // The imaginary part always has its sign.
      f.plus = true;
      FmtFloatVerb(c.imag(), verb, val);
      buf += "i)";
      f.plus = old_plus;
      return;
    }
    default:
      BadVerb(verb, val);
  }
}

void Printer::FmtQ(std::string_view s) {
  // Truncation comes before quoting, so the precision counts runes of the source text and the
  // quotes and escapes come on top.
  std::string_view t = Truncate(s);
  std::string q;
  if (f.sharp && fmt::CanBackquote(t)) {
    q.reserve(t.size() + 2);
    q += '`';
    q += t;
    q += '`';
  } else {
    fmt::AppendQuoted(q, t, '"', f.plus);
  }
  Pad(q);
}

// Here the precision counts bytes, unlike in Truncate. The final width is worked out in advance
// because the output goes straight to buf: "hi" with both space and # takes 2 * 2 * 2 + 1 = 9
// characters, 0x68 0x69.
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
    // An empty string, or a precision of 0, gives padding only, without a 0x prefix.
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

// Invalid arguments are settled here, so PrintValue starts at depth 0 with a valid value. T prints
// the type name as a string, subject to width and precision.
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

// Lists and maps hand the same verb and flags to each element, so %3d on a list pads every number
// in it. depth tells a top-level value from a nested one, where an invalid value prints as <nil>
// under v.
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
    case Value::Kind::Complex:
      FmtComplex(v.AsComplex(), verb, v);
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
      // Stopping at the limit ends only the loop; the closing bracket is still written.
      for (size_t i = 0; i < items.size() && !Full(); ++i) {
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
        if (Full()) break;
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
    // Checked before the next digit is added, so num stays at or below 10000009 and cannot
    // overflow. Giving up returns end as the next position, which makes DoPrintf skip the rest of
    // the format and report a missing verb.
    if (num > 1000000) return {0, false, end};
    num = num * 10 + (s[j] - '0');
    ok = true;
    ++j;
  }
  return {num, ok, j};
}

// Walks the format, copying plain text and handling each directive in fixed order: flags, width,
// precision, argument index, verb. Bad directives leave a %!... note in the output and do not stop
// the call. arg_num is the next argument to use; an explicit index moves it, and later directives
// carry on from there.
void Printer::DoPrintf(std::string_view format, std::span<const Value> a) {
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

  // Takes the argument for a * and moves past it even if it is not a usable integer. Values beyond
  // a million either way are refused, which also keeps the negation of a width within range.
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
  while (i < end && !Full()) {
    good_arg_num = true;
    size_t lasti = i;
    while (i < end && format[i] != '%') ++i;
    if (i > lasti) buf.append(format.substr(lasti, i - lasti));
    if (i >= end) break;
    ++i;
    // Flags must not leak from one directive into the next.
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
        // Short cut for a lowercase verb straight after the flags, with no width, precision or
        // index. Anything else, a missing argument included, falls through to the full parse
        // below.
        if (c >= 'a' && c <= 'z' && arg_num < a.size()) {
          if (c == 'v') {
            // For v the # and + flags change meaning, so they are taken off the number formatters:
            // %+v of 5 prints 5, not +5.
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
      // A negative width from an argument means left alignment, the same as the minus flag.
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
      // An index has to stand right before the * or verb it selects for, so %[2]5d is a bad index.
      // %[2]*[1]d is fine: with the arguments 7 and 4 it takes the width 4 from the second and
      // prints 7 after three spaces.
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
        // A negative precision from an argument counts as no precision at all.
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
        // A point with no number after it means precision 0, so %.f prints no decimals.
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

    char32_t verb;
    i += utf8::DecodeRune(format, i, verb);

    // Tested before the argument checks because a percent sign uses up no argument; it also
    // ignores any width.
    if (verb == '%') {
      buf += '%';
    } else if (!good_arg_num) {
      buf += "%!";
      utf8::Append(buf, verb);
      buf += "(BADINDEX)";
    } else if (arg_num >= a.size()) {
      buf += "%!";
      utf8::Append(buf, verb);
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

  // Leftover arguments are listed with their types, but not once an index was used, since arg_num
  // then no longer shows which arguments were skipped. The flags are cleared so the last directive
  // does not shape this list.
  if (!reordered && arg_num < a.size()) {
    f = Flags{};
    buf += "%!(EXTRA ";
    for (size_t k = arg_num; k < a.size() && !Full(); ++k) {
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

// Puts a space between two arguments only when neither is a string: 1, 2, "a", 3 gives "1 2a3".
bool AppendSprint(std::string& out, std::span<const Value> args, size_t limit) {
  Printer p(out, limit);
  bool prev_string = false;
  for (size_t i = 0; i < args.size() && !p.Full(); ++i) {
    bool is_string = args[i].kind() == Value::Kind::String;
    if (i > 0 && !is_string && !prev_string) out += ' ';
    p.PrintArg(args[i], 'v');
    prev_string = is_string;
  }
  return !p.Full();
}

bool AppendPrint(std::string& out, const Value& v, size_t limit) {
  Printer p(out, limit);
  p.PrintArg(v, 'v');
  return !p.Full();
}

// Unlike AppendSprint this puts a space between all arguments, strings too. The newline is added
// even after stopping at the limit, and it counts towards the result.
bool AppendSprintln(std::string& out, std::span<const Value> args, size_t limit) {
  Printer p(out, limit);
  for (size_t i = 0; i < args.size() && !p.Full(); ++i) {
    if (i > 0) out += ' ';
    p.PrintArg(args[i], 'v');
  }
  out += '\n';
  return !p.Full();
}

bool AppendSprintf(std::string& out, std::string_view format, std::span<const Value> args, size_t limit) {
  Printer p(out, limit);
  p.DoPrintf(format, args);
  return !p.Full();
}

std::string Sprint(const std::vector<Value>& args) {
  std::string out;
  AppendSprint(out, args);
  return out;
}

std::string Sprintf(std::string_view format, const std::vector<Value>& args) {
  std::string out;
  AppendSprintf(out, format, args);
  return out;
}

}  // namespace tarnwick::gotemplate
