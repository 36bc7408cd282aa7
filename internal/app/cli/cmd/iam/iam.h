#pragma once

// The `iam` command group: the caller's identity and the access-control
// policies of a realm.

#include <string>
#include <vector>

#include "platform/cli/cli.h"
#include "platform/error/error.h"

namespace tarnwick::cli::cmd::iam {

// A new command object for the group, each call; the program entry calls it
// once while it builds the command tree.
Command GetCommand();

Error runSelfIdentityGet(bool jsonOutput);
Error runPut(const std::string& path);
Error runDelete(const std::string& filter, const std::string& realm);
Error runGet(const std::string& filter, bool expanded, const std::string& realm);
Error runValidate(const std::vector<std::string>& subjects, const std::vector<std::string>& adjectives,
                  const std::string& verb, const std::string& object);

}  // namespace tarnwick::cli::cmd::iam
