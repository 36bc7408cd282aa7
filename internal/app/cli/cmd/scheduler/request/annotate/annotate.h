#pragma once

// The `annotate` group under `schedule request`.

#include "platform/cli/cli.h"

namespace tarnwick::cli::cmd::scheduler::request::annotate {

// A new command object for the group, each call.
Command GetCommand();

}  // namespace tarnwick::cli::cmd::scheduler::request::annotate
