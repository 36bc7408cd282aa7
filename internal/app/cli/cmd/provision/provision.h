#pragma once

// The `provision` command group: provisioned compute resources and their
// definitions.

#include "platform/cli/cli.h"

namespace tarnwick::cli::cmd::provision {

// A new command object for the group, each call; the program entry calls it
// once while it builds the command tree.
Command GetCommand();

}  // namespace tarnwick::cli::cmd::provision
