#include "pkg/auth/oidc/oidc.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <thread>

#include "pkg/auth/oidc/decode.h"
#include "platform/error/job_error.h"
#include "platform/fmt/fmt.h"
#include "platform/http/client.h"
#include "platform/http/url.h"

namespace tarnwick::auth::oidc {

namespace {

constexpr std::string_view kOverrideWarning = "WARN: detected manual override for oidc auth configurations \n";
constexpr std::string_view kFormType = "application/x-www-form-urlencoded";
constexpr std::string_view kRefusal =
    "Client is not allowed to initiate OAuth 2.0 Device Authorization Grant. The flow is disabled for the client.";
// RFC 8628: the poll interval when the server names none, and the step a
// "slow_down" adds to it. The longest wait keeps a huge interval from
// overflowing the sleep (which then returns at once) and stays well below a
// device code's usual lifetime.
constexpr int64_t kDefaultInterval = 5;
constexpr int64_t kSlowDownStep = 5;
constexpr int64_t kMaxInterval = 300;

std::vector<JSONField> Fields(TokenResponse& t) {
  return {{"access_token", &t.AccessToken},     {"expires_in", &t.ExpiresIn},
          {"refresh_expires_in", &t.RefreshExpiresIn}, {"refresh_token", &t.RefreshToken},
          {"token_type", &t.TokenType},         {"not-before-policy", &t.NotBeforePolicy},
          {"session_state", &t.SessionState},   {"scope", &t.Scope}};
}

std::vector<JSONField> Fields(ErrorResponse& e) {
  return {{"error", &e.Error}, {"error_description", &e.ErrorDescription}};
}

std::vector<JSONField> Fields(DeviceAuthorizationResponse& d) {
  return {{"device_code", &d.DeviceCode},
          {"user_code", &d.UserCode},
          {"verification_uri", &d.VerificationURI},
          {"verification_uri_complete", &d.VerificationURIComplete},
          {"expires_in", &d.ExpiresIn},
          {"interval", &d.Interval}};
}

// Decodes the first JSON value of the reply's body into the record.
template <typename T>
Error DecodeFirst(const http::Response& resp, T& out) {
  auto value = ParseFirstValue(resp.body, resp.body_error);
  if (!value) return value.error();
  return DecodeRecord(*value, Fields(out));
}

std::string Refusal(std::string_view prefix, const ErrorResponse& e) {
  return std::string(prefix) + fmt::Shorten(e.Error) + " - " + fmt::Shorten(e.ErrorDescription);
}

// Credentials go only where they cannot be read on the way.
Error CheckEndpoint(std::string_view name, const std::string& endpoint) {
  auto u = http::Parse(endpoint);
  if (!u || u->scheme != "http" || http::SafeForCredentials(*u)) return Error();
  return Error("refusing to send credentials unencrypted to the " + std::string(name) + " " +
               fmt::Quote(fmt::Shorten(u->Redacted())) + ": use https (plain http only to a loopback host)");
}

Result<TokenResult> getToken(const OIDCWellKnown& wk, const std::map<std::string, std::string>& form) {
  auto req = http::NewRequest("POST", wk.TokenEndpoint, http::EncodeForm(form));
  if (!req) return Error::Wrap(req.error(), "could not make auth request");
  req->header.Set("Content-Type", std::string(kFormType));
  req->credentials = true;
  auto resp = http::Do(*req);
  if (!resp) return Error::Wrap(resp.error(), "failed to connect to device auth server");
  if (resp->status_code == 200) {
    TokenResponse token;
    if (Error err = DecodeFirst(*resp, token); err) {
      return Error::Wrap(err, "fail to decode token response from auth server");
    }
    return TokenResult(std::move(token));
  }
  ErrorResponse refusal;
  if (Error err = DecodeFirst(*resp, refusal); err) {
    return Error::Wrap(err, "fail to decode error response from auth server");
  }
  return TokenResult(std::move(refusal));
}

std::string Join(const std::vector<std::string>& values) {
  std::string out;
  for (const auto& v : values) out += v;
  return out;
}

}  // namespace

Result<Config> NewConfig(std::string_view oidc_server_url, std::string_view client_id) {
  auto u = http::Parse(oidc_server_url);
  if (!u) return Error::Wrap(u.error(), "failed to parse oidc server url", " : ");
  u->path = http::JoinPath({u->path, ".well-known", "openid-configuration"});
  Config cfg;
  cfg.OIDCClientID = std::string(client_id);
  cfg.OIDCWellKnownEndpoint = u->String();
  return cfg;
}

std::string GetOIDCClientID(const Config& cfg, bool no_print) {
  if (cfg.Overrides && !cfg.Overrides->OIDCClientID.empty()) {
    if (!no_print) std::cout << kOverrideWarning << std::flush;
    return cfg.Overrides->OIDCClientID;
  }
  return cfg.OIDCClientID;
}

std::string GetOIDCWellKnownEndpoint(const Config& cfg, bool no_print) {
  if (cfg.Overrides && !cfg.Overrides->OIDCWellKnownEndpoint.empty()) {
    if (!no_print) std::cout << kOverrideWarning << std::flush;
    return cfg.Overrides->OIDCWellKnownEndpoint;
  }
  return cfg.OIDCWellKnownEndpoint;
}

void DeviceAuthorizationResponse::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  w.Key("device_code");
  w.String(DeviceCode);
  w.Key("user_code");
  w.String(UserCode);
  w.Key("verification_uri");
  w.String(VerificationURI);
  w.Key("verification_uri_complete");
  w.String(VerificationURIComplete);
  w.Key("expires_in");
  w.Int(ExpiresIn);
  w.Key("interval");
  w.Int(Interval);
  w.EndObject();
}

Result<OIDCWellKnown> GetOIDCWellKnown(std::string_view endpoint, Grant grant) {
  auto req = http::NewRequest("GET", endpoint);
  if (!req) return Error::Wrap(req.error(), "could not make oidc wellknown request");
  auto resp = http::Do(*req);
  if (!resp) return Error::Wrap(resp.error(), "failed to connect to auth server");
  if (resp->status_code != 200) {
    if (resp->body_error) return Error::Wrap(resp->body_error, "failed to read response body", " : ");
    return Error("auth server responded with error : " + fmt::Shorten(resp->body));
  }
  OIDCWellKnown wk;
  auto value = ParseFirstValue(resp->body, resp->body_error);
  Error err = value ? DecodeRecord(*value, {{"device_authorization_endpoint", &wk.DeviceAuthorizationEndpoint},
                                            {"token_endpoint", &wk.TokenEndpoint}})
                    : value.error();
  if (err) return Error::Wrap(err, "fail to decode wellknown response from auth server");
  // Refused here, before the grant sends anything.
  if (grant == Grant::kDevice) {
    if (Error e = CheckEndpoint("device authorization endpoint", wk.DeviceAuthorizationEndpoint); e) return e;
  }
  if (Error e = CheckEndpoint("token endpoint", wk.TokenEndpoint); e) return e;
  return wk;
}

Result<DeviceAuthorizationResponse> StartDeviceAuth(const OIDCWellKnown& wk, std::string_view client_id) {
  auto req = http::NewRequest("POST", wk.DeviceAuthorizationEndpoint,
                              http::EncodeForm({{"client_id", std::string(client_id)}}));
  if (!req) return Error::Wrap(req.error(), "could not make auth request");
  req->header.Set("Content-Type", std::string(kFormType));
  req->header.Set("Accept", "application/json");
  // The reply holds the device code.
  req->credentials = true;
  auto resp = http::Do(*req);
  if (!resp) return Error::Wrap(resp.error(), "failed to connect to device auth server");
  if (resp->body_error) return JobError::Wrap(resp->body_error, "unable to read body").Err();
  if (resp->status_code != 200) {
    if (Join(resp->header.Values("Content-Type")).find("text/html") == std::string::npos) {
      return Error("error response from auth server: " + std::to_string(resp->status_code));
    }
    // The identity provider's own error page.
    if (resp->body.find(kRefusal) != std::string::npos) {
      return Error("keycloak client not configured properly -  client unable to initiate device grant");
    }
    return Error("undecodable text returned from keycloak server");
  }
  DeviceAuthorizationResponse device;
  auto value = ParseWhole(resp->body);
  Error err = value ? DecodeRecord(*value, Fields(device)) : value.error();
  if (err) return JobError::Wrap(err, "failed to decode device auth response from auth server").Err();
  return device;
}

Result<TokenResult> CheckDeviceAuthToken(const OIDCWellKnown& wk, std::string_view client_id,
                                         std::string_view device_code) {
  return getToken(wk, {{"client_id", std::string(client_id)},
                       {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                       {"device_code", std::string(device_code)}});
}

Result<TokenResponse> CompleteDeviceAuth(const OIDCWellKnown& wk, const DeviceAuthorizationResponse& device,
                                         std::string_view client_id, const Waiter& wait) {
  int64_t interval = device.Interval > 0 ? std::min(device.Interval, kMaxInterval) : kDefaultInterval;
  for (;;) {
    auto result = CheckDeviceAuthToken(wk, client_id, device.DeviceCode);
    if (!result) return Error::Wrap(result.error(), "could not complete device auth", " : ");
    if (auto* token = std::get_if<TokenResponse>(&*result)) return std::move(*token);
    const auto& refusal = std::get<ErrorResponse>(*result);
    if (refusal.Error == "slow_down") {
      interval = std::min(interval + kSlowDownStep, kMaxInterval);
    } else if (refusal.Error == "invalid_grant") {
      return Error(Refusal("auth server responded with invalid grant error : ", refusal));
    } else if (refusal.Error != "authorization_pending") {
      return Error(Refusal("auth server responded with error : ", refusal));
    }
    if (wait) {
      wait(std::chrono::seconds(interval));
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(interval));
    }
  }
}

Result<TokenResponse> LoginDirectGrant(const OIDCWellKnown& wk, std::string_view client_id, std::string_view username,
                                       std::string_view password) {
  auto result = getToken(wk, {{"client_id", std::string(client_id)},
                              {"grant_type", "password"},
                              {"username", std::string(username)},
                              {"password", std::string(password)}});
  if (!result) return Error::Wrap(result.error(), "could not get token from auth server", " : ");
  if (auto* token = std::get_if<TokenResponse>(&*result)) return std::move(*token);
  const auto& refusal = std::get<ErrorResponse>(*result);
  if (refusal.Error == "invalid_grant") return Error(Refusal("auth server said the grant is invalid : ", refusal));
  return Error(Refusal("auth server responded with error : ", refusal));
}

}  // namespace tarnwick::auth::oidc
