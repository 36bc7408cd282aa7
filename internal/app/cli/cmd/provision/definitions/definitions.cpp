/*
 * Implements the commands that create, delete, list, get and update compute resource definitions
 * through the provision service. GetCommand builds the command tree, whose actions read arguments
 * and options and hand plain values to the functions above it. Those obtain a client, convert the
 * text they were given, build an address from the context and any overrides, and send one request.
 * Delete and get share the template in the header, while create, list and update fill requests of
 * their own. Replies go to standard output as JSON, except that list draws a table unless JSON is
 * asked for. The first error ends a function and is returned.
 */
#include "internal/app/cli/cmd/provision/definitions/definitions.h"

#include <cctype>
#include <iostream>

#include "internal/app/cli/cmd/common/client.h"
#include "internal/app/cli/cmd/common/common.h"
#include "internal/pkg/provision/provision.h"
#include "pkg/api/v1/api.h"
#include "pkg/api/v1/rpc.h"
#include "platform/term/table.h"
#include "provision.grpc.pb.h"

namespace tarnwick::cli::cmd::provision::definitions {

namespace {

namespace v1 = api::v1;
using Stub = v1::ProvisionService::Stub;

// One template serves both the tag map and the device map of a request. A key already present in
// out is overwritten and other entries stay; the callers pass maps of a fresh request, so the
// result holds exactly the parsed pairs.
template <typename Map, typename Parsed>
void fill(Map* out, const Parsed& parsed) {
  for (const auto& [k, v] : parsed) (*out)[k] = v;
}

// JSON output carries the whole reply, while the table reduces devices and tags to their counts.
// Cells follow the header by position, so a new column needs its title and its value at the same
// index. ACTIVE negates the inactive field: inactive true prints "false".
Error printList(const v1::ProvisionDefinitionListResponse& reply, bool jsonOutput) {
  if (jsonOutput) return common::WriteJSON(std::cout, reply);
  term::Table t;
  t.AddHeader({"NAME", "PROVIDER", "CPUS", "CPU_TYPE", "MEMORY", "DEVICES", "TAGS", "ACTIVE"});
  for (const auto& d : reply.definitions()) {
    t.AddRow({d.iam_object().path(), tarnwick::provision::GetProviderName(d.provider()), std::to_string(d.cpus()),
              d.cpu_type(), d.memory(), std::to_string(d.devices_size()), std::to_string(d.tags_size()),
              d.inactive() ? "false" : "true"});
  }
  return t.Render(std::cout);
}

}  // namespace

// An empty account or realm means not given. With account "" and realm "lab", for example, the
// result has realm lab and the context's first account. An empty path is accepted too, which list
// relies on when it needs only the realm and account.
Result<v1::IamObject> provisionAddress(const config::Context& context, const std::string& path, const std::string& account,
                                       const std::string& realm) {
  auto first = context.GetAccountID();
  if (!first) return first.error();
  v1::IamObject o;
  o.set_realm_id(realm.empty() ? context.GetRealm() : realm);
  o.set_account_id(account.empty() ? *first : account);
  o.set_path(path);
  return o;
}

// Scans the whole value table and counts the names that contain the upper-cased text. "aws"
// becomes "AWS", occurs in one name and yields 1; "a" occurs in several and is refused, as is
// empty text, which every name contains.
Result<int32_t> lookupProvider(const std::string& text) {
  std::string upper = text;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, and a plain char above 127 can be negative.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The name table has no order, so a text found in several names would
  // pick one by chance; it names none instead.
  std::optional<int32_t> found;
  int matches = 0;
  for (const auto& [name, number] : v1::ProvisionProvider_value()) {
    if (name.find(upper) == std::string::npos) continue;
    ++matches;
    found = number;
  }
  // The count is tested first, so found is dereferenced only when it holds a number. Number 0 is
  // refused even on a unique match. The message quotes the text as typed, not upper-cased.
  if (matches != 1 || *found == 0) return Error("provider " + text + " does not exist");
  return *found;
}

// Tags, devices, provider and address are all resolved before anything is sent, so a malformed one
// ends the command without a create call. The client is obtained first, and so its failure is
// reported ahead of a bad argument.
Error create(const std::string& name, const std::string& provider, const std::vector<std::string>& tags,
             const std::vector<std::string>& devices, const std::string& account, const std::string& realm) {
  auto cc = common::GetCombinedClient();
  if (!cc) return cc.error();
  auto parsedTags = common::ParseTagsSlice(tags);
  if (!parsedTags) return parsedTags.error();
  auto parsedDevices = common::ParseDevicesSlice(devices);
  if (!parsedDevices) return parsedDevices.error();
  auto number = lookupProvider(provider);
  if (!number) return number.error();
  auto address = provisionAddress(cc->context, name, account, realm);
  if (!address) return address.error();

  // The address goes into the definition field of this request, whereas callOnResource fills only
  // a resource field and so cannot build it.
  v1::ProvisionDefinitionCreateRequest request;
  *request.mutable_definition() = *address;
  // The number came from the enum's own name table, so the cast gives a declared enumerator.
  request.set_provider(static_cast<v1::ProvisionProvider>(*number));
  fill(request.mutable_tags(), *parsedTags);
  fill(request.mutable_devices(), *parsedDevices);
  auto reply = v1::CallUnary(cc->client->Provision(), &Stub::ProvisionDefinitionCreate, request);
  if (!reply) return reply.error();
  return common::WriteJSON(std::cout, *reply);
}

// The method pointer lets the compiler deduce the request and reply types of callOnResource.
Error deleteDefinition(const std::string& name, const std::string& account, const std::string& realm) {
  return callOnResource(&Stub::ProvisionDefinitionDelete, name, account, realm);
}

// Takes realm before account, the reverse of callOnResource and deleteDefinition. Both are
// strings, so a swapped pair would compile and address the wrong place.
Error get(const std::string& name, const std::string& realm, const std::string& account) {
  return callOnResource(&Stub::ProvisionDefinitionGet, name, account, realm);
}

Error list(bool inactive, const std::string& path, const std::string& account, const std::string& realm, bool jsonOutput) {
  auto cc = common::GetCombinedClient();
  if (!cc) return cc.error();
  // Built only for its realm and account, hence the empty path; the path filter travels in its own
  // field below.
  auto address = provisionAddress(cc->context, "", account, realm);
  if (!address) return address.error();
  v1::ProvisionDefinitionListRequest request;
  // Set even when false, so the request states the choice instead of leaving the field absent.
  request.mutable_inactive()->set_value(inactive);
  request.mutable_realm_id()->set_value(address->realm_id());
  request.mutable_account_id()->set_value(address->account_id());
  // A wrapper field that is absent differs from one holding an empty string, so path is set only
  // when a filter was given.
  if (!path.empty()) request.mutable_path()->set_value(path);
  auto reply = v1::CallUnary(cc->client->Provision(), &Stub::ProvisionDefinitionList, request);
  if (!reply) return reply.error();
  return printList(*reply, jsonOutput);
}

Error update(const std::string& name, const std::string& provider, bool inactive, const std::vector<std::string>& tags,
             const std::vector<std::string>& devices) {
  auto cc = common::GetCombinedClient();
  if (!cc) return cc.error();
  auto parsedTags = common::ParseTagsSlice(tags);
  if (!parsedTags) return parsedTags.error();
  auto parsedDevices = common::ParseDevicesSlice(devices);
  if (!parsedDevices) return parsedDevices.error();
  // Stays empty when no provider was given, and the request then leaves that field absent. Empty
  // text must not reach lookupProvider, which would refuse it and fail an update that only changes
  // tags.
  std::optional<int32_t> number;
  if (!provider.empty()) {
    auto found = lookupProvider(provider);
    if (!found) return found.error();
    number = *found;
  }
  // The command has no account or realm option; the two empty strings select the context's own
  // values.
  auto address = provisionAddress(cc->context, name, "", "");
  if (!address) return address.error();

  v1::ProvisionDefinitionUpdateRequest request;
  *request.mutable_resource() = *address;
  if (number) request.mutable_provider()->set_value(static_cast<v1::ProvisionProvider>(*number));
  fill(request.mutable_tags(), *parsedTags);
  fill(request.mutable_devices(), *parsedDevices);
  // Sent on every update, unlike provider: a run without the inactive flag sends an explicit
  // false.
  request.mutable_inactive()->set_value(inactive);
  auto reply = v1::CallUnary(cc->client->Provision(), &Stub::ProvisionDefinitionUpdate, request);
  if (!reply) return reply.error();
  return common::WriteJSON(std::cout, *reply);
}

// Each call of the two lambdas makes a new flag, so create and update hold separate objects with
// the same wording.
Command GetCommand() {
  auto tagFlag = [] { return Flag::StringSlice("tag", "a `key=value` pair to add multiple tags, supply multiple tag flags"); };
  auto deviceFlag = [] { return Flag::StringSlice("device", "a `key=integer` pair to add devices (eg: nvidia.com/gpu=2)"); };
  Command c;
  c.name = "definition";
  c.usage = "manage Tarnwick compute resource definitions";
  c.usage_text = "Manage Tarnwick compute resource definitions, which define supported resource configurations for the cluster";
  c.subcommands = {
      Command{.name = "create",
              .usage = "create new definition",
              .description = "Create a new definition.\nCommand returns immediately with the ID of the new resource definition.",
              .args_usage = "NAME PROVIDER",
              .flags = {tagFlag(), deviceFlag(), common::GetAccountFlag(), common::GetRealmFlag()},
              .action = [](CommandLine& ctx) {
                // The count check comes before the arguments are read, and its number must cover
                // the highest index used: 2 for Arg(0) and Arg(1).
                common::DemandArgs(ctx, 2);
                return create(ctx.Arg(0), ctx.Arg(1), ctx.StringSlice("tag"), ctx.StringSlice("device"),
                              ctx.String("account"), ctx.String("realm"));
              }},
      Command{.name = "delete",
              .usage = "delete a definition",
              .description = "Delete a definition by ID. Command returns immediately and deletion is completed asynchronously.",
              .args_usage = "NAME",
              .flags = {common::GetAccountFlag(), common::GetRealmFlag()},
              .action = [](CommandLine& ctx) {
                common::DemandArgs(ctx, 1);
                return deleteDefinition(ctx.Arg(0), ctx.String("account"), ctx.String("realm"));
              }},
      Command{.name = "list",
              .usage = "list definitions",
              .description = "List definitions and all their details",
              .flags = {Flag::Bool("inactive", "show only inactive definitions (by default these are excluded)"),
                        Flag::String("path", "filter definitions by iam object path"), common::GetAccountFlag(),
                        common::GetRealmFlag(), common::GetJSONOutputFlag()},
              .action = [](CommandLine& ctx) {
                // Only this command's own json switch counts here.
                return list(ctx.Bool("inactive"), ctx.String("path"), ctx.String("account"), ctx.String("realm"),
                            ctx.Bool("json"));
              }},
      Command{.name = "get",
              .usage = "get details about a definition",
              .description = "Get details about a definition.",
              .args_usage = "NAME",
              .flags = {common::GetAccountFlag(), common::GetRealmFlag()},
              .action = [](CommandLine& ctx) {
                common::DemandArgs(ctx, 1);
                return get(ctx.Arg(0), ctx.String("realm"), ctx.String("account"));
              }},
      Command{.name = "update",
              .usage = "update details about a definition",
              .description = "Get details about a definition.",
              .args_usage = "NAME",
              .flags = {Flag::String("provider", "which provider (e.i. AWS, AZURE, DOCKER, K8S)"),
                        Flag::Bool("inactive", "disable definition from being used"), tagFlag(), deviceFlag()},
              .action = [](CommandLine& ctx) {
                common::DemandArgs(ctx, 1);
                return update(ctx.Arg(0), ctx.String("provider"), ctx.Bool("inactive"), ctx.StringSlice("tag"),
                              ctx.StringSlice("device"));
              }},
  };
  return c;
}

}  // namespace tarnwick::cli::cmd::provision::definitions
