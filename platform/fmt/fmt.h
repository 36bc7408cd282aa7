#pragma once

// Go-style text forms, so that every message is formatted one way:
//
//   fmt::Quote("a\tb")                      -> "\"a\\tb\""        (%q, %#v of a text)
//   fmt::V(std::vector<std::string>{"a","b"}) -> "[a b]"          (%v, %s of a list)
//   fmt::V(std::map<std::string,int>{...})    -> "map[k:1 z:2]"   (%v of a map, key order)
//   fmt::Sprintf("expecting %d argument(s), got %d", 1, 0)
//   fmt::Sprintf("context %q does not exist", name)
//
// Sprintf understands %s %v %d %q %#v %w %+v and %%; a verb that does not fit
// its argument, a missing or an extra argument print in Go's "%!" forms.

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/error/error.h"

namespace tarnwick::fmt {

// Go's strconv.Quote: double quotes; \a \b \f \n \r \t \v \\ \" escapes;
// \xNN for bytes that are not valid UTF-8 and other ASCII controls;
// \uXXXX or \UXXXXXXXX for runes that are not utf8::IsPrint.
std::string Quote(std::string_view s);
// The same between quote characters of the caller's choice ('"' or '\''),
// with every rune past ASCII escaped when ascii_only (QuoteToASCII).
void AppendQuoted(std::string& out, std::string_view s, char quote = '"', bool ascii_only = false);
// strconv.QuoteRune (QuoteRuneToASCII when ascii_only): 'x', a rune that is
// not Valid as U+FFFD.
void AppendQuotedRune(std::string& out, char32_t r, bool ascii_only = false);
// strconv.CanBackquote: whether s reads back unchanged between backquotes.
bool CanBackquote(std::string_view s);

// strconv.Unquote of a text in double quotes, single quotes (one character)
// or backquotes (carriage returns dropped); false when it is none of them.
bool Unquote(std::string_view quoted, std::string& out);

// The escape Quote writes for a rune that does not print as it is: \n,
// \x1b, \u0085, \U000e0001.
void AppendEscape(std::string& out, char32_t r);

// s cut to at most max bytes (never inside a UTF-8 sequence) with "..."
// behind it when anything was cut: error texts quote reply bodies and
// user input through it so that a huge one cannot flood the message.
inline constexpr size_t kShortenLimit = 512;
std::string Shorten(std::string_view s, size_t max = kShortenLimit);

// The words Go reads as a bool: 1, t, T, TRUE, true, True and 0, f, F,
// FALSE, false, False; nothing for any other text.
std::optional<bool> ParseBool(std::string_view s);

// The %v forms of plain values.
inline std::string V(std::string_view s) { return std::string(s); }
inline std::string V(const char* s) { return std::string(s); }
inline std::string V(const std::string& s) { return s; }
inline std::string V(bool b) { return b ? "true" : "false"; }
inline std::string V(std::nullptr_t) { return "<nil>"; }
// An empty error prints as <nil>, like a nil error.
inline std::string V(const Error& e) { return e ? e.Text() : "<nil>"; }
// Go's %v of a float: the shortest digits, in exponent form (1e+06, 1e-05)
// when the decimal exponent is below -4 or at least 6; NaN, +Inf, -Inf.
std::string V(double d);
std::string V(float f);
// The same shortest digits never in exponent form: 2^60 as
// 1152921504606847000, 1e-7 as 0.0000001, -0 as -0. Finite values only.
std::string FixedShortest(double d);
std::string FixedShortest(float f);

template <std::integral T>
  requires(!std::is_same_v<T, bool> && !std::is_same_v<T, char>)
std::string V(T v) {
  if constexpr (std::is_signed_v<T>) {
    return std::to_string(static_cast<long long>(v));
  } else {
    return std::to_string(static_cast<unsigned long long>(v));
  }
}

template <typename T>
std::string V(const std::vector<T>& list);
template <typename T>
std::string V(const std::set<T>& set);
template <typename K, typename T>
std::string V(const std::map<K, T>& map);
template <typename K, typename T>
std::string V(const std::unordered_map<K, T>& map);

template <typename T>
std::string V(const std::vector<T>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ' ';
    out += V(list[i]);
  }
  return out + "]";
}

template <typename T>
std::string V(const std::set<T>& set) {
  return V(std::vector<T>(set.begin(), set.end()));
}

template <typename K, typename T>
std::string V(const std::map<K, T>& map) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out += ' ';
    first = false;
    out += V(k);
    out += ':';
    out += V(v);
  }
  return out + "]";
}

template <typename K, typename T>
std::string V(const std::unordered_map<K, T>& map) {
  std::map<K, T> sorted(map.begin(), map.end());
  return V(sorted);
}

// One Sprintf argument: its %v text, and its %q text where Go has one
// (texts and lists of texts).
class Arg {
 public:
  template <typename T>
  Arg(const T& v) : v_(V(v)) {  // NOLINT(google-explicit-constructor)
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      q_ = Quote(std::string_view(v));
      has_q_ = true;
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      is_int_ = true;
    }
  }
  template <typename T>
    requires std::is_convertible_v<const T&, std::string_view>
  Arg(const std::vector<T>& list) : v_(V(list)), has_q_(true) {  // NOLINT(google-explicit-constructor)
    q_ = "[";
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) q_ += ' ';
      q_ += Quote(std::string_view(list[i]));
    }
    q_ += "]";
  }

  const std::string& v() const { return v_; }
  const std::string* q() const { return has_q_ ? &q_ : nullptr; }
  bool is_int() const { return is_int_; }

 private:
  std::string v_;
  std::string q_;
  bool has_q_ = false;
  bool is_int_ = false;
};

std::string SprintfArgs(std::string_view format, const std::vector<Arg>& args);

template <typename... A>
std::string Sprintf(std::string_view format, const A&... args) {
  return SprintfArgs(format, std::vector<Arg>{Arg(args)...});
}

}  // namespace tarnwick::fmt
