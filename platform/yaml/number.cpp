/*
 * Turns the text of an int or float scalar into a Number, or into nothing when the text does not
 * fit its tag. The sign comes off first and is put back at the end, so each branch parses a bare
 * magnitude. A float goes straight to a double; an int is read as 64 bits in its base, and only an
 * oversized decimal one under kNearest becomes a double, with whole left false.
 */
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/yaml/internal.h"

namespace tarnwick::yaml::internal {

std::optional<Number> ReadNumber(Tag tag, std::string_view s, OutOfRange rule) {
  if (tag != Tag::kInt && tag != Tag::kFloat) return std::nullopt;
  Number out;
  std::string_view t = s;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    out.neg = t[0] == '-';
    t.remove_prefix(1);
  }
  // One sign only: the number readers below would take a second one.
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) return std::nullopt;
  const double sign = out.neg ? -1 : 1;
  if (tag == Tag::kFloat) {
    if (t == ".inf" || t == ".Inf" || t == ".INF") {
      out.d = sign * std::numeric_limits<double>::infinity();
      return out;
    }
    if (t == ".nan" || t == ".NaN" || t == ".NAN") {
      out.d = sign * std::numeric_limits<double>::quiet_NaN();
      return out;
    }
    double d = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    // Tested before the range, so 1e400x fails under both rules: from_chars moves past the whole
    // number even when it overflows.
    if (end != t.data() + t.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
      if (rule == OutOfRange::kFail) return std::nullopt;
      // Too small or too large: the exponent's sign tells which.
      size_t e = t.find_first_of("eE");
      bool tiny = e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-';
      d = tiny ? 0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc()) {
      // An empty text ends up here: it leaves nothing over, but from_chars calls it an invalid
      // argument.
      return std::nullopt;
    }
    out.d = sign * d;
    return out;
  }
  int base = 10;
  // A bare 0x stays in base 10, where reading stops at the x and the end check refuses it.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o')) {
    base = t[1] == 'x' ? 16 : 8;
    t.remove_prefix(2);
  }
  out.decimal = base == 10;
  if (t.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out.mag, base);
  if (end != t.data() + t.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Past 64 bits: a float, as near as it gets, for a decimal number.
    if (rule == OutOfRange::kFail || base != 10) return std::nullopt;
    double d = 0;
    auto [e2, ec2] = std::from_chars(t.data(), t.data() + t.size(), d);
    if (e2 != t.data() + t.size() || (ec2 != std::errc() && ec2 != std::errc::result_out_of_range)) {
      return std::nullopt;
    }
    out.mag = 0;
    out.d = sign * (ec2 == std::errc::result_out_of_range ? std::numeric_limits<double>::infinity() : d);
    return out;
  }
  if (ec != std::errc()) return std::nullopt;
  out.whole = true;
  if (out.mag == 0) out.neg = false;
  // Past 2^53 this may round, while mag stays exact.
  out.d = (out.neg ? -1.0 : 1.0) * static_cast<double>(out.mag);
  return out;
}

}  // namespace tarnwick::yaml::internal
