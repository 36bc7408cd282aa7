#pragma once

// The `port-forward` command: a TCP port of a job's isolated network made
// reachable on 127.0.0.1, one gateway stream per local connection, the next
// stream always opened ahead of the next connection.
//
//   RunWorkflowPortForward("wf", "web", "8080:80");   // 127.0.0.1:8080 -> web:80

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace tarnwick::cli::cmd::workflow {

// Runs until a stream fails or the process is interrupted; returns the
// failure.
Error RunWorkflowPortForward(const std::string& workflowName, const std::string& jobName, const std::string& pf);

// "[local:]remote": the remote port is the text after the first ":"; the
// local port is the text before it, or the remote port's text when that is
// empty or absent.
struct PortForwardArg {
  std::string local;
  std::string remote;
};
PortForwardArg splitPortForward(std::string_view pf);

// The remote port as a signed decimal number, sent as its low 32 bits.
Result<uint32_t> parseRemotePort(const std::string& remote);

// The stored definition (JSON print form; unknown keys are passed over)
// must give every job of that name an isolated network.
Error checkIsolatedNetwork(std::string_view specification, const std::string& jobName);

}  // namespace tarnwick::cli::cmd::workflow
