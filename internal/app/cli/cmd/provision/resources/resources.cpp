/*
 * Implements the commands that create, delete, list and get provisioned compute resources. The
 * actions set up in GetCommand pass arguments and options to the functions above it, which address
 * their target with provisionAddress from the definitions group, so context defaults and overrides
 * work alike in both groups. Delete and get go through the shared callOnResource template; create
 * and list build their own requests. Output is JSON on standard output, or a table for list unless
 * JSON is chosen, and the first error is returned to the caller.
 */
#include "internal/app/cli/cmd/provision/resources/resources.h"

#include <iostream>

#include "internal/app/cli/cmd/common/client.h"
#include "internal/app/cli/cmd/common/common.h"
#include "internal/app/cli/cmd/provision/definitions/definitions.h"
#include "pkg/api/v1/rpc.h"
#include "pkg/api/v1/text.h"
#include "platform/term/table.h"
#include "provision.grpc.pb.h"

namespace tarnwick::cli::cmd::provision::resources {

namespace {

namespace v1 = api::v1;
using Stub = v1::ProvisionService::Stub;
using definitions::provisionAddress;

// The JSON branch prints the reply unreduced; the table picks seven fields, whose cells must stay
// in the order of the header.
Error printList(const v1::ProvisionResourceListResponse& reply, bool jsonOutput) {
  if (jsonOutput) return common::WriteJSON(std::cout, reply);
  term::Table t;
  t.AddHeader({"NAME", "STATUS", "DEFINITION", "IP", "CREATING_TIME", "CREATED_BY", "ERROR"});
  for (const auto& r : reply.resources()) {
    // Message fields that are unset read as default instances, so ip and error_msg can be read
    // without a presence test. The creation time is different: a null pointer tells String that no
    // time was set, where passing the default instance would look like a real zero timestamp.
    t.AddRow({r.iam_object().path(), v1::EnumString(r.current_status()), r.definition_name(), r.ip().value(),
              v1::String(r.has_creating() ? &r.creating() : nullptr), r.created_by(), r.error_msg().value()});
  }
  return t.Render(std::cout);
}

}  // namespace

// The address names the definition to build from, not the new resource; the reply is printed as it
// arrives. Tags and address are resolved before the call, so a malformed tag creates nothing.
Error createAsync(const std::string& definition, const std::vector<std::string>& tags, const std::string& account,
                  const std::string& realm) {
  auto cc = common::GetCombinedClient();
  if (!cc) return cc.error();
  auto parsed = common::ParseTagsSlice(tags);
  if (!parsed) return parsed.error();
  auto address = provisionAddress(cc->context, definition, account, realm);
  if (!address) return address.error();
  v1::ProvisionResourceCreateRequest request;
  *request.mutable_definition() = *address;
  // Tags go in one by one because the parsed container and the protobuf map are filled through
  // their common key and value form; the request is new, so no older entries remain.
  for (const auto& [k, v] : *parsed) (*request.mutable_tags())[k] = v;
  auto reply = v1::CallUnary(cc->client->Provision(), &Stub::ProvisionResourceCreate, request);
  if (!reply) return reply.error();
  return common::WriteJSON(std::cout, *reply);
}

// The id becomes the path of the address, just as a definition's name does in the other group.
// Account comes before realm here and in get below, matching callOnResource; the compiler cannot
// catch a swap of two strings.
Error deleteAsync(const std::string& id, const std::string& account, const std::string& realm) {
  return definitions::callOnResource(&Stub::ProvisionResourceDelete, id, account, realm);
}

Error get(const std::string& id, const std::string& account, const std::string& realm) {
  return definitions::callOnResource(&Stub::ProvisionResourceGet, id, account, realm);
}

// The empty path is deliberate: only the realm and account of the address are used, and they are
// copied into the request's separate filter fields.
Error list(bool all, const std::string& account, const std::string& realm, bool jsonOutput) {
  auto cc = common::GetCombinedClient();
  if (!cc) return cc.error();
  auto address = provisionAddress(cc->context, "", account, realm);
  if (!address) return address.error();
  v1::ProvisionResourceListRequest request;
  // These two statuses are requested in every listing, and all adds two more, so the filter holds
  // either two or four entries. A status added to the enum later needs its own line here to be
  // requested.
  request.add_included_status(v1::PROVISION_RESOURCE_STATUS_CREATING);
  request.add_included_status(v1::PROVISION_RESOURCE_STATUS_RUNNING);
  if (all) {
    request.add_included_status(v1::PROVISION_RESOURCE_STATUS_DELETED);
    request.add_included_status(v1::PROVISION_RESOURCE_STATUS_ERROR);
  }
  // Taken from the address, not from the parameters, because those may be empty while the address
  // already holds the context's values in their place.
  request.mutable_realm_id()->set_value(address->realm_id());
  request.mutable_account_id()->set_value(address->account_id());
  auto reply = v1::CallUnary(cc->client->Provision(), &Stub::ProvisionResourceList, request);
  if (!reply) return reply.error();
  return printList(*reply, jsonOutput);
}

// Builds a fresh tree on each call. The actions capture nothing and read what they need from the
// command line passed to them, so they do not depend on local variables of this function after it
// returns.
Command GetCommand() {
  Command c;
  c.name = "resource";
  c.usage = "manage and provision Tarnwick compute resources";
  c.usage_text = "Manage and provision Tarnwick compute resources to increase cluster capacity/throughput";
  c.subcommands = {
      Command{.name = "create",
              .usage = "create new compute resource",
              .description = "Create a new compute resource of the specified definition (see available definitions via "
                             "command 'provision definitions list').\nCommand returns immediately with the ID of the new "
                             "Resource being created.",
              .args_usage = "DEFINITION_NAME",
              .flags = {Flag::StringSlice("tag", "a `key=value` pair to add multiple tags, supply multiple tag flags"),
                        common::GetAccountFlag(), common::GetRealmFlag()},
              .action = [](CommandLine& ctx) {
                // The argument count is checked before Arg(0) is read, as in the delete and get
                // actions; list takes no positional argument and has no such check.
                common::DemandArgs(ctx, 1);
                return createAsync(ctx.Arg(0), ctx.StringSlice("tag"), ctx.String("account"), ctx.String("realm"));
              }},
      Command{.name = "delete",
              .usage = "delete a resource",
              .description = "Delete a resource by ID. Command returns immediately and deletion is completed asynchronously.",
              .args_usage = "ID",
              .flags = {common::GetAccountFlag(), common::GetRealmFlag()},
              .action = [](CommandLine& ctx) {
                common::DemandArgs(ctx, 1);
                return deleteAsync(ctx.Arg(0), ctx.String("account"), ctx.String("realm"));
              }},
      Command{.name = "list",
              .usage = "list resource",
              .description = "List all resource (creating or running) including all their details",
              .flags = {Flag::Bool("all", "list all resources including those deleted or errored"), common::GetAccountFlag(),
                        common::GetRealmFlag(), common::GetJSONOutputFlag()},
              .action = [](CommandLine& ctx) {
                // Only this command's own json switch counts here.
                return list(ctx.Bool("all"), ctx.String("account"), ctx.String("realm"), ctx.Bool("json"));
              }},
      Command{.name = "get",
              .usage = "get details about a resource",
              .description = "Get details about a resource managed by the cluster.",
              .args_usage = "ID",
              .flags = {common::GetAccountFlag(), common::GetRealmFlag()},
              .action = [](CommandLine& ctx) {
                common::DemandArgs(ctx, 1);
                return get(ctx.Arg(0), ctx.String("account"), ctx.String("realm"));
              }},
  };
  return c;
}

}  // namespace tarnwick::cli::cmd::provision::resources
