/*
 * Runs whole command lines through App::Run and checks the returned error, the printed text and
 * what the action read from its context. Fixture builds a small application whose commands share
 * one recording action, and its hooks and output stream write into the same object, so a test
 * reads all results from there. Looped cases start from new objects, because records and output
 * only accumulate. Environment variables and the version printer belong to the process instead, so
 * tests that set them clear them again before a later run could notice. The float test builds its
 * own application.
 */
#include "platform/cli/cli.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace tarnwick::cli {
namespace {

// What one action saw of its levels, from the running command up.
struct Seen {
  bool ran = false;
  // One entry per level, running command first and root last. "workflow start a" gives {"a"},
  // {"start", "a"}, {"workflow", "start", "a"}.
  std::vector<std::vector<std::string>> args;
  std::vector<std::string> given;  // "level:flag" for every flag given
  bool log = false;
  std::string color;
  std::string values;
  int64_t lines = 0;
  std::vector<std::string> sets;
};

// The hooks and the action capture this, and app.out points at the member stream, so a Fixture
// must stay where it was constructed. A moved one would still record into the old object.
struct Fixture {
  Seen seen;
  std::ostringstream out;
  std::vector<std::string> not_found;
  std::vector<std::string> failures;  // "command: error"
  App app;

  Fixture() {
    // One action serves start, log and need, though they declare different flags: reading a flag
    // that no level declares yields a zero value, so the extra reads do no harm.
    auto record = [this](CommandLine& ctx) -> Error {
      seen.ran = true;
      for (const CommandLine* c : ctx.Lineage()) {
        seen.args.push_back(c->Args());
        // This list sets the order within a level in given, not the command line. A flag given by
        // its alias is found under its main name, so -n is recorded as "lines".
        for (const char* n : {"json", "color", "log", "set", "lines", "values"}) {
          if (c->IsSet(n)) seen.given.push_back(c->Cmd().name + ":" + n);
        }
      }
      seen.log = ctx.Bool("log");
      seen.color = ctx.String("color");
      seen.values = ctx.String("values");
      seen.lines = ctx.Int("lines");
      seen.sets = ctx.StringSlice("set");
      // A first argument "fail" turns the run into a failed action, after everything has been
      // recorded.
      if (ctx.Arg(0) == "fail") return Error("it failed");
      return {};
    };
    // color is declared here, on the group and on the root with the same variable, so tests can
    // tell which level answered. The default of lines is -1 because Seen starts at 0: reading -1
    // proves that the action ran and got the default.
    Command start{
        .name = "start",
        .usage = "start a thing",
        .args_usage = "NAME FILE",
        .flags = {Flag::Bool("log", "follow the log").Alias("l"), Flag::String("color", "colour").Env("TEST_CLI_COLOR"),
                  Flag::StringSlice("set", "set a value"), Flag::String("values", "the `file` of values").TakesFile(),
                  Flag::Int("lines", "how many", -1).Alias("n").Env("TEST_CLI_LINES")},
        .action = record,
    };
    Command log{.name = "log", .aliases = {"logs"}, .usage = "show logs", .action = record};
    // The subcommands are copied in, and the group is copied again into app.commands. Changing
    // start or log after this point has no effect on the application.
    Command group{
        .name = "workflow",
        .usage = "manage workflows",
        .flags = {Flag::String("color", "colour").Env("TEST_CLI_COLOR").DefaultText("auto")},
        .subcommands = {start, log},
    };
    // Only path can be satisfied by a variable. The missing-flag message lists names in this
    // order, so reordering the flags changes the expected text.
    Command need{
        .name = "need",
        .flags = {Flag::String("realm", "the realm").Required(), Flag::Int("priority", "p").Required(),
                  Flag::String("path", "p").Required().Env("TEST_CLI_PATH")},
        .action = record,
    };
    app.usage = "Test application";
    app.version = "v9.9.9";
    app.enable_completion = true;
    app.flags = {Flag::Bool("json", "output in json"), Flag::String("color", "colour").Env("TEST_CLI_COLOR")};
    app.commands = {group, need};
    app.command_not_found = [this](CommandLine&, const std::string& name) { not_found.push_back(name); };
    // A group that shows its help as the default action reports an empty error here. Skipping it
    // keeps failures to real ones.
    app.on_error = [this](CommandLine& ctx, const Error& err) {
      if (err) failures.push_back(ctx.Cmd().name + ": " + err.Text());
    };
    app.out = &out;
  }

  // Puts a program path in front, as argv has it. app.name stays empty, so the root is called
  // "prog", the base name of this path.
  Error Run(std::vector<std::string> words) {
    words.insert(words.begin(), "/some/dir/prog");
    return app.Run(words);
  }
};

// Each level keeps its words unparsed after its own flags, so a group's arguments still contain
// the flags of its subcommand. In the last case the group takes "--color no" itself and is left
// with only "logs". The set case shows that a value is not split at its comma and that a flag
// needing a value takes the next word even when it starts with a dash, here "-x".
TEST(Cli, FlagSyntaxAndLevels) {
  struct Case {
    std::vector<std::string> words;
    bool log;
    std::vector<std::string> start_args, group_args, root_args;
    std::vector<std::string> sets;
  } cases[] = {
      {{"workflow", "start", "a", "b"}, false, {"a", "b"}, {"start", "a", "b"}, {"workflow", "start", "a", "b"}, {}},
      {{"workflow", "start", "-log", "a"}, true, {"a"}, {"start", "-log", "a"}, {"workflow", "start", "-log", "a"}, {}},
      {{"workflow", "start", "--l", "a"}, true, {"a"}, {"start", "--l", "a"}, {"workflow", "start", "--l", "a"}, {}},
      {{"workflow", "start", "-l=false", "a"}, false, {"a"}, {"start", "-l=false", "a"}, {"workflow", "start", "-l=false", "a"}, {}},
      // A switch takes no separate value: "false" is the first argument.
      {{"workflow", "start", "-l", "false"}, true, {"false"}, {"start", "-l", "false"}, {"workflow", "start", "-l", "false"}, {}},
      // Parsing stops at the first argument; "--" ends the flags.
      {{"workflow", "start", "a", "-l"}, false, {"a", "-l"}, {"start", "a", "-l"}, {"workflow", "start", "a", "-l"}, {}},
      {{"workflow", "start", "--", "-l"}, false, {"-l"}, {"start", "--", "-l"}, {"workflow", "start", "--", "-l"}, {}},
      {{"workflow", "start", "-", "x"}, false, {"-", "x"}, {"start", "-", "x"}, {"workflow", "start", "-", "x"}, {}},
      {{"workflow", "start", "--set", "a=1,b", "-set=c=2", "--set", "-x"},
       false,
       {},
       {"start", "--set", "a=1,b", "-set=c=2", "--set", "-x"},
       {"workflow", "start", "--set", "a=1,b", "-set=c=2", "--set", "-x"},
       {"a=1,b", "c=2", "-x"}},
      {{"--json", "workflow", "--color", "no", "logs"}, false, {}, {"logs"}, {"workflow", "--color", "no", "logs"}, {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    Error err = f.Run(c.words);
    ASSERT_FALSE(err) << err.Text() << " for " << c.words.size();
    ASSERT_TRUE(f.seen.ran);
    // Command, group and root make three levels. This must stop the test on failure, since the
    // lines below index all three. The messages use words[2], so a case needs at least three
    // words.
    ASSERT_EQ(f.seen.args.size(), 3u);
    EXPECT_EQ(f.seen.log, c.log) << c.words[2];
    EXPECT_EQ(f.seen.args[0], c.start_args) << c.words[2];
    EXPECT_EQ(f.seen.args[1], c.group_args) << c.words[2];
    EXPECT_EQ(f.seen.args[2], c.root_args) << c.words[2];
    EXPECT_EQ(f.seen.sets, c.sets);
  }
}

TEST(Cli, GivenFlagsAndValuesPerLevel) {
  Fixture f;
  setenv("TEST_CLI_COLOR", "envval", 1);
  ASSERT_FALSE(f.Run({"--color=root", "workflow", "start", "--values", "v.yaml", "-n", "0x10", "a"}));
  unsetenv("TEST_CLI_COLOR");
  // lines comes before values although --values was typed first, because record checks names in
  // its own order. color appears only for the root: a value from the variable does not count as
  // given.
  EXPECT_EQ(f.seen.given, (std::vector<std::string>{"start:lines", "start:values", "prog:color"}));
  // The running level's own flag: not given, so the variable.
  EXPECT_EQ(f.seen.color, "envval");
  EXPECT_EQ(f.seen.values, "v.yaml");
  EXPECT_EQ(f.seen.lines, 16);
}

// The integer cases also cover number syntax: -0b101 is binary, -(4 + 1) = -5, and an underscore
// may separate digits, so 1_000 is 1000.
TEST(Cli, FlagBeatsVariableBeatsDefault) {
  struct Case {
    const char* env;  // null: unset
    std::vector<std::string> words;
    int64_t want;
  } cases[] = {
      {nullptr, {"workflow", "start"}, -1},
      {"7", {"workflow", "start"}, 7},
      {"7", {"workflow", "start", "--lines", "3"}, 3},
      {"-0b101", {"workflow", "start"}, -5},
      {"1_000", {"workflow", "start"}, 1000},
  };
  for (const auto& c : cases) {
    if (c.env) {
      setenv("TEST_CLI_LINES", c.env, 1);
    } else {
      // Unset explicitly, so that a value inherited from the caller's environment or left by an
      // earlier case cannot replace the default.
      unsetenv("TEST_CLI_LINES");
    }
    Fixture f;
    Error err = f.Run(c.words);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(f.seen.lines, c.want) << (c.env ? c.env : "unset");
  }
  unsetenv("TEST_CLI_LINES");
}

// Messages name the flag as it was typed, with one dash: --lines gives -lines and -n stays -n. A
// bad variable is reported under the main name, as nothing was typed. The twenty nines are
// well-formed but exceed the int64_t maximum of 9223372036854775807, so they give a range error
// and not a parse error.
TEST(Cli, UsageErrors) {
  struct Case {
    std::vector<std::string> words;
    const char* env_lines;
    std::string error;
  } cases[] = {
      {{"--nosuch", "workflow"}, nullptr, "flag provided but not defined: -nosuch"},
      {{"workflow", "start", "-x=1"}, nullptr, "flag provided but not defined: -x"},
      {{"workflow", "start", "--lines", "abc"}, nullptr, "invalid value \"abc\" for flag -lines: parse error"},
      {{"workflow", "start", "-n", "99999999999999999999"}, nullptr, "invalid value \"99999999999999999999\" for flag -n: value out of range"},
      {{"workflow", "start", "-n", "1__0"}, nullptr, "invalid value \"1__0\" for flag -n: parse error"},
      {{"workflow", "start", "-n", "08"}, nullptr, "invalid value \"08\" for flag -n: parse error"},
      {{"workflow", "start", "--log=maybe"}, nullptr, "invalid boolean value \"maybe\" for -log: parse error"},
      {{"workflow", "start", "--values"}, nullptr, "flag needs an argument: -values"},
      {{"workflow", "start", "---log"}, nullptr, "bad flag syntax: ---log"},
      {{"workflow", "start"}, "ten", "invalid value \"ten\" for env var TEST_CLI_LINES of flag -lines: parse error"},
  };
  for (const auto& c : cases) {
    if (c.env_lines) setenv("TEST_CLI_LINES", c.env_lines, 1);
    Fixture f;
    Error err = f.Run(c.words);
    unsetenv("TEST_CLI_LINES");
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_FALSE(f.seen.ran);
    // The failure hook is for actions and before hooks; a usage error reaches the caller only
    // through the returned error.
    EXPECT_TRUE(f.failures.empty());
    // The message, then the help of the level that failed.
    EXPECT_EQ(f.out.str().rfind("Incorrect usage: " + c.error + "\n\n", 0), 0u) << f.out.str();
    EXPECT_NE(f.out.str().find("Usage:"), std::string::npos);
  }
}

// Being given is what counts, not having content: the empty realm in the second case and "--path="
// in the third both satisfy their flags.
TEST(Cli, RequiredFlags) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{"need"}, "Required flags \"realm, priority, path\" not set"},
      {{"need", "--realm", "", "--path", "p"}, "Required flag \"priority\" not set"},
      {{"need", "--realm", "r", "--priority", "1", "--path="}, ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    Error err = f.Run(c.words);
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_EQ(f.seen.ran, c.error.empty());
    if (!c.error.empty()) {
      // Only the help: no framework message for this one.
      EXPECT_EQ(f.out.str().rfind("prog need", 0), 0u) << f.out.str();
    }
  }
  // A variable that is set but empty also satisfies a required flag, so path is not reported here.
  setenv("TEST_CLI_PATH", "", 1);
  Fixture f;
  EXPECT_EQ(f.Run({"need", "-realm", "r", "-priority", "2"}).Text(), "");
  unsetenv("TEST_CLI_PATH");
}

TEST(Cli, HelpVersionAndNotFound) {
  {
    Fixture f;
    EXPECT_FALSE(f.Run({}));
    const std::string help = f.out.str();
    // rfind with position 0 can match only at the start of the text, so a result of 0 means
    // "starts with".
    EXPECT_EQ(help.rfind("prog - Test application\n", 0), 0u) << help;
    auto pos_wf = help.find("  workflow");
    auto pos_need = help.find("  need");
    auto pos_help = help.find("  help, h");
    EXPECT_LT(pos_wf, pos_need);
    EXPECT_LT(pos_need, pos_help);
    EXPECT_NE(help.find("--json"), std::string::npos);
    EXPECT_NE(help.find("--version, -v"), std::string::npos) << help;
  }
  // Five ways to ask for the same help: the group alone, its -h switch, its own help command, and
  // the root's help command by name and by alias.
  for (auto words : std::vector<std::vector<std::string>>{
           {"workflow"}, {"workflow", "-h"}, {"workflow", "help"}, {"help", "workflow"}, {"h", "workflow"}}) {
    Fixture f;
    EXPECT_FALSE(f.Run(words));
    EXPECT_EQ(f.out.str().rfind("prog workflow - manage workflows\n", 0), 0u) << f.out.str();
    EXPECT_NE(f.out.str().find("log, logs"), std::string::npos);
    EXPECT_NE(f.out.str().find("(default: auto) [$TEST_CLI_COLOR]"), std::string::npos) << f.out.str();
  }
  {
    Fixture f;
    EXPECT_FALSE(f.Run({"workflow", "start", "--help", "a"}));
    EXPECT_NE(f.out.str().find("prog workflow start [command options] NAME FILE"), std::string::npos) << f.out.str();
    EXPECT_NE(f.out.str().find("--values file"), std::string::npos) << f.out.str();
    EXPECT_FALSE(f.seen.ran);
  }
  {
    Fixture f;
    EXPECT_FALSE(f.Run({"-v"}));
    EXPECT_EQ(f.out.str(), "prog version v9.9.9\n");
  }
  {
    Fixture f;
    // The printer is process-wide, so it is reset straight after the run; otherwise later tests
    // would print "custom" too.
    SetVersionPrinter([](CommandLine& ctx) { ctx.Out() << "custom\n"; });
    EXPECT_FALSE(f.Run({"--version"}));
    SetVersionPrinter(nullptr);
    EXPECT_EQ(f.out.str(), "custom\n");
  }
  {
    Fixture f;
    // With the hook set, an unknown name is not an error and prints nothing. The hook gets just
    // the name, without the words after it, and "other" shows that it also works below the root.
    EXPECT_FALSE(f.Run({"nosuch", "x"}));
    EXPECT_FALSE(f.Run({"workflow", "--color", "no", "other"}));
    EXPECT_EQ(f.not_found, (std::vector<std::string>{"nosuch", "other"}));
    EXPECT_EQ(f.out.str(), "");
  }
  {
    Fixture f;
    EXPECT_EQ(f.Run({"help", "nosuch"}).Text(), "No help topic for 'nosuch'");
  }
}

TEST(Cli, HooksSeeTheFailingLevel) {
  Fixture f;
  std::vector<std::string> order;
  // Runs at the root, so it reads the root's own color, "yes". The single entry expected in order
  // shows that it runs once, even for a nested command.
  f.app.before = [&](CommandLine& ctx) -> Error {
    order.push_back("before:" + ctx.String("color"));
    return {};
  };
  Error err = f.Run({"--color", "yes", "workflow", "start", "fail"});
  EXPECT_EQ(err.Text(), "it failed");
  EXPECT_EQ(order, (std::vector<std::string>{"before:yes"}));
  EXPECT_EQ(f.failures, (std::vector<std::string>{"start: it failed"}));

  Fixture g;
  // The refusal happens before dispatch, so start never runs and the failure is reported with the
  // root's context, as "prog".
  g.app.before = [](CommandLine&) -> Error { return Error("refused"); };
  EXPECT_EQ(g.Run({"workflow", "start"}).Text(), "refused");
  EXPECT_FALSE(g.seen.ran);
  EXPECT_EQ(g.failures, (std::vector<std::string>{"prog: refused"}));
}

// Candidates are filtered by the unfinished word: "--l" yields --log and --lines but not the alias
// -l, while "-" yields every flag. A command line that is already wrong completes to nothing, with
// no error and no call to the not-found hook, since messages would end up among the candidates.
TEST(Cli, Completion) {
  struct Case {
    std::vector<std::string> words;
    bool zsh;
    std::string want;
  } cases[] = {
      {{}, false, "workflow\nneed\nhelp\nh\n"},
      {{"--json", "workflow"}, false, "start\nlog\nlogs\nhelp\nh\n"},
      {{"workflow"}, true, "start:start a thing\nlog:show logs\nlogs:show logs\nhelp:show a list of commands or help for one command\nh:show a list of commands or help for one command\n"},
      {{"workflow", "start", "--l"}, false, "--log\n--lines\n"},
      {{"workflow", "start", "-"}, false, "--log\n-l\n--color\n--set\n--values\n--lines\n-n\n--help\n-h\n"},
      {{"--v"}, true, "--version:print the version\n"},
      // A flag waiting for its value: the shell completes file names.
      {{"workflow", "start", "--values"}, false, ""},
      {{"workflow", "start", "a"}, false, ""},
      {{"nosuch"}, false, ""},
      {{"--nosuch", "workflow"}, false, ""},
  };
  for (const auto& c : cases) {
    if (c.zsh) setenv("_CLI_ZSH_AUTOCOMPLETE_HACK", "1", 1);
    Fixture f;
    auto words = c.words;
    // The request counts only as the final word, so it goes after the words being completed.
    words.push_back("--generate-bash-completion");
    Error err = f.Run(words);
    unsetenv("_CLI_ZSH_AUTOCOMPLETE_HACK");
    EXPECT_FALSE(err);
    EXPECT_EQ(f.out.str(), c.want);
    EXPECT_FALSE(f.seen.ran);
    EXPECT_TRUE(f.not_found.empty());
  }
  // A command adds its own candidates.
  Fixture f;
  // Index 1 is need, changed inside the application because that holds its own copy. Its required
  // flags are missing in both runs, yet completion succeeds. The second run has one argument and
  // adds nothing, so the candidates appear once.
  f.app.commands[1].complete = [](CommandLine& ctx) {
    if (ctx.NArg() == 0) ctx.Out() << "ctx-a\nctx-b\n";
  };
  EXPECT_FALSE(f.Run({"need", "--generate-bash-completion"}));
  EXPECT_FALSE(f.Run({"need", "x", "--generate-bash-completion"}));
  EXPECT_EQ(f.out.str(), "ctx-a\nctx-b\n");
}

}  // namespace
}  // namespace tarnwick::cli

namespace tarnwick::cli {
namespace {

// The wanted values are exact in binary, so they can be compared with ==; 0x1p-2 is 1 * 2^-2 =
// 0.25. " 1" must fail although strtod itself skips leading spaces, and 1e999 is beyond the range
// of a double.
TEST(Cli, FloatFlags) {
  struct Case {
    std::vector<std::string> words;
    double want;
    std::string error;
  } cases[] = {
      {{"p", "w"}, 0.5, ""},
      {{"p", "w", "--by", "2.5"}, 2.5, ""},
      {{"p", "w", "-by=-1e3"}, -1000, ""},
      {{"p", "w", "--by", "0x1p-2"}, 0.25, ""},
      {{"p", "w", "--by", "2.5x"}, 0, "invalid value \"2.5x\" for flag -by: parse error"},
      {{"p", "w", "--by", " 1"}, 0, "invalid value \" 1\" for flag -by: parse error"},
      {{"p", "w", "--by", "1e999"}, 0, "invalid value \"1e999\" for flag -by: value out of range"},
  };
  for (const auto& c : cases) {
    double seen = 0;
    std::ostringstream out;
    App app;
    app.out = &out;
    app.commands = {Command{.name = "w",
                            .flags = {Flag::Float("by", "how much", 0.5)},
                            .action = [&](CommandLine& ctx) -> Error {
                              seen = ctx.Float("by");
                              return {};
                            }}};
    Error err = app.Run(c.words);
    EXPECT_EQ(err.Text(), c.error) << c.words.back();
    // The action does not run in the error cases, so their want is a filler and is not compared.
    if (c.error.empty()) {
      EXPECT_EQ(seen, c.want) << c.words.back();
    }
  }
  std::ostringstream out;
  App app;
  app.out = &out;
  // The usage text has no word in back quotes, so the help falls back to "value" as the
  // placeholder, and a default of zero is still shown.
  app.commands = {Command{.name = "w", .flags = {Flag::Float("by", "how much")}, .action = [](CommandLine&) { return Error(); }}};
  ASSERT_FALSE(app.Run({"p", "w", "--help"}));
  EXPECT_NE(out.str().find("--by value   how much (default: 0)"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace tarnwick::cli
