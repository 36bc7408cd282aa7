#include "internal/app/cli/config/config.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::cli::config {
namespace {

namespace stdfs = std::filesystem;

// Gives each test its own directory and a fixed umask. The umask belongs to the whole process, so
// TearDown has to put the old one back.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so the template must be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/tarnwick-config-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // With 022 a directory made with the usual 0777 would end up as 0755, so the 0700 checks below
    // show that the mode was asked for explicitly.
    old_umask_ = umask(022);
  }
  void TearDown() override {
    umask(old_umask_);
    stdfs::remove_all(dir_);
  }
  std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }
  // Gives an empty string for a file that cannot be opened, so a missing file and an empty one
  // look the same here.
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  // Follows symbolic links and masks off the file type, leaving the permission, set-id and sticky
  // bits.
  static mode_t Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  std::string dir_;
  mode_t old_umask_ = 0;
};

// "fresh" has just what AddContext sets, and "used" has the login, realm and account filled in as
// well, so together they cover the absent and the present form of the optional parts.
Config TwoContexts() {
  Config c;
  EXPECT_FALSE(c.AddContext("fresh", "h:1", "https://idp/realms/r", "cli"));
  EXPECT_FALSE(c.AddContext("used", "[::1]:443", "", ""));
  // Fetched after both additions, because adding to Contexts may move its elements and leave an
  // earlier pointer dangling.
  Context* used = c.GetContext("used");
  used->Auth = auth::Config{"id", "https://e/.well-known", std::nullopt, auth::Credentials{"tok"}};
  used->Realm = "r";
  used->CurrentAccountID = "u1";
  used->Accounts = {{"u1", "main"}};
  EXPECT_FALSE(c.SetActive("used"));
  return c;
}

// Pins the key order, the indentation and the quoting. The address [::1]:443 needs quotes because
// a leading bracket would open a list in YAML, while h:1 can stand plain since no space follows
// its colon.
TEST_F(ConfigFile, SavedInBlockStyleWithEveryField) {
  const std::string path = Path("new/dir/config.yaml");
  ASSERT_FALSE(Save(path, TwoContexts()));
  EXPECT_EQ(Read(path),
            "activeContext: used\n"
            "contexts:\n"
            "  - name: fresh\n"
            "    address: h:1\n"
            "    oidcServerURL: https://idp/realms/r\n"
            "    oidcClientID: cli\n"
            "    auth: null\n"
            "    realm: \"\"\n"
            "    currentaccountid: \"\"\n"
            "    accounts: []\n"
            "  - name: used\n"
            "    address: \"[::1]:443\"\n"
            "    oidcServerURL: \"\"\n"
            "    oidcClientID: \"\"\n"
            "    auth:\n"
            "      oidc_client_id: id\n"
            "      oidc_well_known_endpoint: https://e/.well-known\n"
            "      overrides: null\n"
            "      credentials:\n"
            "        token: tok\n"
            "    realm: r\n"
            "    currentaccountid: u1\n"
            "    accounts:\n"
            "      - accountid: u1\n"
            "        accountalias: main\n");
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Mode(Path("new/dir")), 0700u);
  // Both levels were missing, so the parent must get the tight mode too, not just the last
  // directory.
  EXPECT_EQ(Mode(Path("new")), 0700u);
  EXPECT_EQ(Read(path).find("XXXX"), std::string::npos);
  // One entry means that the temporary file became config.yaml and that nothing else was left
  // beside it.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(Path("new/dir")), stdfs::directory_iterator()), 1);
}

// Empty values are written out as "" and [], so both top-level keys are present even when there is
// nothing to store.
TEST_F(ConfigFile, EmptyConfigIsWrittenWithEmptyValues) {
  ASSERT_FALSE(Save(Path("c.yaml"), Config{}));
  EXPECT_EQ(Read(Path("c.yaml")), "activeContext: \"\"\ncontexts: []\n");
}

// Written plain, most of these texts would read back as something else: a null, a boolean, a
// number, a list item, a map, a comment or a trimmed string. Each goes into all four text fields
// of its context and must return unchanged.
TEST_F(ConfigFile, RoundTripKeepsAwkwardTexts) {
  Config c;
  const char* names[] = {"null", "~", "true", "0123", "- x", "a: b", "#c", " lead", "two\nlines", "\xc3\xa9", "'q\"", ""};
  for (const char* n : names) ASSERT_FALSE(c.AddContext(n, n, n, n)) << n;
  // A login record full of empty strings is not the same as no login; the checks at the end tell
  // the two apart.
  c.Contexts[0].Auth = auth::Config{"", "", auth::Overrides{"o1", "o2"}, auth::Credentials{""}};
  // The active name is the four-letter text, which must not come back as a YAML null and so as an
  // empty name.
  c.ActiveContext = "null";
  ASSERT_FALSE(Save(Path("c.yaml"), c));
  auto back = Load(Path("c.yaml"));
  ASSERT_TRUE(back.ok()) << back.error().Text();
  ASSERT_EQ(back->Contexts.size(), std::size(names));
  EXPECT_EQ(back->ActiveContext, "null");
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(back->Contexts[i].Name, names[i]);
    EXPECT_EQ(back->Contexts[i].OIDCClientID, names[i]);
  }
  ASSERT_TRUE(back->Contexts[0].Auth.has_value());
  EXPECT_EQ(back->Contexts[0].Auth->Overrides->OIDCWellKnownEndpoint, "o2");
  ASSERT_TRUE(back->Contexts[0].Auth->Credentials.has_value());
  EXPECT_EQ(back->Contexts[0].Auth->Credentials->Token, "");
  EXPECT_FALSE(back->Contexts[1].Auth.has_value());
}

// The mode of the old file must not carry over: a file that others could read ends up readable by
// its owner alone.
TEST_F(ConfigFile, SaveTightensAnExistingFile) {
  const std::string path = Path("c.yaml");
  Write(path, "activeContext: x\n");
  chmod(path.c_str(), 0644);
  ASSERT_FALSE(Save(path, Config{}));
  EXPECT_EQ(Mode(path), 0600u);
}

// What the owner allows holds: a stricter mode stays; a file this process
// may not write is refused (root may write any, as in place).
TEST_F(ConfigFile, SaveKeepsTheOwnersChoice) {
  const std::string path = Path("c.yaml");
  ASSERT_FALSE(Save(path, TwoContexts()));
  const std::string before = Read(path);
  chmod(path.c_str(), 0400);
  Error err = Save(path, Config{});
  if (geteuid() == 0) {
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(Read(path), *Encode(Config{}));
  } else {
    EXPECT_EQ(err.Text(), "failed to write to file: open " + path + ": permission denied");
    EXPECT_EQ(Read(path), before);
  }
  EXPECT_EQ(Mode(path), 0400u);
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir_), stdfs::directory_iterator()), 1) << "temporary file left";
  if (geteuid() == 0) {
    // Root saving another user's file leaves it theirs, readable by them.
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    ASSERT_FALSE(Save(path, TwoContexts()));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
}

TEST_F(ConfigFile, SaveRefusesWhatLoadWouldRefuse) {
  Config big = TwoContexts();
  big.Contexts[1].Auth->Credentials->Token = std::string(16u << 20, 't');
  const std::string size = std::to_string(Encode(big)->size());
  const std::string refused = "contexts file too large: " + size + " bytes, more than the 16777216 it may hold";
  // Nothing is written, not even the directory.
  EXPECT_EQ(Save(Path("new/c.yaml"), big).Text(), refused);
  EXPECT_FALSE(stdfs::exists(Path("new")));
  const std::string path = Path("c.yaml");
  ASSERT_FALSE(Save(path, TwoContexts()));
  const std::string before = Read(path);
  EXPECT_EQ(Save(path, big).Text(), refused);
  EXPECT_EQ(Read(path), before);
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir_), stdfs::directory_iterator()), 1);
}

// Renaming onto the link itself would turn it into a plain file and leave real.yaml stale, so the
// test checks both that the link survives and that the new content is behind it.
TEST_F(ConfigFile, SaveFollowsASymlinkedFile) {
  Write(Path("real.yaml"), "");
  stdfs::create_symlink(Path("real.yaml"), Path("c.yaml"));
  ASSERT_FALSE(Save(Path("c.yaml"), TwoContexts()));
  EXPECT_TRUE(stdfs::is_symlink(Path("c.yaml")));
  EXPECT_EQ(Load(Path("real.yaml"))->ActiveContext, "used");
}

// A write that runs out of room half-way (as on a full disk) must leave the
// previous file whole: the file-size limit cuts the write short.
TEST_F(ConfigFile, FailedSaveLeavesTheOldFileWhole) {
  const std::string path = Path("c.yaml");
  ASSERT_FALSE(Save(path, TwoContexts()));
  const std::string before = Read(path);

  Config big = TwoContexts();
  // A token of 65536 bytes takes the text well past the 4096-byte limit set below, so the failure
  // comes after part of the data has been written.
  big.Contexts[1].Auth->Credentials->Token = std::string(64 * 1024, 't');

  // By default SIGXFSZ ends the process. With the signal ignored, the write past the limit fails
  // with EFBIG instead and Save can report it.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Lowering just the soft limit matters, since an unprivileged process could not raise a lowered
  // hard limit again.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Error err = Save(path, big);
  // The limit and the handler are restored before any result is checked, because a failing ASSERT
  // returns at once and would leave them in force for later tests.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_TRUE(err);
  // rfind with position 0 can match at the start alone, so this tests for a prefix.
  EXPECT_EQ(err.Text().rfind("failed to write to file: ", 0), 0u) << err.Text();
  EXPECT_EQ(Read(path), before);
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir_), stdfs::directory_iterator()), 1) << "temporary file left";
}

// A plain file in the middle of the path makes the lookup fail with ENOTDIR. That holds for root
// too, whereas a test built on permissions would not.
TEST_F(ConfigFile, SaveWhereTheDirectoryCannotBeMade) {
  Write(Path("file"), "x");
  Error err = Save(Path("file/sub/c.yaml"), Config{});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find(Path("file/sub")), std::string::npos) << err.Text();
}

// A missing file is a normal first start and loads as an empty Config; the error appears later,
// when the active context is asked for. A file that exists but cannot be read or has the wrong
// shape fails in Load itself.
TEST_F(ConfigFile, LoadOutcomes) {
  auto missing = Load(Path("none.yaml"));
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->Contexts.empty());
  auto active = missing->GetActive();
  ASSERT_FALSE(active.ok());
  EXPECT_EQ(active.error().Text(), "no active context exists");

  // A directory in the file's place cannot be read: the error names the path.
  stdfs::create_directory(Path("dir.yaml"));
  auto unreadable = Load(Path("dir.yaml"));
  ASSERT_FALSE(unreadable.ok());
  EXPECT_NE(unreadable.error().Text().find(Path("dir.yaml")), std::string::npos);

  // The first text is broken YAML. The others parse, but hold the wrong kind of value where a map,
  // a list or a text is expected, and must be refused rather than loaded in part.
  const std::pair<const char*, const char*> bad[] = {
      {"not yaml", "activeContext: [unclosed\n"},
      {"root is text", "hello\n"},
      {"text field holds a list", "contexts:\n  - name: [a, b]\n"},
      {"contexts is a map", "contexts:\n  a: b\n"},
      {"auth is text", "contexts:\n  - name: a\n    auth: yes\n"},
  };
  for (const auto& [what, text] : bad) {
    Write(Path("bad.yaml"), text);
    EXPECT_FALSE(Load(Path("bad.yaml")).ok()) << what;
  }
}

TEST_F(ConfigFile, LeadingByteOrderMarkIsNoPartOfTheFile) {
  auto text = Encode(TwoContexts());
  ASSERT_TRUE(text.ok());
  Write(Path("c.yaml"), "\xEF\xBB\xBF" + *text);
  HeldLists held;
  auto cfg = Load(Path("c.yaml"), &held);
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  EXPECT_EQ(cfg->Contexts.size(), 2u);
  EXPECT_EQ(*Encode(*cfg), *text);
  EXPECT_TRUE(held.contexts);
}

// Keys match by exact case, so "Address" counts as unknown and does not compete with "address".
// Unknown keys are skipped, a null list is accepted, and the inline map form works for auth.
TEST_F(ConfigFile, HandEditedFileUnknownKeysAndNulls) {
  Write(Path("c.yaml"),
        "activeContext: b\n"
        "extra: 1\n"
        "contexts:\n"
        "  - name: b\n"
        "    Address: ignored-wrong-case\n"
        "    address: 127.0.0.1:80\n"
        "    auth: {credentials: {token: t}}\n"
        "    accounts: null\n"
        "    colour: blue\n");
  auto cfg = Load(Path("c.yaml"));
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  auto active = cfg->GetActive();
  ASSERT_TRUE(active.ok());
  EXPECT_EQ((*active)->Address, "127.0.0.1:80");
  EXPECT_EQ((*active)->Auth->Credentials->Token, "t");
  EXPECT_FALSE((*active)->Auth->Overrides.has_value());
  // The new text is built from the records, so whatever Load skipped is gone from the file after
  // one save.
  ASSERT_FALSE(Save(Path("c.yaml"), *cfg));
  const std::string text = Read(Path("c.yaml"));
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("colour"), std::string::npos);
  EXPECT_EQ(text.find("ignored"), std::string::npos);
}

TEST(Records, Operations) {
  Config c;
  ASSERT_FALSE(c.AddContext("prod", "a:1", "", ""));
  // Names are case-sensitive.
  ASSERT_FALSE(c.AddContext("Prod", "b:2", "", ""));
  EXPECT_EQ(c.AddContext("prod", "c:3", "", "").Text(), "context \"prod\" already exists");
  EXPECT_EQ(c.GetContext("Prod")->Address, "b:2");
  EXPECT_EQ(c.GetContext("PROD"), nullptr);
  EXPECT_EQ(c.ActiveContext, "") << "adding does not activate";

  EXPECT_EQ(c.SetActive("nope").Text(), "context \"nope\" does not exist");
  // Setting the field directly bypasses the check in SetActive, as a hand-edited file can.
  // GetActive must then name the dangling context instead of returning null.
  c.ActiveContext = "gone";
  EXPECT_EQ(c.GetActive().error().Text(), "context \"gone\" does not exist");

  ASSERT_FALSE(c.SetActive("prod"));
  (*c.GetActive())->Realm = "r";  // the record inside the Config
  EXPECT_EQ(c.GetContext("prod")->GetRealm(), "r");

  // Deleting an inactive context leaves the active name alone; deleting the active one clears it,
  // so that it does not point at nothing.
  ASSERT_FALSE(c.DeleteContext("Prod"));
  EXPECT_EQ(c.ActiveContext, "prod");
  ASSERT_FALSE(c.DeleteContext("prod"));
  EXPECT_EQ(c.ActiveContext, "");
  EXPECT_TRUE(c.Contexts.empty());
  EXPECT_EQ(c.DeleteContext("prod").Text(), "context \"prod\" does not exist");
}

TEST(Records, DuplicateNamesUseTheFirstAndDeleteKeepsOrder) {
  Config c;
  // AddContext refuses a second "a", so the records are pushed directly to get the duplicate that
  // an edited file could hold.
  for (auto [name, address] : {std::pair{"a", "1"}, {"b", ""}, {"a", "2"}, {"c", ""}}) {
    Context ctx;
    ctx.Name = name;
    ctx.Address = address;
    c.Contexts.push_back(ctx);
  }
  EXPECT_EQ(c.GetContext("a")->Address, "1");
  // Just the first "a" goes: a(1), b, a(2), c becomes b, a(2), c.
  ASSERT_FALSE(c.DeleteContext("a"));
  ASSERT_EQ(c.Contexts.size(), 3u);
  EXPECT_EQ(c.Contexts[0].Name, "b");
  EXPECT_EQ(c.Contexts[1].Address, "2");
  EXPECT_EQ(c.Contexts[2].Name, "c");
}

// With no accounts both getters return errors, not empty strings. With several, list order
// decides.
TEST(Records, FirstAccount) {
  Context ctx;
  ctx.Name = "x";
  EXPECT_FALSE(ctx.GetAccountID().ok());
  EXPECT_FALSE(ctx.GetAccountAlias().ok());
  ctx.Accounts = {{"id1", "one"}, {"id2", "two"}};
  EXPECT_EQ(*ctx.GetAccountID(), "id1");
  EXPECT_EQ(*ctx.GetAccountAlias(), "one");
}

}  // namespace
}  // namespace tarnwick::cli::config
