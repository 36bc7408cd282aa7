#pragma once

// The program entry's frame: the application record, its hooks, the error
// line and the exit status. main() only starts up and calls Main.

#include <vector>

#include "platform/cli/cli.h"

namespace tarnwick::frame {

// The top-level commands in their order: version, env, completion, context,
// workflow, secret, iam, provision, schedule, admin.
std::vector<cli::Command> TopLevelCommands();

// The application record around the commands: usage text, version, the
// global flags json and color, completion, and the three hooks.
cli::App MakeApp(std::vector<cli::Command> commands);

// Runs the app on the process arguments and turns the outcome into output
// and the exit status (0, or 1 after the error line), checked by
// cli::FinishOutput: output that could not be written fails the run.
int Main(cli::App& app, int argc, char** argv);

// The failure hook: with colour on for the failing command's levels and
// "rpc error" in the text, the error in pieces split at "(" and ")", one per
// line, then the end of the process with status 1.
void OnError(cli::CommandLine& ctx, const Error& err);

}  // namespace tarnwick::frame
