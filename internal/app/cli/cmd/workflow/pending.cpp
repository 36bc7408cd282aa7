// The operations on the cluster that are not built yet. Each says so
// instead of pretending to have done its work.

#include "internal/app/cli/cmd/workflow/workflow.h"

namespace tarnwick::cli::cmd::workflow {

namespace {

Error NotYet(const char* command) {
  return Error(std::string("workflow ") + command + " is not available yet in this version of the client");
}

}  // namespace

Error RunWorkflowLog(const std::string&, const std::string&, int64_t, int64_t, bool, bool) { return NotYet("log"); }
Error RunWorkflowExec(const std::string&, const std::string&, int64_t, bool, const std::vector<std::string>&) {
  return NotYet("exec");
}
Error RunWorkflowAttach(const std::string&, const std::string&, int64_t) { return NotYet("attach"); }
Error RunWorkflowPortForward(const std::string&, const std::string&, const std::string&) {
  return NotYet("port-forward");
}

}  // namespace tarnwick::cli::cmd::workflow
