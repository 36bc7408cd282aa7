#include <sys/stat.h>

#include "tests/contexts/harness.h"

namespace tarnwick::contexts_test {
namespace {

RunResult Create(const Sandbox& box, const std::string& name, const std::string& address,
                 const std::string& oidc = "https://id.example/auth/realms/r1") {
  return box.Run({"context", "create", name, address, oidc, "cli"});
}

TEST(ContextCreate, StoresHostAndPortAndMakesTheContextActive) {
  Sandbox box;
  ExpectSuccess(Create(box, "a", "myhost"),
                "Configuration for \"a\" created.\nConfiguration for \"a\" now in use.\n");
  EXPECT_EQ(Saved(box)["activeContext"].as<std::string>(), "a");
  YAML::Node a = SavedContext(box, "a");
  EXPECT_EQ(a["address"].as<std::string>(), "myhost:443");
  EXPECT_EQ(a["oidcServerURL"].as<std::string>(), "https://id.example/auth/realms/r1");
  EXPECT_EQ(a["oidcClientID"].as<std::string>(), "cli");
  EXPECT_TRUE(a["auth"].IsNull());
  EXPECT_EQ(a["accounts"].size(), 0u);

  const std::pair<std::string, std::string> cases[] = {
      {"http://myhost", "myhost:80"},
      {"HTTPS://MyHost/api", "myhost:443"},
      {"myhost:8080", "myhost:8080"},
      {"grpc://myhost", "myhost:443"},
      {"http://myhost:9000", "myhost:9000"},
      {"http://user:pw@Host.Example:81/p?q=1#f", "host.example:81"},
      {"[::1]", "::1:443"},
      {"[::1]:7000", "::1:7000"},
  };
  int n = 0;
  for (const auto& [typed, stored] : cases) {
    const std::string name = std::string("c").append(std::to_string(n++));
    RunResult r = Create(box, name, typed);
    EXPECT_EQ(r.status, 0) << typed << ": " << r.out;
    YAML::Node c = SavedContext(box, name);
    ASSERT_TRUE(c) << typed;
    EXPECT_EQ(c["address"].as<std::string>(), stored) << typed;
  }
  // The OIDC server URL is checked, then kept as typed.
  ASSERT_EQ(Create(box, "rel", "h", "id.example/auth/realms/r2").status, 0);
  EXPECT_EQ(SavedContext(box, "rel")["oidcServerURL"].as<std::string>(), "id.example/auth/realms/r2");

  struct stat st {};
  ASSERT_EQ(stat(box.ConfigFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ContextCreate, FailuresLeaveTheFileAsItWas) {
  Sandbox box;
  ASSERT_EQ(Create(box, "a", "myhost").status, 0);
  const std::string before = Sandbox::ReadFile(box.ConfigFile());

  ExpectFailure(Create(box, "a", "other"),
                ErrorLine("while adding context to configuration: context \"a\" already exists"));
  RunResult bad_host = Create(box, "b", "my host");
  EXPECT_EQ(bad_host.status, 1);
  EXPECT_EQ(bad_host.out.rfind(std::string(TARNWICK_BINARY) + ": failed parsing api server url: ", 0), 0u)
      << bad_host.out;
  RunResult bad_oidc = Create(box, "b", "h", "http://id example/");
  EXPECT_EQ(bad_oidc.status, 1);
  EXPECT_EQ(bad_oidc.out.rfind(std::string(TARNWICK_BINARY) + ": failed parsing auth realm url: ", 0), 0u)
      << bad_oidc.out;

  RunResult few = box.Run({"context", "create", "b", "h", "http://id"});
  EXPECT_EQ(few.status, 1);
  EXPECT_NE(few.out.find("create a new context, defaults to port :443, schemes will be dropped, http:// will "
                         "default to port :80"),
            std::string::npos)
      << few.out;
  EXPECT_NE(few.out.find(ErrorLine("expecting 4 argument(s), got 3")), std::string::npos) << few.out;
  ExpectFailure(box.Run({"context", "create", "b", "h", "http://id", "cli", "--json"}),
                ErrorLine("flags should be specified before arguments"));

  EXPECT_EQ(Sandbox::ReadFile(box.ConfigFile()), before);
}

TEST(ContextList, TableAndJSON) {
  Sandbox box;
  ExpectSuccess(box.Run({"context", "list"}), "ACTIVE | NAME | ADDRESS | REALM\n");
  ASSERT_EQ(Create(box, "one", "h1:1", "https://id/auth/realms/r1").status, 0);
  ASSERT_EQ(Create(box, "second", "http://h2", "https://id/auth/realms/").status, 0);
  ASSERT_EQ(box.Run({"context", "use", "one"}).status, 0);
  ExpectSuccess(box.Run({"context", "list"}),
                "ACTIVE | NAME   | ADDRESS | REALM\n"
                "   *   | one    | h1:1    | r1   \n"
                "       | second | h2:80   |      \n");

  // A logged-in context: its token never shows.
  box.WriteFile("config/tarnwick/config.yaml",
                "activeContext: one\n"
                "contexts:\n"
                "  - name: one\n"
                "    address: h1:1\n"
                "    oidcServerURL: https://id/auth/realms/r1\n"
                "    oidcClientID: cli\n"
                "    auth:\n"
                "      oidc_client_id: cli\n"
                "      oidc_well_known_endpoint: https://id/auth/realms/r1/.well-known/openid-configuration\n"
                "      overrides: null\n"
                "      credentials:\n"
                "        token: SECRET-TOKEN\n"
                "    realm: stored-realm\n"
                "    currentaccountid: acc-1\n"
                "    accounts:\n"
                "      - accountid: acc-1\n"
                "        accountalias: main\n"
                "  - name: two\n"
                "    address: h2:80\n"
                "    oidcServerURL: \"\"\n"
                "    oidcClientID: \"\"\n"
                "    auth: null\n"
                "    realm: \"\"\n"
                "    currentaccountid: \"\"\n"
                "    accounts: []\n");
  const std::string want =
      "{\n"
      "  \"ActiveContext\": \"one\",\n"
      "  \"Contexts\": [\n"
      "    {\n"
      "      \"Name\": \"one\",\n"
      "      \"Address\": \"h1:1\",\n"
      "      \"OIDCServerURL\": \"https://id/auth/realms/r1\",\n"
      "      \"OIDCClientID\": \"cli\",\n"
      "      \"Auth\": {\n"
      "        \"OIDCClientID\": \"cli\",\n"
      "        \"OIDCWellKnownEndpoint\": \"https://id/auth/realms/r1/.well-known/openid-configuration\",\n"
      "        \"Overrides\": null,\n"
      "        \"Credentials\": {}\n"
      "      },\n"
      "      \"Realm\": \"stored-realm\",\n"
      "      \"CurrentAccountID\": \"acc-1\",\n"
      "      \"Accounts\": [\n"
      "        {\n"
      "          \"AccountID\": \"acc-1\",\n"
      "          \"AccountAlias\": \"main\"\n"
      "        }\n"
      "      ]\n"
      "    },\n"
      "    {\n"
      "      \"Name\": \"two\",\n"
      "      \"Address\": \"h2:80\",\n"
      "      \"OIDCServerURL\": \"\",\n"
      "      \"OIDCClientID\": \"\",\n"
      "      \"Auth\": null,\n"
      "      \"Realm\": \"\",\n"
      "      \"CurrentAccountID\": \"\",\n"
      "      \"Accounts\": []\n"
      "    }\n"
      "  ]\n"
      "}\n";
  // The switch on the group or at the root, even given false, or the bare
  // word among the arguments.
  for (const auto& args : std::vector<std::vector<std::string>>{{"context", "--json", "list"},
                                                                 {"--json", "context", "list"},
                                                                 {"context", "--json=false", "list"},
                                                                 {"context", "list", "x", "--json"}}) {
    ExpectSuccess(box.Run(args), want);
  }
  // The table shows the realm of the URL, not the stored one.
  ExpectSuccess(box.Run({"context", "list"}),
                "ACTIVE | NAME | ADDRESS | REALM\n"
                "   *   | one  | h1:1    | r1   \n"
                "       | two  | h2:80   |      \n");
}

// A list the file leaves out or sets to null, or no file at all, prints as
// null; one the file holds, even empty, as an array.
TEST(ContextList, ListsMissingFromTheFilePrintAsNull) {
  const std::string no_contexts = "{\n  \"ActiveContext\": \"\",\n  \"Contexts\": null\n}\n";
  Sandbox box;
  ExpectSuccess(box.Run({"--json", "context", "list"}), no_contexts);
  for (const char* text : {"", "activeContext: \"\"\n", "contexts: null\n"}) {
    SCOPED_TRACE(text);
    box.WriteFile("config/tarnwick/config.yaml", text);
    ExpectSuccess(box.Run({"--json", "context", "list"}), no_contexts);
  }
  box.WriteFile("config/tarnwick/config.yaml", "contexts: []\n");
  ExpectSuccess(box.Run({"--json", "context", "list"}), "{\n  \"ActiveContext\": \"\",\n  \"Contexts\": []\n}\n");

  box.WriteFile("config/tarnwick/config.yaml",
                "contexts:\n"
                "  - name: bare\n"
                "  - name: empty\n"
                "    accounts: []\n"
                "  - name: none\n"
                "    accounts:\n");
  const auto context = [](const std::string& name, const std::string& accounts) {
    return "    {\n"
           "      \"Name\": \"" + name + "\",\n"
           "      \"Address\": \"\",\n"
           "      \"OIDCServerURL\": \"\",\n"
           "      \"OIDCClientID\": \"\",\n"
           "      \"Auth\": null,\n"
           "      \"Realm\": \"\",\n"
           "      \"CurrentAccountID\": \"\",\n"
           "      \"Accounts\": " + accounts + "\n"
           "    }";
  };
  ExpectSuccess(box.Run({"--json", "context", "list"}),
                "{\n  \"ActiveContext\": \"\",\n  \"Contexts\": [\n" + context("bare", "null") + ",\n" +
                    context("empty", "[]") + ",\n" + context("none", "null") + "\n  ]\n}\n");
}

TEST(ContextUse, SwitchesTheActiveContext) {
  Sandbox box;
  ASSERT_EQ(Create(box, "a", "h1").status, 0);
  ASSERT_EQ(Create(box, "b", "h2").status, 0);
  ExpectSuccess(box.Run({"context", "use", "a"}), "Configuration for \"a\" now in use.\n");
  EXPECT_EQ(Saved(box)["activeContext"].as<std::string>(), "a");

  const std::string before = Sandbox::ReadFile(box.ConfigFile());
  ExpectFailure(box.Run({"context", "use", "A"}),
                ErrorLine("while adding context to configuration: context \"A\" does not exist"));
  RunResult none = box.Run({"context", "use"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.out.find(ErrorLine("expecting 1 argument(s), got 0")), std::string::npos) << none.out;
  EXPECT_EQ(Sandbox::ReadFile(box.ConfigFile()), before);
}

TEST(ContextDelete, AllOrNothing) {
  Sandbox box;
  ASSERT_EQ(Create(box, "a", "h1").status, 0);
  ASSERT_EQ(Create(box, "b", "h2").status, 0);
  ASSERT_EQ(Create(box, "c", "h3").status, 0);

  ExpectFailure(box.Run({"context", "delete", "a", "zz"}),
                "Deleting configuration: \"a\"\nDeleting configuration: \"zz\"\n" +
                    ErrorLine("while deleting context from configuration: context \"zz\" does not exist"));
  EXPECT_TRUE(SavedContext(box, "a"));

  // Deleting another context keeps the active one; deleting the active one
  // leaves none.
  ExpectSuccess(box.Run({"context", "remove", "a"}), "Deleting configuration: \"a\"\n");
  EXPECT_FALSE(SavedContext(box, "a"));
  EXPECT_EQ(Saved(box)["activeContext"].as<std::string>(), "c");
  ExpectSuccess(box.Run({"context", "delete", "c", "b"}),
                "Deleting configuration: \"c\"\nDeleting configuration: \"b\"\n");
  EXPECT_EQ(Saved(box)["activeContext"].as<std::string>(), "");
  EXPECT_EQ(Saved(box)["contexts"].size(), 0u);

  RunResult none = box.Run({"context", "delete"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.out.find(ErrorLine("expecting at least 1 argument(s), got 0")), std::string::npos) << none.out;
}

TEST(ContextCompletion, NamesForTheFirstArgumentOnly) {
  Sandbox box;
  ExpectSuccess(box.Run({"context", "use", "--generate-bash-completion"}), "");
  ASSERT_EQ(Create(box, "prod", "h1").status, 0);
  ASSERT_EQ(Create(box, "dev", "h2").status, 0);
  for (const char* cmd : {"use", "delete", "remove", "logout"}) {
    ExpectSuccess(box.Run({"context", cmd, "--generate-bash-completion"}), "prod\ndev\n");
  }
  ExpectSuccess(box.Run({"context", "use", "prod", "--generate-bash-completion"}), "");
  ExpectSuccess(box.Run({"context", "--generate-bash-completion"}),
                "logout\nlogin\ncreate\ndelete\nremove\nlist\nuse\nhelp\nh\n");
  // An unreadable file gives no names.
  box.WriteFile("config/tarnwick/config.yaml", "contexts: [\n");
  ExpectSuccess(box.Run({"context", "use", "--generate-bash-completion"}), "");
}

}  // namespace
}  // namespace tarnwick::contexts_test
