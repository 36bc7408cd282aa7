#pragma once

// A test identity provider: a real HTTP server on 127.0.0.1 (HTTPS with
// certificates made for the test) that answers as the test scripts it and
// records every request.
//
//   idp::IdentityProvider idp;                 // plaintext, free port
//   idp.ServeRealm("r1");                      // discovery, device and token endpoints
//   idp.AddUser("alice", "s3cret");            // for the password grant
//   idp.Enqueue("POST", idp.TokenPath("r1"), idp::ErrorReply(400, "authorization_pending", ""));
//   ... log in against idp.ServerURL("r1") ...
//   auto polls = idp.Requests(idp.TokenPath("r1"));
//   polls[0].form.at("grant_type");
//
// A realm's default answers: the discovery document names the realm's
// device and token endpoints; the device endpoint grants the device code
// "device-1" (interval 1 s); the token endpoint answers the device grant
// for that code and the password grant for a known user and password with
// a token whose issuer is ServerURL(realm), and refuses anything else with
// "invalid_grant". Queued replies for a path go out first, one per request.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace tarnwick::idp {

struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  // Further header fields (a redirect's Location).
  std::vector<std::pair<std::string, std::string>> headers = {};
  // body is followed by this many copies of pad_byte, streamed.
  size_t pad = 0;
  char pad_byte = ' ';
  // The reply announces this many more bytes than it sends, then closes
  // the connection.
  size_t missing = 0;
};

// A JSON body with that status.
Reply JsonReply(std::string body, int status = 200);
// {"access_token": TOKEN, ...} with the other fields of a token reply.
Reply TokenReply(const std::string& access_token);
// {"error": ..., "error_description": ...}.
Reply ErrorReply(int status, const std::string& error, const std::string& description);
// A device-authorization reply; the verification URIs are made from base.
Reply DeviceReply(const std::string& device_code, const std::string& user_code, const std::string& base,
                  int64_t interval, int64_t expires_in = 600);
// A redirect of that status to location.
Reply Redirect(int status, const std::string& location);
// The reply with a body that stops n bytes short of its announced length.
Reply Truncated(Reply r, size_t n);
// The reply with n bytes of c behind its body.
Reply Padded(Reply r, size_t n, char c);

// The HTML page (status 400, "text/html;charset=utf-8") of a server whose
// client may not start the device grant.
Reply RefusalPage();

// An unsigned compact JWS whose claims are the JSON object given as text.
std::string MakeToken(const std::string& claims_json);
// A token whose "iss" claim is issuer.
std::string TokenWithIssuer(const std::string& issuer);

struct Received {
  std::string method;
  std::string path;
  std::string query;
  std::string body;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::map<std::string, std::string> form;          // a form body, decoded

  std::optional<std::string> Header(const std::string& name) const;
};

using Handler = std::function<Reply(const Received&)>;

// PEM files of the server certificate and its key.
struct TlsFiles {
  std::string cert_path;
  std::string key_path;
};

class IdentityProvider {
 public:
  explicit IdentityProvider(std::optional<TlsFiles> tls = std::nullopt);
  ~IdentityProvider();
  IdentityProvider(const IdentityProvider&) = delete;
  IdentityProvider& operator=(const IdentityProvider&) = delete;

  // "http://127.0.0.1:PORT" ("https://..." with TLS).
  std::string URL() const;
  int Port() const { return port_; }
  bool Serving() const { return port_ > 0; }

  // The paths and URLs of a realm.
  static std::string RealmPath(const std::string& realm) { return "/realms/" + realm; }
  static std::string WellKnownPath(const std::string& realm) {
    return RealmPath(realm) + "/.well-known/openid-configuration";
  }
  static std::string DevicePath(const std::string& realm) { return RealmPath(realm) + "/device"; }
  static std::string TokenPath(const std::string& realm) { return RealmPath(realm) + "/token"; }
  // The OIDC server URL of the realm, and the issuer of its tokens.
  std::string ServerURL(const std::string& realm) const { return URL() + RealmPath(realm); }

  // Sets up the realm's three endpoints with their default answers.
  void ServeRealm(const std::string& realm);
  // A user the password grant accepts.
  void AddUser(const std::string& name, const std::string& password);
  // The issuer written into the realm's tokens (default ServerURL(realm)).
  void SetIssuer(const std::string& realm, const std::string& issuer);

  // The handler of method and path, replacing any earlier one.
  void Route(const std::string& method, const std::string& path, Handler handler);
  // A fixed answer.
  void Answer(const std::string& method, const std::string& path, Reply reply);
  // A reply sent before the handler's, once.
  void Enqueue(const std::string& method, const std::string& path, Reply reply);

  // Every request received, or those of one path, in order.
  std::vector<Received> Requests() const;
  std::vector<Received> Requests(const std::string& path) const;

 private:
  Reply Dispatch(const Received& r);
  Reply DefaultToken(const std::string& realm, const Received& r);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string scheme_;
  int port_ = -1;

  mutable std::mutex mu_;
  std::map<std::string, Handler> routes_;                 // "METHOD path"
  std::map<std::string, std::vector<Reply>> queued_;      // "METHOD path"
  std::map<std::string, std::string> users_;
  std::map<std::string, std::string> issuers_;
  std::vector<Received> received_;
};

}  // namespace tarnwick::idp
