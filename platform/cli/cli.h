#pragma once

// A small command-line framework: nested commands, typed flags per level,
// generated help, shell-completion candidates and a few hooks.
//
//   using namespace tarnwick;
//   cli::Command start{
//       .name = "start",
//       .usage = "start a new workflow from a yaml file",
//       .args_usage = "WORKFLOW_NAME WORKFLOW_FILE",
//       .flags = {cli::Flag::Bool("log", "log and follow all workflow output").Alias("l"),
//                 cli::Flag::StringSlice("set", "set template value(s)"),
//                 cli::Flag::String("values", "templating values yaml file path").TakesFile()},
//       .action = [](cli::CommandLine& ctx) -> Error {
//         if (ctx.NArg() != 2) { ctx.ShowHelp(); return Error("expecting 2 argument(s)"); }
//         bool log = ctx.Bool("log");                      // -l, --log, --log=false ...
//         std::vector<std::string> sets = ctx.StringSlice("set");
//         return Start(ctx.Arg(0), ctx.Arg(1), ctx.String("values"), sets, log);
//       }};
//   cli::App app;
//   app.usage = "Execute your workflows with Tarnwick";
//   app.version = "v1.2.3";
//   app.commands = {cli::Command{.name = "workflow", .usage = "manage workflows",
//                                .subcommands = {start}}};
//   Error err = app.Run(std::vector<std::string>(argv, argv + argc));
//
// Syntax (as Go's flag package): -name and --name; -name=value, -name value
// and --name value; a switch takes no separate value but accepts =true and
// =false (and the other words of ParseBool); "--" ends the flags. Parsing at
// each level stops at the first word that is not a flag; the words left are
// that level's positional words, and for a group the first of them names the
// subcommand, which parses the rest.
//
// A flag's value: the command line, else its environment variable when that
// is set (set but empty counts, as the empty value), else its default. A
// required flag is satisfied by the command line or its set variable.
//
// Every level with subcommands gets a `help` command (alias h); every level
// gets -h/--help; the root gets -v/--version when App::version is set. With
// App::enable_completion a final "--generate-bash-completion" word asks for
// the candidates of the level reached instead of running anything.
//
// Usage errors (bad syntax, unknown flag, a value that does not parse,
// from the command line or from the variable, a missing required flag)
// print the framework's message (none for a missing required flag) and the
// command's help on the app's output and make Run return the error; the
// failure hook is not called for them.
//
// All output of the framework goes to App::out (standard output by default).

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace tarnwick::cli {

class CommandLine;
struct App;

using Action = std::function<Error(CommandLine&)>;
using CompleteFunc = std::function<void(CommandLine&)>;

enum class FlagKind { kBool, kString, kInt, kStringSlice, kFloat };

struct Flag {
  FlagKind kind = FlagKind::kBool;
  std::string name{};
  std::vector<std::string> aliases{};
  // One line in the help. A word between back quotes names the value there
  // ("the `path` to install ..." shows "--prefix path").
  std::string usage{};
  std::string env_var{};
  // Shown in the help as the default instead of the default value.
  std::string default_text{};
  bool required = false;
  // The value is a file path (a hint for shell completion).
  bool takes_file = false;

  bool bool_default = false;
  std::string string_default{};
  int64_t int_default = 0;
  std::vector<std::string> slice_default{};
  double float_default = 0;

  static Flag Bool(std::string name, std::string usage, bool def = false);
  static Flag String(std::string name, std::string usage, std::string def = {});
  static Flag Int(std::string name, std::string usage, int64_t def = 0);
  // A floating-point number in the syntax of strtod (decimal or hex, inf,
  // nan), the whole word.
  static Flag Float(std::string name, std::string usage, double def = 0);
  // Repeatable; each occurrence adds its value whole. A command-line
  // occurrence replaces the default list.
  static Flag StringSlice(std::string name, std::string usage, std::vector<std::string> def = {});

  Flag& Alias(std::string alias);
  Flag& Env(std::string var);
  Flag& DefaultText(std::string text);
  Flag& Required(bool required = true);
  Flag& TakesFile(bool takes_file = true);

  bool HasName(std::string_view n) const;
};

struct Command {
  std::string name{};
  std::vector<std::string> aliases{};
  // One line: in the parent's command list and at the top of the help.
  std::string usage{};
  // Replaces the generated usage line of the help.
  std::string usage_text{};
  // A longer text for the help.
  std::string description{};
  // The positional arguments in the usage line, e.g. "NAME [JOB_NAME]".
  std::string args_usage{};
  std::vector<Flag> flags{};
  std::vector<Command> subcommands{};
  // Runs the command. A command without an action is a group (also while
  // it has no subcommands yet): named alone it shows its help, and a word
  // that names none of its subcommands goes to the command-not-found hook.
  Action action{};
  // Runs after this level's flags are parsed, before its action or
  // subcommand; an error stops the run.
  Action before{};
  // Prints this command's own completion candidates, one per line, to
  // ctx.Out(); it may call DefaultComplete to keep the framework's. Not
  // called while a flag name is being completed.
  CompleteFunc complete{};

  bool HasName(std::string_view n) const;
};

// The parsed command line of one level, linked to the enclosing level.
class CommandLine {
 public:
  // The enclosing level; null at the root.
  CommandLine* Parent() const { return parent_; }
  // This level's command (at the root, a command made from the App).
  const Command& Cmd() const { return *cmd_; }
  App& Application() const { return *app_; }
  // The program name and the command names down to this level
  // ("tarnwick workflow start").
  std::string FullName() const;
  // This level and its enclosing levels, from here up to the root.
  std::vector<const CommandLine*> Lineage() const;

  // The words left after this level's flags (for a group: the subcommand
  // name and everything after it).
  const std::vector<std::string>& Args() const { return args_; }
  size_t NArg() const { return args_.size(); }
  // The i-th positional word, or empty.
  std::string Arg(size_t i) const { return i < args_.size() ? args_[i] : std::string(); }

  // Whether this level declares the flag (by name or alias).
  bool Declares(std::string_view name) const;
  // Whether the flag was given on the command line at this level.
  bool IsSet(std::string_view name) const;

  // The flag's value as this level sees it: this level's own flag when it
  // declares one, else the nearest enclosing level's; zero values when no
  // level declares it.
  bool Bool(std::string_view name) const;
  std::string String(std::string_view name) const;
  int64_t Int(std::string_view name) const;
  double Float(std::string_view name) const;
  std::vector<std::string> StringSlice(std::string_view name) const;

  // Prints this command's help on the app's output.
  void ShowHelp() const;
  std::ostream& Out() const;

  // Whether this run answers a completion request.
  bool Completing() const { return completing_; }

  struct Value {
    bool b = false;
    std::string s;
    int64_t i = 0;
    std::vector<std::string> list;
    double d = 0;
  };

 private:
  friend struct App;
  friend class Runner;
  CommandLine(App* app, const Command* cmd, CommandLine* parent) : app_(app), cmd_(cmd), parent_(parent) {}
  const Flag* FindFlag(std::string_view name) const;
  const Value* Lookup(std::string_view name) const;

  App* app_;
  const Command* cmd_;
  CommandLine* parent_;
  std::vector<std::string> args_;
  std::set<std::string> given_;         // canonical names
  std::map<std::string, Value> values_;  // canonical name -> value
  bool completing_ = false;
};

struct App {
  // Empty: the base name of the program path.
  std::string name{};
  std::string usage{};
  // Non-empty: the root offers -v/--version, which runs the version printer.
  std::string version{};
  bool enable_completion = false;
  std::vector<Flag> flags{};
  std::vector<Command> commands{};
  // Before dispatch: after the root's flags are parsed, not for help,
  // version or completion requests; an error stops the run (failure hook).
  Action before{};
  // A name that is no command, at any level; the run then succeeds. Without
  // the hook the run fails with "command not found: NAME".
  std::function<void(CommandLine&, const std::string& name)> command_not_found{};
  // Called with the failing level's context and error when an action or a
  // before hook fails (and with an empty error after a group showed its help
  // as its default action). It may end the process.
  std::function<void(CommandLine&, const Error&)> on_error{};
  // Where the framework writes help, messages and candidates; null: std::cout.
  std::ostream* out = nullptr;

  // args[0] is the program path. The error of the failed action, before
  // hook or usage check; empty on success.
  Error Run(const std::vector<std::string>& args);
};

// The process-wide version printer, for the root's version switch. The
// default prints "NAME version VERSION".
using VersionPrinter = std::function<void(CommandLine&)>;
void SetVersionPrinter(VersionPrinter printer);
void PrintVersion(CommandLine& ctx);

// The framework's candidates for the level: its subcommands (names and
// aliases, "name:usage" when _CLI_ZSH_AUTOCOMPLETE_HACK is 1).
void DefaultComplete(CommandLine& ctx);

// Makes std::cout and std::cerr note the errno of a write that fails
// (which the streams themselves do not keep), so that FinishOutput can say
// why; otherwise they write as before. For the program's entry, once,
// before anything is printed.
void WatchStandardStreams();

// The end of every run, with the status it would end with: flushes
// standard output and standard error and checks that everything written
// to them went out, through the streams or past them (NoteWriteFailure).
// When standard output failed, "PROGRAM: write /dev/stdout: REASON" goes
// to standard error; when only standard error failed, the same line for
// it to standard output; a line that cannot be written is left out.
// PROGRAM is the program path as the last Run was given it. A failure
// turns status 0 into 1; another status stays. Returns the status.
int FinishOutput(int status);

// Output written straight to a standard descriptor (1 or 2) reports here
// that it failed, with the errno (0 when unknown), for FinishOutput.
// Safe from any thread.
void NoteWriteFailure(int fd, int errnum);

// Ends the process with the status as FinishOutput leaves it. Static
// destructors do not run.
[[noreturn]] void Exit(int status);

}  // namespace tarnwick::cli
