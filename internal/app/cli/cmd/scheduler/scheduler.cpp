/*
 * Joins the request and resource groups under the schedule command; each group builds its own
 * subcommands, and no action is set here.
 */
#include "internal/app/cli/cmd/scheduler/scheduler.h"

#include "internal/app/cli/cmd/scheduler/request/request.h"
#include "internal/app/cli/cmd/scheduler/resource/resource.h"

namespace tarnwick::cli::cmd::scheduler {

Command GetCommand() {
  Command c;
  c.name = "schedule";
  c.usage = "manage tarnwick scheduler";
  c.subcommands = {request::GetCommand(), resource::GetCommand()};
  return c;
}

}  // namespace tarnwick::cli::cmd::scheduler
