#include "internal/app/cli/cmd/scheduler/scheduler.h"

namespace tarnwick::cli::cmd::scheduler {

Command GetCommand() {
  Command c;
  c.name = "schedule";
  c.usage = "manage tarnwick scheduler";
  return c;
}

}  // namespace tarnwick::cli::cmd::scheduler
