#pragma once

// The `attach` command: the output of a running job.

#include <cstdint>
#include <string>

#include "platform/error/error.h"

namespace tarnwick::cli::cmd::workflow {

// Prints the job's standard output and standard error until the stream
// ends; sends nothing but the opening request.
Error RunWorkflowAttach(const std::string& workflowName, const std::string& jobName, int64_t taskID);

}  // namespace tarnwick::cli::cmd::workflow
