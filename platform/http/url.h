#pragma once

// URLs as the login flows and the context commands read them: a plain
// reader (a text without a scheme is a relative reference) and one that
// supplies a default scheme, plus the text form and path joining.

#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace tarnwick::http {

// scheme:[//[userinfo@]host]path[?query][#fragment], or scheme:opaque.
// Path, query and fragment are kept as written (escapes not decoded).
struct URL {
  std::string scheme;  // lower case
  std::string opaque;  // the rest after "scheme:" when it does not start with "/"
  std::optional<std::string> userinfo;
  std::string host;  // host[:port]; an IPv6 literal keeps its brackets
  std::string path;
  std::string raw_query;
  bool force_query = false;  // a "?" with nothing behind it
  std::string fragment;

  // The text form; a host with a relative path gets "/" between them.
  std::string String() const;
  // String() with the password of the user information replaced by "xxxxx",
  // for messages.
  std::string Redacted() const;
  // The host without port and without the brackets of an IPv6 literal.
  std::string Hostname() const;
  // The port, or empty.
  std::string Port() const;
  bool IsAbs() const { return !scheme.empty(); }
};

// Reads raw as an absolute URL or a relative reference. Fails for control
// characters, a bad escape, a bad port, characters that do not belong in a
// host, or a first path segment with ":" when there is no scheme.
Result<URL> Parse(std::string_view raw);

// Reads raw with `scheme` assumed when it names none: a text without "://"
// is read as scheme://raw, one starting with "//" as scheme:raw. The
// scheme and host come out in lower case; an empty or malformed host, or a
// port that is malformed or not 1 to 65535, is refused.
Result<URL> ParseWithDefaultScheme(std::string_view raw, std::string_view scheme);

// Slash-separated path cleaning: repeated slashes collapse, "." segments go,
// ".." removes the segment before it (never above the root), no trailing
// slash; "" gives ".".
std::string CleanPath(std::string_view path);
// The non-empty parts joined with "/" and cleaned; "" when all are empty.
std::string JoinPath(std::initializer_list<std::string_view> parts);

// 127.0.0.0/8, ::1 (also IPv4-mapped loopback) and localhost; host is a
// bare name or address, without port or brackets.
bool IsLoopbackHost(std::string_view host);

// Form and query escaping: letters, digits and -_.~ stay, a blank becomes
// "+", every other byte %XX.
std::string QueryEscape(std::string_view s);

}  // namespace tarnwick::http
