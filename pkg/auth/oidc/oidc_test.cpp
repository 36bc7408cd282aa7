#include "pkg/auth/oidc/oidc.h"

#include <gtest/gtest.h>

#include <iostream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "pkg/auth/oidc/decode.h"
#include "pkg/auth/oidc/jwt.h"
#include "platform/http/client.h"
#include "tests/fakecluster/fakecluster.h"
#include "tests/idp/idp.h"
#include "tests/support/json_texts.h"

namespace tarnwick::auth::oidc {
namespace {

using idp::IdentityProvider;

const std::string kSep = "\xE2\x81\xA3";  // the mark of a job error

// Standard output of fn.
template <typename F>
std::string Stdout(F fn) {
  std::ostringstream captured;
  auto* old = std::cout.rdbuf(captured.rdbuf());
  fn();
  std::cout.rdbuf(old);
  return captured.str();
}

class OIDC : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(idp_.Serving());
    idp_.ServeRealm("r1");
    wk_.DeviceAuthorizationEndpoint = idp_.URL() + IdentityProvider::DevicePath("r1");
    wk_.TokenEndpoint = idp_.URL() + IdentityProvider::TokenPath("r1");
  }
  std::string Token() const { return idp_.URL() + IdentityProvider::TokenPath("r1"); }

  IdentityProvider idp_;
  OIDCWellKnown wk_;
};

TEST(NewConfig, DiscoveryEndpoint) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://h/auth/realms/r1", "http://h/auth/realms/r1/.well-known/openid-configuration"},
      {"http://h/auth/realms/r1/", "http://h/auth/realms/r1/.well-known/openid-configuration"},
      {"https://h/auth/realms/r1/?kc_idp_hint=x", "https://h/auth/realms/r1/.well-known/openid-configuration?kc_idp_hint=x"},
      {"http://h", "http://h/.well-known/openid-configuration"},
      {"https://u:p@h:8443/a//b/../c#top", "https://u:p@h:8443/a/c/.well-known/openid-configuration#top"},
      // No scheme: a relative reference, so a relative endpoint.
      {"auth.example/realms/r1", "auth.example/realms/r1/.well-known/openid-configuration"},
  };
  for (const auto& [server, want] : cases) {
    auto cfg = NewConfig(server, "cli");
    ASSERT_TRUE(cfg) << server << ": " << cfg.error().Text();
    EXPECT_EQ(cfg->OIDCWellKnownEndpoint, want) << server;
    EXPECT_EQ(cfg->OIDCClientID, "cli");
    EXPECT_FALSE(cfg->Overrides);
    EXPECT_FALSE(cfg->Credentials);
  }
  auto bad = NewConfig("http://a b/realms/r1", "cli");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(),
            "failed to parse oidc server url : parse \"http://a b/realms/r1\": invalid character \" \" in host name");
}

TEST(Overrides, NonEmptyFieldWinsAndWarns) {
  const std::string warn = "WARN: detected manual override for oidc auth configurations \n";
  Config cfg{"cli", "http://h/.well-known/openid-configuration", Overrides{"", ""}, std::nullopt};
  std::string id, endpoint;
  EXPECT_EQ(Stdout([&] {
              id = GetOIDCClientID(cfg, false);
              endpoint = GetOIDCWellKnownEndpoint(cfg, false);
            }),
            "");
  EXPECT_EQ(id, "cli");
  EXPECT_EQ(endpoint, "http://h/.well-known/openid-configuration");

  cfg.Overrides = Overrides{"other", "http://o/wk"};
  EXPECT_EQ(Stdout([&] {
              id = GetOIDCClientID(cfg, false);
              endpoint = GetOIDCWellKnownEndpoint(cfg, false);
            }),
            warn + warn);
  EXPECT_EQ(id, "other");
  EXPECT_EQ(endpoint, "http://o/wk");
  EXPECT_EQ(Stdout([&] { GetOIDCClientID(cfg, true); }), "");
}

TEST_F(OIDC, Discovery) {
  auto wk = GetOIDCWellKnown(idp_.ServerURL("r1") + "/.well-known/openid-configuration");
  ASSERT_TRUE(wk) << wk.error().Text();
  EXPECT_EQ(wk->DeviceAuthorizationEndpoint, wk_.DeviceAuthorizationEndpoint);
  EXPECT_EQ(wk->TokenEndpoint, wk_.TokenEndpoint);

  struct Case {
    idp::Reply reply;
    std::string want;
  };
  const Case cases[] = {
      {{404, "text/plain", "Realm does not exist"}, "auth server responded with error : Realm does not exist"},
      {idp::JsonReply(R"({"token_endpoint": 5})"),
       "fail to decode wellknown response from auth server: cannot decode a JSON number into field "
       "\"token_endpoint\" of type string"},
      {idp::JsonReply("[1]"), "fail to decode wellknown response from auth server: cannot decode a JSON array into a record"},
  };
  for (const auto& c : cases) {
    idp_.Answer("GET", "/wk", c.reply);
    auto got = GetOIDCWellKnown(idp_.URL() + "/wk");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.want);
  }
  // Only the first JSON value counts; keys not listed are read for their
  // syntax only.
  for (std::string body : {R"({"token_endpoint": "t", "other": {}} trailing)",
                           R"({"other": [1.5e+9999, "\ud83d\ude00"], "token_endpoint": "t"})"}) {
    body += std::string("\0", 1) + "garbage";
    idp_.Answer("GET", "/wk", idp::JsonReply(body));
    auto first = GetOIDCWellKnown(idp_.URL() + "/wk");
    ASSERT_TRUE(first) << first.error().Text();
    EXPECT_EQ(first->TokenEndpoint, "t");
  }
}

// Bodies that cannot be read to their end, or are too large to read: the
// head of the reply arrived, so these are not connection failures.
TEST_F(OIDC, DiscoveryBodies) {
  const std::string wk = R"({"token_endpoint": "t"})";
  const std::string too_large = "reply body larger than 4 MiB";
  struct Case {
    idp::Reply reply;
    std::string want;  // empty: success
  };
  const Case cases[] = {
      {idp::Truncated({404, "text/plain", "Realm does"}, 95),
       "failed to read response body : transfer closed with 95 bytes remaining to read"},
      {idp::Truncated(idp::JsonReply(R"({"token_endpoint": "t)"), 95),
       "fail to decode wellknown response from auth server: transfer closed with 95 bytes remaining to read"},
      // The first value is whole: what should have followed it is not needed.
      {idp::Truncated(idp::JsonReply(wk), 95), ""},
      {idp::Padded(idp::JsonReply(R"({"token_endpoint": ")"), 64u << 20, 'a'),
       "fail to decode wellknown response from auth server: " + too_large},
      {idp::Padded({404, "text/plain", ""}, 64u << 20, 'a'), "failed to read response body : " + too_large},
      // A syntax error before the cut counts, not the cut.
      {idp::Truncated(idp::JsonReply("{x"), 10),
       "fail to decode wellknown response from auth server: parse error at line 1, column 2"},
      {idp::JsonReply(std::string(100000, '[') + std::string(100000, ']')),
       "fail to decode wellknown response from auth server: JSON nested deeper than 512 levels at line 1, column 513"},
      {idp::JsonReply(std::string(100000, '[')),
       "fail to decode wellknown response from auth server: parse error at line 1, column 100001: unexpected end of "
       "input"},
      // A NUL byte is no end: before the first value's end it is a syntax error.
      {idp::JsonReply(std::string("{\"token_endpoint\": \"t\"\0}", 23)),
       "fail to decode wellknown response from auth server: parse error at line 1, column 23: unexpected U+0000, "
       "expecting ',' or '}'"},
      {{404, "text/plain", std::string(100000, 'e')},
       "auth server responded with error : " + std::string(512, 'e') + "..."},
  };
  for (const auto& c : cases) {
    idp_.Answer("GET", "/wk", c.reply);
    auto got = GetOIDCWellKnown(idp_.URL() + "/wk");
    if (c.want.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->TokenEndpoint, "t");
      continue;
    }
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().Text().substr(0, c.want.size()), c.want);
    EXPECT_LT(got.error().Text().size(), 1024u);
  }
}

TEST(Discovery, TransportFailures) {
  auto relative = GetOIDCWellKnown("auth.example/realms/r1/.well-known/openid-configuration");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().Text(),
            "failed to connect to auth server: Get \"auth.example/realms/r1/.well-known/openid-configuration\": "
            "unsupported protocol scheme \"\"");
  auto bad = GetOIDCWellKnown("http://h/%zz");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "could not make oidc wellknown request: parse \"http://h/%zz\": invalid URL escape \"%zz\"");
  int port;
  {
    IdentityProvider gone;
    port = gone.Port();
  }
  auto refused = GetOIDCWellKnown("http://127.0.0.1:" + std::to_string(port) + "/wk");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text().rfind("failed to connect to auth server: Get \"http://127.0.0.1:", 0), 0u)
      << refused.error().Text();
}

TEST_F(OIDC, StartDeviceAuth) {
  auto device = StartDeviceAuth(wk_, "my cli");
  ASSERT_TRUE(device) << device.error().Text();
  EXPECT_EQ(device->DeviceCode, "device-1");
  EXPECT_EQ(device->UserCode, "ABCD-EFGH");
  EXPECT_EQ(device->VerificationURIComplete, idp_.ServerURL("r1") + "/device?user_code=ABCD-EFGH");
  EXPECT_EQ(device->ExpiresIn, 600);
  EXPECT_EQ(device->Interval, 1);
  auto sent = idp_.Requests(IdentityProvider::DevicePath("r1"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "client_id=my+cli");
  EXPECT_EQ(sent[0].Header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent[0].Header("accept"), "application/json");

  struct Case {
    idp::Reply reply;
    std::string want;
  };
  const Case cases[] = {
      {idp::RefusalPage(), "keycloak client not configured properly -  client unable to initiate device grant"},
      {{400, "text/html", "<html>Something else</html>"}, "undecodable text returned from keycloak server"},
      {idp::ErrorReply(400, "unauthorized_client", "no"), "error response from auth server: 400"},
      {{503, "text/plain", "down"}, "error response from auth server: 503"},
      // The whole body must be one JSON value.
      {idp::JsonReply(R"({"device_code": "d"} {})"),
       kSep + "failed to decode device auth response from auth server: " + kSep +
           "parse error at line 1, column 22: unexpected '{' after the value"},
      {idp::JsonReply(std::string("{}\0garbage", 10)),
       kSep + "failed to decode device auth response from auth server: " + kSep +
           "parse error at line 1, column 3: unexpected U+0000 after the value"},
      {idp::JsonReply(R"({"expires_in": 1e999})"),
       kSep + "failed to decode device auth response from auth server: " + kSep +
           "cannot decode a number out of range into field \"expires_in\" of type int64"},
      {idp::JsonReply(R"({"interval": "5"})"),
       kSep + "failed to decode device auth response from auth server: " + kSep +
           "cannot decode a JSON string into field \"interval\" of type int64"},
      // The body is read whole before the status is looked at.
      {idp::Truncated(idp::RefusalPage(), 7),
       kSep + "unable to read body: " + kSep + "transfer closed with 7 bytes remaining to read"},
      {idp::Truncated(idp::JsonReply(R"({"device_code": "d"})"), 7),
       kSep + "unable to read body: " + kSep + "transfer closed with 7 bytes remaining to read"},
      {idp::Padded(idp::JsonReply(""), 64u << 20, ' '),
       kSep + "unable to read body: " + kSep + "reply body larger than 4 MiB"},
  };
  for (const auto& c : cases) {
    idp_.Enqueue("POST", IdentityProvider::DevicePath("r1"), c.reply);
    auto got = StartDeviceAuth(wk_, "cli");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text().substr(0, c.want.size()), c.want);
  }
}

TEST_F(OIDC, DevicePollingWaitsWhilePending) {
  for (int i = 0; i < 3; ++i) {
    idp_.Enqueue("POST", IdentityProvider::TokenPath("r1"), idp::ErrorReply(400, "authorization_pending", ""));
  }
  DeviceAuthorizationResponse device;
  device.DeviceCode = "device-1";
  device.Interval = 7;
  std::vector<std::chrono::seconds> waits;
  auto token = CompleteDeviceAuth(wk_, device, "cli", [&](std::chrono::seconds s) { waits.push_back(s); });
  ASSERT_TRUE(token) << token.error().Text();
  EXPECT_EQ(token->AccessToken, idp::TokenWithIssuer(idp_.ServerURL("r1")));
  EXPECT_EQ(token->TokenType, "Bearer");
  EXPECT_EQ(token->NotBeforePolicy, 0);
  EXPECT_EQ(waits, std::vector<std::chrono::seconds>(3, std::chrono::seconds(7)));
  auto polls = idp_.Requests(IdentityProvider::TokenPath("r1"));
  ASSERT_EQ(polls.size(), 4u);
  EXPECT_EQ(polls[0].body, "client_id=cli&device_code=device-1&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
  EXPECT_FALSE(polls[0].Header("accept"));

  // No interval given: the default; slow_down lengthens it from then on.
  idp_.Enqueue("POST", IdentityProvider::TokenPath("r1"), idp::ErrorReply(400, "slow_down", ""));
  idp_.Enqueue("POST", IdentityProvider::TokenPath("r1"), idp::ErrorReply(400, "authorization_pending", ""));
  device.Interval = 0;
  waits.clear();
  ASSERT_TRUE(CompleteDeviceAuth(wk_, device, "cli", [&](std::chrono::seconds s) { waits.push_back(s); }));
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{std::chrono::seconds(10), std::chrono::seconds(10)}));

  // However large the interval and however many slow_downs, the wait stays
  // positive and bounded.
  for (int64_t interval : {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max() - 3, int64_t{298},
                           int64_t{-7}, std::numeric_limits<int64_t>::min()}) {
    for (int i = 0; i < 3; ++i) {
      idp_.Enqueue("POST", IdentityProvider::TokenPath("r1"), idp::ErrorReply(400, "slow_down", ""));
    }
    device.Interval = interval;
    waits.clear();
    ASSERT_TRUE(CompleteDeviceAuth(wk_, device, "cli", [&](std::chrono::seconds s) { waits.push_back(s); }));
    ASSERT_EQ(waits.size(), 3u);
    const int64_t first = interval > 0 ? 300 : 10;
    EXPECT_EQ(waits[0].count(), first) << interval;
    EXPECT_EQ(waits[2].count(), interval > 0 ? 300 : 20) << interval;
  }
}

TEST_F(OIDC, DevicePollingEnds) {
  DeviceAuthorizationResponse device;
  device.DeviceCode = "device-1";
  struct Case {
    idp::Reply reply;
    std::string want;
  };
  const Case cases[] = {
      {idp::ErrorReply(400, "expired_token", "The device code has expired"),
       "auth server responded with error : expired_token - The device code has expired"},
      {idp::ErrorReply(400, "access_denied", "denied"), "auth server responded with error : access_denied - denied"},
      {idp::ErrorReply(400, "invalid_grant", "Device code not valid"),
       "auth server responded with invalid grant error : invalid_grant - Device code not valid"},
      {{502, "text/html", "<html>bad gateway</html>"},
       "could not complete device auth : fail to decode error response from auth server: "},
      {idp::Truncated(idp::JsonReply(R"({"error": "authoriz)", 400), 3),
       "could not complete device auth : fail to decode error response from auth server: transfer closed with 3 "
       "bytes remaining to read"},
      {idp::Truncated(idp::JsonReply(R"({"access_token": "abc)"), 3),
       "could not complete device auth : fail to decode token response from auth server: transfer closed with 3 "
       "bytes remaining to read"},
      // What the server says is quoted, not flooded into the message.
      {idp::ErrorReply(400, std::string(5000, 'c'), std::string(5000, 'd')),
       "auth server responded with error : " + std::string(512, 'c') + "... - " + std::string(512, 'd') + "..."},
  };
  for (const auto& c : cases) {
    idp_.Enqueue("POST", IdentityProvider::TokenPath("r1"), c.reply);
    auto got = CompleteDeviceAuth(wk_, device, "cli", [](std::chrono::seconds) {});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text().substr(0, c.want.size()), c.want);
  }
  OIDCWellKnown nowhere{"", "relative/token"};
  auto got = CompleteDeviceAuth(nowhere, device, "cli", [](std::chrono::seconds) {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(),
            "could not complete device auth : failed to connect to device auth server: Post \"relative/token\": "
            "unsupported protocol scheme \"\"");
}

TEST_F(OIDC, PasswordGrant) {
  idp_.AddUser("alice", "p w&d");
  auto token = LoginDirectGrant(wk_, "cli", "alice", "p w&d");
  ASSERT_TRUE(token) << token.error().Text();
  EXPECT_FALSE(token->AccessToken.empty());
  auto sent = idp_.Requests(IdentityProvider::TokenPath("r1"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "client_id=cli&grant_type=password&password=p+w%26d&username=alice");
  EXPECT_EQ(sent[0].Header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(sent[0].form.count("scope"));
  EXPECT_FALSE(sent[0].form.count("client_secret"));

  auto refused = LoginDirectGrant(wk_, "cli", "alice", "wrong");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "auth server said the grant is invalid : invalid_grant - Invalid user credentials");

  idp_.Enqueue("POST", IdentityProvider::TokenPath("r1"), idp::ErrorReply(401, "unauthorized_client", "no direct grant"));
  auto other = LoginDirectGrant(wk_, "cli", "alice", "p w&d");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Text(), "auth server responded with error : unauthorized_client - no direct grant");

  // A success without a token is not looked into.
  idp_.Enqueue("POST", IdentityProvider::TokenPath("r1"), idp::JsonReply(R"({"token_type": "Bearer"})"));
  auto empty = LoginDirectGrant(wk_, "cli", "alice", "wrong");
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_EQ(empty->AccessToken, "");

  idp_.Enqueue("POST", IdentityProvider::TokenPath("r1"), idp::JsonReply(R"({"access_token": 1})"));
  auto bad = LoginDirectGrant(wk_, "cli", "alice", "p w&d");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(),
            "could not get token from auth server : fail to decode token response from auth server: cannot decode "
            "a JSON number into field \"access_token\" of type string");
}

TEST_F(OIDC, CredentialsOnlyOverHTTPSOrLoopback) {
  const std::string tail = ": use https (plain http only to a loopback host)";
  struct Case {
    std::string device, token;
    Grant grant;
    std::string want;  // empty: accepted
  };
  const std::string device_refused =
      "refusing to send credentials unencrypted to the device authorization endpoint \"http://idp.example/device\"" +
      tail;
  const std::string token_refused =
      "refusing to send credentials unencrypted to the token endpoint \"http://u:xxxxx@10.0.0.1:8080/token\"" + tail;
  const Case cases[] = {
      {"http://idp.example/device", "https://idp.example/token", Grant::kDevice, device_refused},
      {"https://idp.example/device", "http://u:pw@10.0.0.1:8080/token", Grant::kDevice, token_refused},
      {"https://idp.example/device", "https://idp.example/token", Grant::kDevice, ""},
      {"http://localhost:1/device", "http://[::1]:1/token", Grant::kDevice, ""},
      // The password grant never calls the device endpoint.
      {"http://idp.example/device", "https://idp.example/token", Grant::kPassword, ""},
      {"http://idp.example/device", "http://u:pw@10.0.0.1:8080/token", Grant::kPassword, token_refused},
  };
  for (const auto& c : cases) {
    nlohmann::json doc = {{"device_authorization_endpoint", c.device}, {"token_endpoint", c.token}};
    idp_.Answer("GET", "/wk", idp::JsonReply(doc.dump()));
    auto got = GetOIDCWellKnown(idp_.URL() + "/wk", c.grant);
    if (c.want.empty()) {
      EXPECT_TRUE(got) << got.error().Text();
    } else {
      ASSERT_FALSE(got) << c.token;
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
  // The senders refuse on their own as well.
  OIDCWellKnown plain{"http://idp.example/device", "http://idp.example/token"};
  auto sent = LoginDirectGrant(plain, "cli", "alice", "s3cret");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Text(),
            "could not get token from auth server : failed to connect to device auth server: Post "
            "\"http://idp.example/token\": refusing to send credentials unencrypted to a host that is not loopback: "
            "use https");
  auto device = StartDeviceAuth(plain, "cli");
  ASSERT_FALSE(device);
  EXPECT_NE(device.error().Text().find("refusing to send credentials unencrypted"), std::string::npos);
}

TEST_F(OIDC, RedirectsOfCredentials) {
  idp_.AddUser("alice", "s3cret");
  IdentityProvider other;
  ASSERT_TRUE(other.Serving());
  other.ServeRealm("r1");
  other.AddUser("alice", "s3cret");
  const std::string token = IdentityProvider::TokenPath("r1");
  idp_.Route("POST", "/token2", [&](const idp::Received& r) {
    return r.form.count("password") ? idp::TokenReply("moved") : idp::ErrorReply(400, "invalid_request", "");
  });
  struct Case {
    idp::Reply reply;
    std::string want;  // empty: the grant goes through
  };
  const Case cases[] = {
      // Same host: followed, and a 307 sends the form again.
      {idp::Redirect(307, "/token2"), ""},
      {idp::Redirect(308, idp_.URL() + "/token2"), ""},
      {idp::Redirect(307, other.URL() + token),
       "refusing the redirect to \"" + other.URL() + token + "\": credentials may not go to another host"},
      {idp::Redirect(302, "http://idp.example" + token),
       "refusing the redirect to \"http://idp.example" + token + "\": credentials may not go to another host"},
  };
  for (const auto& c : cases) {
    idp_.Enqueue("POST", token, c.reply);
    auto got = LoginDirectGrant(wk_, "cli", "alice", "s3cret");
    if (c.want.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->AccessToken, "moved");
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(),
              "could not get token from auth server : failed to connect to device auth server: Post \"" +
                  wk_.TokenEndpoint + "\": " + c.want);
  }
  EXPECT_TRUE(other.Requests().empty());

  // Without credentials a redirect may go anywhere.
  idp_.Answer("GET", "/wk", idp::Redirect(302, other.ServerURL("r1") + "/.well-known/openid-configuration"));
  auto wk = GetOIDCWellKnown(idp_.URL() + "/wk");
  ASSERT_TRUE(wk) << wk.error().Text();
  EXPECT_EQ(wk->TokenEndpoint, other.URL() + token);
  idp_.Answer("GET", "/loop", idp::Redirect(302, "/loop"));
  auto loop = GetOIDCWellKnown(idp_.URL() + "/loop");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().Text(),
            "failed to connect to auth server: Get \"" + idp_.URL() + "/loop\": stopped after 10 redirects");
}

TEST(TLS, CertificateChecksCanBeSwitchedOff) {
  char dir[] = "/tmp/oidc-tls-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  auto certs = fakecluster::MakeCertificates(dir);
  ASSERT_FALSE(certs.ca_pem.empty());
  IdentityProvider idp(idp::TlsFiles{std::string(dir) + "/server.pem", std::string(dir) + "/server.key"});
  ASSERT_TRUE(idp.Serving());
  idp.ServeRealm("r1");
  const std::string endpoint = idp.ServerURL("r1") + "/.well-known/openid-configuration";
  ASSERT_EQ(endpoint.rfind("https://", 0), 0u);

  auto refused = GetOIDCWellKnown(endpoint);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Text().find("failed to connect to auth server: Get \"https://"), std::string::npos);
  EXPECT_NE(refused.error().Text().find("certificate"), std::string::npos) << refused.error().Text();

  http::SetInsecureSkipVerify(true);
  auto wk = GetOIDCWellKnown(endpoint);
  // Credentials that went out encrypted are not sent on in the clear, even
  // to the same host.
  const std::string plain = "http://127.0.0.1:" + std::to_string(idp.Port()) + "/token";
  idp.Enqueue("POST", IdentityProvider::TokenPath("r1"), idp::Redirect(307, plain));
  auto downgraded = wk ? LoginDirectGrant(*wk, "cli", "alice", "pw") : Result<TokenResponse>(Error("no discovery"));
  http::SetInsecureSkipVerify(false);
  ASSERT_TRUE(wk) << wk.error().Text();
  EXPECT_EQ(wk->TokenEndpoint, idp.URL() + IdentityProvider::TokenPath("r1"));
  ASSERT_FALSE(downgraded);
  EXPECT_NE(
      downgraded.error().Text().find("refusing the redirect to \"" + plain + "\": credentials may not leave https"),
      std::string::npos)
      << downgraded.error().Text();
  std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

TEST(JWT, Claims) {
  auto claims = ParseUnverifiedClaims(idp::TokenWithIssuer("https://id/realms/r1"));
  ASSERT_TRUE(claims) << claims.error().Text();
  EXPECT_EQ((*claims)["iss"], "https://id/realms/r1");
  // Padding is accepted as well.
  auto padded = ParseUnverifiedClaims("eyJhbGciOiJub25lIn0=.eyJpc3MiOiJ4In0=.");
  ASSERT_TRUE(padded) << padded.error().Text();
  EXPECT_EQ((*padded)["iss"], "x");

  const std::pair<std::string, std::string> bad[] = {
      {"abc.def", "token contains an invalid number of segments"},
      {"a.b.c.d", "token contains an invalid number of segments"},
      {"eyJhbGciOiJub25lIn0.***.x", "could not decode token claims: illegal base64 data"},
      {"eyJhbGciOiJub25lIn0.WzFd.x", "could not decode token claims: not a JSON object"},  // [1]
      {"bm9wZQ.eyJpc3MiOiJ4In0.x", "could not decode token header: "},
      // {} NUL garbage, as the header and as the claims
      {"e30AZ2FyYmFnZQ.eyJpc3MiOiJ4In0.x",
       "could not decode token header: parse error at line 1, column 3: unexpected U+0000 after the value"},
      {"eyJhbGciOiJub25lIn0.e30AZ2FyYmFnZQ.x",
       "could not decode token claims: parse error at line 1, column 3: unexpected U+0000 after the value"},
  };
  for (const auto& [token, want] : bad) {
    auto got = ParseUnverifiedClaims(token);
    ASSERT_FALSE(got) << token;
    EXPECT_EQ(got.error().Text().substr(0, want.size()), want) << token;
  }
}

// The replies read whole (the device grant's) and the token's claims take
// every JSON text and refuse every other one; the first-value replies take
// every JSON text.
TEST(Decode, TheTableOfTexts) {
  for (const auto& t : testing::JSONTexts()) {
    SCOPED_TRACE(t.name);
    auto whole = ParseWhole(t.text);
    auto first = ParseFirstValue(t.text);
    auto claims = ParseUnverifiedClaims(idp::MakeToken(t.text));
    if (t.verdict == testing::JSONVerdict::kMust) {
      EXPECT_TRUE(whole) << whole.error().Text();
      EXPECT_TRUE(first) << first.error().Text();
      if (whole && whole->is_object()) {
        EXPECT_TRUE(claims) << claims.error().Text();
      }
    } else if (t.verdict == testing::JSONVerdict::kMustNot) {
      EXPECT_FALSE(whole);
      EXPECT_FALSE(claims);
    }
  }
}

}  // namespace
}  // namespace tarnwick::auth::oidc
