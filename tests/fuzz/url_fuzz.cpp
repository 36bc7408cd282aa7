// URLs as the context commands and login read them: the plain reader, the
// reader with a default scheme, the text forms, and the path cleaning the
// discovery endpoint is built with.
//
// Input: one byte choosing the default scheme, then the URL.

#include <string>

#include "pkg/auth/oidc/oidc.h"
#include "platform/http/url.h"
#include "tests/fuzz/fuzz.h"

namespace http = tarnwick::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view raw = tarnwick::fuzz::Text(data + 1, size - 1);
  if (auto u = http::Parse(raw); u.ok()) {
    (void)u->String();
    (void)u->Redacted();
    (void)u->Hostname();
    (void)u->Port();
  }
  static const char* const schemes[] = {"https", "http", "dns", ""};
  if (auto u = http::ParseWithDefaultScheme(raw, schemes[data[0] % 4]); u.ok()) {
    (void)u->String();
    (void)u->Hostname();
  }
  (void)tarnwick::auth::oidc::NewConfig(raw, "client");
  const std::string clean = http::CleanPath(raw);
  tarnwick::fuzz::Check(http::CleanPath(clean) == clean, "a clean path stays as it is");
  (void)http::QueryEscape(raw);
  return 0;
}
