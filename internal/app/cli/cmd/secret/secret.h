#pragma once

// The `secret` command group: named secrets in the active context's realm
// and first account.

#include <memory>
#include <string>

#include "google/protobuf/timestamp.pb.h"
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

// A time in the local zone: "2021-06-01 15:04:05.25 +0200 CEST", the
// fraction only when there is one, trailing zeros dropped.
std::string formatLocalTime(const google::protobuf::Timestamp& t);

}  // namespace tarnwick::cli::cmd::secret
