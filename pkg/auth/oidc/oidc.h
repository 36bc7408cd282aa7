#pragma once

// The HTTP side of logging in: a context's auth settings, the identity
// provider's discovery document, the device-authorization grant (start,
// then poll the token endpoint) and the password grant. Nothing here
// touches the contexts file or the cluster.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "pkg/auth/config.h"
#include "platform/error/error.h"
#include "platform/json/json.h"

namespace tarnwick::auth::oidc {

// Auth settings for an OIDC server URL: the client identifier and the
// discovery endpoint, the server URL's path extended by
// ".well-known/openid-configuration". No overrides, no credentials.
Result<Config> NewConfig(std::string_view oidc_server_url, std::string_view client_id);

// The value in force: a non-empty override wins, and then, unless no_print,
// a warning line goes to standard output.
std::string GetOIDCClientID(const Config& cfg, bool no_print);
std::string GetOIDCWellKnownEndpoint(const Config& cfg, bool no_print);

// The parts of the discovery document that are used.
struct OIDCWellKnown {
  std::string DeviceAuthorizationEndpoint;
  std::string TokenEndpoint;
};

struct DeviceAuthorizationResponse {
  std::string DeviceCode;
  std::string UserCode;
  std::string VerificationURI;
  std::string VerificationURIComplete;
  int64_t ExpiresIn = 0;
  int64_t Interval = 0;

  // Every field under its reply key, in this order.
  void WriteJSON(json::Writer& w) const;
};

struct TokenResponse {
  std::string AccessToken;
  int64_t ExpiresIn = 0;
  int64_t RefreshExpiresIn = 0;
  std::string RefreshToken;
  std::string TokenType;
  int64_t NotBeforePolicy = 0;
  std::string SessionState;
  std::string Scope;
};

// A refusal of the token endpoint.
struct ErrorResponse {
  std::string Error;
  std::string ErrorDescription;
};

// What one token request gives when the exchange itself worked.
using TokenResult = std::variant<TokenResponse, ErrorResponse>;

// The grant a login runs: the device grant calls both endpoints of the
// discovery document, the password grant only the token endpoint.
enum class Grant { kDevice, kPassword };

// Refuses a document whose endpoints that the grant calls would carry
// credentials over plain http to a host that is not loopback; an endpoint
// the grant never calls may be anything.
Result<OIDCWellKnown> GetOIDCWellKnown(std::string_view endpoint, Grant grant = Grant::kDevice);

Result<DeviceAuthorizationResponse> StartDeviceAuth(const OIDCWellKnown& wk, std::string_view client_id);

// One poll of the device grant.
Result<TokenResult> CheckDeviceAuthToken(const OIDCWellKnown& wk, std::string_view client_id,
                                         std::string_view device_code);

// How the poll loop waits between polls; the default sleeps.
using Waiter = std::function<void(std::chrono::seconds)>;

// Polls until the identity provider stops answering "authorization_pending"
// or "slow_down". The wait is the reply's interval (5 seconds when it gives
// none); "slow_down" adds 5 seconds to it for this and later polls. No wait
// is longer than 300 seconds.
Result<TokenResponse> CompleteDeviceAuth(const OIDCWellKnown& wk, const DeviceAuthorizationResponse& device,
                                         std::string_view client_id, const Waiter& wait = {});

// The resource-owner password grant.
Result<TokenResponse> LoginDirectGrant(const OIDCWellKnown& wk, std::string_view client_id, std::string_view username,
                                       std::string_view password);

}  // namespace tarnwick::auth::oidc
