#include "platform/http/client.h"

#include <curl/curl.h>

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

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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

  GlobalInit();
  CURL* h = curl_easy_init();
  if (h == nullptr) return fail("could not set up the HTTP client");

  Response resp;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : req.header.Fields()) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  // Nothing goes out that the caller did not ask for.
  if (!req.header.Has("Accept")) headers = curl_slist_append(headers, "Accept:");
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  const std::string no_proxy = NoProxyList();
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  if (g_insecure) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (req.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (!req.body.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &resp.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &resp.header);

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK) {
    std::string reason = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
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
