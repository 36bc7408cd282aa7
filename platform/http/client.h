#pragma once

// The process-wide HTTP client (libcurl underneath): one request, the whole
// reply in memory up to kMaxBody. Redirects are followed (up to 10), proxies
// come from the usual environment variables except for loopback hosts, and
// there is no overall time limit.
//
//   auto req = http::NewRequest("POST", endpoint, http::EncodeForm({{"client_id", id}}));
//   if (!req) return req.error();
//   req->header.Set("Content-Type", "application/x-www-form-urlencoded");
//   auto resp = http::Do(*req);     // transport failures only; any status is a reply
//   if (!resp) return resp.error();
//   if (resp->body_error) ...       // the head came, the body did not

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.h"
#include "platform/http/url.h"

namespace tarnwick::http {

// Header fields in the order received; names compare case-insensitively.
class Header {
 public:
  void Add(std::string name, std::string value);
  // Replaces every field of that name.
  void Set(std::string name, std::string value);
  void Del(std::string_view name);
  // The values of every field of that name, in order.
  std::vector<std::string> Values(std::string_view name) const;
  // The first value, or empty.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
  std::string method;
  URL url;
  Header header;
  std::string body;
  // The request or its reply carries secrets (a password, a device code, a
  // token): it goes only where SafeForCredentials allows, and a redirect may
  // neither change its host nor leave https.
  bool credentials = false;
};

// A reply body is read up to this size and no further: far above any
// discovery document or token reply, small enough to keep memory bounded.
inline constexpr size_t kMaxBody = 4u << 20;

struct Response {
  int status_code = 0;
  Header header;
  std::string body;
  // Set when the reply's head arrived but its body could not be read to the
  // end (the connection closed early, a stall, or more than kMaxBody); body
  // then holds what did arrive.
  Error body_error;
};

// Fails when url does not parse.
Result<Request> NewRequest(std::string method, std::string_view url, std::string body = {});

// Sends the request with the process-wide settings. Only http and https
// are spoken. The error of a failed exchange reads
// `Method "URL": reason` (the URL's password hidden, a long URL shortened).
// A 301, 302 or 303 is followed with GET and no body, a 307 or 308 with the
// same method and body.
Result<Response> Do(const Request& req);

// Whether credentials may travel to u: over https, or over http to a
// loopback host (where they never cross a network).
bool SafeForCredentials(const URL& u);

// Turns server-certificate and host-name checks off (or on again) for every
// later request of the process.
void SetInsecureSkipVerify(bool skip);
bool InsecureSkipVerify();

// application/x-www-form-urlencoded: fields in ascending order of their
// names, names and values escaped with QueryEscape.
std::string EncodeForm(const std::map<std::string, std::string>& fields);

}  // namespace tarnwick::http
