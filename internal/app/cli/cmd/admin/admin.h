#pragma once

// The `admin` command group: realms and accounts. Every address comes from
// the command's own flags; the active context only supplies the connection.

#include <cstdint>
#include <string>

#include "platform/cli/cli.h"
#include "platform/error/error.h"

namespace tarnwick::cli::cmd::admin {

// A new command object for the group, each call; the program entry calls it
// once while it builds the command tree.
Command GetCommand();

// One call each, the reply printed as JSON.
Error RealmAdd(const std::string& realm, const std::string& notes);
Error RealmGet(const std::string& realm);
Error RealmLookup(const std::string& account);
Error RealmEnable(const std::string& realm);
Error RealmDelete(const std::string& realm);
Error RealmPolicyPriorityPut(const std::string& realm, int64_t priority);
Error RealmPolicyPriorityGet(const std::string& realm);
Error RealmAddNote(const std::string& realm, const std::string& note);
Error AddAccount(const std::string& realm, const std::string& alias);
Error AccountGet(const std::string& realm);
Error AccountExists(const std::string& realm, const std::string& uuid);
Error AccountDelete(const std::string& realm, const std::string& uuid);
Error AccountEnable(const std::string& realm, const std::string& uuid);

}  // namespace tarnwick::cli::cmd::admin
