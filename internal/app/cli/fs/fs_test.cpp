/*
 * Checks the lexical path functions and the choice of the configuration directory. The location
 * tests change environment variables of the whole process through EnvVar, which restores them when
 * its scope ends.
 */
#include "internal/app/cli/fs/fs.h"

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace tarnwick::cli::fs {
namespace {

TEST(Path, CleanAndJoin) {
  // Covers the empty path, the root, repeated slashes and ".." both at the root, where it
  // vanishes, and past the start of a relative path, where it stays.
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},        {"/", "/"},       {"a//b/", "a/b"},  {"./a/./b", "a/b"},
      {"/a/../../b", "/b"}, {"a/../..", ".."}, {"//x//y", "/x/y"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Clean(in), want) << in;
  EXPECT_EQ(Join({"", ".config"}), ".config");
  EXPECT_EQ(Join({"/tmp//x/", "tarnwick", "config.yaml"}), "/tmp/x/tarnwick/config.yaml");
  EXPECT_EQ(Dir("/a/b/config.yaml"), "/a/b");
  EXPECT_EQ(Dir("config.yaml"), ".");
}

// Sets or unsets a variable for the test's duration.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied, because setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Kept as a bare pointer, so the name must outlive the object; the callers pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ConfigLocation, XdgWinsWhenNonEmpty) {
  EnvVar xdg("XDG_CONFIG_HOME", "/tmp//cfg/");
  EXPECT_EQ(ConfigDir(), "/tmp/cfg/tarnwick");
  EXPECT_EQ(ConfigPath(), "/tmp/cfg/tarnwick/config.yaml");
}

TEST(ConfigLocation, EmptyXdgCountsAsUnset) {
  EnvVar home("HOME", "/nonexistent-home");
  std::string expected_home = "/nonexistent-home";
  if (passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] != '\0') {
    expected_home = pw->pw_dir;  // the user database comes before $HOME
  }
  // An empty variable and an unset one must both lead to the home directory.
  for (std::optional<std::string> v : {std::optional<std::string>(""), std::optional<std::string>()}) {
    EnvVar xdg("XDG_CONFIG_HOME", v);
    EXPECT_EQ(ConfigPath(), Join({expected_home, ".config", "tarnwick", "config.yaml"}));
  }
}

}  // namespace
}  // namespace tarnwick::cli::fs
