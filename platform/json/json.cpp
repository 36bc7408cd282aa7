/*
 * Builds indented JSON by appending to a string the caller owns. Each Writer call that adds a key
 * or a value goes through BeforeValue, which places commas, line breaks and indentation from the
 * per-container counts and the after-key flag. Strings pass through AppendQuoted and
 * floating-point numbers through FormatShortest, the same paths the free functions use. A member
 * needs Key before its value, and each Begin its matching End.
 */
#include "platform/json/json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>

#include "platform/fmt/fmt.h"
#include "platform/utf8/utf8.h"

namespace tarnwick::json {

namespace {

// The bounds are cast to T, so a float is compared with 1e-6 and 1e21 as floats. Zero is tested
// apart because it lies below 1e-6 yet takes the fixed form.
template <typename T>
std::optional<std::string> FormatShortest(T v) {
  if (!std::isfinite(v)) return std::nullopt;
  T a = std::fabs(v);
  // The fixed form from the shortest digits that read back: fixed
  // formatting itself writes every exact digit of a large value (2^60 as
  // 1152921504606846976, not ...847000).
  if (a == 0 || (a >= static_cast<T>(1e-6) && a < static_cast<T>(1e21))) return fmt::FixedShortest(v);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, r.ptr);
  // "1e-07" -> "1e-7": drop a leading zero of a two-digit exponent.
  const std::size_t e = s.find('e');
  // Four characters from the 'e' on are the letter, a sign and two digits: "e-07" loses its 0,
  // "e+21" has none to lose, and "e-300" is five long.
  if (s.size() - e == 4 && s[e + 2] == '0') s.erase(e + 2, 1);
  return s;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&':
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t n = utf8::Decode(s, i, cp);
    // A bad byte costs one replacement and one step, so decoding resumes at the very next byte.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

std::optional<std::string> FormatDouble(double v) { return FormatShortest(v); }
std::optional<std::string> FormatFloat(float v) { return FormatShortest(v); }

void Writer::Newline() {
  out_.push_back('\n');
  if (indent_.empty()) return;
  for (size_t i = 0; i < counts_.size(); ++i) out_ += indent_;
}

// A value behind a key stays on the key's line and was counted by Key, so only the flag is
// cleared. Elsewhere the old count decides: 0 gives no comma, 1 or more gives one.
void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_.push_back(',');
  Newline();
}

void Writer::Open(char c) {
  BeforeValue();
  out_.push_back(c);
  counts_.push_back(0);
}

// Needs an open container. Popping before Newline puts the bracket at the parent's depth, and a
// count of 0 keeps empty containers on one line.
void Writer::Close(char c) {
  int n = counts_.back();
  counts_.pop_back();
  if (n > 0) Newline();
  out_.push_back(c);
}

void Writer::BeginObject() { Open('{'); }
void Writer::EndObject() { Close('}'); }
void Writer::BeginArray() { Open('['); }
void Writer::EndArray() { Close(']'); }

void Writer::Key(std::string_view key) {
  BeforeValue();
  AppendQuoted(out_, key);
  out_ += ": ";
  after_key_ = true;
}

void Writer::String(std::string_view s) {
  BeforeValue();
  AppendQuoted(out_, s);
}

void Writer::Int(int64_t v) {
  BeforeValue();
  out_ += std::to_string(v);
}

void Writer::Uint(uint64_t v) {
  BeforeValue();
  out_ += std::to_string(v);
}

// Formatting comes before BeforeValue so that a refused value adds no comma and no count; after a
// Key, the member still waits for its value.
bool Writer::Double(double v) {
  auto s = FormatDouble(v);
  if (!s) return false;
  BeforeValue();
  out_ += *s;
  return true;
}

bool Writer::Float(float v) {
  auto s = FormatFloat(v);
  if (!s) return false;
  BeforeValue();
  out_ += *s;
  return true;
}

void Writer::Bool(bool v) {
  BeforeValue();
  out_ += v ? "true" : "false";
}

void Writer::Null() {
  BeforeValue();
  out_ += "null";
}

void Writer::Raw(std::string_view text) {
  BeforeValue();
  out_.append(text);
}

Error WriteDocument(std::ostream& out, std::string_view text) {
  for (std::string_view part : {text, std::string_view("\n")}) {
    out << part;
    out.flush();
    // A failure on the text returns here before the newline is tried.
    if (!out) return Error("write error: the output stream failed");
  }
  return {};
}

}  // namespace tarnwick::json
