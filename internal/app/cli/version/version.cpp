#include "internal/app/cli/version/version.h"

#include <ostream>

#include "internal/app/cli/cmd/common/client.h"
#include "internal/app/cli/cmd/common/envconfig.h"
#include "internal/pkg/version/version.h"
#include "pkg/api/v1/rpc.h"
#include "platform/term/printable.h"
#include "version.grpc.pb.h"

namespace tarnwick::cli::version {

namespace v1 = ::tarnwick::api::v1;

std::string GetAgentVersion() {
  auto cc = cmd::common::GetCombinedClient();
  if (!cc) return "[unknown]";
  auto reply = v1::CallUnary(cc->client->Version(), &v1::VersionService::Stub::VersionGet, v1::VersionGetRequest());
  // Closed before the reply is examined, so the connection is released on failure as well.
  cc->client->Close();
  if (!reply) return "[unknown]";
  return reply->version();
}

void PrintVersion(CommandLine& ctx) {
  ctx.Out() << "CLI: " << ::tarnwick::version::Version() << "\n";
  ctx.Out().flush();
  // The cluster's text: on a terminal it cannot drive it.
  ctx.Out() << "Agent: " << term::ForScreen(GetAgentVersion(), false) << "\n";
}

Command GetVersionCommand() {
  Command c;
  c.name = "version";
  c.usage = "shows the CLI and agent versions";
  c.action = [](CommandLine& ctx) -> Error {
    ::tarnwick::cli::PrintVersion(ctx);
    return {};
  };
  return c;
}

Command GetEnvCommand() {
  Command c;
  c.name = "env";
  c.usage = "print values of environment config variables";
  c.action = [](CommandLine& ctx) -> Error { return cmd::common::PrintEnvConfigValues(ctx.Out()); };
  return c;
}

}  // namespace tarnwick::cli::version
