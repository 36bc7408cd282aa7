#include "internal/app/cli/cmd/admin/admin.h"

namespace tarnwick::cli::cmd::admin {

Command GetCommand() {
  Command c;
  c.name = "admin";
  c.usage = "admin class commands for tarnwick";
  return c;
}

}  // namespace tarnwick::cli::cmd::admin
