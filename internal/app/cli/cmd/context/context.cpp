#include "internal/app/cli/cmd/context/context.h"

#include "internal/app/cli/cmd/common/common.h"

namespace tarnwick::cli::cmd::context {

Command GetCommand() {
  Command c;
  c.name = "context";
  c.usage = "manage contexts";
  c.flags = {common::GetJSONOutputFlag()};
  return c;
}

}  // namespace tarnwick::cli::cmd::context
