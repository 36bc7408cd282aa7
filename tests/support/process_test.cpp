/*
 * Runs Sandbox on ordinary system programs in place of the built one, so that what env or sh
 * prints shows each property: the environment a child gets, its separate streams, exit status and
 * terminal, and the timeout.
 */
#include "tests/support/process.h"

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

TEST(Sandbox, RunsWithAFreshEnvironment) {
  setenv("TARNWICK_COLOR", "yes", 1);
  Sandbox box("/usr/bin/env");
  RunResult r = box.Run({}, {.env = {{"EXTRA", "1"}, {"PATH", std::nullopt}}});
  unsetenv("TARNWICK_COLOR");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("HOME=" + box.Home() + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("XDG_CONFIG_HOME=" + box.ConfigHome() + "\n"), std::string::npos);
  EXPECT_NE(r.out.find("EXTRA=1\n"), std::string::npos);
  EXPECT_EQ(r.out.find("TARNWICK_COLOR"), std::string::npos);
  // The added newline lets PATH= match at the start of the first line too.
  EXPECT_EQ(("\n" + r.out).find("\nPATH="), std::string::npos);
}

TEST(Sandbox, InputOutputAndStatus) {
  Sandbox box("/bin/sh");
  // More than a Linux pipe holds by default, so input and output must be moved together.
  RunResult r = box.Run({"-c", "cat; echo oops >&2; exit 3"}, {.input = std::string(200000, 'x')});
  EXPECT_EQ(r.out.size(), 200000u);
  EXPECT_EQ(r.err, "oops\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(r.timed_out);

  RunResult tty = box.Run({"-c", "test -t 0 && test -t 1 && ! test -t 2 && printf 'a\\nb'"}, {.pty = true});
  EXPECT_EQ(tty.status, 0);
  EXPECT_EQ(tty.out, "a\nb");

  RunResult hung = box.Run({"-c", "sleep 30"}, {.timeout = std::chrono::milliseconds(200)});
  EXPECT_TRUE(hung.timed_out);
  EXPECT_EQ(hung.status, -1);
}

}  // namespace
}  // namespace tarnwick::testing
