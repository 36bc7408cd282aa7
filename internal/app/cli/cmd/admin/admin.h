#pragma once

// The `admin` command group.

#include "platform/cli/cli.h"

namespace tarnwick::cli::cmd::admin {

// A new command object for the group, each call; the program entry calls it
// once while it builds the command tree.
Command GetCommand();

}  // namespace tarnwick::cli::cmd::admin
