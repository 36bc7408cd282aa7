/*
 * Parses a program's words against a tree of commands and flags, then runs the chosen action,
 * prints help or a version, or lists completion words. App::Run hands over to a Runner, which
 * makes a root command from the application record and walks down with Level, one CommandLine per
 * level, each pointing at its parent. Within a level, ParseFlags has to fill the values before the
 * help, version, required-flag, hook and action steps read them. Value lookups climb the parent
 * links, so an inner action can read an outer flag. The last part notes failed writes on standard
 * output and standard error, so that FinishOutput can report one and turn a zero status into 1.
 */
#include "platform/cli/cli.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>

#include "platform/file/file.h"
#include "platform/fmt/fmt.h"

namespace tarnwick::cli {

namespace {

// Counts only as the very last word and only when the application enables completion; elsewhere it
// is parsed like any other flag.
constexpr std::string_view kCompletionFlag = "--generate-bash-completion";

// The program path the last run was given, for FinishOutput's line.
std::string& ProgramPath() {
  // Empty until App::Run sets it, so a failure line written before that starts with a bare colon.
  static std::string path;
  return path;
}

// One shared object, because LevelFlags hands out its address and those pointers must stay valid
// after the call.
const Flag& HelpFlag() {
  static const Flag f = Flag::Bool("help", "show help").Alias("h");
  return f;
}

const Flag& VersionFlag() {
  static const Flag f = Flag::Bool("version", "print the version").Alias("v");
  return f;
}

// Recognised by address, so it must stay a single object. It has no action, which makes IsGroup
// true for it; callers that mean real groups also compare with this address.
const Command& HelpCommand() {
  static const Command c{
      .name = "help",
      .aliases = {"h"},
      .usage = "show a list of commands or help for one command",
      .args_usage = "[command]",
  };
  return c;
}

VersionPrinter& VersionPrinterSlot() {
  static VersionPrinter p;
  return p;
}

// Go's strconv.ParseInt(s, 0, 64): optional sign; 0x, 0o, 0b or a leading
// 0 (octal) choose the base; underscores may separate digits. Returns the
// reason on failure.
std::string ParseInt(std::string_view s, int64_t& out) {
  // Two passes: the first checks where underscores stand, the second adds up the digits. out is
  // written only on success.
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return "parse error";
  int base = 10;
  size_t start = 0;
  if (body.size() >= 2 && body[0] == '0') {
    // Setting this bit lowers an ASCII letter and leaves a digit as it is, so "0X1f" and "0x1f"
    // read alike.
    char p = static_cast<char>(body[1] | 0x20);
    if (p == 'x') {
      base = 16, start = 2;
    } else if (p == 'o') {
      base = 8, start = 2;
    } else if (p == 'b') {
      base = 2, start = 2;
    } else {
      // "017" starts after its zero and gives 15. A lone "0" is too short for this branch and
      // stays decimal.
      base = 8, start = 1;
    }
  }
  // An underscore must follow a digit or the base prefix and precede a digit.
  char saw = start > 0 ? '0' : '^';
  // "1_000" and "0x_1F" pass; "_1" fails because nothing came before, "1__0" because the second
  // underscore follows the first.
  for (size_t k = start; k < body.size(); ++k) {
    if (body[k] == '_') {
      if (saw != '0') return "parse error";
      saw = '_';
    } else {
      saw = '0';
    }
  }
  if (saw == '_') return "parse error";
  uint64_t v = 0;
  // The zero of an octal number is itself a digit, while a bare "0x" has none and must fail.
  bool any = start == 1;
  bool overflow = false;
  for (size_t k = start; k < body.size(); ++k) {
    char c = body[k];
    if (c == '_') continue;
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
      // Letters count from 10 up to 35; the comparison with the base then refuses those too large,
      // such as "9" in octal or "g" in hexadecimal.
      d = (c | 0x20) - 'a' + 10;
    } else {
      return "parse error";
    }
    if (d >= base) return "parse error";
    any = true;
    const auto ub = static_cast<uint64_t>(base), ud = static_cast<uint64_t>(d);
    // Tested before multiplying, since the unsigned product would wrap unnoticed. The loop goes on
    // after an overflow so that a bad character further on is still reported as a parse error.
    if (v > (std::numeric_limits<uint64_t>::max() - ud) / ub) {
      overflow = true;
    } else {
      v = v * ub + ud;
    }
  }
  if (!any) return "parse error";
  // The negative side reaches one further: -9223372036854775808 is accepted, the same digits
  // without the sign are out of range.
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (overflow || v > limit) return "value out of range";
  // Negated while unsigned, because 2^63 has no positive int64_t to negate.
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return {};
}

// The whole word as a double; the reason on failure.
std::string ParseFloat(const std::string& s, double& out) {
  // strtod would skip leading white space by itself, so it is refused here.
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return "parse error";
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // Anything left over fails, as in "1.5x".
  if (end != s.c_str() + s.size()) return "parse error";
  // ERANGE is also set for numbers too close to zero. Those are kept as strtod returns them; only
  // an overflow such as "1e999" is refused.
  if (errno == ERANGE && std::isinf(v)) return "value out of range";
  out = v;
  return {};
}

// The quotes mark the word Placeholder picks out, and help prints the text without them.
std::string StripBackquotes(std::string_view usage) {
  std::string out;
  for (char c : usage) {
    if (c != '`') out += c;
  }
  return out;
}

// The word between back quotes, else "value".
std::string Placeholder(const Flag& f) {
  auto a = f.usage.find('`');
  if (a != std::string::npos) {
    auto b = f.usage.find('`', a + 1);
    // An empty pair of quotes, or a single one, falls through to the default word.
    if (b != std::string::npos && b > a + 1) return f.usage.substr(a + 1, b - a - 1);
  }
  return "value";
}

// A command without an action is a group, even before it has subcommands:
// its words name subcommands.
bool IsGroup(const Command& c) { return !c.subcommands.empty() || !c.action; }

// "h" becomes "-h" and "help" becomes "--help". This is for display and completion; ParseFlags
// takes one or two dashes with either.
std::string FlagForm(std::string_view name) { return (name.size() == 1 ? "-" : "--") + std::string(name); }

std::string ProgramName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Lays out two columns. The right one starts width + 5 bytes in: two of indent, the longest left
// text, three of gap. Further lines of a right text are indented by the same amount, so with a
// longest left text of 4 they start after 9 spaces.
void AppendRows(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows) {
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.first.size());
  for (const auto& [left, right] : rows) {
    std::string line = "  " + left;
    if (!right.empty()) {
      line.append(width - left.size() + 3, ' ');
      std::string indent(width + 5, ' ');
      for (char c : right) {
        line += c;
        if (c == '\n') line += indent;
      }
    }
    out += line;
    out += '\n';
  }
}

bool ZshMode() {
  const char* v = std::getenv("_CLI_ZSH_AUTOCOMPLETE_HACK");
  return v != nullptr && std::string_view(v) == "1";
}

// A colon separates word from description in the lines zsh gets, so one inside a name needs a
// backslash: "a:b" becomes "a\:b".
std::string ZshEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == ':') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// ---- Flag and Command ----

namespace {
Flag MakeFlag(FlagKind kind, std::string name, std::string usage) {
  Flag f;
  f.kind = kind;
  f.name = std::move(name);
  f.usage = std::move(usage);
  return f;
}
}  // namespace

Flag Flag::Bool(std::string name, std::string usage, bool def) {
  Flag f = MakeFlag(FlagKind::kBool, std::move(name), std::move(usage));
  f.bool_default = def;
  return f;
}

Flag Flag::String(std::string name, std::string usage, std::string def) {
  Flag f = MakeFlag(FlagKind::kString, std::move(name), std::move(usage));
  f.string_default = std::move(def);
  return f;
}

Flag Flag::Int(std::string name, std::string usage, int64_t def) {
  Flag f = MakeFlag(FlagKind::kInt, std::move(name), std::move(usage));
  f.int_default = def;
  return f;
}

Flag Flag::Float(std::string name, std::string usage, double def) {
  Flag f;
  f.kind = FlagKind::kFloat;
  f.name = std::move(name);
  f.usage = std::move(usage);
  f.float_default = def;
  return f;
}

Flag Flag::StringSlice(std::string name, std::string usage, std::vector<std::string> def) {
  Flag f = MakeFlag(FlagKind::kStringSlice, std::move(name), std::move(usage));
  f.slice_default = std::move(def);
  return f;
}

// Returns this object so that calls can be chained. On a temporary, as in HelpFlag, the result has
// to be copied before the full expression ends.
Flag& Flag::Alias(std::string alias) {
  aliases.push_back(std::move(alias));
  return *this;
}
Flag& Flag::Env(std::string var) {
  env_var = std::move(var);
  return *this;
}
Flag& Flag::DefaultText(std::string text) {
  default_text = std::move(text);
  return *this;
}
Flag& Flag::Required(bool r) {
  required = r;
  return *this;
}
Flag& Flag::TakesFile(bool t) {
  takes_file = t;
  return *this;
}

// An exact, case-sensitive match on the main name or an alias. Callers then use the main name as
// key, so all spellings of a flag share one value.
bool Flag::HasName(std::string_view n) const {
  if (name == n) return true;
  for (const auto& a : aliases) {
    if (a == n) return true;
  }
  return false;
}

bool Command::HasName(std::string_view n) const {
  if (name == n) return true;
  for (const auto& a : aliases) {
    if (a == n) return true;
  }
  return false;
}

// ---- the run ----

class Runner {
 public:
  Runner(App& app, std::ostream& out) : app_(app), out_(out) {}

  Error Run(const std::vector<std::string>& args);

  // The flags a level parses: its own, then -h/--help unless it declares
  // them, then -v/--version at the root.
  static std::vector<const Flag*> LevelFlags(const CommandLine& ctx) {
    // The pointers lead into the command's own flag vector, which must not change while the list
    // is in use.
    std::vector<const Flag*> flags;
    for (const auto& f : ctx.Cmd().flags) flags.push_back(&f);
    auto declared = [&](std::string_view n) {
      for (const auto* f : flags) {
        if (f->HasName(n)) return true;
      }
      return false;
    };
    // Either name being taken leaves out the whole built-in flag, so a command that declares just
    // "h" has no --help unless it adds one.
    if (!declared("help") && !declared("h")) flags.push_back(&HelpFlag());
    if (ctx.Parent() == nullptr && !ctx.Application().version.empty() && !declared("version") && !declared("v")) {
      flags.push_back(&VersionFlag());
    }
    return flags;
  }

  static const Command* FindSubcommand(const Command& cmd, std::string_view name) {
    // Declared commands are searched first, so a group may replace "help" or "h" with its own.
    for (const auto& c : cmd.subcommands) {
      if (c.HasName(name)) return &c;
    }
    if (IsGroup(cmd) && &cmd != &HelpCommand() && HelpCommand().HasName(name)) return &HelpCommand();
    return nullptr;
  }

  static std::string RenderHelp(const CommandLine& ctx);

 private:
  // Runs one level and calls itself for a subcommand. The child's parent pointer refers to ctx,
  // which therefore has to outlive the nested call.
  Error Level(CommandLine& ctx, std::vector<std::string> words);
  // Parses the level's flags; a usage error's message, or empty.
  std::string ParseFlags(CommandLine& ctx, const std::vector<std::string>& words, std::vector<std::string>& rest);
  void Complete(CommandLine& ctx);
  Error UsageError(CommandLine& ctx, const std::string& message);
  Error RunHelpCommand(CommandLine& ctx);

  App& app_;
  std::ostream& out_;
  // Set once by Run and then constant for every level.
  bool completing_ = false;
  // True when the word being completed starts with a dash. Run moves that word to prefix_, so
  // ParseFlags doesn't see the unfinished flag.
  bool has_prefix_ = false;
  std::string prefix_;
};

// First reads flags up to the first word that is none, then fills every flag not given from its
// variable or default. On success each flag of the level has an entry in values_. Stopping early
// is what leaves a subcommand's flags to the subcommand.
std::string Runner::ParseFlags(CommandLine& ctx, const std::vector<std::string>& words, std::vector<std::string>& rest) {
  const auto flags = LevelFlags(ctx);
  auto find = [&](std::string_view n) -> const Flag* {
    for (const auto* f : flags) {
      if (f->HasName(n)) return f;
    }
    return nullptr;
  };
  std::map<std::string, CommandLine::Value>& values = ctx.values_;
  size_t i = 0;
  for (; i < words.size(); ++i) {
    const std::string& w = words[i];
    // A lone "-" is an ordinary word and ends the flags.
    if (w.size() < 2 || w[0] != '-') break;
    size_t minuses = 1;
    if (w[1] == '-') {
      minuses = 2;
      // "--" ends the flags too, but is dropped, so the words after it may start with a dash.
      if (w.size() == 2) {
        ++i;
        break;
      }
    }
    std::string name = w.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') return "bad flag syntax: " + w;
    bool has_value = false;
    std::string value;
    // Splits at the first equals sign: "--set=a=b" is the flag set with the value "a=b".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    const Flag* f = find(name);
    if (f == nullptr) return "flag provided but not defined: -" + name;
    CommandLine::Value& v = values[f->name];
    switch (f->kind) {
      case FlagKind::kBool: {
        // A bool flag doesn't take the next word: in "--verbose false" the flag is true and
        // "false" becomes the first argument. Turning it off needs "--verbose=false".
        std::optional<bool> b = has_value ? fmt::ParseBool(value) : std::optional<bool>(true);
        if (!b) return fmt::Sprintf("invalid boolean value %q for -%s: parse error", value, name);
        v.b = *b;
        break;
      }
      case FlagKind::kString:
      case FlagKind::kInt:
      case FlagKind::kFloat:
      case FlagKind::kStringSlice: {
        if (!has_value) {
          if (i + 1 >= words.size()) return "flag needs an argument: -" + name;
          // The next word is taken whatever it looks like, so "--name -x" gives the value "-x".
          value = words[++i];
        }
        if (f->kind == FlagKind::kInt) {
          int64_t n = 0;
          if (auto reason = ParseInt(value, n); !reason.empty()) {
            return fmt::Sprintf("invalid value %q for flag -%s: %s", value, name, reason);
          }
          v.i = n;
        } else if (f->kind == FlagKind::kFloat) {
          double d = 0;
          if (auto reason = ParseFloat(value, d); !reason.empty()) {
            return fmt::Sprintf("invalid value %q for flag -%s: %s", value, name, reason);
          }
          v.d = d;
        } else if (f->kind == FlagKind::kString) {
          v.s = value;
        } else {
          // given_ is updated after the switch, so the first use starts an empty list and later
          // ones append: "-s a -s b" gives a and b. A value isn't split at commas.
          if (!ctx.given_.count(f->name)) v.list.clear();
          v.list.push_back(value);
        }
        break;
      }
    }
    // Holds main names seen among the words. Values from variables or defaults stay out, which is
    // how IsSet tells them apart.
    ctx.given_.insert(f->name);
  }
  // For "-v run -x", with v a bool flag, this leaves "run" and "-x".
  rest.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());

  // Values not given: the variable, else the default.
  for (const auto* f : flags) {
    if (ctx.given_.count(f->name)) continue;
    CommandLine::Value& v = values[f->name];
    // A variable that is set but empty still counts: a string flag becomes empty instead of taking
    // its default, and an integer flag fails.
    const char* env = f->env_var.empty() ? nullptr : std::getenv(f->env_var.c_str());
    if (env == nullptr) {
      v.b = f->bool_default;
      v.s = f->string_default;
      v.i = f->int_default;
      v.d = f->float_default;
      v.list = f->slice_default;
      continue;
    }
    std::string e = env;
    switch (f->kind) {
      case FlagKind::kBool:
        if (auto b = fmt::ParseBool(e); b) {
          v.b = *b;
        } else {
          return fmt::Sprintf("invalid value %q for env var %s of flag -%s: parse error", e, f->env_var, f->name);
        }
        break;
      case FlagKind::kString:
        v.s = e;
        break;
      case FlagKind::kInt:
        if (auto reason = ParseInt(e, v.i); !reason.empty()) {
          return fmt::Sprintf("invalid value %q for env var %s of flag -%s: %s", e, f->env_var, f->name, reason);
        }
        break;
      case FlagKind::kFloat:
        if (auto reason = ParseFloat(e, v.d); !reason.empty()) {
          return fmt::Sprintf("invalid value %q for env var %s of flag -%s: %s", e, f->env_var, f->name, reason);
        }
        break;
      case FlagKind::kStringSlice:
        // The whole variable is one item, however many commas it has.
        v.list = {e};
        break;
    }
  }
  return {};
}

// Shows the message above the level's help and also returns it. RenderHelp reads definitions, not
// values, so a half-parsed level does no harm here.
Error Runner::UsageError(CommandLine& ctx, const std::string& message) {
  out_ << "Incorrect usage: " << message << "\n\n";
  ctx.ShowHelp();
  return Error(message);
}

Error Runner::RunHelpCommand(CommandLine& ctx) {
  // ctx is the level of the help command itself; the commands to explain belong to its parent.
  // That parent exists because help is reached only as a subcommand.
  CommandLine* group = ctx.Parent();
  if (ctx.NArg() == 0) {
    group->ShowHelp();
    return {};
  }
  const Command* sub = FindSubcommand(group->Cmd(), ctx.Arg(0));
  if (sub == nullptr) return Error(fmt::Sprintf("No help topic for '%s'", ctx.Arg(0)));
  // A level made just for printing: its parent gives the full name, and its flags are never
  // parsed.
  CommandLine shown(&app_, sub, group);
  shown.ShowHelp();
  return {};
}

void DefaultComplete(CommandLine& ctx) {
  const bool zsh = ZshMode();
  std::ostream& out = ctx.Out();
  auto print = [&](const Command& c) {
    std::vector<std::string> names{c.name};
    names.insert(names.end(), c.aliases.begin(), c.aliases.end());
    for (const auto& n : names) {
      if (zsh) {
        out << ZshEscape(n) << ':' << c.usage << '\n';
      } else {
        out << n << '\n';
      }
    }
  };
  // A command whose words are plain arguments offers no names; the help command is excluded by
  // address because IsGroup is true for it.
  if (!IsGroup(ctx.Cmd()) || &ctx.Cmd() == &HelpCommand()) return;
  for (const auto& c : ctx.Cmd().subcommands) print(c);
  print(HelpCommand());
}

void Runner::Complete(CommandLine& ctx) {
  if (has_prefix_) {
    const auto flags = LevelFlags(ctx);
    // Loses its dashes below, so that it can be compared with bare names.
    std::string_view cur = prefix_;
    while (!cur.empty() && cur[0] == '-') cur.remove_prefix(1);
    // A flag that waits for its value: leave the value to the shell.
    if (cur.find('=') == std::string_view::npos) {
      for (const auto* f : flags) {
        // Only the exact displayed form counts: after a complete "--output" that takes a value
        // nothing is printed, while "--outp" still lists the flag.
        if (f->kind != FlagKind::kBool && f->HasName(cur) && prefix_ == FlagForm(cur)) return;
      }
    }
    const bool zsh = ZshMode();
    for (const auto* f : flags) {
      std::vector<std::string> names{f->name};
      names.insert(names.end(), f->aliases.begin(), f->aliases.end());
      for (const auto& n : names) {
        if (n.compare(0, cur.size(), cur) != 0) continue;
        // After two dashes one-letter names are left out: "--" lists "--help" but not "-h", and
        // "-" lists both.
        if (n.size() == 1 && prefix_.rfind("--", 0) == 0) continue;
        if (zsh) {
          out_ << ZshEscape(FlagForm(n)) << ':' << StripBackquotes(f->usage) << '\n';
        } else {
          out_ << FlagForm(n) << '\n';
        }
      }
    }
    return;
  }
  if (ctx.Cmd().complete) {
    ctx.Cmd().complete(ctx);
    return;
  }
  DefaultComplete(ctx);
}

// The order of steps is the contract: parse, complete, help, version, required flags, before hook,
// then subcommand or action. Outer levels finish all but the last before an inner one starts.
Error Runner::Level(CommandLine& ctx, std::vector<std::string> words) {
  ctx.completing_ = completing_;
  std::vector<std::string> rest;
  if (std::string msg = ParseFlags(ctx, words, rest); !msg.empty()) {
    // Silent, because the shell would take a printed message for completion words.
    if (completing_) return {};
    return UsageError(ctx, msg);
  }
  ctx.args_ = std::move(rest);
  const Command& cmd = ctx.Cmd();
  // Without the address test the words after "help" would be looked up as subcommands of help
  // instead of staying topics.
  const bool group = IsGroup(cmd) && &cmd != &HelpCommand();
  const Command* sub = (group && !ctx.args_.empty()) ? FindSubcommand(cmd, ctx.args_[0]) : nullptr;

  // Completion leaves in this block, so no required-flag check, before hook or action runs for it.
  if (completing_) {
    if (sub != nullptr) {
      CommandLine child(&app_, sub, &ctx);
      return Level(child, std::vector<std::string>(ctx.args_.begin() + 1, ctx.args_.end()));
    }
    // The first word names no subcommand here, so there is nothing to suggest; a started flag is
    // still completed from this level.
    if (group && !ctx.args_.empty() && !has_prefix_) return {};
    Complete(ctx);
    return {};
  }

  // IsSet looks at this level alone, whereas Bool would climb to a parent when the level has no
  // such flag. Standing ahead of the required-flag check, help works without those flags.
  if (ctx.IsSet("help") && ctx.Bool("help")) {
    ctx.ShowHelp();
    return {};
  }
  // Asks Declares, not IsSet, so a version flag the application declares itself also acts when its
  // variable or default makes it true.
  if (ctx.Parent() == nullptr && !app_.version.empty() && ctx.Declares("version") && ctx.Bool("version")) {
    PrintVersion(ctx);
    return {};
  }

  std::vector<std::string> missing;
  for (const auto& f : cmd.flags) {
    if (!f.required || ctx.given_.count(f.name)) continue;
    // The variable's presence is enough; any value it holds was already parsed.
    if (!f.env_var.empty() && std::getenv(f.env_var.c_str()) != nullptr) continue;
    missing.push_back(f.name);
  }
  if (!missing.empty()) {
    ctx.ShowHelp();
    if (missing.size() == 1) return Error(fmt::Sprintf("Required flag %q not set", missing[0]));
    std::string joined;
    for (size_t i = 0; i < missing.size(); ++i) {
      if (i) joined += ", ";
      joined += missing[i];
    }
    return Error(fmt::Sprintf("Required flags %q not set", joined));
  }

  // The root command built by Run carries no hook of its own, so the application's is used. Hooks
  // run from the outside in, also on the way to the help command, and a failing one stops the
  // descent.
  const Action& before = ctx.Parent() == nullptr ? app_.before : cmd.before;
  if (before) {
    if (Error err = before(ctx); err) {
      if (app_.on_error) app_.on_error(ctx, err);
      return err;
    }
  }

  if (&cmd == &HelpCommand()) return RunHelpCommand(ctx);

  if (sub != nullptr) {
    CommandLine child(&app_, sub, &ctx);
    return Level(child, std::vector<std::string>(ctx.args_.begin() + 1, ctx.args_.end()));
  }
  // A command with both subcommands and an action takes an unknown word as an argument, so only
  // those without an action fail here.
  if (group && !ctx.args_.empty() && !cmd.action) {
    if (app_.command_not_found) {
      app_.command_not_found(ctx, ctx.args_[0]);
      // The handler's call counts as success; Run reports no error for the unknown word.
      return {};
    }
    return Error("command not found: " + ctx.args_[0]);
  }
  if (!cmd.action) {
    ctx.ShowHelp();
    // Passes an empty error: on_error must cope with one, as it is also told about a group run
    // without a subcommand.
    if (app_.on_error) app_.on_error(ctx, Error());
    return {};
  }
  // Errors are reported at the level where they arise; the outer levels just pass the result up,
  // so on_error isn't called twice for one.
  Error err = cmd.action(ctx);
  if (err && app_.on_error) app_.on_error(ctx, err);
  return err;
}

Error Runner::Run(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  if (args.size() > 1) words.assign(args.begin() + 1, args.end());
  if (app_.enable_completion && !words.empty() && words.back() == kCompletionFlag) {
    completing_ = true;
    words.pop_back();
    // For "app --ver" plus the completion flag, "--ver" becomes the prefix and no words remain.
    if (!words.empty() && words.back().size() > 0 && words.back()[0] == '-') {
      has_prefix_ = true;
      prefix_ = words.back();
      words.pop_back();
    }
  }
  // The root level is a command made from the application record; the tree
  // moves into it for the run and back afterwards.
  Command root{
      .name = app_.name.empty() ? ProgramName(args.empty() ? std::string() : args[0]) : app_.name,
      .usage = app_.usage,
      .flags = std::move(app_.flags),
      .subcommands = std::move(app_.commands),
  };
  // root has no action and is therefore a group even without commands: a bare run prints help, an
  // unknown word is an error. During Level the application's own flags and commands are empty, so
  // hooks should read them through the CommandLine.
  CommandLine ctx(&app_, &root, nullptr);
  Error err = Level(ctx, std::move(words));
  app_.flags = std::move(root.flags);
  app_.commands = std::move(root.subcommands);
  return err;
}

Error App::Run(const std::vector<std::string>& args) {
  ProgramPath() = args.empty() ? std::string() : args[0];
  Runner runner(*this, out ? *out : std::cout);
  return runner.Run(args);
}

// ---- CommandLine ----

std::string CommandLine::FullName() const {
  // Climbs to the root and puts each name in front, giving for example "app remote add".
  std::string name;
  for (const CommandLine* c = this; c != nullptr; c = c->parent_) {
    name = name.empty() ? c->cmd_->name : c->cmd_->name + " " + name;
  }
  return name;
}

std::vector<const CommandLine*> CommandLine::Lineage() const {
  std::vector<const CommandLine*> out;
  // Innermost level first, root last.
  for (const CommandLine* c = this; c != nullptr; c = c->parent_) out.push_back(c);
  return out;
}

const Flag* CommandLine::FindFlag(std::string_view name) const {
  for (const auto* f : Runner::LevelFlags(*this)) {
    if (f->HasName(name)) return f;
  }
  return nullptr;
}

bool CommandLine::Declares(std::string_view name) const { return FindFlag(name) != nullptr; }

// True only for a flag of this level given among the words; unlike the value getters it neither
// climbs nor counts variables and defaults.
bool CommandLine::IsSet(std::string_view name) const {
  const Flag* f = FindFlag(name);
  return f != nullptr && given_.count(f->name) > 0;
}

const CommandLine::Value* CommandLine::Lookup(std::string_view name) const {
  // The nearest level that declares the name wins and hides outer flags of that name. If that
  // level was never parsed the answer is null, without looking further out.
  for (const CommandLine* c = this; c != nullptr; c = c->parent_) {
    if (const Flag* f = c->FindFlag(name)) {
      auto it = c->values_.find(f->name);
      return it == c->values_.end() ? nullptr : &it->second;
    }
  }
  return nullptr;
}

// An undeclared name reads as false, and in the other getters as empty or zero. The flag's kind
// isn't checked.
bool CommandLine::Bool(std::string_view name) const {
  const Value* v = Lookup(name);
  return v != nullptr && v->b;
}

std::string CommandLine::String(std::string_view name) const {
  const Value* v = Lookup(name);
  return v != nullptr ? v->s : std::string();
}

int64_t CommandLine::Int(std::string_view name) const {
  const Value* v = Lookup(name);
  return v != nullptr ? v->i : 0;
}

double CommandLine::Float(std::string_view name) const {
  const Value* v = Lookup(name);
  return v != nullptr ? v->d : 0;
}

std::vector<std::string> CommandLine::StringSlice(std::string_view name) const {
  const Value* v = Lookup(name);
  return v != nullptr ? v->list : std::vector<std::string>();
}

// Makes the same choice as App::Run, so help and usage messages land in one stream.
std::ostream& CommandLine::Out() const { return app_->out ? *app_->out : std::cout; }

void CommandLine::ShowHelp() const { Out() << Runner::RenderHelp(*this); }

std::string Runner::RenderHelp(const CommandLine& ctx) {
  const Command& cmd = ctx.Cmd();
  const bool root = ctx.Parent() == nullptr;
  const bool group = IsGroup(cmd) && &cmd != &HelpCommand();
  const std::string full = ctx.FullName();
  std::string out = full;
  if (!cmd.usage.empty()) out += " - " + cmd.usage;
  out += "\n\nUsage:\n  ";
  // A command's own usage text replaces the generated line entirely.
  if (!cmd.usage_text.empty()) {
    out += cmd.usage_text;
  } else if (root) {
    out += full + " [global options] command [command options] [arguments...]";
  } else if (group) {
    out += full + " [command options] command [arguments...]";
  } else {
    out += full + " [command options] " + (cmd.args_usage.empty() ? "[arguments...]" : cmd.args_usage);
  }
  out += '\n';
  if (root && !ctx.Application().version.empty()) out += "\nVersion:\n  " + ctx.Application().version + "\n";
  if (!cmd.description.empty()) {
    out += "\nDescription:\n  ";
    for (char c : cmd.description) {
      out += c;
      if (c == '\n') out += "  ";
    }
    out += '\n';
  }
  if (group) {
    std::vector<std::pair<std::string, std::string>> rows;
    auto add = [&](const Command& c) {
      std::string names = c.name;
      for (const auto& a : c.aliases) names += ", " + a;
      rows.emplace_back(names, c.usage);
    };
    for (const auto& c : cmd.subcommands) add(c);
    add(HelpCommand());
    out += "\nCommands:\n";
    AppendRows(out, rows);
  }
  std::vector<std::pair<std::string, std::string>> rows;
  for (const Flag* f : LevelFlags(ctx)) {
    std::vector<std::string> names{f->name};
    names.insert(names.end(), f->aliases.begin(), f->aliases.end());
    std::string left;
    // The placeholder follows every name: a flag "output" with alias "o" and usage "write to
    // `file`" is listed as "--output file, -o file".
    const std::string ph = f->kind == FlagKind::kBool ? std::string() : " " + Placeholder(*f);
    for (const auto& n : names) {
      if (!left.empty()) left += ", ";
      left += FlagForm(n) + ph;
    }
    std::string right = StripBackquotes(f->usage);
    std::string def;
    if (!f->default_text.empty()) {
      def = f->default_text;
    } else {
      // A false bool, an empty string and an empty list show no default, but a number shows even
      // 0.
      switch (f->kind) {
        case FlagKind::kBool:
          if (f->bool_default) def = "true";
          break;
        case FlagKind::kString:
          if (!f->string_default.empty()) def = fmt::Quote(f->string_default);
          break;
        case FlagKind::kInt:
          def = std::to_string(f->int_default);
          break;
        case FlagKind::kFloat:
          def = fmt::V(f->float_default);
          break;
        case FlagKind::kStringSlice:
          if (!f->slice_default.empty()) def = fmt::Sprintf("%q", f->slice_default);
          break;
      }
    }
    // A flag without a usage text starts its column with the first note.
    auto note = [&right](const std::string& text) { right += (right.empty() ? "" : " ") + text; };
    if (!def.empty()) note("(default: " + def + ")");
    if (f->kind == FlagKind::kStringSlice) note("(repeatable)");
    if (f->required) note("(required)");
    if (!f->env_var.empty()) note("[$" + f->env_var + "]");
    rows.emplace_back(left, right);
  }
  out += root ? "\nGlobal options:\n" : "\nOptions:\n";
  AppendRows(out, rows);
  return out;
}

// ---- process-wide helpers ----

void SetVersionPrinter(VersionPrinter printer) { VersionPrinterSlot() = std::move(printer); }

void PrintVersion(CommandLine& ctx) {
  // A printer that was set replaces the standard line completely.
  if (auto& p = VersionPrinterSlot(); p) {
    p(ctx);
    return;
  }
  const CommandLine* root = &ctx;
  while (root->Parent() != nullptr) root = root->Parent();
  ctx.Out() << root->Cmd().name << " version " << ctx.Application().version << "\n";
}

namespace {

// Per standard descriptor: -1 while nothing failed, else the errno of a
// failed write (0 when unknown).
std::atomic<int> g_write_failure[3] = {-1, -1, -1};

// Hands everything to the stream's own buffer and notes the errno of a
// write that fails there: the C library's stream sets only its error flag,
// and the C++ stream only its bad bit.
class WatchedBuffer : public std::streambuf {
 public:
  // inner is borrowed and must outlive this object. No put area is set up, so single characters
  // arrive in overflow and blocks in xsputn, and nothing is held back here.
  WatchedBuffer(std::streambuf* inner, int fd) : inner_(inner), fd_(fd) {}

 private:
  // The write, and its errno when failed says it failed; errno itself is
  // left as the caller had it.
  template <typename Write, typename Failed>
  auto Watch(Write write, Failed failed) {
    const int saved = errno;
    // Cleared first, so that a failure which sets no errno is noted as 0, unknown, and not as some
    // older error.
    errno = 0;
    const auto r = write();
    if (failed(r)) NoteWriteFailure(fd_, errno);
    errno = saved;
    return r;
  }

 protected:
  int_type overflow(int_type c) override {
    // An end-of-file argument carries no character and is treated as a flush; success must then
    // return something other than end-of-file.
    if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(c) : c;
    return Watch([&] { return inner_->sputc(traits_type::to_char_type(c)); },
                 [](int_type r) { return traits_type::eq_int_type(r, traits_type::eof()); });
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // A short count is a failure too, even though part of the text was taken.
    return Watch([&] { return inner_->sputn(s, n); }, [n](std::streamsize r) { return r < n; });
  }
  int sync() override {
    return Watch([&] { return inner_->pubsync(); }, [](int r) { return r != 0; });
  }

 private:
  std::streambuf* inner_;
  int fd_;
};

// Whether what went to the stream reached its descriptor, and the errno
// of the first failure (0 when unknown).
bool StreamFailed(std::ostream& stream, std::FILE* file, int fd, int* reason) {
  // The C++ stream goes first, since it may pass its text to the C stream, which fflush then
  // empties.
  stream.flush();
  errno = 0;
  bool failed = std::fflush(file) != 0;
  *reason = failed ? errno : 0;
  // Also catches failures from earlier writes, which leave their mark on the streams though this
  // flush succeeds.
  failed = failed || stream.fail() || std::ferror(file) != 0;
  const int noted = g_write_failure[fd].load();
  if (noted >= 0) {
    failed = true;
    // The noted errno comes from an earlier write and so replaces the one from the flush.
    if (noted != 0) *reason = noted;
  }
  return failed;
}

// With reason 0 the line reads like "app: write /dev/stdout failed"; otherwise the error text
// follows a colon.
std::string WriteFailureLine(const char* device, int reason) {
  std::string line = ProgramPath() + ": write " + device;
  line += reason != 0 ? ": " + file::ErrnoText(reason) : std::string(" failed");
  return line + "\n";
}

}  // namespace

void NoteWriteFailure(int fd, int errnum) {
  // Descriptors other than standard output and standard error are ignored, which also keeps the
  // index inside the array.
  if (fd < 1 || fd > 2) return;
  // The exchange succeeds only while the slot still holds -1, so a later failure, even from
  // another thread, can't replace the first.
  int none = -1;
  // The first failure tells why.
  g_write_failure[fd].compare_exchange_strong(none, errnum);
}

void WatchStandardStreams() {
  // A second call would wrap the wrappers. The flag is a plain bool and the streams' buffers are
  // swapped, so call this before other threads write.
  static bool watching = false;
  if (watching) return;
  watching = true;
  // Never freed: the streams may be used until the process ends.
  std::cout.rdbuf(new WatchedBuffer(std::cout.rdbuf(), STDOUT_FILENO));
  std::cerr.rdbuf(new WatchedBuffer(std::cerr.rdbuf(), STDERR_FILENO));
}

int FinishOutput(int status) {
  int out_reason = 0;
  int err_reason = 0;
  // Both streams are checked in separate statements, so a failure of the first doesn't keep the
  // second from being flushed.
  const bool out_failed = StreamFailed(std::cout, stdout, STDOUT_FILENO, &out_reason);
  const bool err_failed = StreamFailed(std::cerr, stderr, STDERR_FILENO, &err_reason);
  if (out_failed) {
    (void)file::WriteAll(STDERR_FILENO, WriteFailureLine("/dev/stdout", out_reason));
  } else if (err_failed) {
    (void)file::WriteAll(STDOUT_FILENO, WriteFailureLine("/dev/stderr", err_reason));
  }
  std::fflush(nullptr);
  // A failed write turns 0 into 1, while a status such as 3 is kept.
  return (out_failed || err_failed) && status == 0 ? 1 : status;
}

// _Exit runs no exit handlers or static destructors and needn't flush the C streams, so
// FinishOutput has to come first.
void Exit(int status) { std::_Exit(FinishOutput(status)); }

}  // namespace tarnwick::cli
