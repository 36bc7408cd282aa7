#pragma once

// The address of a workflow in the active context's realm and account.

#include <string>

#include "iamtypes.pb.h"
#include "internal/app/cli/config/config.h"
#include "platform/error/error.h"

namespace tarnwick::cli::cmd::workflow {

// Fails as the context does when it lists no account.
Result<api::v1::IamObject> workflowAddress(const config::Context& context, const std::string& path);

}  // namespace tarnwick::cli::cmd::workflow
