#pragma once

#include <string>

#include "platform/error/error.h"

namespace tarnwick::cli::cmd::workflow {

// Shows the stored workflow id: whole as JSON, or its specification as YAML.
Error RunWorkflowGet(const std::string& id, bool jsonOutput);

}  // namespace tarnwick::cli::cmd::workflow
