/*
 * Tests GetCombinedClient from both sides: the errors that stop it before a connection, and the
 * authorization header that reaches a fake cluster when it succeeds. The fixture steers it through
 * a temporary configuration directory and TARNWICK_ variables. Both environment and file persist
 * between steps of a test, so the order of the steps matters.
 */
#include "internal/app/cli/cmd/common/client.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "tests/fakecluster/fakecluster.h"

namespace tarnwick::cli::cmd::common {
namespace {

namespace v1 = tarnwick::api::v1;

// A configuration directory of its own and a clean set of TARNWICK_ settings.
class CombinedClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarnwick-common-XXXXXX";
    // mkdtemp writes the final name over the X's, hence a writable array and not a string literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    // Settings from the developer's own shell would otherwise change the results.
    for (const auto& f : EnvConfigFields()) unsetenv(createEnvConfigName(f.name).c_str());
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    for (const auto& f : EnvConfigFields()) unsetenv(createEnvConfigName(f.name).c_str());
    std::filesystem::remove_all(dir_);
  }
  // Replaces the previous file. The temporary stream closes at the end of its statement, so the
  // text is on disk before the next load.
  void WriteConfig(const std::string& text) {
    std::filesystem::create_directories(dir_ + "/tarnwick");
    std::ofstream(dir_ + "/tarnwick/config.yaml") << text;
  }
  // auth is pasted in as raw YAML: "null" leaves it empty, and "{...}" becomes a map.
  static std::string Context(const std::string& address, const std::string& auth) {
    return "activeContext: c1\ncontexts:\n  - name: c1\n    address: \"" + address + "\"\n    auth: " + auth + "\n";
  }
  // Yields an empty string on success, so comparing with "" asserts that there was no error.
  static std::string ErrorOf() {
    auto cc = GetCombinedClient();
    return cc ? "" : cc.error().Text();
  }

  std::string dir_;
};

TEST_F(CombinedClientTest, FailsBeforeDialling) {
  // No file has been written yet; loading still succeeds, and the error comes from the lookup of
  // the active context.
  EXPECT_EQ(ErrorOf(), "while getting active cluster context: no active context exists");

  WriteConfig("activeContext: gone\ncontexts: []\n");
  EXPECT_EQ(ErrorOf(), "while getting active cluster context: context \"gone\" does not exist");

  // A map where a list belongs fails the load. Only the prefix is compared, as the rest is the
  // parser's wording.
  WriteConfig("contexts: {a: 1}\n");
  EXPECT_EQ(ErrorOf().rfind("while loading cluster configurations: ", 0), 0u) << ErrorOf();

  WriteConfig(Context("127.0.0.1:1", "null"));
  EXPECT_EQ(ErrorOf(), "no credentials for cluster \"c1\"");
  // Here auth exists but has no credentials, which exercises the second half of the check.
  WriteConfig(Context("127.0.0.1:1", "{oidc_client_id: x}"));
  EXPECT_EQ(ErrorOf(), "no credentials for cluster \"c1\"");

  // The settings are read after the configuration, before the credentials.
  setenv("TARNWICK_DISABLE_TLS", "", 1);
  // The file still lacks credentials, so getting the settings error proves the order. A variable
  // that is set but empty is rejected, not treated as unset.
  EXPECT_EQ(ErrorOf().rfind("settings: TARNWICK_DISABLE_TLS", 0), 0u) << ErrorOf();
  setenv("TARNWICK_DISABLE_TLS", "1", 1);
  setenv("TARNWICK_INSECURE", "yes", 1);
  EXPECT_EQ(ErrorOf().rfind("settings: TARNWICK_INSECURE", 0), 0u) << ErrorOf();
  unsetenv("TARNWICK_INSECURE");

  // A token never leaves the machine unencrypted.
  WriteConfig(Context("cluster.example:80", "{credentials: {token: t}}"));
  EXPECT_EQ(ErrorOf().rfind("while instantiating the client: refusing to send the access token unencrypted to "
                            "\"cluster.example\"",
                            0),
            0u)
      << ErrorOf();
  // With no token attached, the same plaintext address is accepted; creating the client does not
  // contact the host.
  setenv("TARNWICK_DISABLE_AUTH", "true", 1);
  EXPECT_EQ(ErrorOf(), "");
}

TEST_F(CombinedClientTest, CallsCarryTheContextsToken) {
  fakecluster::FakeCluster fake;
  v1::VersionGetResponse v;
  v.set_version("v1");
  fake.Reply("VersionGet", v);
  setenv("TARNWICK_DISABLE_TLS", "true", 1);

  // nullopt means that no header is sent at all, unlike the empty token, which still produces
  // "bearer " with its trailing space.
  const struct {
    const char* auth;
    const char* disable_auth;
    std::optional<std::string> header;
  } cases[] = {
      {"{credentials: {token: tok}}", nullptr, "bearer tok"},
      {"{credentials: {token: \"\"}}", nullptr, "bearer "},
      {"null", "true", std::nullopt},
      {"{credentials: {token: tok}}", "1", std::nullopt},
  };
  for (const auto& c : cases) {
    WriteConfig(Context(fake.Address(), c.auth));
    if (c.disable_auth) {
      setenv("TARNWICK_DISABLE_AUTH", c.disable_auth, 1);
    } else {
      // Keeps a row from inheriting the setting of the one before it.
      unsetenv("TARNWICK_DISABLE_AUTH");
    }
    // Makes the count of one below refer to this row's call alone.
    fake.ClearCalls();
    auto cc = GetCombinedClient();
    ASSERT_TRUE(cc.ok()) << cc.error().Text();
    EXPECT_EQ(cc->context.Name, "c1");
    auto got = v1::CallUnary(cc->client->Version(), &v1::VersionService::Stub::VersionGet, v1::VersionGetRequest());
    ASSERT_TRUE(got.ok()) << got.error().Text();
    cc->client->Close();
    auto calls = fake.Calls("VersionGet");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Header("authorization"), c.header) << c.auth;
  }
}

}  // namespace
}  // namespace tarnwick::cli::cmd::common
