#pragma once

// The `definition` group under `provision`: compute resource definitions.

#include <optional>
#include <string>
#include <vector>

#include <iostream>

#include "iamtypes.pb.h"
#include "internal/app/cli/cmd/common/client.h"
#include "internal/app/cli/cmd/common/common.h"
#include "internal/app/cli/config/config.h"
#include "pkg/api/v1/rpc.h"
#include "platform/cli/cli.h"
#include "platform/error/error.h"
#include "provision.grpc.pb.h"

namespace tarnwick::cli::cmd::provision::definitions {

// A new command object for the group, each call.
Command GetCommand();

Error create(const std::string& name, const std::string& provider, const std::vector<std::string>& tags,
             const std::vector<std::string>& devices, const std::string& account, const std::string& realm);
Error deleteDefinition(const std::string& name, const std::string& account, const std::string& realm);
Error get(const std::string& name, const std::string& realm, const std::string& account);
Error list(bool inactive, const std::string& path, const std::string& account, const std::string& realm, bool jsonOutput);
Error update(const std::string& name, const std::string& provider, bool inactive, const std::vector<std::string>& tags,
             const std::vector<std::string>& devices);

// The address of a definition or resource: the context's realm and first
// account (needed even when account is given), each replaced by a non-empty
// realm or account; path as given; no service or resource.
Result<api::v1::IamObject> provisionAddress(const config::Context& context, const std::string& path,
                                            const std::string& account, const std::string& realm);

// The one call on one definition or resource: connects, sets the request's
// `resource` to the object's address, sends it and prints the reply as JSON.
template <typename Req, typename Reply>
Error callOnResource(grpc::Status (api::v1::ProvisionService::Stub::*method)(grpc::ClientContext*, const Req&, Reply*),
                     const std::string& path, const std::string& account, const std::string& realm) {
  auto cc = common::GetCombinedClient();
  if (!cc) return cc.error();
  auto address = provisionAddress(cc->context, path, account, realm);
  if (!address) return address.error();
  Req request;
  *request.mutable_resource() = *address;
  auto reply = api::v1::CallUnary(cc->client->Provision(), method, request);
  if (!reply) return reply.error();
  return common::WriteJSON(std::cout, *reply);
}

// The provider number named by text: the one value name that contains the
// text upper-cased. Text found in no name or in several, and the
// unspecified provider, fail with "provider %s does not exist".
Result<int32_t> lookupProvider(const std::string& text);

}  // namespace tarnwick::cli::cmd::provision::definitions
