#include "internal/app/cli/cmd/provision/provision.h"

namespace tarnwick::cli::cmd::provision {

Command GetCommand() {
  Command c;
  c.name = "provision";
  c.usage = "manage and provision tarnwick compute resource(s)";
  return c;
}

}  // namespace tarnwick::cli::cmd::provision
