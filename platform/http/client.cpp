#include "platform/http/client.h"

// libcurl is opened at run time (below), so its macros that check
// argument types against the linked functions are not wanted.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/fmt/fmt.h"

namespace tarnwick::http {

namespace {

std::atomic<bool> g_insecure{false};

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// "Get", "Post": the method as the error text names it.
std::string OpName(std::string_view method) {
  std::string op;
  for (size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    if (i > 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    op += c;
  }
  return op;
}

// libcurl and the thirty-odd libraries it needs are loaded only when a
// command first speaks HTTP (login): linking them in would make every
// command's start-up pay for loading them.
struct CurlApi {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

template <typename F>
bool Resolve(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

// The loaded library, initialised once; null with the reason when it cannot
// be loaded.
const CurlApi* Curl(std::string& why) {
  static std::string reason;
  static const CurlApi* api = []() -> const CurlApi* {
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* e = dlerror();
      reason = e != nullptr ? e : "libcurl.so.4 cannot be loaded";
      return nullptr;
    }
    auto* a = new CurlApi();
    bool ok = Resolve(lib, "curl_global_init", a->global_init) && Resolve(lib, "curl_easy_init", a->easy_init) &&
              Resolve(lib, "curl_easy_setopt", a->easy_setopt) && Resolve(lib, "curl_easy_perform", a->easy_perform) &&
              Resolve(lib, "curl_easy_getinfo", a->easy_getinfo) &&
              Resolve(lib, "curl_easy_cleanup", a->easy_cleanup) &&
              Resolve(lib, "curl_easy_strerror", a->easy_strerror) &&
              Resolve(lib, "curl_slist_append", a->slist_append) &&
              Resolve(lib, "curl_slist_free_all", a->slist_free_all);
    if (!ok) {
      reason = "libcurl.so.4 lacks a function this client needs";
      delete a;
      return nullptr;
    }
    a->global_init(CURL_GLOBAL_DEFAULT);
    return a;
  }();
  why = reason;
  return api;
}

// Loopback hosts never go through a proxy; the user's NO_PROXY still counts.
std::string NoProxyList() {
  const char* env = std::getenv("NO_PROXY");
  if (env == nullptr || *env == '\0') env = std::getenv("no_proxy");
  std::string list = env != nullptr ? env : "";
  if (Trim(list) == "*") return "*";
  if (!list.empty()) list += ",";
  return list + "localhost,127.0.0.0/8,::1";
}

// Bounds a reply's head: curl limits each line, this the whole.
constexpr size_t kMaxHead = 1u << 20;

// What one exchange has received so far.
struct Exchange {
  Response resp;
  bool head_done = false;  // the final reply's blank line has come
  size_t head_bytes = 0;
  bool head_too_large = false;
  bool body_too_large = false;
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t len = size * n;
  std::string& body = ex->resp.body;
  if (body.size() + len > kMaxBody) {
    body.append(data, kMaxBody - body.size());
    ex->body_too_large = true;
    return 0;  // curl stops reading
  }
  body.append(data, len);
  return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::string_view line(data, size * n);
  ex->head_bytes += line.size();
  if (ex->head_bytes > kMaxHead) {
    ex->head_too_large = true;
    return 0;
  }
  // A status line starts a new head (after an interim 1xx reply).
  if (line.substr(0, 5) == "HTTP/") {
    ex->resp.header = Header();
    ex->head_done = false;
  } else if (Trim(line).empty()) {
    ex->head_done = true;
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    ex->resp.header.Add(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return size * n;
}

// The outcome of one request without following redirects: a transport
// error, or the reply with the redirect target curl resolved, if any.
struct Outcome {
  Error transport;
  Response resp;
  std::string location;
};

Outcome Perform(const CurlApi* curl, const Request& req) {
  Outcome out;
  CURL* h = curl->easy_init();
  if (h == nullptr) {
    out.transport = Error("could not set up the HTTP client");
    return out;
  }
  const std::string url = req.url.String();
  Exchange ex;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : req.header.Fields()) {
    headers = curl->slist_append(headers, (name + ": " + value).c_str());
  }
  // Nothing goes out that the caller did not ask for.
  if (!req.header.Has("Accept")) headers = curl->slist_append(headers, "Accept:");
  headers = curl->slist_append(headers, "Expect:");

  curl->easy_setopt(h, CURLOPT_URL, url.c_str());
  curl->easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed by Do, which checks each target first.
  curl->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // An identity provider that never answers must not hang the login: give
  // up on connecting after 30 s, and on a reply that stalls for a minute.
  curl->easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  curl->easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl->easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  const std::string no_proxy = NoProxyList();
  curl->easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  if (g_insecure) {
    curl->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (req.method == "GET") {
    curl->easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "POST") {
    curl->easy_setopt(h, CURLOPT_POST, 1L);
    curl->easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curl->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  } else {
    curl->easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (!req.body.empty()) {
      curl->easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
      curl->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
  }
  curl->easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl->easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl->easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl->easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl->easy_setopt(h, CURLOPT_HEADERDATA, &ex);

  const CURLcode rc = curl->easy_perform(h);
  long status = 0;
  curl->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  char* location = nullptr;
  curl->easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
  if (location != nullptr) out.location = location;
  curl->slist_free_all(headers);
  const std::string reason = errbuf[0] != '\0' ? errbuf : curl->easy_strerror(rc);
  curl->easy_cleanup(h);

  out.resp = std::move(ex.resp);
  out.resp.status_code = static_cast<int>(status);
  if (rc == CURLE_OK) return out;
  if (ex.head_too_large) {
    out.transport = Error("reply header larger than " + std::to_string(kMaxHead >> 20) + " MiB");
  } else if (ex.body_too_large) {
    out.resp.body_error = Error("reply body larger than " + std::to_string(kMaxBody >> 20) + " MiB");
  } else if (ex.head_done) {
    // The reply is there; only its body failed.
    out.resp.body_error = Error(reason);
  } else {
    out.transport = Error(reason);
  }
  return out;
}

bool SameHost(const URL& a, const URL& b) { return EqualFold(a.Hostname(), b.Hostname()) && a.Port() == b.Port(); }

}  // namespace

void Header::Add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Header::Set(std::string name, std::string value) {
  Del(name);
  Add(std::move(name), std::move(value));
}

void Header::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return EqualFold(f.first, name); });
}

std::vector<std::string> Header::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& f : fields_) {
    if (EqualFold(f.first, name)) out.push_back(f.second);
  }
  return out;
}

std::string Header::Get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (EqualFold(f.first, name)) return f.second;
  }
  return "";
}

bool Header::Has(std::string_view name) const {
  for (const auto& f : fields_) {
    if (EqualFold(f.first, name)) return true;
  }
  return false;
}

Result<Request> NewRequest(std::string method, std::string_view url, std::string body) {
  auto u = Parse(url);
  if (!u) return u.error();
  return Request{std::move(method), std::move(*u), Header(), std::move(body)};
}

void SetInsecureSkipVerify(bool skip) { g_insecure = skip; }
bool InsecureSkipVerify() { return g_insecure; }

bool SafeForCredentials(const URL& u) {
  return u.scheme == "https" || (u.scheme == "http" && IsLoopbackHost(u.Hostname()));
}

Result<Response> Do(const Request& req) {
  // Every step of a redirect chain fails under the first request's method.
  const auto fail = [&](const URL& at, std::string_view reason) {
    return Error(OpName(req.method) + " " + fmt::Quote(fmt::Shorten(at.Redacted())) + ": " + std::string(reason));
  };
  std::string why;
  const CurlApi* curl = Curl(why);
  Request cur = req;
  for (int redirects = 0;; ++redirects) {
    if (cur.url.scheme != "http" && cur.url.scheme != "https") {
      return fail(cur.url, "unsupported protocol scheme " + fmt::Quote(fmt::Shorten(cur.url.scheme)));
    }
    if (cur.url.host.empty()) return fail(cur.url, "no Host in request URL");
    if (req.credentials && !SafeForCredentials(cur.url)) {
      return fail(cur.url, "refusing to send credentials unencrypted to a host that is not loopback: use https");
    }
    if (curl == nullptr) return fail(cur.url, "HTTP support is not available: " + why);

    Outcome out = Perform(curl, cur);
    if (out.transport) return fail(cur.url, out.transport.Text());
    const int code = out.resp.status_code;
    const bool keep_method = code == 307 || code == 308;
    if (!(keep_method || code == 301 || code == 302 || code == 303) || out.location.empty()) return std::move(out.resp);

    if (redirects == 10) return fail(cur.url, "stopped after 10 redirects");
    auto next = Parse(out.location);
    if (!next) return fail(cur.url, "failed to follow redirect: " + next.error().Text());
    if (req.credentials) {
      // Credentials stay with the host they were meant for, and encrypted
      // once they were.
      const std::string target = fmt::Quote(fmt::Shorten(next->Redacted()));
      if (!SameHost(*next, req.url)) {
        return fail(cur.url, "refusing the redirect to " + target + ": credentials may not go to another host");
      }
      if (req.url.scheme == "https" && next->scheme != "https") {
        return fail(cur.url, "refusing the redirect to " + target + ": credentials may not leave https");
      }
    }
    cur.url = std::move(*next);
    if (!keep_method && cur.method != "GET" && cur.method != "HEAD") {
      cur.method = "GET";
      cur.body.clear();
      cur.header.Del("Content-Type");
    }
  }
}

std::string EncodeForm(const std::map<std::string, std::string>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += QueryEscape(name) + "=" + QueryEscape(value);
  }
  return out;
}

}  // namespace tarnwick::http
