#include "platform/envconfig/envconfig.h"

#include <cctype>

namespace tarnwick::envconfig {

namespace {
std::string Quote(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}
}  // namespace

std::string VarName(std::string_view prefix, std::string_view field) {
  std::string out;
  out.reserve(prefix.size() + 1 + field.size());
  for (char c : prefix) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  out += '_';
  for (char c : field) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::string> Lookup(const std::string& var) {
  const char* v = std::getenv(var.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

Error ParseError(std::string_view var, std::string_view field, std::string_view value, std::string_view type) {
  return Error("settings: " + std::string(var) + " (field " + std::string(field) + "): cannot read " + Quote(value) +
               " as " + std::string(type) + ": invalid syntax");
}

}  // namespace tarnwick::envconfig
