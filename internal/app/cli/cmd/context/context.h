#pragma once

// The `context` command group.

#include "platform/cli/cli.h"

namespace tarnwick::cli::cmd::context {

// A new command object for the group, each call; the program entry calls it
// once while it builds the command tree.
Command GetCommand();

}  // namespace tarnwick::cli::cmd::context
