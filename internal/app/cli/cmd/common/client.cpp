/*
 * Turns the configuration file and the environment settings into a client ready for calls. The
 * active context supplies address, token, realm and account, while the settings decide on TLS and
 * authentication. GetAddressedClient builds on GetCombinedClient and ContextAddress, and a failure
 * at any step returns before the next one starts.
 */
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
  // Copies the context out, so the result does not depend on cfg, which ends with this function.
  return **active;
}

std::vector<client::DialOption> GetGRPCDialOptions(const EnvConfig& env) {
  // Insecure has no effect once TLS is off.
  if (env.Disable_TLS) return {client::WithPlaintext()};
  return {client::WithTLS(env.Insecure)};
}

Result<CombinedClient> GetCombinedClient() {
  auto ctx = GetActiveContext();
  if (!ctx) return ctx.error();
  auto env = GetEnvConfig();
  if (!env) return env.error();

  auto options = GetGRPCDialOptions(*env);
  // With authentication off, missing credentials are no error and a stored token is not attached.
  // Otherwise only the presence of credentials is checked, so an empty token passes.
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

Result<api::v1::IamObject> ContextAddress(const config::Context& context, std::string_view service,
                                          std::string_view resource, std::string_view path) {
  auto account = context.GetAccountID();
  // Fetched first because it can fail, before any field is filled.
  if (!account) return account.error();
  api::v1::IamObject address;
  address.set_realm_id(context.GetRealm());
  address.set_account_id(*account);
  address.set_service(std::string(service));
  address.set_path(std::string(path));
  address.set_resource(std::string(resource));
  return address;
}

Result<AddressedClient> GetAddressedClient(std::string_view service, std::string_view resource, std::string_view path) {
  auto cc = GetCombinedClient();
  if (!cc) return cc.error();
  auto address = ContextAddress(cc->context, service, resource, path);
  if (!address) return address.error();
  // The moves come last, since ContextAddress still reads cc->context above.
  return AddressedClient{std::move(cc->client), std::move(cc->context), std::move(*address)};
}

}  // namespace tarnwick::cli::cmd::common
