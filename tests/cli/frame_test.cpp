/*
 * Runs the command-line program and the probe program inside sandboxes and compares exit status
 * and captured text with what is expected. Tests of help, version and usage errors use the default
 * Sandbox; those of argument checks, colour, the JSON switch and error printing go through Probe,
 * whose extra `check` and `fail` commands report decisions that are otherwise hard to see. Most
 * tests walk a table of cases, set the environment and terminal for the run, then match the output
 * whole or anchored at its start or end. Where the error stream is checked it must be empty,
 * because failures are printed on standard output too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using tarnwick::testing::RunOptions;
using tarnwick::testing::RunResult;
using tarnwick::testing::Sandbox;

// Doubles as the prefix of expected error lines, since the program starts such a line with its own
// path.
const std::string kProbe = TARNWICK_PROBE;
// ANSI sequences: 31 is red, 90 is bright black (grey), 0 resets the attributes.
const std::string kRed = "\x1b[31m", kGrey = "\x1b[90m", kReset = "\x1b[0m";

// Builds a new Sandbox for the run, so files left by one case cannot influence the next.
RunResult Probe(const std::vector<std::string>& args, RunOptions options = {}) {
  Sandbox box(kProbe);
  return box.Run(args, options);
}

TEST(Frame, RootHelpListsTheTreeInOrder) {
  Sandbox box;
  // The empty list stands for a bare call, which has to print the same help as the three explicit
  // spellings.
  for (auto args : std::vector<std::vector<std::string>>{{}, {"--help"}, {"help"}, {"-h"}}) {
    RunResult r = box.Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // With a start position of 0, rfind can match only at the beginning, so a result of 0 means
    // "starts with".
    EXPECT_EQ(r.out.rfind("tarnwick - Execute your workflows with Tarnwick\n", 0), 0u) << r.out;
    size_t at = 0;
    // The order of this list is part of the test: the search for a name starts behind the previous
    // match, so a command listed too early in the help is not found.
    for (const char* name : {"version", "env", "completion", "context", "workflow", "secret", "iam", "provision",
                             "schedule", "admin", "help"}) {
      size_t next = r.out.find(std::string("\n  ") + name, at);
      // `next` is the index of the newline, so the name starts at next + 3 and the character
      // behind it is at next + 3 + its length. For "env" with the newline at 100, that is 106. A
      // space or a comma must stand there; otherwise a longer word such as "environment" would
      // pass for "env".
      if (next != std::string::npos && r.out[next + 3 + std::strlen(name)] != ' ' && r.out[next + 3 + std::strlen(name)] != ',') {
        next = std::string::npos;
      }
      // Has to stop the test: going on with npos would make `at` wrap to 0 and restart the search
      // from the top.
      ASSERT_NE(next, std::string::npos) << name << " in\n" << r.out;
      at = next + 1;
    }
    EXPECT_NE(r.out.find("--json "), std::string::npos);
    EXPECT_NE(r.out.find("--color value"), std::string::npos);
    EXPECT_NE(r.out.find("[$TARNWICK_COLOR]"), std::string::npos);
  }
}

// An unknown word is reported on standard output with status 0, so a calling script cannot detect
// it from the status.
TEST(Frame, CommandNotFoundAtEveryLevel) {
  Sandbox box;
  // The last row puts a root flag before the command and a surplus word behind the unknown one;
  // only the first word that matches no command is named.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"nosuch"}, "Command not found: nosuch\n"},
      {{"workflow", "nosuch"}, "Command not found: nosuch\n"},
      {{"--json", "admin", "nosuch", "x"}, "Command not found: nosuch\n"},
  };
  for (const auto& c : cases) {
    RunResult r = box.Run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Frame, VersionSwitchAndUsageErrors) {
  Sandbox box;
  RunResult v = box.Run({"-v"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("CLI: ", 0), 0u) << v.out;
  // Compared with the first run instead of a literal, because the version text depends on the
  // build.
  EXPECT_EQ(box.Run({"--version"}).out, v.out);
  EXPECT_EQ(box.Run({"version"}).out, v.out);

  // Messages name a flag with one dash even when it was typed with two, as in the first row:
  // `--nosuch` is reported as `-nosuch`.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--nosuch"}, "flag provided but not defined: -nosuch"},
      {{"workflow", "--color"}, "flag needs an argument: -color"},
      {{"--json=maybe", "workflow"}, "invalid boolean value \"maybe\" for -json: parse error"},
  };
  for (const auto& c : cases) {
    RunResult r = box.Run(c.args);
    EXPECT_EQ(r.status, 1);
    // The message appears twice: at the top before the help text, and again as the final line
    // behind the program path. Both ends are anchored, with "Usage:" required somewhere in the
    // output.
    EXPECT_EQ(r.out.rfind("Incorrect usage: " + c.message + "\n\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Usage:"), std::string::npos);
    const std::string line = std::string(TARNWICK_BINARY) + ": " + c.message + "\n";
    // Guards the subtraction below: on shorter output the unsigned difference would wrap and
    // substr would throw out_of_range instead of reporting a failed check.
    ASSERT_GE(r.out.size(), line.size());
    EXPECT_EQ(r.out.substr(r.out.size() - line.size()), line);
  }
}

// Exercises the argument checks that the probe wires to `check`: exact wants 1, min at least 2,
// range 0 to 1, open 1 or more. An argument starting with a dash is refused, even a lone "-" or
// one behind "--". That complaint comes before the count: `exact a --json` has two arguments but
// gets the flags message.
TEST(Frame, ArgumentChecks) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: the check passed
    // True where the usage text comes before the error line. A wrong count does that, while
    // misplaced flags and "too many arguments" give the bare line.
    bool help;
  } cases[] = {
      {{"check", "exact", "a"}, "", false},
      {{"check", "exact"}, "expecting 1 argument(s), got 0", true},
      {{"check", "exact", "a", "b"}, "expecting 1 argument(s), got 2", true},
      {{"check", "exact", "a", "--json"}, "flags should be specified before arguments", false},
      {{"check", "exact", "a", "-1"}, "flags should be specified before arguments", false},
      {{"check", "exact", "--", "-x"}, "flags should be specified before arguments", false},
      {{"check", "exact", "-"}, "flags should be specified before arguments", false},
      {{"check", "min", "a", "b", "c"}, "", false},
      {{"check", "min", "a"}, "expecting at least 2 argument(s), got 1", true},
      {{"check", "min", "a", "b", "-l"}, "flags should be specified before arguments", false},
      {{"check", "range"}, "", false},
      {{"check", "range", "a"}, "", false},
      {{"check", "range", "a", "b"}, "too many arguments", false},
      {{"check", "open"}, "expecting at least 1 argument(s), got 0", true},
      {{"check", "open", "a", "b", "c", "d"}, "", false},
  };
  for (const auto& c : cases) {
    RunResult r = Probe(c.args);
    // Labels a failing row by subcommand and number of words, "check" included: `check exact a`
    // becomes "exact 3".
    const std::string where = c.args.size() > 1 ? c.args[1] + " " + std::to_string(c.args.size()) : "";
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << where << r.out;
      EXPECT_EQ(r.out.rfind("ok ", 0), 0u) << where << r.out;
      continue;
    }
    EXPECT_EQ(r.status, 1) << where;
    const std::string line = kProbe + ": " + c.error + "\n";
    if (c.help) {
      EXPECT_NE(r.out.find("Usage:"), std::string::npos) << where << r.out;
      ASSERT_GE(r.out.size(), line.size());
      EXPECT_EQ(r.out.substr(r.out.size() - line.size()), line) << where;
    } else {
      // Whole-output equality proves that no usage text was printed for these errors.
      EXPECT_EQ(r.out, line) << where;
    }
  }
}

// Ahead of the arguments, giving the flag is what counts, not its value, so `--json=false` still
// reports true. Among the arguments only the exact word `--json` counts, even behind "--"; `-json`
// and `--json=true` there do not.
TEST(Frame, JsonSwitch) {
  struct Case {
    std::vector<std::string> args;
    bool json;
  } cases[] = {
      {{"check", "any"}, false},
      {{"--json", "check", "any"}, true},
      {{"--json=false", "check", "any"}, true},
      {{"check", "--json=false", "any"}, true},
      {{"check", "any", "x", "--json"}, true},
      {{"check", "any", "--", "--json"}, true},
      {{"check", "any", "x", "-json"}, false},
      {{"check", "any", "x", "--json=true"}, false},
  };
  for (const auto& c : cases) {
    RunResult r = Probe(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(std::string("ok json=") + (c.json ? "true" : "false"), 0), 0u) << c.args.size() << r.out;
  }
}

// Colour has two answers: whether the rule wants it, and whether codes are really written. The
// rows vary environment, flag position and terminal to show where they differ. Values are
// case-sensitive: "YES" turns colour off even on a terminal.
TEST(Frame, ColourRule) {
  struct Case {
    std::optional<std::string> env;  // TARNWICK_COLOR
    std::vector<std::string> args;
    bool pty;
    // `color` is the answer of ShouldPrintColor and `codes` that of color::Enabled, both read
    // while the command runs.
    std::string want;  // what `check any` reports
  } cases[] = {
      {std::nullopt, {"check", "any"}, false, "color=false codes=false"},
      {std::nullopt, {"check", "any"}, true, "color=true codes=true"},
      {"auto", {"check", "any"}, true, "color=true codes=true"},
      // Switched on by the rule, but a pipe takes no colour codes.
      {"yes", {"check", "any"}, false, "color=true codes=false"},
      {"YES", {"check", "any"}, true, "color=false codes=false"},
      {"", {"check", "any"}, false, "color=false codes=false"},
      {"no", {"check", "any"}, true, "color=false codes=false"},
      {std::nullopt, {"--color=true", "check", "any"}, true, "color=true codes=true"},
      {"no", {"--color", "yes", "check", "any"}, true, "color=true codes=true"},
      // The value nearest the root wins over the command's own.
      {"no", {"check", "any", "--color", "yes"}, true, "color=false codes=false"},
      {std::nullopt, {"--color", "no", "check", "any", "--color", "yes"}, true, "color=false codes=false"},
      // Only the command's own level says yes: the rule says on, but the
      // before-dispatch switch (root level, a pipe) turned colour off.
      {std::nullopt, {"check", "any", "--color", "yes"}, false, "color=true codes=false"},
  };
  for (const auto& c : cases) {
    RunOptions o;
    o.pty = c.pty;
    // nullopt leaves the variable unset, which differs from setting it to an empty string; the
    // table has rows for both.
    o.env["TARNWICK_COLOR"] = c.env;
    RunResult r = Probe(c.args, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(c.want), std::string::npos) << c.env.value_or("(unset)") << " " << c.args.size() << " " << r.out;
  }
}

// An error text starting with "rpc error" is cut at its parentheses when colour is wanted. "bad
// (detail here): more" gives "bad " in red, a tab and "detail here" in grey, then "more" in red;
// the ": " behind the parenthesis is dropped and the program prefix is left out. Empty parts
// become bare newlines without tab or codes, so "rpc error ()" ends in three newlines. Other
// texts, such as "(a)(b)", stay one prefixed line.
TEST(Frame, FailureHookSplitsRpcErrors) {
  const std::string rpc = "rpc error: code = Unknown desc = bad (detail here): more";
  struct Case {
    std::optional<std::string> env;
    std::vector<std::string> args;
    bool pty;
    std::string out;
  } cases[] = {
      {std::nullopt, {"fail", rpc}, true,
       kRed + "rpc error: code = Unknown desc = bad " + kReset + "\n" + kGrey + "\tdetail here" + kReset + "\n" + kRed +
           "more" + kReset + "\n"},
      // A closing parenthesis at the end leaves an empty last line.
      {std::nullopt, {"fail", "rpc error: code = NotFound desc = x (y)"}, true,
       kRed + "rpc error: code = NotFound desc = x " + kReset + "\n" + kGrey + "\ty" + kReset + "\n\n"},
      {std::nullopt, {"fail", "rpc error: code = NotFound desc = gone"}, true,
       kRed + "rpc error: code = NotFound desc = gone" + kReset + "\n"},
      {std::nullopt, {"fail", "(a)(b)"}, true, kProbe + ": (a)(b)\n"},
      {std::nullopt, {"fail", "rpc error ()"}, true, kRed + "rpc error " + kReset + "\n\n\n"},
      // Colour off: the one error line.
      {std::nullopt, {"fail", rpc}, false, kProbe + ": " + rpc + "\n"},
      {std::nullopt, {"--color", "no", "fail", rpc}, true, kProbe + ": " + rpc + "\n"},
      {"no", {"workflow", "fail", "--color", "yes", rpc}, true, kProbe + ": " + rpc + "\n"},
      {"no", {"workflow", "fail", "--color", "yes", rpc}, false, kProbe + ": " + rpc + "\n"},
      // The failing command's own level says yes on a pipe: split, no codes.
      {std::nullopt, {"workflow", "fail", "--color", "yes", rpc}, false,
       "rpc error: code = Unknown desc = bad \n\tdetail here\nmore\n"},
      {"yes", {"fail", rpc}, false, "rpc error: code = Unknown desc = bad \n\tdetail here\nmore\n"},
      // A job error keeps its invisible separators.
      {std::nullopt, {"fail", "\xE2\x81\xA3job a: \xE2\x81\xA3" "exit 2"}, false,
       kProbe + ": \xE2\x81\xA3job a: \xE2\x81\xA3" "exit 2\n"},
  };
  for (const auto& c : cases) {
    RunOptions o;
    o.pty = c.pty;
    o.env["TARNWICK_COLOR"] = c.env;
    RunResult r = Probe(c.args, o);
    // Splitting and colouring change only the text; the status stays 1 in every row.
    EXPECT_EQ(r.status, 1);
    // Prints the error text that was passed in, because it is the last argument in each row.
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
