#pragma once

// The `resource` group under `provision`: provisioned compute resources.

#include <string>
#include <vector>

#include "platform/cli/cli.h"
#include "platform/error/error.h"

namespace tarnwick::cli::cmd::provision::resources {

// A new command object for the group, each call.
Command GetCommand();

Error createAsync(const std::string& definition, const std::vector<std::string>& tags, const std::string& account,
                  const std::string& realm);
Error deleteAsync(const std::string& id, const std::string& account, const std::string& realm);
Error get(const std::string& id, const std::string& account, const std::string& realm);
Error list(bool all, const std::string& account, const std::string& realm, bool jsonOutput);

}  // namespace tarnwick::cli::cmd::provision::resources
