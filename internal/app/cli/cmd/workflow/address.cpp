/*
 * Gives the shared ContextAddress the fixed names for a workflow's address; only the context and
 * the path vary.
 */
#include "internal/app/cli/cmd/workflow/address.h"

#include "internal/app/cli/cmd/common/client.h"

namespace tarnwick::cli::cmd::workflow {

Result<api::v1::IamObject> workflowAddress(const config::Context& context, const std::string& path) {
  return common::ContextAddress(context, "workflow", "workflow", path);
}

}  // namespace tarnwick::cli::cmd::workflow
