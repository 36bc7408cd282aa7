#include "internal/app/cli/cmd/common/client.h"

#include <chrono>

#include "platform/fmt/fmt.h"

namespace tarnwick::cli::cmd::common {

namespace client = api::v1::client;

Result<config::Context> GetActiveContext() {
  auto cfg = config::Load(config::ConfigPath());
  if (!cfg) return Error::Wrap(cfg.error(), "while loading cluster configurations");
  auto active = cfg->GetActive();
  if (!active) return Error::Wrap(active.error(), "while getting active cluster context");
  return **active;
}

std::vector<client::DialOption> GetGRPCDialOptions(const EnvConfig& env) {
  if (env.Disable_TLS) return {client::WithPlaintext()};
  return {client::WithTLS(env.Insecure)};
}

Result<CombinedClient> GetCombinedClient() {
  auto ctx = GetActiveContext();
  if (!ctx) return ctx.error();
  auto env = GetEnvConfig();
  if (!env) return env.error();

  auto options = GetGRPCDialOptions(*env);
  if (!env->Disable_Auth) {
    if (!ctx->Auth || !ctx->Auth->Credentials) {
      return Error("no credentials for cluster " + fmt::Quote(ctx->Name));
    }
    options.push_back(client::WithPerRPCCredentials(*ctx->Auth->Credentials));
  }

  // Long-lived streams notice a dead peer; pings no more often than the
  // usual server policy allows (5 minutes).
  options.push_back(client::WithKeepalive({std::chrono::minutes(5), std::chrono::seconds(20)}));

  auto svc = client::NewClientService(ctx->Address, options);
  if (!svc) return Error::Wrap(svc.error(), "while instantiating the client");
  return CombinedClient{std::move(*svc), std::move(*ctx)};
}

}  // namespace tarnwick::cli::cmd::common
