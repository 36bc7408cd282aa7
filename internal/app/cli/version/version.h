#pragma once

// The `version` and `env` commands, and the version printer that the
// `version` command and the root's version switch share.

#include <string>

#include "platform/cli/cli.h"

namespace tarnwick::cli::version {

// The service's version as the cluster reports it, or "[unknown]" when the
// client cannot be set up or the call fails.
std::string GetAgentVersion();

// "CLI: VERSION" (before anything is asked of the network), then
// "Agent: VERSION". Never fails.
void PrintVersion(CommandLine& ctx);

Command GetVersionCommand();
Command GetEnvCommand();

}  // namespace tarnwick::cli::version
