// The real frame and command tree, with a few commands of the tests' own
// that fail with a given text or report what the shared checks decide.

#include <iostream>

#include "cmd/cli/frame.h"
#include "internal/app/cli/cmd/common/common.h"
#include "platform/color/color.h"

namespace common = tarnwick::cli::cmd::common;
using tarnwick::Error;
using tarnwick::cli::Command;
using tarnwick::cli::CommandLine;

namespace {

// Returns its first argument as the error, so a test can send any text through the program's own
// failure printing.
Command Fail() {
  Command c;
  c.name = "fail";
  c.usage = "fail with the text of the first argument";
  // Gives the command a `--color` of its own, apart from the root's, which lets tests set
  // conflicting values at two levels.
  c.flags = {common::GetColorOutputFlag()};
  c.action = [](CommandLine& ctx) -> Error { return Error(ctx.Arg(0)); };
  return c;
}

Command Check(std::string name, std::function<Error(const CommandLine&)> check) {
  Command c;
  c.name = std::move(name);
  c.args_usage = "ARGS...";
  c.flags = {common::GetColorOutputFlag()};
  c.action = [check](CommandLine& ctx) -> Error {
    // Returns before printing, so a failed check leaves the output to the error handling alone.
    if (Error err = check(ctx); err) return err;
    std::cout << "ok json=" << (common::IsJSONFlagSet(ctx) ? "true" : "false")
              << " color=" << (common::ShouldPrintColor(ctx) ? "true" : "false")
              << " codes=" << (tarnwick::color::Enabled() ? "true" : "false") << "\n";
    return {};
  };
  return c;
}

// Writes its first argument on standard output, its second on standard
// error and its third as an entry of the standard logger, which writes
// straight to the descriptor; an empty one is left out.
Command Print() {
  Command c;
  c.name = "print";
  c.args_usage = "OUT ERR LOG";
  c.action = [](CommandLine& ctx) -> Error {
    if (!ctx.Arg(0).empty()) std::cout << ctx.Arg(0) << std::flush;
    if (!ctx.Arg(1).empty()) std::cerr << ctx.Arg(1);
    if (!ctx.Arg(2).empty()) common::Log(ctx.Arg(2));
    return {};
  };
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  auto commands = tarnwick::frame::TopLevelCommands();
  for (auto& c : commands) {
    if (c.name == "workflow") c.subcommands.push_back(Fail());
  }
  commands.push_back(Fail());
  commands.push_back(Print());
  Command checks;
  checks.name = "check";
  checks.flags = {common::GetJSONOutputFlag()};
  checks.subcommands = {
      Check("exact", [](const CommandLine& c) { return common::VerifyArg(c, 1); }),
      Check("min", [](const CommandLine& c) { return common::VerifyMinArgs(c, 2); }),
      Check("range", [](const CommandLine& c) { return common::VerifyArgRange(c, 0, 1); }),
      Check("open", [](const CommandLine& c) { return common::VerifyArgRange(c, 1, -1); }),
      Check("any", [](const CommandLine&) { return Error(); }),
  };
  commands.push_back(checks);
  tarnwick::cli::App app = tarnwick::frame::MakeApp(std::move(commands));
  return tarnwick::frame::Main(app, argc, argv);
}
