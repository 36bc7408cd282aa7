// The identity provider's JSON replies as login reads them: the discovery
// document, the device-authorization reply (one whole value) and the
// token endpoint's grant or refusal (the first value of the body).
//
// Input: one byte choosing the reply, then the body.

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/auth/oidc/decode.h"
#include "pkg/auth/oidc/oidc.h"
#include "tests/fuzz/fuzz.h"

namespace oidc = tarnwick::auth::oidc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view body = tarnwick::fuzz::Text(data + 1, size - 1);
  oidc::OIDCWellKnown wk;
  oidc::DeviceAuthorizationResponse d;
  oidc::TokenResponse t;
  oidc::ErrorResponse e;
  std::vector<oidc::JSONField> fields;
  bool whole = false;
  switch (data[0] % 4) {
    case 0:
      fields = {{"device_authorization_endpoint", &wk.DeviceAuthorizationEndpoint},
                {"token_endpoint", &wk.TokenEndpoint}};
      break;
    case 1:
      whole = true;
      fields = {{"device_code", &d.DeviceCode},
                {"user_code", &d.UserCode},
                {"verification_uri", &d.VerificationURI},
                {"verification_uri_complete", &d.VerificationURIComplete},
                {"expires_in", &d.ExpiresIn},
                {"interval", &d.Interval}};
      break;
    case 2:
      fields = {
          {"access_token", &t.AccessToken},   {"expires_in", &t.ExpiresIn}, {"refresh_expires_in", &t.RefreshExpiresIn},
          {"refresh_token", &t.RefreshToken}, {"token_type", &t.TokenType}, {"not-before-policy", &t.NotBeforePolicy},
          {"session_state", &t.SessionState}, {"scope", &t.Scope}};
      break;
    default:
      fields = {{"error", &e.Error}, {"error_description", &e.ErrorDescription}};
  }
  auto value = whole ? oidc::ParseWhole(body) : oidc::ParseFirstValue(body);
  if (!value.ok()) return 0;
  (void)oidc::DecodeRecord(*value, fields);
  return 0;
}
