#pragma once

// The road of every remote command to the cluster: the active context, the
// environment settings, the connection options and the combined client.
//
//   auto cc = common::GetCombinedClient();
//   if (!cc) return cc.error();
//   auto& [client, context] = *cc;
//   auto reply = api::v1::CallUnary(client->Workflow(), &WorkflowService::Stub::WorkflowGet, req);
//   client->Close();

#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "iamtypes.pb.h"
#include "internal/app/cli/cmd/common/envconfig.h"
#include "internal/app/cli/cmd/common/json_output.h"
#include "internal/app/cli/config/config.h"
#include "pkg/api/v1/client/client.h"
#include "pkg/api/v1/rpc.h"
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

// The address of an object in the context's realm and first account; fails
// as the context does when it lists no account.
Result<api::v1::IamObject> ContextAddress(const config::Context& context, std::string_view service,
                                          std::string_view resource, std::string_view path);

// The opening of a command that works on one object of the active context:
// the combined client, then the object's address (ContextAddress).
struct AddressedClient {
  std::unique_ptr<api::v1::client::ClientService> client;
  config::Context context;
  api::v1::IamObject address;
};
Result<AddressedClient> GetAddressedClient(std::string_view service, std::string_view resource, std::string_view path);

// The one unary call of a command: connects, lets build fill the request
// (it may use the active context and fail), sends it on the stub the
// accessor names and returns the reply. The connection closes on return.
//
//   common::CallOnce(&ClientService::Iam, &IamService::Stub::RealmGet,
//                    [&](RealmGetRequest& r, const config::Context&) -> Error { ... });
template <typename Stub, typename Req, typename Reply, typename Build>
Result<Reply> CallOnce(Stub& (api::v1::client::ClientService::*stub)(),
                       grpc::Status (Stub::*method)(grpc::ClientContext*, const Req&, Reply*), Build&& build) {
  auto cc = GetCombinedClient();
  if (!cc) return cc.error();
  Req request;
  if (Error err = build(request, cc->context); err) return err;
  return api::v1::CallUnary(((*cc->client).*stub)(), method, request);
}

// CallOnce, then the whole reply as JSON on standard output.
template <typename Stub, typename Req, typename Reply, typename Build>
Error CallAndPrint(Stub& (api::v1::client::ClientService::*stub)(),
                   grpc::Status (Stub::*method)(grpc::ClientContext*, const Req&, Reply*), Build&& build) {
  auto reply = CallOnce(stub, method, std::forward<Build>(build));
  if (!reply) return reply.error();
  return WriteJSON(std::cout, *reply);
}

}  // namespace tarnwick::cli::cmd::common
