#include "pkg/auth/oidc/jwt.h"

#include <string>
#include <vector>

#include "pkg/auth/oidc/decode.h"

namespace tarnwick::auth::oidc {

namespace {

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

Result<std::string> DecodeSegment(std::string_view s) {
  while (!s.empty() && s.back() == '=') s.remove_suffix(1);
  if (s.size() % 4 == 1) return Error("illegal base64 data");
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    const int v = Sextet(c);
    if (v < 0) return Error("illegal base64 data");
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

Result<nlohmann::json> DecodeObject(std::string_view segment, const char* what) {
  auto raw = DecodeSegment(segment);
  if (!raw) return Error::Wrap(raw.error(), std::string("could not decode token ") + what);
  auto value = ParseWhole(*raw);
  if (!value) return Error::Wrap(value.error(), std::string("could not decode token ") + what);
  if (!value->is_object()) return Error(std::string("could not decode token ") + what + ": not a JSON object");
  return value;
}

}  // namespace

Result<nlohmann::json> ParseUnverifiedClaims(std::string_view token) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = token.find('.', start);
    parts.push_back(token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return Error("token contains an invalid number of segments");
  if (auto header = DecodeObject(parts[0], "header"); !header) return header.error();
  return DecodeObject(parts[1], "claims");
}

}  // namespace tarnwick::auth::oidc
