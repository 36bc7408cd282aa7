/*
 * Checks the parts of port forwarding that work on plain values, so no listener or gateway stream
 * is opened: cutting the argument, reading the remote port and the preflight on a stored
 * definition. Tables drive the cases, and each expectation prints its input, so a failing row can
 * be found. Error texts are compared literally, which makes rewording a message a change to these
 * tables too. The low 8 bits kept for an exec exit status are covered at the end.
 */
#include "internal/app/cli/cmd/workflow/portforward.h"

#include <gtest/gtest.h>

#include "internal/app/cli/cmd/workflow/exec.h"

namespace tarnwick::cli::cmd::workflow {
namespace {

// Only the first colon cuts: "1:2:3" leaves "2:3" as the remote text, which parseRemotePort then
// rejects.
TEST(PortForward, SplitsTheArgument) {
  struct Case {
    const char* pf;
    const char* local;
    const char* remote;
  } cases[] = {
      {"8080:80", "8080", "80"}, {":80", "80", "80"},     {"80", "80", "80"},
      {"x:80", "x", "80"},       {"1:2:3", "1", "2:3"},   {"0:80", "0", "80"},
  };
  for (const auto& c : cases) {
    PortForwardArg a = splitPortForward(c.pf);
    EXPECT_EQ(a.local, c.local) << c.pf;
    EXPECT_EQ(a.remote, c.remote) << c.pf;
  }
}

// 4294967376 is 2^32 + 80, so its low 32 bits are 80; -1 and 2^63 - 1 both end in 32 one bits.
TEST(PortForward, RemotePortIsASignedDecimalSentAsItsLow32Bits) {
  struct Case {
    const char* remote;
    uint32_t port;
  } ok[] = {{"80", 80}, {"+80", 80}, {"-1", 4294967295u}, {"4294967376", 80}, {"9223372036854775807", 4294967295u}};
  for (const auto& c : ok) {
    auto got = parseRemotePort(c.remote);
    // Must be an ASSERT: the next line dereferences the result.
    ASSERT_TRUE(got.ok()) << c.remote << ": " << got.error().Text();
    EXPECT_EQ(*got, c.port) << c.remote;
  }
  struct Bad {
    const char* remote;
    const char* text;
  } bad[] = {
      {"web", "invalid remote port web: parsing \"web\": invalid syntax"},
      {"", "invalid remote port : parsing \"\": invalid syntax"},
      {"2:3", "invalid remote port 2:3: parsing \"2:3\": invalid syntax"},
      {"-", "invalid remote port -: parsing \"-\": invalid syntax"},
      {"9223372036854775808", "invalid remote port 9223372036854775808: parsing \"9223372036854775808\": value out of range"},
  };
  for (const auto& c : bad) EXPECT_EQ(parseRemotePort(c.remote).error().Text(), c.text);
}

// A job without a name field does not match "web", and neither does an absent job, so both pass.
TEST(PortForward, PreflightNeedsAnIsolatedNetwork) {
  struct Case {
    const char* spec;
    const char* err;  // empty: passes
  } cases[] = {
      {R"({"version":"v1","jobs":{"web":{"name":"web","network":{"isolated":true,"expose_tcp":[80]}}}})", ""},
      // Keys of a newer cluster are passed over.
      {R"({"jobs":{"web":{"name":"web","gpu_slices":3,"network":{"isolated":true,"expose_tcp":[80]}}},"owner":{"x":1}})",
       ""},
      {R"({"jobs":{"web":{"name":"web"}}})", "job web does not have an isolated network to route to"},
      {R"({"jobs":{"web":{"name":"web","network":{"isolated":false}}}})",
       "job web does not have an isolated network to route to"},
      {R"({"jobs":{"web":{"name":"web","network":{}}}})", "job web does not have an isolated network to route to"},
      // The name field decides, not the key.
      {R"({"jobs":{"a":{"name":"web"},"b":{"name":"db","network":{"isolated":true}}}})",
       "job web does not have an isolated network to route to"},
      {R"({"jobs":{"web":{"network":{"isolated":false}}}})", ""},
      {R"({"jobs":{"db":{"name":"db"}}})", ""},
  };
  for (const auto& c : cases) {
    Error err = checkIsolatedNetwork(c.spec, "web");
    EXPECT_EQ(err ? err.Text() : "", c.err) << c.spec;
  }
  // Only the prefix is compared; the parser's own detail follows it.
  for (const char* bad : {"", "{", "[1]", R"({"jobs":{"web":{"name":7}}})"}) {
    Error err = checkIsolatedNetwork(bad, "web");
    EXPECT_EQ(err.Text().rfind("error parsing specification: ", 0), 0u) << bad << " -> " << err.Text();
  }
}

// 257 is 0x101 and leaves 1; -2 ends in the byte 0xFE, hence 254.
TEST(Exec, ExitStatusIsTheLow8Bits) {
  struct Case {
    int32_t code;
    int status;
  } cases[] = {{0, 0}, {3, 3}, {255, 255}, {256, 0}, {257, 1}, {-1, 255}, {-2, 254}};
  for (const auto& c : cases) EXPECT_EQ(ExecExitStatus(c.code), c.status) << c.code;
}

}  // namespace
}  // namespace tarnwick::cli::cmd::workflow
