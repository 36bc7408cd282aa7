#include "internal/app/cli/cmd/workflow/workflow.h"

#include "internal/app/cli/cmd/common/common.h"

namespace tarnwick::cli::cmd::workflow {

Command GetCommand() {
  Command c;
  c.name = "workflow";
  c.usage = "manage workflows";
  c.flags = {common::GetColorOutputFlag()};
  return c;
}

}  // namespace tarnwick::cli::cmd::workflow
