#pragma once

#include <string>

#include "platform/error/error.h"

namespace tarnwick::cli::cmd::workflow {

// Asks the cluster to stop workflow workflowName; runID is not used.
Error RunWorkflowStop(const std::string& workflowName, const std::string& runID, bool jsonOutput);

}  // namespace tarnwick::cli::cmd::workflow
