#pragma once

// The `version` and `env` commands, and the version printer that the
// `version` command and the root's version switch share.

#include "platform/cli/cli.h"

namespace tarnwick::cli::version {

// Prints the client's version.
void PrintVersion(Context& ctx);

Command GetVersionCommand();
Command GetEnvCommand();

}  // namespace tarnwick::cli::version
