#pragma once

// The road of every remote command to the cluster: the active context, the
// environment settings, the connection options and the combined client.
//
//   auto cc = common::GetCombinedClient();
//   if (!cc) return cc.error();
//   auto& [client, context] = *cc;
//   auto reply = api::v1::CallUnary(client->Workflow(), &WorkflowService::Stub::WorkflowGet, req);
//   client->Close();

#include <memory>
#include <vector>

#include "internal/app/cli/cmd/common/envconfig.h"
#include "internal/app/cli/config/config.h"
#include "pkg/api/v1/client/client.h"
#include "platform/error/error.h"

namespace tarnwick::cli::cmd::common {

// The active context of the configuration file, read afresh.
Result<config::Context> GetActiveContext();

// Plaintext with Disable_TLS, else TLS, skipping certificate checks with
// Insecure.
std::vector<api::v1::client::DialOption> GetGRPCDialOptions(const EnvConfig& env);

struct CombinedClient {
  std::unique_ptr<api::v1::client::ClientService> client;
  config::Context context;
};

// Loads the active context and the settings, attaches the context's token
// unless authentication is off, and opens the channel (without connecting).
// Nothing is opened when an earlier step fails.
Result<CombinedClient> GetCombinedClient();

}  // namespace tarnwick::cli::cmd::common
