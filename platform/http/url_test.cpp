#include "platform/http/url.h"

#include <gtest/gtest.h>

#include "platform/http/client.h"

namespace tarnwick::http {
namespace {

TEST(URL, ParseAndPrint) {
  struct Case {
    std::string raw, scheme, host, path, query, text;
  };
  // The scheme comes out in lower case while the host keeps its spelling, as in "Host:8443". A
  // blank stays raw in path and becomes %20 only in String(), whereas an escape already present,
  // such as %41, passes through both unchanged.
  const Case cases[] = {
      {"http://h/a/b?x=1#f", "http", "h", "/a/b", "x=1", "http://h/a/b?x=1#f"},
      {"HTTPS://User:pw@Host:8443/p", "https", "Host:8443", "/p", "", "https://User:pw@Host:8443/p"},
      {"http://[::1]:80/", "http", "[::1]:80", "/", "", "http://[::1]:80/"},
      // No scheme: a relative reference, whatever it looks like.
      {"auth.example/realms/r1", "", "", "auth.example/realms/r1", "", "auth.example/realms/r1"},
      {"//h/p", "", "h", "/p", "", "//h/p"},
      {"http://h/a b", "http", "h", "/a b", "", "http://h/a%20b"},
      {"http://h/%41", "http", "h", "/%41", "", "http://h/%41"},
  };
  for (const auto& c : cases) {
    auto u = Parse(c.raw);
    ASSERT_TRUE(u) << c.raw << ": " << u.error().Text();
    EXPECT_EQ(u->scheme, c.scheme) << c.raw;
    EXPECT_EQ(u->host, c.host) << c.raw;
    EXPECT_EQ(u->path, c.path) << c.raw;
    EXPECT_EQ(u->raw_query, c.query) << c.raw;
    EXPECT_EQ(u->String(), c.text) << c.raw;
  }
  // An opaque form keeps its text.
  auto opaque = Parse("myhost:8080/auth");
  // "myhost" before the colon is read as a scheme, and the rest does not start with "/", so it
  // lands in opaque instead of host and path.
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->scheme, "myhost");
  EXPECT_EQ(opaque->opaque, "8080/auth");
  EXPECT_EQ(opaque->String(), "myhost:8080/auth");
}

TEST(URL, ParseErrors) {
  // Messages are compared in full, so their wording is part of what is held fixed. The raw text is
  // quoted inside them with its control characters escaped.
  const std::pair<std::string, std::string> cases[] = {
      {"http://a b/", "parse \"http://a b/\": invalid character \" \" in host name"},
      {"http://h:8x/", "parse \"http://h:8x/\": invalid port \":8x\" after host"},
      {"http://[::1/", "parse \"http://[::1/\": missing ']' in host"},
      {":foo", "parse \":foo\": missing protocol scheme"},
      {"[::1]", "parse \"[::1]\": first path segment in URL cannot contain colon"},
      {"http://h/%zz", "parse \"http://h/%zz\": invalid URL escape \"%zz\""},
      {"http://h/\n", "parse \"http://h/\\n\": net/url: invalid control character in URL"},
  };
  for (const auto& [raw, want] : cases) {
    auto u = Parse(raw);
    ASSERT_FALSE(u) << raw;
    EXPECT_EQ(u.error().Text(), want);
  }
}

TEST(URL, HostnameAndPort) {
  auto u = Parse("http://[fe80::1]:9000/x");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Hostname(), "fe80::1");
  EXPECT_EQ(u->Port(), "9000");
  u = Parse("http://[fe80::1]/x");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Hostname(), "fe80::1");
  EXPECT_EQ(u->Port(), "");
  u = Parse("http://alice:secret@h:1/x");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Hostname(), "h");
  // Only the password is masked; the user name stays readable.
  EXPECT_EQ(u->Redacted(), "http://alice:xxxxx@h:1/x");
}

TEST(URL, DefaultScheme) {
  struct Case {
    std::string raw, scheme, hostname, port;
  };
  const Case cases[] = {
      {"myhost", "http", "myhost", ""},
      {"myhost:8080", "http", "myhost", "8080"},
      {"//myhost", "http", "myhost", ""},
      {"HTTPS://MyHost/api?q=1", "https", "myhost", ""},
      {"grpc://myhost", "grpc", "myhost", ""},
      {"[::1]", "http", "::1", ""},
      {"user:pw@host.example:9/p", "http", "host.example", "9"},
  };
  for (const auto& c : cases) {
    auto u = ParseWithDefaultScheme(c.raw, "http");
    ASSERT_TRUE(u) << c.raw << ": " << u.error().Text();
    EXPECT_EQ(u->scheme, c.scheme) << c.raw;
    EXPECT_EQ(u->Hostname(), c.hostname) << c.raw;
    EXPECT_EQ(u->Port(), c.port) << c.raw;
  }
  for (const char* bad : {"", "http://", "my host", "host:99999", "host:65536", "host:0", "[::1]:00", "host:", "[::zz]",
                          "http://:80"}) {
    EXPECT_FALSE(ParseWithDefaultScheme(bad, "http")) << bad;
  }
}

TEST(URL, Paths) {
  // In "/a/../../b" the second ".." has nothing left to remove at the root and is dropped. In the
  // relative "../a/.." the leading ".." must stay, since only "a" can be cancelled.
  const std::pair<std::string, std::string> clean[] = {
      {"", "."}, {"/", "/"}, {"a//b/./c/", "a/b/c"}, {"/a/../../b", "/b"}, {"../a/..", ".."}, {"a/b/../..", "."},
  };
  for (const auto& [in, want] : clean) EXPECT_EQ(CleanPath(in), want) << in;
  EXPECT_EQ(JoinPath({"", ".well-known", "openid-configuration"}), ".well-known/openid-configuration");
  EXPECT_EQ(JoinPath({"/auth/r1/", "x"}), "/auth/r1/x");
  EXPECT_EQ(JoinPath({"", ""}), "");
}

TEST(Form, EncodesSortedAndEscaped) {
  // Pairs come out ordered by key, not as passed, so client_id leads. "ü" is two bytes in UTF-8
  // and gives two escapes.
  EXPECT_EQ(EncodeForm({{"grant_type", "urn:ietf:params"}, {"client_id", "a b&c"}, {"password", "p+=%/ü"}}),
            "client_id=a+b%26c&grant_type=urn%3Aietf%3Aparams&password=p%2B%3D%25%2F%C3%BC");
  EXPECT_EQ(EncodeForm({}), "");
}

}  // namespace
}  // namespace tarnwick::http
