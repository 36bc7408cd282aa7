#include "internal/app/cli/version/version.h"

#include <ostream>

#include "internal/pkg/version/version.h"

namespace tarnwick::cli::version {

void PrintVersion(Context& ctx) { ctx.Out() << "CLI: " << ::tarnwick::version::Version() << "\n"; }

Command GetVersionCommand() {
  Command c;
  c.name = "version";
  c.usage = "shows the CLI and agent versions";
  c.action = [](Context& ctx) -> Error {
    ::tarnwick::cli::PrintVersion(ctx);
    return {};
  };
  return c;
}

Command GetEnvCommand() {
  Command c;
  c.name = "env";
  c.usage = "print values of environment config variables";
  return c;
}

}  // namespace tarnwick::cli::version
