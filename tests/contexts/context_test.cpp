/*
 * Runs the context commands as separate processes and checks their output, exit status and the
 * YAML file they leave. Within a test the sandbox's contexts file carries the state from one run
 * to the next, so the order of the runs matters, above all because create also makes its context
 * the active one. Tests of refused changes compare the file's bytes before and after. The later
 * tests turn to the file itself: its mode and size limit, hostile contents, values that are hard
 * to quote, concurrent writers, a login that overlaps another save, and leftovers of a killed one.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "iam.pb.h"
#include "tests/contexts/harness.h"
#include "tests/fakecluster/fakecluster.h"
#include "tests/idp/idp.h"

namespace tarnwick::contexts_test {
namespace {

// The default server URL ends in r1, which is the realm the list table then shows for contexts
// made this way.
RunResult Create(const Sandbox& box, const std::string& name, const std::string& address,
                 const std::string& oidc = "https://id.example/auth/realms/r1") {
  return box.Run({"context", "create", name, address, oidc, "cli"});
}

TEST(ContextCreate, StoresHostAndPortAndMakesTheContextActive) {
  Sandbox box;
  ExpectSuccess(Create(box, "a", "myhost"),
                "Configuration for \"a\" created.\nConfiguration for \"a\" now in use.\n");
  EXPECT_EQ(Saved(box)["activeContext"].as<std::string>(), "a");
  SavedNode a = SavedContext(box, "a");
  // With neither scheme nor port typed, the port becomes 443.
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
    // A new name for each case, since creating a name that exists fails.
    const std::string name = std::string("c").append(std::to_string(n++));
    RunResult r = Create(box, name, typed);
    EXPECT_EQ(r.status, 0) << typed << ": " << r.out;
    SavedNode c = SavedContext(box, name);
    ASSERT_TRUE(c) << typed;
    EXPECT_EQ(c["address"].as<std::string>(), stored) << typed;
  }
  // The OIDC server URL is checked, then kept as typed.
  ASSERT_EQ(Create(box, "rel", "h", "id.example/auth/realms/r2").status, 0);
  // Unlike the address, this URL gets no scheme or port added, though none was typed.
  EXPECT_EQ(SavedContext(box, "rel")["oidcServerURL"].as<std::string>(), "id.example/auth/realms/r2");

  struct stat st {};
  ASSERT_EQ(stat(box.ConfigFile().c_str(), &st), 0);
  // The file can hold login tokens, so nobody but its owner may read it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ContextCreate, FailuresLeaveTheFileAsItWas) {
  Sandbox box;
  ASSERT_EQ(Create(box, "a", "myhost").status, 0);
  // One comparison at the end covers all the failures in between: none of them may have touched
  // the file.
  const std::string before = Sandbox::ReadFile(box.ConfigFile());

  ExpectFailure(Create(box, "a", "other"),
                ErrorLine("while adding context to configuration: context \"a\" already exists"));
  RunResult bad_host = Create(box, "b", "my host");
  EXPECT_EQ(bad_host.status, 1);
  // Only the start of the line is fixed; the reason after it is left open.
  EXPECT_EQ(bad_host.out.rfind(std::string(TARNWICK_BINARY) + ": failed parsing api server url: ", 0), 0u)
      << bad_host.out;
  RunResult bad_oidc = Create(box, "b", "h", "http://id example/");
  EXPECT_EQ(bad_oidc.status, 1);
  EXPECT_EQ(bad_oidc.out.rfind(std::string(TARNWICK_BINARY) + ": failed parsing auth realm url: ", 0), 0u)
      << bad_oidc.out;

  RunResult few = box.Run({"context", "create", "b", "h", "http://id"});
  EXPECT_EQ(few.status, 1);
  // With too few arguments the command's description is printed along with the error line.
  EXPECT_NE(few.out.find("create a new context, defaults to port :443, schemes will be dropped, http:// will "
                         "default to port :80"),
            std::string::npos)
      << few.out;
  EXPECT_NE(few.out.find(ErrorLine("expecting 4 argument(s), got 3")), std::string::npos) << few.out;
  // Create refuses a switch behind its arguments, while context list accepts a trailing --json, as
  // its test shows.
  ExpectFailure(box.Run({"context", "create", "b", "h", "http://id", "cli", "--json"}),
                ErrorLine("flags should be specified before arguments"));

  EXPECT_EQ(Sandbox::ReadFile(box.ConfigFile()), before);
}

TEST(ContextList, TableAndJSON) {
  Sandbox box;
  // With no contexts file the list is empty and not an error: the header alone is printed and its
  // columns shrink to the titles.
  ExpectSuccess(box.Run({"context", "list"}), "ACTIVE | NAME | ADDRESS | REALM\n");
  ASSERT_EQ(Create(box, "one", "h1:1", "https://id/auth/realms/r1").status, 0);
  ASSERT_EQ(Create(box, "second", "http://h2", "https://id/auth/realms/").status, 0);
  // Creating "second" made it active, so this moves the mark back to "one".
  ASSERT_EQ(box.Run({"context", "use", "one"}).status, 0);
  // The realm is the last part of the server URL, so a URL that ends in "realms/" leaves the cell
  // blank.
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
  // The credentials print as an empty object although the file holds a token, so JSON output can
  // be shared without giving the login away.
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
  // An empty file, a file without the key and a file with an explicit null, which should be told
  // apart from an empty list only.
  for (const char* text : {"", "activeContext: \"\"\n", "contexts: null\n"}) {
    SCOPED_TRACE(text);
    box.WriteFile("config/tarnwick/config.yaml", text);
    ExpectSuccess(box.Run({"--json", "context", "list"}), no_contexts);
  }
  box.WriteFile("config/tarnwick/config.yaml", "contexts: []\n");
  ExpectSuccess(box.Run({"--json", "context", "list"}), "{\n  \"ActiveContext\": \"\",\n  \"Contexts\": []\n}\n");

  // Three ways to have no accounts: the key left out, an empty list, and a key with no value,
  // which YAML reads as null. The first and last print null, the middle one [].
  box.WriteFile("config/tarnwick/config.yaml",
                "contexts:\n"
                "  - name: bare\n"
                "  - name: empty\n"
                "    accounts: []\n"
                "  - name: none\n"
                "    accounts:\n");
  // Builds the JSON of one context in which only the name and the accounts differ; the other
  // fields show what a missing key prints as, an empty string or, for Auth, null.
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
  // Creating "b" left it active, so this is a real change.
  ExpectSuccess(box.Run({"context", "use", "a"}), "Configuration for \"a\" now in use.\n");
  EXPECT_EQ(Saved(box)["activeContext"].as<std::string>(), "a");

  const std::string before = Sandbox::ReadFile(box.ConfigFile());
  // Names are matched by case: "A" is not the "a" that exists. The failure must leave the file
  // byte for byte as it was.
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

  // The names are announced one by one, so "a" is reported before "zz" turns out to be missing,
  // but nothing is saved until all of them are found.
  ExpectFailure(box.Run({"context", "delete", "a", "zz"}),
                "Deleting configuration: \"a\"\nDeleting configuration: \"zz\"\n" +
                    ErrorLine("while deleting context from configuration: context \"zz\" does not exist"));
  EXPECT_TRUE(SavedContext(box, "a"));

  // Deleting another context keeps the active one; deleting the active one
  // leaves none.
  ExpectSuccess(box.Run({"context", "remove", "a"}), "Deleting configuration: \"a\"\n");
  EXPECT_FALSE(SavedContext(box, "a"));
  // "c" was created last and so was active; deleting another context must not change that.
  EXPECT_EQ(Saved(box)["activeContext"].as<std::string>(), "c");
  // The names go in the order they were typed, not in the file's order.
  ExpectSuccess(box.Run({"context", "delete", "c", "b"}),
                "Deleting configuration: \"c\"\nDeleting configuration: \"b\"\n");
  EXPECT_EQ(Saved(box)["activeContext"].as<std::string>(), "");
  EXPECT_EQ(Saved(box)["contexts"].size(), 0u);

  RunResult none = box.Run({"context", "delete"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.out.find(ErrorLine("expecting at least 1 argument(s), got 0")), std::string::npos) << none.out;
}

// The sandbox made over to an unprivileged user, and the arguments that
// run the program as that user (as they are when the test is not root).
std::vector<std::string> AsOwner(const Sandbox& box, std::vector<std::string> args) {
  // Root passes over permission bits, so a refusal can be seen only by running the program as
  // somebody else. When the test is not root it owns the sandbox already and nothing is changed.
  if (geteuid() != 0) return args;
  constexpr uid_t kNobody = 65534;
  namespace stdfs = std::filesystem;
  // The iterator below yields what is inside the root but not the root itself. lchown changes a
  // symbolic link and not the file it points to.
  EXPECT_EQ(lchown(box.Root().c_str(), kNobody, kNobody), 0);
  for (const auto& e : stdfs::recursive_directory_iterator(box.Root())) {
    EXPECT_EQ(lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
  }
  // These are words for setpriv, so the caller must also name that as the binary. The numbers must
  // agree with kNobody, or the program would run as a user who does not own the files.
  // Supplementary groups are dropped so that none of root's give access.
  args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", TARNWICK_BINARY});
  return args;
}

mode_t FileMode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  // Keeps the permission bits with setuid, setgid and sticky, and drops the file type.
  return st.st_mode & 07777;
}

// A file its owner made read-only is not replaced behind their back, and a
// stricter mode than the usual stays.
TEST(ContextsFile, ReadOnlyFileIsLeftAsItWas) {
  Sandbox box;
  ASSERT_EQ(Create(box, "a", "h1").status, 0);
  ASSERT_EQ(Create(box, "b", "h2").status, 0);
  const std::string before = Sandbox::ReadFile(box.ConfigFile());
  ASSERT_EQ(chmod(box.ConfigFile().c_str(), 0400), 0);
  const bool root = geteuid() == 0;
  if (root) {
    // Root may write it, as any file: the change is saved, the mode kept.
    ExpectSuccess(box.Run({"context", "use", "a"}), "Configuration for \"a\" now in use.\n");
    EXPECT_EQ(Saved(box)["activeContext"].as<std::string>(), "a");
    EXPECT_EQ(FileMode(box.ConfigFile()), 0400u);
    // Back to "b", so that the second half starts from the bytes saved in before and "use a" is
    // again a change that has to be written.
    ASSERT_EQ(box.Run({"context", "use", "b"}).status, 0);
    ASSERT_EQ(Sandbox::ReadFile(box.ConfigFile()), before);
    ASSERT_EQ(access("/usr/bin/setpriv", X_OK), 0) << "setpriv runs the program as the file's owner";
  }
  const std::vector<std::string> args = AsOwner(box, {"context", "use", "a"});
  // Renaming a new file over an old one needs write permission on the directory alone, which the
  // owner has here. The refusal must therefore come from trying to open the file itself. An empty
  // binary leaves the sandbox's own program in place.
  ExpectFailure(box.Run(args, {.binary = root ? "/usr/bin/setpriv" : ""}),
                ErrorLine("while saving context configurations: failed to write to file: open " + box.ConfigFile() +
                          ": permission denied"));
  EXPECT_EQ(Sandbox::ReadFile(box.ConfigFile()), before);
  EXPECT_EQ(FileMode(box.ConfigFile()), 0400u);
}

// A save that the next load would refuse is not made: every command after
// it would fail until the file was mended by hand.
TEST(ContextsFile, SaveLargerThanTheReadersBoundIsRefused) {
  Sandbox box;
  ASSERT_EQ(Create(box, "a", "h1").status, 0);
  // Just within the bound (a long realm); one more context goes past it.
  std::string text = Sandbox::ReadFile(box.ConfigFile());
  // Create leaves the realm empty in this form, which gives one known place to make the file
  // longer.
  const std::string empty_realm = "realm: \"\"";
  const size_t at = text.find(empty_realm);
  ASSERT_NE(at, std::string::npos) << text;
  // The new value is sized from the length before the change: the nine characters of the empty
  // realm give way to seven and the filling, so the file ends up 102 bytes short of 16777216. A
  // further context, with its keys and server URL, takes more than that.
  text.replace(at, empty_realm.size(), "realm: " + std::string((16u << 20) - text.size() - 100, 'r'));
  box.WriteFile("config/tarnwick/config.yaml", text);
  ExpectSuccess(box.Run({"context", "use", "a"}), "Configuration for \"a\" now in use.\n");
  // "a" was active already, so saving gives the same bytes. This shows that a file just under the
  // bound can be both loaded and written.
  ASSERT_EQ(Sandbox::ReadFile(box.ConfigFile()), text);
  RunResult r = Create(box, "b", "h2");
  EXPECT_EQ(r.status, 1);
  const std::string refused =
      std::string(TARNWICK_BINARY) + ": while saving context configurations: contexts file too large: ";
  EXPECT_EQ(r.out.rfind(refused, 0), 0u) << r.out;
  EXPECT_NE(r.out.find(" bytes, more than the 16777216 it may hold\n"), std::string::npos) << r.out;
  EXPECT_EQ(Sandbox::ReadFile(box.ConfigFile()), text);
  // The refused save has not spoiled anything: the old file still loads.
  ExpectSuccess(box.Run({"context", "use", "a"}), "Configuration for \"a\" now in use.\n");
}

// A mark at the start of a hand-saved file hides nothing: every context
// is listed, and a change saves them all.
TEST(ContextsFile, LeadingByteOrderMarkKeepsEveryContext) {
  Sandbox box;
  ASSERT_EQ(Create(box, "a", "h1").status, 0);
  ASSERT_EQ(Create(box, "b", "h2").status, 0);
  // EF BB BF is the byte order mark in UTF-8, which some editors put at the start of a file.
  box.WriteFile("config/tarnwick/config.yaml", "\xEF\xBB\xBF" + Sandbox::ReadFile(box.ConfigFile()));
  ExpectSuccess(box.Run({"context", "list"}),
                "ACTIVE | NAME | ADDRESS | REALM\n"
                "       | a    | h1:443  | r1   \n"
                "   *   | b    | h2:443  | r1   \n");
  ASSERT_EQ(Create(box, "c", "h3").status, 0);
  for (const char* name : {"a", "b", "c"}) EXPECT_TRUE(SavedContext(box, name)) << name;
  // The count shows that the save neither dropped the first context, the one next to the mark, nor
  // added one twice.
  EXPECT_EQ(Saved(box)["contexts"].size(), 3u);
}

// Within this bound of virtual memory: the program itself needs a fraction
// of it, what a hostile file used to cost (gigabytes) does not fit.
RunResult RunBounded(const Sandbox& box, const std::vector<std::string>& args) {
  // The limit is in units of 1024 bytes, about 1 GB. It is left out where kShadowMemory is set,
  // since a sanitizer's shadow memory reserves far more address space than that.
  std::string program = testing::kShadowMemory ? "exec \"$0\"" : "ulimit -v 1000000; exec \"$0\"";
  // Writes out one quoted parameter for each argument: {"context", "list"} gives exec "$0" "$1"
  // "$2", with the program as $0. This holds for up to nine arguments, because the shell reads
  // "$10" as $1 followed by a 0.
  for (size_t i = 0; i < args.size(); ++i) program += " \"$" + std::to_string(i + 1) + "\"";
  std::vector<std::string> words = {"-c", program, TARNWICK_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  return box.Run(words, RunOptions{.binary = "/bin/sh"});
}

// A hostile contexts file fails every command with its loading error,
// quickly and within bounded memory, and is left as it was.
TEST(ContextsFile, HostileFilesFailWithTheLoadingError) {
  // Each of many contexts, all one alias, holds the same long list of
  // accounts: few lines, a huge number of records.
  std::string quadratic = "accounts: &accounts\n";
  // 300 accounts shared by 300 contexts: some 300 short lines that would grow to 90,000 records if
  // every alias were copied out.
  for (int i = 0; i < 300; ++i) quadratic += "  - {accountid: a" + std::to_string(i) + "}\n";
  quadratic += "ctx: &c {name: x, accounts: *accounts}\ncontexts: [";
  for (int i = 0; i < 300; ++i) quadratic += i ? ", *c" : "*c";
  quadratic += "]\n";
  // One long text, repeated by aliases.
  std::string long_text = "big: &big " + std::string(100000, 't') + "\nctx: &c\n  name: x\n  accounts:\n";
  // 20 accounts in each of 20 contexts repeat a text of 100,000 characters, 40 million in all,
  // from a file of about 100 KB.
  for (int i = 0; i < 20; ++i) long_text += "    - {accountid: *big}\n";
  long_text += "contexts: [";
  for (int i = 0; i < 20; ++i) long_text += i ? ", *c" : "*c";
  long_text += "]\n";

  struct Case {
    const char* what;
    std::string text;
    // The part after the loading prefix, which is the same for the context commands and differs
    // for workflow list.
    std::string error;
  };
  const Case cases[] = {
      {"quadratic aliases", quadratic, "yaml: document contains excessive aliasing"},
      {"long text repeated", long_text, "yaml: document contains excessive aliasing"},
      {"deep nesting", "contexts: " + std::string(5000, '[') + "\n", "yaml: line 1: nesting deeper than 100 levels"},
      {"not UTF-8", "activeContext: a\ncontexts: [{name: \xff}]\n", "yaml: line 2: invalid UTF-8"},
      {"control character", "activeContext: \x1b]0;title\x07\n", "yaml: line 1: control characters are not allowed"},
      {"syntax", "contexts:\n  - name: a\n   address: b\n", "yaml: line 3: did not find expected '-' indicator"},
      {"wrong kind", "contexts:\n  a: b\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!map into []config.Context"},
  };
  Sandbox box;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    box.WriteFile("config/tarnwick/config.yaml", c.text);
    // A command that reads, one that would write and one that needs the cluster all have to stop
    // at loading. The writer matters most: going on with an empty list would replace the user's
    // file.
    ExpectFailure(RunBounded(box, {"context", "list"}), ErrorLine("while loading context configurations: " + c.error));
    ExpectFailure(RunBounded(box, {"context", "create", "n", "h", "https://id/realms/r", "cli"}),
                  ErrorLine("while loading context configurations: " + c.error));
    ExpectFailure(RunBounded(box, {"workflow", "list"}), ErrorLine("while loading cluster configurations: " + c.error));
    EXPECT_EQ(Sandbox::ReadFile(box.ConfigFile()), c.text);
  }

  // An endless file: refused once past the bound, not read to its end.
  std::remove(box.ConfigFile().c_str());
  // The path has to be free before symlink can take it. /dev/zero has no end and reports no size,
  // so the bound can hold only by counting the bytes as they are read.
  ASSERT_EQ(symlink("/dev/zero", box.ConfigFile().c_str()), 0);
  ExpectFailure(RunBounded(box, {"context", "use", "x"}),
                ErrorLine("while loading context configurations: yaml: document larger than 16777216 bytes"));
}

// Whatever a value holds, saving and loading it again gives it back: the
// file is the same after each later save.
TEST(ContextsFile, SavedValuesReadBackUnchanged) {
  // Texts that plain YAML would change: words and numbers read as another type, leading indicator
  // characters, outer spaces, line breaks, control characters and the separators U+0085 and
  // U+2028. The "bom" literal is in two pieces because a b right after \xbf would be read as a
  // further hex digit.
  const std::string values[] = {
      "ends in a carriage return\r", "crlf\r\n", "two\nlines", " lead", "trail ", "\ttab", "a: b", "x #y",
      "#c",  "null",  "~",  "yes",  "1e3",  "0x1F", "12:30", "'single", "\"double", "back\\slash", "[x]", "{x}",
      "*x",  "&x",  "!x",  "|",  ">",  "%x",  "@x",  "`x",  "? x",  ": x",  "...",  "\x01\x7f",
      "\xc2\x85", "line\xe2\x80\xa8sep", "\xef\xbb\xbf" "bom", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "",
  };
  Sandbox box;
  int n = 0;
  std::string name;
  for (const auto& v : values) {
    SCOPED_TRACE(::testing::PrintToString(v));
    // The value is tried in two places: behind a prefix in the name, which keeps names unique and
    // not empty, and alone as the client id, where its first character or its emptiness counts.
    name = std::string("ctx").append(std::to_string(n++)).append(v);
    ASSERT_EQ(box.Run({"context", "create", name, "h", "https://id/realms/r", v}).status, 0);
    SavedNode c = SavedContext(box, name);
    ASSERT_TRUE(c);
    EXPECT_EQ(c["name"].as<std::string>(), name);
    EXPECT_EQ(c["oidcClientID"].as<std::string>(), v);
  }
  // Loaded and saved once more, with the same context active.
  const std::string once = Sandbox::ReadFile(box.ConfigFile());
  // The last context created is active already, so this run only loads the file and saves it.
  // Equal bytes mean that no value changes its form on the second pass.
  ASSERT_EQ(box.Run({"context", "use", name}).status, 0);
  EXPECT_EQ(Sandbox::ReadFile(box.ConfigFile()), once);

  // A text YAML cannot hold is refused, and nothing is saved.
  RunResult bad = box.Run({"context", "create", "bad", "h", "https://id/realms/r", "\xff"});
  // The byte FF occurs in no UTF-8 text. The error names the key but does not repeat the value.
  ExpectFailure(bad, "" + ErrorLine("while saving context configurations: yaml: the value of oidcClientID is not "
                                    "valid UTF-8"));
  EXPECT_EQ(Sandbox::ReadFile(box.ConfigFile()), once);
}

std::string WriterContext(int writer, int i) {
  // Unique for each pair, so no two threads create the same context: writer 3 and step 5 give
  // "w3-5".
  return std::string("w").append(std::to_string(writer)).append("-").append(std::to_string(i));
}

// Writers hold a lock across load, change and save: concurrent commands
// lose nothing, and each one that said so has saved its change.
TEST(ContextsFile, ConcurrentWritersLoseNothing) {
  Sandbox box;
  constexpr int kWriters = 8;
  constexpr int kEach = 12;
  std::vector<std::thread> writers;
  // Sized before the threads start, so each one appends to its own inner vector and no lock is
  // needed. The checks wait until all threads are joined.
  std::vector<std::vector<RunResult>> results(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = WriterContext(w, i);
        results[w].push_back(box.Run({"context", "create", name, "h", "https://id/realms/r", "cli"}));
        // Another writer of the same file in between.
        results[w].push_back(box.Run({"context", "use", name}));
      }
    });
  }
  for (auto& t : writers) t.join();
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kEach; ++i) {
      const std::string name = WriterContext(w, i);
      // Each step stored two results, create at the even index and use at the odd one: step 5 is
      // at 10 and 11.
      ExpectSuccess(results[w][2 * i], "Configuration for \"" + name + "\" created.\nConfiguration for \"" + name +
                                           "\" now in use.\n");
      ExpectSuccess(results[w][2 * i + 1], "Configuration for \"" + name + "\" now in use.\n");
      EXPECT_TRUE(SavedContext(box, name)) << name;
    }
  }
  // 8 writers with 12 contexts each make 96. A save based on an old copy of the file would lose
  // some, even though the commands reported success.
  EXPECT_EQ(Saved(box)["contexts"].size(), size_t(kWriters * kEach));
  // The lock file stays beside the file; no temporary file is left.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(box.ConfigHome() + "/tarnwick")) {
    names.push_back(e.path().filename().string());
  }
  // A directory is listed in no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config.yaml", "config.yaml.lock"}));
}

// A login writes its outcome into the file as it is when the login ends,
// so what another command saved while it waited stays.
TEST(ContextsFile, LoginKeepsWhatOthersSavedMeanwhile) {
  idp::IdentityProvider idp;
  fakecluster::FakeCluster fake;
  ASSERT_TRUE(idp.Serving());
  ASSERT_TRUE(fake.Serving());
  idp.ServeRealm("r1");
  api::v1::AccountGetResponse accounts;
  accounts.add_accounts()->set_internal_uuid("uuid-1");
  fake.Reply("AccountGet", accounts);
  Sandbox box;
  // The context points at both fakes, the cluster and the identity provider, and is the active one
  // that the login below works on.
  ASSERT_EQ(box.Run({"context", "create", "c1", fake.Address(), idp.ServerURL("r1"), "cli"}).status, 0);
  // Two polls of a second each before the grant completes.
  for (int i = 0; i < 2; ++i) {
    // "authorization_pending" tells a device login to ask again later, so two of these keep the
    // login waiting while another command saves.
    idp.Enqueue("POST", idp::IdentityProvider::TokenPath("r1"), idp::ErrorReply(400, "authorization_pending", ""));
  }
  RunResult login;
  std::thread t([&] { login = box.Run({"context", "login"}, RunOptions{.env = {{"TARNWICK_DISABLE_TLS", "true"}}}); });
  // The first token request shows that the login is past its start and is polling. Running create
  // before that would not test an overlap.
  while (idp.Requests(idp::IdentityProvider::TokenPath("r1")).empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  RunResult create = box.Run({"context", "create", "c2", "h", "https://id/realms/r", "cli"});
  // The thread writes login, so it must have ended before the result is read.
  t.join();
  EXPECT_EQ(create.status, 0) << create.out;
  EXPECT_EQ(login.status, 0) << login.out;
  // Both changes must be there: create's new active context, which the login must not set back to
  // c1, and c1's token and realm from the login.
  EXPECT_EQ(Saved(box)["activeContext"].as<std::string>(), "c2");
  EXPECT_TRUE(SavedContext(box, "c2"));
  EXPECT_EQ(SavedContext(box, "c1")["auth"]["credentials"]["token"].as<std::string>(),
            idp::TokenWithIssuer(idp.ServerURL("r1")));
  EXPECT_EQ(SavedContext(box, "c1")["realm"].as<std::string>(), "r1");
}

// A save killed half-way leaves a temporary file; the next save removes it.
TEST(ContextsFile, NextSaveRemovesALeftTemporaryFile) {
  Sandbox box;
  ASSERT_EQ(box.Run({"context", "create", "a", "h", "https://id/realms/r", "cli"}).status, 0);
  const std::string left = box.WriteFile("config/tarnwick/.config.yaml.tmp-AbC123", "activeContext: half");
  // The names differ only behind "tmp-", six characters against five, so the clean-up must not go
  // by the prefix alone.
  const std::string other = box.WriteFile("config/tarnwick/.config.yaml.tmp-other", "not ours");
  ASSERT_EQ(box.Run({"context", "use", "a"}).status, 0);
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(other));
  // Readers leave it alone.
  box.WriteFile("config/tarnwick/.config.yaml.tmp-AbC123", "activeContext: half");
  ASSERT_EQ(box.Run({"context", "list"}).status, 0);
  // A command that saves nothing also removes nothing: the temporary file might belong to a save
  // still under way.
  EXPECT_TRUE(std::filesystem::exists(left));
}

TEST(ContextCompletion, NamesForTheFirstArgumentOnly) {
  Sandbox box;
  // No file yet: completion gives nothing and still succeeds.
  ExpectSuccess(box.Run({"context", "use", "--generate-bash-completion"}), "");
  ASSERT_EQ(Create(box, "prod", "h1").status, 0);
  ASSERT_EQ(Create(box, "dev", "h2").status, 0);
  for (const char* cmd : {"use", "delete", "remove", "logout"}) {
    // The names come in the file's order and are not sorted.
    ExpectSuccess(box.Run({"context", cmd, "--generate-bash-completion"}), "prod\ndev\n");
  }
  // Once a name is typed, no more are offered.
  ExpectSuccess(box.Run({"context", "use", "prod", "--generate-bash-completion"}), "");
  ExpectSuccess(box.Run({"context", "--generate-bash-completion"}),
                "logout\nlogin\ncreate\ndelete\nremove\nlist\nuse\nhelp\nh\n");
  // An unreadable file gives no names.
  box.WriteFile("config/tarnwick/config.yaml", "contexts: [\n");
  // The broken file would make context list fail, but here an error text would end up among the
  // shell's suggestions, so the output stays empty and the status 0.
  ExpectSuccess(box.Run({"context", "use", "--generate-bash-completion"}), "");
}

}  // namespace
}  // namespace tarnwick::contexts_test
