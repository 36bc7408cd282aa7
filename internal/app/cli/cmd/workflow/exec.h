#pragma once

// The `exec` command: a command run in a job's container, with standard
// input streamed to it and its output shown.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace tarnwick::cli::cmd::workflow {

// Runs args (the command and its arguments) in the job's container. Returns
// only when it fails before its first request has gone out; after that it
// ends the process with the command's exit status (ExecExitStatus), writing
// "exec error: ..." to standard error when the stream failed.
Error RunWorkflowExec(const std::string& workflowName, const std::string& jobName, int64_t taskID, bool tty,
                      const std::vector<std::string>& args);

// The process status for a received exit code: its low 8 bits (-1, no code
// received, gives 255).
int ExecExitStatus(int32_t exitCode);

// Writes all of data to standard output (fd 1) or standard error (fd 2) at
// once, unbuffered, as the streamed bytes arrive.
Error writeStd(int fd, std::string_view data);

}  // namespace tarnwick::cli::cmd::workflow
