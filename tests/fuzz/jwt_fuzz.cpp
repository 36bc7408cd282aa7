// The claims of an access token, read without checking its signature as
// login does to find the realm.
//
// Input: one byte, then either the token as it comes (even byte), or the
// claims in JSON, which are encoded into a token here (odd byte; bit 1
// asks for base64 padding) so that the JSON reader behind the decoding
// is reached directly.

#include <string>

#include "pkg/auth/oidc/jwt.h"
#include "tests/fuzz/fuzz.h"

namespace {

std::string Base64URL(std::string_view in, bool pad) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  while (pad && out.size() % 4 != 0) out += '=';
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string_view rest = tarnwick::fuzz::Text(data + 1, size - 1);
  std::string token;
  if (mode % 2 == 0) {
    token = rest;
  } else {
    const bool pad = (mode & 2) != 0;
    token = Base64URL(R"({"alg":"RS256","typ":"JWT"})", pad) + "." + Base64URL(rest, pad) + ".c2ln";
  }
  auto claims = tarnwick::auth::oidc::ParseUnverifiedClaims(token);
  if (claims.ok()) (void)claims->dump();
  return 0;
}
