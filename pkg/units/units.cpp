/*
 * Turns a written size into a byte count. One pattern splits the text into number and unit letter,
 * the letter is looked up in the caller's table, and the product is cut down to a whole number.
 * Text of the wrong shape, unknown letters and counts of 2^64 or more come back as errors.
 */
#include "pkg/units/units.h"

#include <re2/re2.h>

#include <charconv>
#include <string>
#include <system_error>

namespace tarnwick::units {

namespace {

const RE2& sizeRegex() {
  static const RE2 re(R"(^(\d+(\.\d+)*) ?([kKmMgGtTpP])?[iI]?[bB]?$)");
  return re;
}

Error InvalidSize(std::string_view text) { return Error("invalid size: '" + std::string(text) + "'"); }

}  // namespace

const unitMap& binaryMap() {
  static const unitMap m = {
      {'k', 1ULL << 10}, {'m', 1ULL << 20}, {'g', 1ULL << 30}, {'t', 1ULL << 40}, {'p', 1ULL << 50},
  };
  return m;
}

Result<uint64_t> parseSize(std::string_view text, const unitMap& units) {
  std::string number;
  std::string unit;
  // The nullptr skips the inner group of repeated fractions, so the unit letter lands in the third
  // argument.
  if (!RE2::FullMatch(re2::StringPiece(text.data(), text.size()), sizeRegex(), &number, nullptr, &unit)) {
    return InvalidSize(text);
  }
  // The pattern lets "1.2.3" through; the number reader has the last word.
  if (number.find('.') != number.rfind('.')) {
    return Error("parsing \"" + number + "\": invalid syntax");
  }
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return Error("parsing \"" + number + "\": value out of range");
  }
  if (ec != std::errc() || end != number.data() + number.size()) {
    return Error("parsing \"" + number + "\": invalid syntax");
  }
  if (!unit.empty()) {
    // Setting bit 0x20 lowers the letter: "1.5 GB" looks up 'g' and gives 1.5 * 2^30 = 1610612736.
    char letter = static_cast<char>(unit[0] | 0x20);
    auto it = units.find(letter);
    if (it == units.end()) return InvalidSize(text);
    value *= static_cast<double>(it->second);
  }
  // Converting a double at or past 2^64 to an integer is undefined: refuse
  // such sizes instead of returning a garbage count.
  if (!(value < 18446744073709551616.0)) return InvalidSize(text);
  return static_cast<uint64_t>(value);
}

Result<uint64_t> RAMInBytes(std::string_view text) { return parseSize(text, binaryMap()); }

}  // namespace tarnwick::units
