#pragma once

// The `context` command group: named cluster contexts in the contexts file
// (create, delete, list, use) and logging in and out of them.

#include <string>
#include <vector>

#include "platform/cli/cli.h"
#include "platform/error/error.h"

namespace tarnwick::cli::cmd::context {

// A new command object for the group, each call; the program entry calls it
// once while it builds the command tree.
Command GetCommand();

// The subcommands' work, each loading the contexts file afresh and saving
// it once when something changed.
Error RunContextCreate(const std::string& name, const std::string& address, const std::string& oidc_server_url,
                       const std::string& oidc_client_id);
Error RunContextDelete(const std::vector<std::string>& names);
Error RunContextList(bool json);
Error RunContextUse(const std::string& name);

// The address a context keeps for what the user typed: host:port, the host
// in lower case and without IPv6 brackets; 443 unless a port is given or
// the text says http://.
Result<std::string> NormalizeAddress(const std::string& address);

// login and logout.
Error runLogin(bool json, bool direct);
Error runLogout(const std::string& name);

}  // namespace tarnwick::cli::cmd::context
