#pragma once

// The `resource` group under `schedule`: the scheduler's nodes, their
// annotations and cordoning.

#include <string>

#include "platform/cli/cli.h"
#include "platform/error/error.h"

namespace tarnwick::cli::cmd::scheduler::resource {

// A new command object for the group, each call.
Command GetCommand();

Error list();
Error get(const std::string& id);
// Sets (cordon) or removes (uncordon) the cordon mark on the resources the
// one given option selects.
Error cordon(const std::string& id, const std::string& hostname, const std::string& annotation, bool wildcard);
Error uncordon(const std::string& id, const std::string& hostname, const std::string& annotation, bool wildcard);

}  // namespace tarnwick::cli::cmd::scheduler::resource
