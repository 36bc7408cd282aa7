/*
 * Checks variable naming, the accepted bool words, and how Process treats unset, empty and
 * malformed values, using real environment variables that start with ECTEST_.
 */
#include "platform/envconfig/envconfig.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace tarnwick::envconfig {
namespace {

struct Settings {
  std::string User;
  bool Disable_TLS = false;
};

const std::vector<Field<Settings>> kFields = {
    {"User", "who", false, &Settings::User},
    {"Disable_TLS", "no tls", false, &Settings::Disable_TLS},
};

// Removes both variables at scope exit, even when an ASSERT returns early, so no setting leaks
// into a later test.
struct Env {
  ~Env() {
    unsetenv("ECTEST_USER");
    unsetenv("ECTEST_DISABLE_TLS");
  }
};

TEST(EnvConfig, NamesAreUpperCasedPrefixAndField) {
  EXPECT_EQ(VarName("tarnwick", "Disable_TLS"), "TARNWICK_DISABLE_TLS");
  EXPECT_EQ(VarName("tarnwick", "User"), "TARNWICK_USER");
}

TEST(EnvConfig, BoolWords) {
  for (const char* w : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(w), true) << w;
  for (const char* w : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseBool(w), false) << w;
  // Matching is exact: mixed case such as tRUE and a leading space are refused.
  for (const char* w : {"", "yes", "no", "tRUE", " true", "2"}) EXPECT_FALSE(ParseBool(w).has_value()) << w;
}

TEST(EnvConfig, UnsetLeavesFieldsAndSetTakesAnyText) {
  Env env;
  Settings s;
  ASSERT_FALSE(Process("ectest", s, kFields));
  EXPECT_EQ(s.User, "");
  EXPECT_FALSE(s.Disable_TLS);

  setenv("ECTEST_USER", "", 1);
  setenv("ECTEST_DISABLE_TLS", "T", 1);
  // The old value proves that a set but empty variable overwrites the field rather than being
  // skipped.
  s.User = "before";
  ASSERT_FALSE(Process("ectest", s, kFields));
  EXPECT_EQ(s.User, "");
  EXPECT_TRUE(s.Disable_TLS);
}

TEST(EnvConfig, BadSwitchNamesVariableFieldValueAndType) {
  Env env;
  // An empty text is a fine string but not a bool.
  for (const char* v : {"", "yes"}) {
    setenv("ECTEST_DISABLE_TLS", v, 1);
    Settings s;
    Error err = Process("ectest", s, kFields);
    ASSERT_TRUE(err) << v;
    EXPECT_EQ(err.Text(), std::string("settings: ECTEST_DISABLE_TLS (field Disable_TLS): cannot read \"") + v +
                              "\" as bool: invalid syntax");
  }
}

}  // namespace
}  // namespace tarnwick::envconfig
