/*
 * Runs the built program against a fake cluster and checks what it prints and which calls arrive.
 * A cluster test writes a context file into its sandbox, gives the fake a reply, runs a command
 * and then reads the fake's record of calls to see whether a connection was made and with which
 * token. The version command reports a failure as "[unknown]" and still exits with 0, so the test
 * that needs the reason runs workflow list as well. The env tests need no cluster and look at the
 * settings table alone.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/fakecluster/fakecluster.h"
#include "tests/support/process.h"
#include "version.pb.h"

namespace {

using tarnwick::fakecluster::FakeCluster;
using tarnwick::fakecluster::UnusedPort;
using tarnwick::testing::RunOptions;
using tarnwick::testing::RunResult;
using tarnwick::testing::Sandbox;
using tarnwick::testing::TempDir;

// A context file as the context commands would write it; token empty means
// a context that never logged in (auth null).
void WriteContexts(const Sandbox& box, const std::string& active,
                   const std::vector<std::pair<std::string, std::string>>& name_address,
                   std::optional<std::string> token) {
  // The YAML is put together by hand and only the address and token are quoted, so names must be
  // plain words. The active name is not checked against the list, which lets a test point it at a
  // context that does not exist.
  std::string text = "activeContext: " + active + "\ncontexts:\n";
  for (const auto& [name, address] : name_address) {
    text += "  - name: " + name + "\n    address: \"" + address + "\"\n";
    text += "    oidcServerURL: \"\"\n    oidcClientID: \"\"\n";
    // One token goes into every listed context. No value at all writes auth: null, while an empty
    // string would write a login with an empty token.
    if (token) {
      text += "    auth:\n      oidc_client_id: cli\n      oidc_well_known_endpoint: \"\"\n      overrides: null\n"
              "      credentials:\n        token: \"" + *token + "\"\n";
    } else {
      text += "    auth: null\n";
    }
    text += "    realm: r\n    currentaccountid: \"\"\n    accounts: []\n";
  }
  // Replaces what an earlier call wrote, so a test can change the address between runs while the
  // same fake keeps counting.
  box.WriteFile("config/tarnwick/config.yaml", text);
}

void WriteContext(const Sandbox& box, const std::string& address, std::optional<std::string> token) {
  WriteContexts(box, "c1", {{"c1", address}}, std::move(token));
}

// The first line, "CLI: VERSION\n".
std::string CliLine(const RunResult& r) { return r.out.substr(0, r.out.find('\n') + 1); }

void ExpectVersion(const RunResult& r, const std::string& agent) {
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // Output without a newline gives an empty line here, since npos + 1 wraps to 0, and the prefix
  // check below then fails.
  const std::string cli = CliLine(r);
  EXPECT_EQ(cli.rfind("CLI: ", 0), 0u) << r.out;
  // "CLI: " is five characters and the newline the sixth, so more than 6 means at least one
  // character of version text; which text is left open.
  EXPECT_GT(cli.size(), 6u) << "no version text: " << r.out;
  EXPECT_EQ(r.out, cli + "Agent: " + agent + "\n");
}

tarnwick::api::v1::VersionGetResponse Version(const std::string& v) {
  tarnwick::api::v1::VersionGetResponse r;
  r.set_version(v);
  return r;
}

// A fake built without certificates speaks plaintext, so the client has to be told to drop TLS
// before it can reach one.
const RunOptions kPlaintext = {.env = {{"TARNWICK_DISABLE_TLS", "true"}}};

TEST(Version, AsksTheClusterWithTheStoredToken) {
  FakeCluster fake;
  fake.Reply("VersionGet", Version("v9.1.0"));
  Sandbox box;
  WriteContext(box, fake.Address(), "TOKEN");

  RunResult r = box.Run({"version"}, kPlaintext);
  ExpectVersion(r, "v9.1.0");
  // The root's version switch prints the same two lines.
  EXPECT_EQ(box.Run({"--version"}, kPlaintext).out, r.out);
  EXPECT_EQ(box.Run({"-v"}, kPlaintext).out, r.out);

  auto calls = fake.Calls("VersionGet");
  // One call from each of the three runs: the subcommand and both switches ask the cluster anew.
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& c : calls) {
    EXPECT_EQ(c.path, "/tarnwick.api.v1.VersionService/VersionGet");
    EXPECT_EQ(c.Header("authorization"), "bearer TOKEN");
  }
}

// The cluster's version text: on a terminal its control characters are
// shown escaped, into a pipe it passes unchanged.
TEST(Version, ClusterTextCannotDriveATerminal) {
  FakeCluster fake;
  // An escape sequence that sets a terminal's title, ended by BEL, and then U+009B, a control
  // character that UTF-8 writes as the two bytes C2 9B.
  fake.Reply("VersionGet", Version("v\x1b]0;pwned\a\xc2\x9b"));
  Sandbox box;
  WriteContext(box, fake.Address(), "TOKEN");
  RunOptions terminal = kPlaintext;
  terminal.pty = true;
  RunResult r = box.Run({"version"}, terminal);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.substr(r.out.find("Agent: ")), "Agent: v\\x1b]0;pwned\\a\\u009b\n");
  ExpectVersion(box.Run({"version"}, kPlaintext), "v\x1b]0;pwned\a\xc2\x9b");
}

TEST(Version, WithoutAuthenticationNoTokenIsSent) {
  FakeCluster fake;
  fake.Reply("VersionGet", Version(""));
  Sandbox box;
  WriteContext(box, fake.Address(), std::nullopt);  // never logged in

  RunResult r = box.Run({"version"}, {.env = {{"TARNWICK_DISABLE_TLS", "1"}, {"TARNWICK_DISABLE_AUTH", "true"}}});
  // An empty answer from the cluster leaves the agent text empty, which differs from "[unknown]":
  // the call did succeed.
  ExpectVersion(r, "");
  auto calls = fake.Calls("VersionGet");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].HasHeader("authorization"));
}

TEST(Version, UnknownAgentWhenTheClusterCannotBeAsked) {
  FakeCluster fake;
  // The reply is ready, so a case that got through by mistake would print v1 and leave a call
  // behind. Each case has its own sandbox, so no configuration carries over.
  fake.Reply("VersionGet", Version("v1"));

  {
    Sandbox box;  // no configuration file at all
    ExpectVersion(box.Run({"version"}), "[unknown]");
  }
  {
    Sandbox box;  // an active context that names no listed one
    WriteContexts(box, "gone", {{"c1", fake.Address()}}, "T");
    ExpectVersion(box.Run({"version"}, kPlaintext), "[unknown]");
  }
  {
    Sandbox box;  // never logged in, authentication on
    WriteContext(box, fake.Address(), std::nullopt);
    ExpectVersion(box.Run({"version"}, kPlaintext), "[unknown]");
  }
  {
    Sandbox box;  // a bad setting
    WriteContext(box, fake.Address(), "T");
    // For a switch, set but empty is not the same as unset: the empty text cannot be read as a
    // bool.
    ExpectVersion(box.Run({"version"}, {.env = {{"TARNWICK_DISABLE_TLS", ""}}}), "[unknown]");
  }
  {
    Sandbox box;  // the token would travel unencrypted off this machine
    // Names under .invalid are reserved and do not resolve, so no real host can be contacted.
    WriteContext(box, "cluster.invalid:" + std::to_string(fake.Port()), "T");
    ExpectVersion(box.Run({"version"}, kPlaintext), "[unknown]");
  }
  EXPECT_TRUE(fake.Calls().empty()) << "nothing may reach the cluster in these cases";

  Sandbox box;  // nobody listening
  // A loopback address may be used in plaintext with a token, as the tests above do, so this case
  // gets as far as connecting and fails there.
  WriteContext(box, "127.0.0.1:" + std::to_string(UnusedPort()), "T");
  ExpectVersion(box.Run({"version"}, kPlaintext), "[unknown]");
}

TEST(Version, ContextNamesAreCaseSensitive) {
  FakeCluster fake;
  fake.Reply("VersionGet", Version("lower"));
  Sandbox box;
  // The other spelling comes first and leads to a dead port: a lookup that ignored case would take
  // it and print "[unknown]".
  WriteContexts(box, "prod", {{"Prod", "127.0.0.1:" + std::to_string(UnusedPort())}, {"prod", fake.Address()}}, "T");
  ExpectVersion(box.Run({"version"}, kPlaintext), "lower");
}

TEST(Version, BareIPv6Address) {
  FakeCluster fake(std::nullopt, "::1");
  if (!fake.Serving()) GTEST_SKIP() << "no IPv6 loopback here";
  fake.Reply("VersionGet", Version("v6"));
  Sandbox box;
  // Stored without brackets, so the last colon is what parts host and port: in "::1:5000" the host
  // is ::1 and the port 5000.
  WriteContext(box, "::1:" + std::to_string(fake.Port()), "T");
  ExpectVersion(box.Run({"version"}, kPlaintext), "v6");
}

TEST(Version, TlsChecksTheCertificateUnlessInsecure) {
  TempDir dir;
  auto certs = tarnwick::fakecluster::MakeCertificates(dir.path());
  ASSERT_FALSE(certs.ca_pem.empty());
  FakeCluster fake(certs.ServerTls());
  fake.Reply("VersionGet", Version("v-tls"));
  Sandbox box;

  // The test CA is trusted by nobody: the handshake fails, no call arrives.
  WriteContext(box, fake.Address(), "TOKEN");
  // Run without kPlaintext, so TLS is on and the certificate is checked against the system's
  // roots.
  ExpectVersion(box.Run({"version"}), "[unknown]");
  EXPECT_TRUE(fake.Calls().empty());

  ExpectVersion(box.Run({"version"}, {.env = {{"TARNWICK_INSECURE", "true"}}}), "v-tls");

  // With the CA trusted (gRPC reads its roots from this file instead of the
  // system's), the checks pass, by address and by host name.
  const RunOptions trusted = {.env = {{"GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", certs.ca_path}}};
  ExpectVersion(box.Run({"version"}, trusted), "v-tls");
  WriteContext(box, "localhost:" + std::to_string(fake.Port()), "TOKEN");
  ExpectVersion(box.Run({"version"}, trusted), "v-tls");

  auto calls = fake.Calls("VersionGet");
  // One call with verification off and two with the CA trusted; the failed handshake left none.
  // The token is sent in the unverified run too.
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& c : calls) EXPECT_EQ(c.Header("authorization"), "bearer TOKEN");
}

// A hand-edited address that context create would refuse is refused as
// the client opens, with create's reason, before any connection: a port
// past 65535 would otherwise reach the port it wraps around to.
TEST(Connection, StoredAddressIsCheckedAsCreateChecksIt) {
  FakeCluster fake;
  fake.Reply("VersionGet", Version("v1"));
  Sandbox box;
  // With fake port 50051 the first address ends in 115587, which cut to 16 bits is 50051 again.
  // Without the check it would reach the fake and show up among its calls.
  for (const std::string& address : {"127.0.0.1:" + std::to_string(fake.Port() + 65536), std::string("127.0.0.1:0"),
                                    std::string("my host:1"), std::string("")}) {
    SCOPED_TRACE(address);
    const std::string create_line = std::string(TARNWICK_BINARY) + ": failed parsing api server url: ";
    RunResult created = box.Run({"context", "create", "x", address, "https://id/realms/r", "cli"});
    EXPECT_EQ(created.status, 1);
    // Stops here on a mismatch, since the reason is cut out right behind this prefix. It is taken
    // from what create prints, so the test ties the two commands together without fixing the
    // wording.
    ASSERT_EQ(created.out.rfind(create_line, 0), 0u) << created.out;
    const std::string reason = created.out.substr(create_line.size());

    WriteContext(box, address, "T");
    // Version would hide the reason behind "[unknown]", so another command that opens the client
    // shows it.
    RunResult r = box.Run({"workflow", "list"}, kPlaintext);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(TARNWICK_BINARY) +
                         ": while instantiating the client: failed parsing api server url: " + reason);
    ExpectVersion(box.Run({"version"}, kPlaintext), "[unknown]");
  }
  EXPECT_TRUE(fake.Calls().empty());
  // The stored forms create writes are dialled, an IPv6 host without its
  // brackets included (Version.BareIPv6Address).
  WriteContext(box, fake.Address(), "T");
  // The same fake does answer a good address, so its silence above was due to the addresses.
  ExpectVersion(box.Run({"version"}, kPlaintext), "v1");
}

TEST(Env, TableOfTheSettings) {
  Sandbox box;
  RunResult unset = box.Run({"env"});
  EXPECT_EQ(unset.status, 0);
  // Each column is as wide as its widest cell, the last one included: the first is 21 characters,
  // the length of TARNWICK_DISABLE_AUTH.
  EXPECT_EQ(unset.out,
            "NAME                  | TYPE   | ENV VALUE | ACTUAL VALUE | DESCRIPTION                               \n"
            "TARNWICK_USER         | string | [not set] |              | Username for direct login                 \n"
            "TARNWICK_PASSWORD     | string | [not set] |              | Password for direct login                 \n"
            "TARNWICK_DISABLE_TLS  | bool   | [not set] | false        | Disables TLS for RPC calls                \n"
            "TARNWICK_DISABLE_AUTH | bool   | [not set] | false        | Disables all authentication               \n"
            "TARNWICK_INSECURE     | bool   | [not set] | false        | Turns off certificate verification for TLS\n");

  RunResult set = box.Run({"env"}, {.env = {{"TARNWICK_USER", "bob"},
                                            {"TARNWICK_PASSWORD", "s3cret"},
                                            {"TARNWICK_DISABLE_TLS", "T"},
                                            {"TARNWICK_INSECURE", "0"}}});
  EXPECT_EQ(set.status, 0);
  // ENV VALUE repeats the text as given and ACTUAL VALUE what was read from it: T becomes true and
  // 0 false. The password is masked in both columns.
  EXPECT_EQ(set.out,
            "NAME                  | TYPE   | ENV VALUE | ACTUAL VALUE | DESCRIPTION                               \n"
            "TARNWICK_USER         | string | bob       | bob          | Username for direct login                 \n"
            "TARNWICK_PASSWORD     | string | [hidden]  | [hidden]     | Password for direct login                 \n"
            "TARNWICK_DISABLE_TLS  | bool   | T         | true         | Disables TLS for RPC calls                \n"
            "TARNWICK_DISABLE_AUTH | bool   | [not set] | false        | Disables all authentication               \n"
            "TARNWICK_INSECURE     | bool   | 0         | false        | Turns off certificate verification for TLS\n");
  EXPECT_EQ(set.out.find("s3cret"), std::string::npos);

  // Set but empty texts show as not set.
  RunResult empty = box.Run({"env"}, {.env = {{"TARNWICK_PASSWORD", ""}}});
  EXPECT_NE(empty.out.find("TARNWICK_PASSWORD     | string | [not set] |              |"), std::string::npos) << empty.out;
}

TEST(Env, ColouredWhenColourIsOn) {
  Sandbox box;
  RunResult r = box.Run({"env"}, {.env = {{"TARNWICK_COLOR", "yes"}}});
  EXPECT_EQ(r.status, 0);
  // Colour codes: 96 is bright cyan for the header, 90 grey for the separators, 39 the default
  // colour for the names and 0 a reset. The output is captured, so colour has to be forced by the
  // variable.
  EXPECT_EQ(r.out.rfind("\x1b[96mNAME", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\x1b[90m | \x1b[0m"), std::string::npos);
  EXPECT_NE(r.out.find("\x1b[39mTARNWICK_USER"), std::string::npos);
}

TEST(Env, BadSwitchFailsNamingTheVariable) {
  Sandbox box;
  // The empty text is a bad value for a switch, whereas an empty password above counts as not set.
  for (const char* value : {"maybe", ""}) {
    RunResult r = box.Run({"env"}, {.env = {{"TARNWICK_DISABLE_AUTH", value}}});
    EXPECT_EQ(r.status, 1) << value;
    EXPECT_EQ(r.out, std::string(TARNWICK_BINARY) + ": settings: TARNWICK_DISABLE_AUTH (field Disable_Auth): cannot read \"" +
                         value + "\" as bool: invalid syntax\n");
  }
}

}  // namespace
