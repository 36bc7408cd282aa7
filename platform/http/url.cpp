#include "platform/http/url.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include <vector>

#include "platform/fmt/fmt.h"

namespace tarnwick::http {

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked c with IsHex; any other character falls through to the last line
// and gives a meaningless number.
int HexVal(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Changes ASCII letters alone, whatever the locale, so the bytes of non-ASCII text pass through
// untouched.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Quoted for a message; the text comes from the user or a server.
std::string Q(std::string_view s) { return fmt::Quote(fmt::Shorten(s)); }

Error ParseError(std::string_view raw, std::string_view reason) {
  return Error("parse " + Q(raw) + ": " + std::string(reason));
}

// Every "%" must start a two-digit hex escape.
Error CheckEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // An escape cut off by the end of the text fails too: for "%4" the index i + 2 is already past
    // the end, and substr clamps, so the message quotes just "%4".
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
      return Error("invalid URL escape " + Q(s.substr(i, 3)));
    }
  }
  return Error();
}

// A port part as it follows a host: empty, or ":" and digits.
bool ValidOptionalPort(std::string_view port) {
  // A lone ":" also passes, and the number's range is not looked at; ParseWithDefaultScheme
  // refuses both an empty port and one above 65535.
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// Colons and brackets are in the set because the text checked still holds the port and the
// brackets of an IPv6 address.
bool HostCharAllowed(char c) {
  if (IsAlnum(c)) return true;
  switch (c) {
    case '-': case '_': case '.': case '~': case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>':
    case '"':
      return true;
    default:
      return false;
  }
}

Error CheckHostText(std::string_view host) {
  for (size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (c == '%') {
      if (i + 2 >= host.size() || !IsHex(host[i + 1]) || !IsHex(host[i + 2])) {
        return Error("invalid URL escape " + Q(host.substr(i, 3)));
      }
      // An escape in a host may only stand for a non-ASCII byte, or be a
      // zone's "%25".
      const int v = HexVal(host[i + 1]) * 16 + HexVal(host[i + 2]);
      // "%41" is 65, below 0x80, and is refused; "%C3" is 195 and passes.
      if (v < 0x80 && host.substr(i, 3) != "%25") return Error("invalid URL escape " + Q(host.substr(i, 3)));
      // Steps over the two hex digits; the loop's own ++i steps over the "%".
      i += 2;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x80 && !HostCharAllowed(c)) {
      return Error("invalid character " + Q(std::string(1, c)) + " in host name");
    }
  }
  return Error();
}

// Gives the host back as written, with brackets and port; Hostname and Port take it apart later.
Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Error("missing ']' in host");
    const std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) return Error("invalid port " + Q(colon_port) + " after host");
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) return Error("invalid port " + Q(colon_port) + " after host");
  }
  if (Error err = CheckHostText(host); err) return err;
  return std::string(host);
}

// "%" passes here because Parse runs CheckEscapes on the same text next, and "@" because Parse
// splits at the last one.
bool ValidUserinfo(std::string_view s) {
  for (char c : s) {
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'': case '(':
      case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default:
        // A non-ASCII byte leaves the switch and the loop goes on.
        if (static_cast<unsigned char>(c) < 0x80) return false;
    }
  }
  return true;
}

// "%" counts as allowed because a path is held with its escapes: escaping it again would turn
// "%20" into "%2520". "?" and "#" are left out, since bare they would end the path when read back.
bool PathCharAllowed(char c) {
  if (IsAlnum(c)) return true;
  switch (c) {
    case '-': case '_': case '.': case '~': case '$': case '&': case '+': case ',': case '/': case ':':
    case ';': case '=': case '@': case '!': case '\'': case '(': case ')': case '*': case '[': case ']':
    case '%':
      return true;
    default:
      return false;
  }
}

void AppendEscapedPath(std::string& out, std::string_view path) {
  static const char* kHex = "0123456789ABCDEF";
  for (char c : path) {
    if (PathCharAllowed(c)) {
      out += c;
    } else {
      // The unsigned byte keeps the shift from going negative: 0xE9 gives digits 14 and 9, so
      // "%E9".
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
}

std::string Format(const URL& u, bool redact) {
  std::string out;
  if (!u.scheme.empty()) out += u.scheme + ":";
  if (!u.opaque.empty()) {
    out += u.opaque;
  } else {
    if (!u.scheme.empty() || !u.host.empty() || u.userinfo) {
      if (!u.host.empty() || !u.path.empty() || u.userinfo) out += "//";
      if (u.userinfo) {
        std::string ui = *u.userinfo;
        if (redact) {
          // Cuts at the first colon, so a password that itself holds colons is hidden whole:
          // "user:a:b" becomes "user:xxxxx".
          if (const size_t colon = ui.find(':'); colon != std::string::npos) ui = ui.substr(0, colon) + ":xxxxx";
        }
        out += ui + "@";
      }
      out += u.host;
    }
    // Without this slash the path would run into the host and read back as part of it.
    if (!u.path.empty() && u.path[0] != '/' && !u.host.empty()) out += "/";
    if (out.empty()) {
      // A relative path whose first segment holds ":" would read back as a
      // scheme.
      const std::string_view first = std::string_view(u.path).substr(0, u.path.find('/'));
      // "a:b/c" is printed as "./a:b/c".
      if (first.find(':') != std::string_view::npos) out += "./";
    }
    AppendEscapedPath(out, u.path);
  }
  // force_query keeps a bare "?" that had no query behind it, so the text survives a round trip.
  if (u.force_query || !u.raw_query.empty()) out += "?" + u.raw_query;
  if (!u.fragment.empty()) out += "#" + u.fragment;
  return out;
}

// Narrower than HostCharAllowed: escapes, non-ASCII bytes and punctuation other than "-", "." and
// "_" are refused.
bool ValidHostName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsAlnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

}  // namespace

std::string URL::String() const { return Format(*this, false); }
std::string URL::Redacted() const { return Format(*this, true); }

std::string URL::Hostname() const {
  std::string_view h = host;
  if (!h.empty() && h[0] == '[') {
    const size_t close = h.find(']');
    // The count is close - 1 because the text starts after the bracket: in "[::1]:80" the "]" is
    // at 4, giving the three characters "::1".
    return std::string(h.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  const size_t colon = h.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(h.substr(colon))) return std::string(h.substr(0, colon));
  return std::string(h);
}

std::string URL::Port() const {
  std::string_view h = host;
  size_t from = 0;
  if (!h.empty() && h[0] == '[') {
    from = h.find(']');
    if (from == std::string_view::npos) return "";
  }
  const size_t colon = h.rfind(':');
  // A colon before the "]" belongs to the address: in "[::1]" the last one is at 2 and the bracket
  // at 4, so there is no port. A lone ":" after the host also reads as an empty port.
  if (colon == std::string_view::npos || colon < from || !ValidOptionalPort(h.substr(colon))) return "";
  return std::string(h.substr(colon + 1));
}

Result<URL> Parse(std::string_view raw) {
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return ParseError(raw, "net/url: invalid control character in URL");
    }
  }
  URL u;
  std::string_view rest = raw;
  // The fragment goes first, since a "?" or ":" after the "#" belongs to it and must not be taken
  // for a query or a scheme.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    if (Error err = CheckEscapes(rest.substr(hash + 1)); err) return ParseError(raw, err.Text());
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (rest == "*") {
    u.path = std::string(rest);
    return u;
  }
  // The scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      // A scheme cannot start with a digit or sign, so the text is read on as having none.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return ParseError(raw, "missing protocol scheme");
      // Whatever precedes the first ":" counts if it has the right characters: "localhost:8080"
      // gets scheme "localhost" and, below, opaque "8080".
      u.scheme = Lower(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }
  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    u.force_query = true;
    rest.remove_suffix(1);
  } else if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      // With a scheme but no leading slash, as in "mailto:x", the rest is not split into host and
      // path.
      u.opaque = std::string(rest);
      return u;
    }
    const std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) {
      return ParseError(raw, "first path segment in URL cannot contain colon");
    }
  }
  if ((!u.scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    std::string_view host = authority;
    // The last "@" divides, so "a@b@host" has user info "a@b" and host "host".
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view ui = authority.substr(0, at);
      if (!ValidUserinfo(ui)) return ParseError(raw, "net/url: invalid userinfo");
      if (Error err = CheckEscapes(ui); err) return ParseError(raw, err.Text());
      u.userinfo = std::string(ui);
      host = authority.substr(at + 1);
    }
    auto h = ParseHost(host);
    if (!h) return ParseError(raw, h.error().Text());
    u.host = *h;
  }
  if (Error err = CheckEscapes(rest); err) return ParseError(raw, err.Text());
  u.path = std::string(rest);
  return u;
}

Result<URL> ParseWithDefaultScheme(std::string_view raw, std::string_view scheme) {
  std::string text(raw);
  if (text.substr(0, 2) == "//") {
    text = std::string(scheme) + ":" + text;
  } else if (text.find("://") == std::string::npos) {
    text = std::string(scheme) + "://" + text;
  }
  auto parsed = Parse(text);
  if (!parsed) return parsed.error();
  URL u = std::move(*parsed);
  u.host = Lower(u.host);
  if (u.host.empty()) return Error("invalid URL " + Q(raw) + ": empty host");
  const std::string name = u.Hostname();
  if (u.host[0] == '[') {
    in6_addr addr{};
    if (inet_pton(AF_INET6, name.c_str(), &addr) != 1) {
      return Error("invalid URL " + Q(raw) + ": invalid IPv6 address " + Q(name));
    }
  } else if (!ValidHostName(name)) {
    return Error("invalid URL " + Q(raw) + ": invalid host " + Q(name));
  }
  // A ":" after the host must carry a port number that can be connected to.
  const size_t after_name = u.host[0] == '[' ? u.host.find(']') + 1 : name.size();
  if (after_name < u.host.size()) {
    const std::string port = u.Port();
    const unsigned long number = port.empty() || port.size() > 5 ? 0 : std::stoul(port);
    if (number == 0 || number > 65535) {
      return Error("invalid URL " + Q(raw) + ": invalid port " + Q(u.host.substr(after_name)));
    }
  }
  return u;
}

// Works on the text alone and never looks at a file system. "/a/./b//../c/" keeps "a" and "b",
// drops "b" at the "..", and ends as "/a/c" without the trailing slash.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view seg = path.substr(i, j - i);
    if (seg.empty() || seg == ".") {
      // dropped
    } else if (seg == "..") {
      // A ".." removes the segment before it. With none to remove, a relative path keeps it, so
      // "../.." stays whole, and a rooted one drops it, so "/.." is "/".
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(seg);
      }
    } else {
      out.push_back(seg);
    }
    i = j + 1;
  }
  std::string s = rooted ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) {
    if (k) s += '/';
    s += out[k];
  }
  return s.empty() ? "." : s;
}

// A later part that starts with "/" does not start over: "a" and "/b" give "a//b", cleaned to
// "a/b". When all parts are empty the result is empty, not the "." that CleanPath would give.
std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool any = false;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (any) joined += '/';
    joined += p;
    any = true;
  }
  return any ? CleanPath(joined) : "";
}

// Expects the host without brackets or port, as Hostname returns it. No name is resolved: apart
// from "localhost", only literal addresses can match. SafeForCredentials relies on this answer to
// allow plain http.
bool IsLoopbackHost(std::string_view host) {
  const std::string h = Lower(host);
  if (h == "localhost" || h == "localhost.") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    if (std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

// A space becomes "+", so a real "+" has to be escaped to stay distinct: "a b+c" gives "a+b%2Bc".
// Non-ASCII text is escaped byte by byte.
std::string QueryEscape(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    if (IsAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

}  // namespace tarnwick::http
