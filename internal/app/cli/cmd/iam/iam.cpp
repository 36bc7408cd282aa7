#include "internal/app/cli/cmd/iam/iam.h"

namespace tarnwick::cli::cmd::iam {

Command GetCommand() {
  Command c;
  c.name = "iam";
  c.usage = "manage iam";
  return c;
}

}  // namespace tarnwick::cli::cmd::iam
