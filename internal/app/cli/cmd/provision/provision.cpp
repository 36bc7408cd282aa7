/*
 * Builds the provision command as a parent without an action of its own, joining the resource and
 * definition groups, whose own GetCommand functions supply everything below it.
 */
#include "internal/app/cli/cmd/provision/provision.h"

#include "internal/app/cli/cmd/provision/definitions/definitions.h"
#include "internal/app/cli/cmd/provision/resources/resources.h"

namespace tarnwick::cli::cmd::provision {

Command GetCommand() {
  Command c;
  c.name = "provision";
  c.usage = "manage and provision tarnwick compute resource(s)";
  c.usage_text = "Manage and provision Tarnwick compute resource to increase cluster capacity/throughput";
  c.subcommands = {resources::GetCommand(), definitions::GetCommand()};
  return c;
}

}  // namespace tarnwick::cli::cmd::provision
