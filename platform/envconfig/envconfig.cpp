/*
 * Builds a variable name from prefix and field, reads that variable, and words the error for a
 * value that does not parse.
 */
#include "platform/envconfig/envconfig.h"

#include <cctype>

#include "platform/fmt/fmt.h"

namespace tarnwick::envconfig {

std::string VarName(std::string_view prefix, std::string_view field) {
  std::string out;
  out.reserve(prefix.size() + 1 + field.size());
  // toupper is undefined for negative values other than EOF, so a char passes through unsigned
  // char first.
  for (char c : prefix) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  out += '_';
  for (char c : field) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::string> Lookup(const std::string& var) {
  const char* v = std::getenv(var.c_str());
  // A std::string cannot be built from null, so unset leaves here.
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<bool> ParseBool(std::string_view s) { return fmt::ParseBool(s); }

Error ParseError(std::string_view var, std::string_view field, std::string_view value, std::string_view type) {
  return Error("settings: " + std::string(var) + " (field " + std::string(field) + "): cannot read " + fmt::Quote(value) +
               " as " + std::string(type) + ": invalid syntax");
}

}  // namespace tarnwick::envconfig
