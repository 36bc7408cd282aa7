/*
 * Writes a Value tree as YAML text and orders its keys. Marshal sends non-empty collections to
 * AppendBlock, which calls itself for nested ones, and the rest to AppendInline. Scalars and
 * mapping keys end up in AppendScalar, where PlainSafe decides whether a text can go without
 * quotes. Collections used as keys take the one-line form of AppendFlow. SortKeys is a separate
 * step that changes the tree in place, so a caller who wants sorted output runs it before Marshal.
 */
#include "platform/yaml/write.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/fmt/fmt.h"
#include "platform/json/json.h"
#include "platform/utf8/utf8.h"

namespace tarnwick::yaml {

namespace {

// The match is exact, so "yes" is quoted and "yEs" is not. Words such as true are not listed
// because PlainSafe finds them through ResolvePlain.
bool IsYaml11Word(std::string_view s) {
  static const char* const kWords[] = {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO",
                                       "on", "On", "ON", "off", "Off", "OFF"};
  for (const char* w : kWords) {
    if (s == w) return true;
  }
  return false;
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Whether an older-rules reader takes s for a number or a date: numbers
// with underscores, 0b/0o/0x in either case, sexagesimal 12:30, and
// 2006-01-02 with or without a time. Texts such as 1GB or 10.0.0.1 are none.
bool NumberOrDateToOlderReaders(std::string_view s) {
  // The copy without underscores serves the plain number checks, so 1_000 is tested as 1000; the
  // time and date checks below read s itself. s must not be empty, since its first character is
  // read without a check.
  std::string t;
  for (char c : s) {
    if (c != '_') t += c;
  }
  if (ResolvePlain(t) != Tag::kStr) return true;
  std::string_view u = t;
  if (!u.empty() && (u[0] == '-' || u[0] == '+')) u.remove_prefix(1);
  // At least one digit must follow the prefix: "0x" alone is no number.
  if (u.size() > 2 && u[0] == '0') {
    auto all = [&](auto pred) {
      for (char c : u.substr(2)) {
        if (!pred(c)) return false;
      }
      return true;
    };
    char b = u[1];
    if ((b == 'x' || b == 'X') && all([](char c) { return Digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }))
      return true;
    if ((b == 'o' || b == 'O') && all([](char c) { return c >= '0' && c <= '7'; })) return true;
    if ((b == 'b' || b == 'B') && all([](char c) { return c == '0' || c == '1'; })) return true;
  }
  // [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)?
  {
    // For -12:30.5 the sign and 12 are skipped, :30 is one group, the fraction takes .5, and the
    // end of the text is reached, so it counts as a number.
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i < s.size() && Digit(s[i])) {
      while (i < s.size() && (Digit(s[i]) || s[i] == '_')) ++i;
      int groups = 0;
      while (i < s.size() && s[i] == ':') {
        size_t j = i + 1, n = 0;
        while (j < s.size() && Digit(s[j]) && n < 2) ++j, ++n;
        // Two digits may not go past 59. In 12:75 the group is refused, i stays at the colon, and
        // the end test below fails.
        if (n == 0 || (n == 2 && s[i + 1] > '5')) break;
        i = j;
        ++groups;
      }
      if (groups > 0 && i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && (Digit(s[i]) || s[i] == '_')) ++i;
      }
      if (groups > 0 && i == s.size()) return true;
    }
  }
  // [0-9]{4}-[0-9]{1,2}-[0-9]{1,2}, then the end or a time.
  {
    // Only the shape counts, not the calendar: 2021-13-45 is taken for a date, while 2021-13 is
    // not, as it has no day.
    size_t i = 0;
    while (i < s.size() && i < 4 && Digit(s[i])) ++i;
    if (i == 4) {
      bool date = true;
      for (int part = 0; part < 2 && date; ++part) {
        if (i >= s.size() || s[i] != '-') {
          date = false;
          break;
        }
        size_t j = ++i;
        while (i < s.size() && i - j < 2 && Digit(s[i])) ++i;
        if (i == j) date = false;
      }
      if (date && (i == s.size() || s[i] == 'T' || s[i] == 't' || s[i] == ' ' || s[i] == '\t')) return true;
    }
  }
  return false;
}

// Whether s can be written without quotes and read back as the same text,
// also by readers of the older YAML rules (yes/no words, 1_000, 12:30).
bool PlainSafe(std::string_view s) {
  // The test for an empty text comes first because the lines below read s[0] and s.back().
  if (s.empty() || ResolvePlain(s) != Tag::kStr || IsYaml11Word(s)) return false;
  unsigned char c0 = static_cast<unsigned char>(s[0]);
  // The older number and date forms begin with a digit, a dot or a sign, so other texts skip the
  // longer check.
  if ((Digit(static_cast<char>(c0)) || c0 == '.' || c0 == '+' || c0 == '-') && NumberOrDateToOlderReaders(s)) {
    return false;
  }
  // The document markers, the merge key and the value indicator.
  if (s.substr(0, 3) == "---" || s.substr(0, 3) == "..." || s == "<<" || s == "=") return false;
  if (std::string_view("?:,[]{}#&*!|>'\"%@`").find(static_cast<char>(c0)) != std::string_view::npos) {
    // A question mark or colon starts something only before a blank or at the end: ":x" stays
    // plain, "? x" is quoted.
    if (!((c0 == '?' || c0 == ':') && s.size() > 1 && s[1] != ' ')) return false;
  }
  // The same goes for the dash: "-c" is a text, "- x" would read as a list item.
  if (c0 == '-' && (s.size() == 1 || s[1] == ' ')) return false;
  // Readers trim blanks around a plain text, and a colon at the end would make it a key.
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  // Without the blank both are harmless: "a:b" and "a#b" stay plain.
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  // Beyond ASCII: only what prints as it is.
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte tells the length of the sequence; 0 marks a byte that cannot start one.
    size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    // The mask keeps the payload bits of the lead byte, 0x1F for two bytes. For C3 A9 that is 3,
    // and 3 << 6 | 0x29 gives U+00E9, which prints; C2 85 gives U+0085, which does not.
    char32_t r = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) r = (r << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (!utf8::IsPrint(r)) return false;
    i += n;
  }
  return true;
}

void AppendDoubleQuoted(std::string& out, std::string_view s) {
  // Go's escapes are a subset of YAML's double-quoted ones, except \x for
  // bytes that are no UTF-8, which the reader refuses anyway.
  out += fmt::Quote(s);
}

std::string FloatText(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d < 0 ? "-.inf" : ".inf";
  std::string t = json::FormatDouble(d).value_or("0");
  // Without a dot or exponent the number would read back as an int, so 2 becomes "2.0", while
  // 1e-09 is already a float.
  if (t.find_first_of(".e") == std::string::npos) t += ".0";
  return t;
}

void AppendFlow(std::string& out, const Value& v);

void AppendScalar(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull: out += "null"; break;
    case Value::Type::kBool: out += v.AsBool() ? "true" : "false"; break;
    case Value::Type::kInt: out += std::to_string(v.AsInt()); break;
    case Value::Type::kUint: out += std::to_string(v.AsUint()); break;
    case Value::Type::kFloat: out += FloatText(v.AsFloat()); break;
    case Value::Type::kString:
      if (PlainSafe(v.AsString())) {
        out += v.AsString();
      } else {
        AppendDoubleQuoted(out, v.AsString());
      }
      break;
    case Value::Type::kSequence:
    // Reached for collections used as keys, so [k, 1] as a key is written ["k", 1].
    case Value::Type::kMapping: AppendFlow(out, v); break;
  }
}

// The one-line form, for collections used as keys.
void AppendFlow(std::string& out, const Value& v) {
  if (v.type() == Value::Type::kSequence) {
    out += "[";
    for (size_t i = 0; i < v.Items().size(); ++i) {
      if (i) out += ", ";
      AppendFlow(out, v.Items()[i]);
    }
    out += "]";
  } else if (v.type() == Value::Type::kMapping) {
    out += "{";
    for (size_t i = 0; i < v.Entries().size(); ++i) {
      if (i) out += ", ";
      AppendFlow(out, v.Entries()[i].first);
      out += ": ";
      AppendFlow(out, v.Entries()[i].second);
    }
    out += "}";
  } else if (v.type() == Value::Type::kString) {
    // Inside brackets commas and brackets count: always quote.
    AppendDoubleQuoted(out, v.AsString());
  } else {
    AppendScalar(out, v);
  }
}

// Empty collections do not count: a block without lines would leave nothing after the key, which
// reads as null.
bool IsBlock(const Value& v) {
  return (v.type() == Value::Type::kSequence && !v.Items().empty()) ||
         (v.type() == Value::Type::kMapping && !v.Entries().empty());
}

// Callers must test IsBlock first, since any collection is written as empty here.
void AppendInline(std::string& out, const Value& v) {
  if (v.type() == Value::Type::kSequence) {
    out += "[]";
  } else if (v.type() == Value::Type::kMapping) {
    out += "{}";
  } else {
    AppendScalar(out, v);
  }
}

// A non-empty collection at indent; with continued, its first line goes on
// the current line (after "- ").
void AppendBlock(std::string& out, const Value& v, size_t indent, bool continued) {
  // For [[1, 2]] the inner list is called with indent 2 and continued, so "- 1" lands right after
  // the outer "- " and only "- 2" gets the two blanks.
  bool first = true;
  auto lead = [&] {
    if (!(first && continued)) out.append(indent, ' ');
    first = false;
  };
  if (v.type() == Value::Type::kSequence) {
    for (const Value& item : v.Items()) {
      lead();
      out += "- ";
      if (IsBlock(item)) {
        AppendBlock(out, item, indent + 2, true);
      } else {
        AppendInline(out, item);
        out += "\n";
      }
    }
    return;
  }
  for (const auto& [key, value] : v.Entries()) {
    lead();
    AppendScalar(out, key);
    out += ":";
    if (!IsBlock(value)) {
      out += " ";
      AppendInline(out, value);
      out += "\n";
    } else {
      out += "\n";
      // List items stay at their key's indent.
      AppendBlock(out, value, value.type() == Value::Type::kSequence ? indent : indent + 2, false);
    }
  }
}

// The three number types share a rank, so that they sort by value among each other.
int TypeRank(const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull: return 0;
    case Value::Type::kBool: return 1;
    case Value::Type::kInt:
    case Value::Type::kUint:
    case Value::Type::kFloat: return 2;
    case Value::Type::kString: return 3;
    case Value::Type::kSequence: return 4;
    case Value::Type::kMapping: return 5;
  }
  return 6;
}

// One common type puts -1, 1.5 and 18446744073709551615 in order, though they are an Int, a Float
// and a Uint.
long double Number(const Value& v) {
  switch (v.type()) {
    case Value::Type::kInt: return static_cast<long double>(v.AsInt());
    case Value::Type::kUint: return static_cast<long double>(v.AsUint());
    case Value::Type::kFloat: return static_cast<long double>(v.AsFloat());
    default: return 0;
  }
}

bool KeyLess(const Value& a, const Value& b) {
  int ra = TypeRank(a), rb = TypeRank(b);
  if (ra != rb) return ra < rb;
  switch (ra) {
    case 1: return a.AsBool() < b.AsBool();
    case 2: return Number(a) < Number(b);
    case 3: return a.AsString() < b.AsString();
    // Nulls and collections tie, and the stable sort in SortKeys then leaves them in the order
    // they had.
    default: return false;
  }
}

}  // namespace

std::string MarshalText(std::string_view s) {
  if (PlainSafe(s)) return std::string(s);
  std::string out;
  AppendDoubleQuoted(out, s);
  return out;
}

std::string Marshal(const Value& v) {
  std::string out;
  if (IsBlock(v)) {
    AppendBlock(out, v, 0, false);
  } else {
    AppendInline(out, v);
    out += "\n";
  }
  return out;
}

void SortKeys(Value& v) {
  if (v.type() == Value::Type::kSequence) {
    for (Value& item : v.Items()) SortKeys(item);
  } else if (v.type() == Value::Type::kMapping) {
    // Only values are descended into; a mapping used as a key keeps its own order.
    for (auto& [k, val] : v.Entries()) SortKeys(val);
    std::stable_sort(v.Entries().begin(), v.Entries().end(),
                     [](const auto& a, const auto& b) { return KeyLess(a.first, b.first); });
  }
}

}  // namespace tarnwick::yaml
