/*
 * Builds the command tree, wraps it in an application record with its hooks, runs it and turns the
 * outcome into text and an exit status. TopLevelCommands feeds MakeApp, and Main runs the record
 * that MakeApp returns. A failure is shown in one of two ways: OnError prints it in coloured
 * pieces and ends the process itself, or it returns without printing and leaves the error to the
 * plain line in Main. Both write to standard output.
 */
#include "cmd/cli/frame.h"

#include <iostream>
#include <string>

#include "internal/app/cli/cmd/admin/admin.h"
#include "internal/app/cli/cmd/common/common.h"
#include "internal/app/cli/cmd/completion/completion.h"
#include "internal/app/cli/cmd/context/context.h"
#include "internal/app/cli/cmd/iam/iam.h"
#include "internal/app/cli/cmd/provision/provision.h"
#include "internal/app/cli/cmd/scheduler/scheduler.h"
#include "internal/app/cli/cmd/secret/secret.h"
#include "internal/app/cli/cmd/workflow/workflow.h"
#include "internal/app/cli/version/version.h"
#include "internal/pkg/version/version.h"
#include "platform/color/color.h"
#include "platform/term/printable.h"
#include "platform/term/table.h"

namespace tarnwick::frame {

namespace common = cli::cmd::common;

std::vector<cli::Command> TopLevelCommands() {
  // The groups are built in this order, then placed behind version and env.
  cli::Command completion = cli::cmd::completion::GetCommand();
  cli::Command context = cli::cmd::context::GetCommand();
  cli::Command workflow = cli::cmd::workflow::GetCommand();
  cli::Command secret = cli::cmd::secret::GetCommand();
  cli::Command iam = cli::cmd::iam::GetCommand();
  cli::Command provision = cli::cmd::provision::GetCommand();
  cli::Command schedule = cli::cmd::scheduler::GetCommand();
  cli::Command admin = cli::cmd::admin::GetCommand();
  std::vector<cli::Command> commands;
  commands.reserve(10);
  commands.push_back(cli::version::GetVersionCommand());
  commands.push_back(cli::version::GetEnvCommand());
  // The list holds pointers because the elements of a braced list are const: listing the commands
  // themselves would copy each one instead of moving it.
  for (cli::Command* c : {&completion, &context, &workflow, &secret, &iam, &provision, &schedule, &admin}) {
    commands.push_back(std::move(*c));
  }
  return commands;
}

void OnError(cli::CommandLine& ctx, const Error& err) {
  if (!err) return;
  if (!common::ShouldPrintColor(ctx)) return;
  const std::string& text = err.Text();
  if (text.find("rpc error") == std::string::npos) return;
  std::string out;
  size_t start = 0;
  // Even pieces are red, odd ones grey behind a tab. For "rpc error (a): b" the pieces are "rpc
  // error ", "a" and ": b", the last cut to "b", which gives three lines: red, grey, red. Nesting
  // is not tracked, since either bracket just moves to the next piece.
  for (size_t index = 0;; ++index) {
    size_t end = text.find_first_of("()", start);
    std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (piece.rfind(": ", 0) == 0) piece.erase(0, 2);
    // The cluster's text, shown on a terminal, cannot drive it.
    piece = term::ForScreen(piece);
    if (!piece.empty()) {
      out += index % 2 == 0 ? color::Sprint(color::kRed, piece) : color::Sprint(color::kDarkGray, "\t" + piece);
    }
    // An empty piece still gets its line and its index, so the colours after it keep their turn.
    out += '\n';
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::cout << out;
  cli::Exit(1);
}

cli::App MakeApp(std::vector<cli::Command> commands) {
  cli::App app;
  app.usage = "Execute your workflows with Tarnwick";
  app.version = version::Version();
  app.enable_completion = true;
  app.flags = {common::GetJSONOutputFlag(), common::GetColorOutputFlag()};
  app.commands = std::move(commands);
  // Only the root's color flag and TARNWICK_COLOR count here.
  app.before = [](cli::CommandLine& ctx) -> Error {
    if (!common::ShouldPrintColor(ctx)) {
      color::SetNoColor(true);
      term::SetTableColor(false);
    }
    return {};
  };
  app.command_not_found = [](cli::CommandLine&, const std::string& name) {
    std::cout << "Command not found: " << name << "\n";
  };
  app.on_error = OnError;
  return app;
}

int Main(cli::App& app, int argc, char** argv) {
  cli::WatchStandardStreams();
  std::vector<std::string> args(argv, argv + argc);
  Error err = app.Run(args);
  // With argc 0 there is no program name to print, and argv[0] would be a null pointer.
  if (err) std::cout << (argc > 0 ? argv[0] : "") << ": " << term::ForScreen(err.Text()) << "\n";
  // Whatever the command printed, and the line above, must have gone out.
  return cli::FinishOutput(err ? 1 : 0);
}

}  // namespace tarnwick::frame
