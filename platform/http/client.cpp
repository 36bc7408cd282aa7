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

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* header = static_cast<Header*>(user);
  const std::string_view line(data, size * n);
  // A new status line starts the header of the next reply of a redirect
  // chain.
  if (line.substr(0, 5) == "HTTP/") {
    *header = Header();
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    header->Add(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return size * n;
}

}  // namespace

void Header::Add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Header::Set(std::string name, std::string value) {
  std::erase_if(fields_, [&](const auto& f) { return EqualFold(f.first, name); });
  Add(std::move(name), std::move(value));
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

Result<Response> Do(const Request& req) {
  const std::string url = req.url.String();
  const auto fail = [&](std::string_view reason) {
    return Error(OpName(req.method) + " " + fmt::Quote(req.url.Redacted()) + ": " + std::string(reason));
  };
  if (req.url.scheme != "http" && req.url.scheme != "https") {
    return fail("unsupported protocol scheme " + fmt::Quote(req.url.scheme));
  }
  if (req.url.host.empty()) return fail("no Host in request URL");

  std::string why;
  const CurlApi* curl = Curl(why);
  if (curl == nullptr) return fail("HTTP support is not available: " + why);
  CURL* h = curl->easy_init();
  if (h == nullptr) return fail("could not set up the HTTP client");

  Response resp;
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
  curl->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl->easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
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
  curl->easy_setopt(h, CURLOPT_WRITEDATA, &resp.body);
  curl->easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl->easy_setopt(h, CURLOPT_HEADERDATA, &resp.header);

  const CURLcode rc = curl->easy_perform(h);
  long status = 0;
  curl->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl->slist_free_all(headers);
  curl->easy_cleanup(h);
  if (rc != CURLE_OK) {
    std::string reason = errbuf[0] != '\0' ? errbuf : curl->easy_strerror(rc);
    return fail(reason);
  }
  resp.status_code = static_cast<int>(status);
  return resp;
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
