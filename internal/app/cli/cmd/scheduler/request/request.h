#pragma once

// The `request` group under `schedule`: the scheduler's requests and its
// queue.

#include <string>

#include "platform/cli/cli.h"
#include "platform/error/error.h"

namespace tarnwick::cli::cmd::scheduler::request {

// A new command object for the group, each call.
Command GetCommand();

Error list();
Error get(const std::string& id);
Error runDelete(const std::string& id);
Error queue();
// Sends nothing: the service's weight call is not offered yet.
Error weight(double set, double increment, double decrement);

}  // namespace tarnwick::cli::cmd::scheduler::request
