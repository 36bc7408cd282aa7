#include "internal/app/cli/cmd/secret/secret.h"

namespace tarnwick::cli::cmd::secret {

Command GetCommand() {
  Command c;
  c.name = "secret";
  c.usage = "manage secrets";
  return c;
}

}  // namespace tarnwick::cli::cmd::secret
