/*
 * Plays an OpenID Connect identity provider for tests: an HTTP or HTTPS server on a loopback port
 * whose replies the test scripts and whose requests it can look at afterwards. The constructor's
 * handler turns a request into a Received, Dispatch picks a queued reply before a routed one, and
 * the Reply goes back whole, or streamed when it has padding or missing bytes. ServeRealm fills
 * the same route table a test uses, so its defaults can be replaced path by path. The test's
 * thread and the server's threads share the tables and the request log under mu_, which is
 * released before a handler runs.
 */
#include "tests/idp/idp.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace tarnwick::idp {

namespace {

// Unpadded base64url, as a compact JWS needs it. Whole groups of three bytes become four
// characters; a rest of one byte gives two characters and a rest of two gives three, so "a" (0x61)
// becomes "YQ".
std::string Base64URL(const std::string& in) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
  // bytes.
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == in.size()) {
    const uint32_t v = uint8_t(in[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (i + 2 == in.size()) {
    const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// The value of a hex digit, or -1, which Unescape uses to tell a real escape from a stray percent
// sign.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass, so a decoded percent sign is not read again: "%2541" gives "%41". An
// incomplete or non-hex escape such as "%4" or "%zz" is kept as it stands.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits at '&' and '=' before unescaping, so that an encoded separator stays part of its name or
// value. "a=1&&b" gives a="1" and b=""; only the first '=' separates, and a repeated name keeps
// its last value.
std::map<std::string, std::string> ParseForm(const std::string& body) {
  std::map<std::string, std::string> form;
  size_t i = 0;
  while (i < body.size()) {
    size_t amp = body.find('&', i);
    if (amp == std::string::npos) amp = body.size();
    const std::string pair = body.substr(i, amp - i);
    const size_t eq = pair.find('=');
    if (!pair.empty()) {
      form[Unescape(pair.substr(0, eq))] = eq == std::string::npos ? "" : Unescape(pair.substr(eq + 1));
    }
    i = amp + 1;
  }
  return form;
}

// Changes ASCII letters only, whatever the locale. The handler stores header names through it and
// Received::Header looks them up through it, so both sides must keep using it.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

Reply JsonReply(std::string body, int status) { return Reply{status, "application/json", std::move(body)}; }

Reply TokenReply(const std::string& access_token) {
  nlohmann::ordered_json j;
  j["access_token"] = access_token;
  j["expires_in"] = 300;
  j["refresh_expires_in"] = 1800;
  // Depends on the token's length alone: a 10-character access token gives "refresh-10", and
  // tokens of equal length share the same refresh token.
  j["refresh_token"] = "refresh-" + std::to_string(access_token.size());
  j["token_type"] = "Bearer";
  j["not-before-policy"] = 0;
  j["session_state"] = "session-1";
  j["scope"] = "profile email";
  return JsonReply(j.dump());
}

Reply ErrorReply(int status, const std::string& error, const std::string& description) {
  nlohmann::ordered_json j;
  j["error"] = error;
  j["error_description"] = description;
  return JsonReply(j.dump(), status);
}

Reply DeviceReply(const std::string& device_code, const std::string& user_code, const std::string& base,
                  int64_t interval, int64_t expires_in) {
  nlohmann::ordered_json j;
  j["device_code"] = device_code;
  j["user_code"] = user_code;
  j["verification_uri"] = base + "/device";
  // user_code goes into the query unescaped, so it must consist of characters that may stand
  // there.
  j["verification_uri_complete"] = base + "/device?user_code=" + user_code;
  j["expires_in"] = expires_in;
  j["interval"] = interval;
  return JsonReply(j.dump());
}

Reply Redirect(int status, const std::string& location) {
  Reply r{status, "text/plain", "moved\n"};
  r.headers.emplace_back("Location", location);
  return r;
}

// Only marks the reply; the constructor's handler acts on the count when it sends. It combines
// with Padded, the missing bytes being counted behind the padding.
Reply Truncated(Reply r, size_t n) {
  r.missing = n;
  return r;
}

Reply Padded(Reply r, size_t n, char c) {
  r.pad = n;
  r.pad_byte = c;
  return r;
}

Reply RefusalPage() {
  return Reply{400, "text/html;charset=utf-8",
               "<!DOCTYPE html>\n<html><head><title>Sign in</title></head>\n<body><div id=\"kc-error-message\">"
               "<p class=\"instruction\">Client is not allowed to initiate OAuth 2.0 Device Authorization Grant. "
               "The flow is disabled for the client.</p></div></body></html>\n"};
}

// The claims text is encoded without being parsed, so a test can also build a token whose claims
// are malformed. The last part is plain text, not a signature over the first two.
std::string MakeToken(const std::string& claims_json) {
  return Base64URL(R"({"alg":"RS256","typ":"JWT","kid":"test"})") + "." + Base64URL(claims_json) + "." +
         Base64URL("not a signature");
}

std::string TokenWithIssuer(const std::string& issuer) {
  nlohmann::ordered_json claims;
  claims["exp"] = 4102444800;
  claims["iss"] = issuer;
  claims["sub"] = "user-1";
  claims["preferred_username"] = "alice";
  return MakeToken(claims.dump());
}

// A header sent more than once yields one of its values; the headers multimap holds them all.
std::optional<std::string> Received::Header(const std::string& name) const {
  auto it = headers.find(Lower(name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// After a failed setup port_ is not positive and no thread runs, so a test can check Serving()
// before using the server. On success the port is bound and the server is running when the
// constructor returns.
IdentityProvider::IdentityProvider(std::optional<TlsFiles> tls) {
  if (tls) {
    server_ = std::make_unique<httplib::SSLServer>(tls->cert_path.c_str(), tls->key_path.c_str());
    scheme_ = "https";
  } else {
    server_ = std::make_unique<httplib::Server>();
    scheme_ = "http";
  }
  if (!server_->is_valid()) {
    std::fprintf(stderr, "identity provider: could not set up the server\n");
    return;
  }
  const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    Received r;
    r.method = req.method;
    r.path = req.path;
    // Taken from the raw target, so the query keeps its percent escapes.
    if (const size_t q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
    r.body = req.body;
    for (const auto& [k, v] : req.headers) r.headers.emplace(Lower(k), v);
    // Matches a prefix, so a charset parameter behind the type is accepted. For other types form
    // stays empty and only body is filled.
    if (req.get_header_value("Content-Type").find("application/x-www-form-urlencoded") == 0) {
      r.form = ParseForm(req.body);
    }
    const Reply reply = Dispatch(r);
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name.c_str(), value.c_str());
    if (reply.pad == 0 && reply.missing == 0) {
      res.set_content(reply.body, reply.content_type.c_str());
      return;
    }
    // Streamed, so that a huge body is never held in memory; a short one
    // ends by dropping the connection.
    const size_t sent = reply.body.size() + reply.pad;
    // The announced length includes the missing bytes. The lambda owns copies of reply and sent
    // because httplib calls it after this handler has returned, again and again with the offset
    // reached so far.
    res.set_content_provider(sent + reply.missing, reply.content_type,
                             [reply, sent](size_t offset, size_t, httplib::DataSink& sink) {
                               // Reached only when bytes are missing: a 10-byte body with missing
                               // = 5 announces 15, and the call at offset 10 fails the transfer.
                               if (offset >= sent) return false;
                               if (offset < reply.body.size()) {
                                 sink.write(reply.body.data() + offset, reply.body.size() - offset);
                                 return true;
                               }
                               // Sends at most 64 KiB of padding per call. With a 10-byte body and
                               // pad = 100000, offset 10 sends 65536 bytes and offset 65546 the
                               // remaining 34464.
                               const std::string chunk(std::min<size_t>(sent - offset, 64u << 10), reply.pad_byte);
                               sink.write(chunk.data(), chunk.size());
                               return true;
                             });
  };
  // One catch-all pattern per method leaves the choice to Dispatch, so routes and queued replies
  // can be changed while the server is running.
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    std::fprintf(stderr, "identity provider: could not listen on 127.0.0.1\n");
    return;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only reaches a server that runs, so the destructor must not
  // come before that.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The server is stopped before the join, since the thread only ends when listen_after_bind
// returns. Handlers capture this, so the thread must be gone before the members are destroyed.
IdentityProvider::~IdentityProvider() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string IdentityProvider::URL() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

// Must not be called with mu_ held, because Answer and Route lock it themselves. Calling it again
// for a realm restores the three defaults but leaves queued replies in place.
void IdentityProvider::ServeRealm(const std::string& realm) {
  const std::string base = ServerURL(realm);
  nlohmann::ordered_json wk;
  wk["issuer"] = base;
  wk["authorization_endpoint"] = base + "/auth";
  wk["token_endpoint"] = URL() + TokenPath(realm);
  wk["device_authorization_endpoint"] = URL() + DevicePath(realm);
  wk["grant_types_supported"] = {"password", "urn:ietf:params:oauth:grant-type:device_code"};
  Answer("GET", WellKnownPath(realm), JsonReply(wk.dump()));
  // The device code must match the one DefaultToken compares with.
  Answer("POST", DevicePath(realm), DeviceReply("device-1", "ABCD-EFGH", base, 1));
  Route("POST", TokenPath(realm), [this, realm](const Received& r) { return DefaultToken(realm, r); });
}

// Runs as a routed handler, after Dispatch has released mu_, so it can lock it here. The device
// grant succeeds at the first poll unless a test has queued other replies for the token path.
Reply IdentityProvider::DefaultToken(const std::string& realm, const Received& r) {
  std::string issuer;
  bool ok = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = issuers_.find(realm);
    // Looked up for each request, so SetIssuer works before or after ServeRealm. The discovery
    // document keeps ServerURL(realm) as its issuer either way.
    issuer = it != issuers_.end() ? it->second : ServerURL(realm);
    const auto grant = r.form.find("grant_type");
    if (grant != r.form.end() && grant->second == "urn:ietf:params:oauth:grant-type:device_code") {
      const auto code = r.form.find("device_code");
      ok = code != r.form.end() && code->second == "device-1";
    } else if (grant != r.form.end() && grant->second == "password") {
      const auto user = r.form.find("username");
      const auto pass = r.form.find("password");
      if (user != r.form.end() && pass != r.form.end()) {
        auto u = users_.find(user->second);
        ok = u != users_.end() && u->second == pass->second;
      }
    }
  }
  if (!ok) return ErrorReply(400, "invalid_grant", "Invalid user credentials");
  return TokenReply(TokenWithIssuer(issuer));
}

void IdentityProvider::AddUser(const std::string& name, const std::string& password) {
  std::lock_guard<std::mutex> lock(mu_);
  users_[name] = password;
}

void IdentityProvider::SetIssuer(const std::string& realm, const std::string& issuer) {
  std::lock_guard<std::mutex> lock(mu_);
  issuers_[realm] = issuer;
}

// The key must be spelled as Dispatch builds it: the method in upper case, one space and the path
// without its query, as in "POST /realms/r1/token".
void IdentityProvider::Route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  routes_[method + " " + path] = std::move(handler);
}

void IdentityProvider::Answer(const std::string& method, const std::string& path, Reply reply) {
  Route(method, path, [reply](const Received&) { return reply; });
}

// Needs no route: a queued reply is sent even where the path would otherwise give 404.
void IdentityProvider::Enqueue(const std::string& method, const std::string& path, Reply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  queued_[method + " " + path].push_back(std::move(reply));
}

// The request is recorded before a reply is chosen, so requests that end in 404 show up in
// Requests() too.
Reply IdentityProvider::Dispatch(const Received& r) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    received_.push_back(r);
    const std::string key = r.method + " " + r.path;
    if (auto q = queued_.find(key); q != queued_.end() && !q->second.empty()) {
      Reply reply = q->second.front();
      q->second.erase(q->second.begin());
      return reply;
    }
    // The handler is copied out and called after the lock is gone. DefaultToken locks mu_ again,
    // and std::mutex is not recursive, so calling it inside this block would deadlock.
    if (auto it = routes_.find(key); it != routes_.end()) handler = it->second;
  }
  if (!handler) return Reply{404, "text/plain", "404 page not found\n"};
  return handler(r);
}

// Returns a copy, since server threads may append to received_ as soon as the lock is released.
std::vector<Received> IdentityProvider::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

std::vector<Received> IdentityProvider::Requests(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Received> out;
  for (const auto& r : received_) {
    // Compares the whole path without the query, and for any method.
    if (r.path == path) out.push_back(r);
  }
  return out;
}

}  // namespace tarnwick::idp
