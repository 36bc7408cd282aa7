#pragma once

// The `secret` command group: named secrets in the active context's realm
// and first account.

#include <memory>
#include <string>

#include "platform/cli/cli.h"
#include "platform/error/error.h"

namespace tarnwick::cli::cmd::secret {

// A new command object for the group, each call; the program entry calls it
// once while it builds the command tree.
Command GetCommand();

Error runSecretPut(const std::string& name, const std::string& literal, const std::string& path);
Error runSecretList(const std::string& path, bool jsonOutput);
Error runSecretDelete(const std::string& name, bool jsonOutput);
Error runSecretGet(const std::string& name, bool jsonOutput);
Error runSecretExists(const std::string& name, bool jsonOutput);

}  // namespace tarnwick::cli::cmd::secret
