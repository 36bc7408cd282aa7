/*
 * Carries out the iam commands: showing the current identity, and putting, deleting, getting and
 * validating policies. A command gets a client for the current context, builds one request, makes
 * a unary call and prints the reply; whoami makes a second call for its text form. Errors from any
 * step are returned unchanged and end the command. GetCommand ties these functions to their
 * arguments and flags.
 */
#include "internal/app/cli/cmd/iam/iam.h"

#include <iostream>

#include "iam.grpc.pb.h"
#include "internal/app/cli/cmd/common/client.h"
#include "internal/app/cli/cmd/common/common.h"
#include "internal/pkg/iam/iamtypes/iamtypes.h"
#include "pkg/api/v1/converter/converter.h"
#include "pkg/api/v1/read_json.h"
#include "pkg/api/v1/rpc.h"
#include "platform/file/file.h"
#include "platform/term/printable.h"

namespace tarnwick::cli::cmd::iam {

namespace {

namespace v1 = api::v1;
using Stub = v1::IamService::Stub;

// Builds the address that get and delete share, with the filter as its path. An empty realm falls
// back to that of the current context: with the context in acme, no realm given and the path *,
// the address names all iam policies of acme.
v1::IamObject policyAddress(const config::Context& context, const std::string& realm, const std::string& path) {
  v1::IamObject o;
  o.set_realm_id(realm.empty() ? context.GetRealm() : realm);
  o.set_service("iam");
  o.set_path(path);
  o.set_resource("policy");
  return o;
}

// The separator goes between items only, so the caller decides how the first one starts. Items a
// and b give a, a line break, a tab and b; an empty list gives an empty string.
std::string joinTabbed(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += "\n\t";
    out += items[i];
  }
  return out;
}

// Copies the repeated field into a vector, the form in which the screen step of whoami takes its
// list and changes it.
template <typename T>
std::vector<std::string> strings(const google::protobuf::RepeatedPtrField<T>& list) {
  return {list.begin(), list.end()};
}

// Only a missing argument is an error; further ones are ignored. The actions call this first, so
// the mistake is reported before a client is set up.
Error needOneArgument(const CommandLine& ctx) {
  if (ctx.NArg() < 1) return Error("need one argument");
  return {};
}

Flag realmFlag() { return Flag::String("realm", "pass in for realms not the current realm").Alias("r"); }

}  // namespace

Error runSelfIdentityGet(bool jsonOutput) {
  auto cc = common::GetCombinedClient();
  if (!cc) return cc.error();
  auto identity = v1::CallUnary(cc->client->Iam(), &Stub::SelfIdentityGet, v1::SelfIdentityGetRequest());
  if (!identity) return identity.error();
  // The JSON form ends here with the identity as received, so the accounts are neither looked up
  // nor included.
  if (jsonOutput) return common::WriteJSON(std::cout, *identity);

  // The lookup goes by the realm of the identity just returned, not by the realm stored in the
  // context.
  auto address = v1::converter::IamObjectToAPI(tarnwick::iam::iamtypes::GetRealmIamObject(identity->realm()));
  if (!address) return address.error();
  v1::AccountGetRequest request;
  *request.mutable_address() = *address;
  auto accounts = v1::CallUnary(cc->client->Iam(), &Stub::AccountGet, request);
  if (!accounts) return accounts.error();

  std::vector<std::string> names;
  // The cluster's texts, shown on a terminal, cannot drive it.
  auto screen = [](std::vector<std::string> list) {
    // Works on its own copy of the list, item by item and before joining, so the line breaks that
    // joinTabbed adds don't pass through ForScreen.
    for (auto& s : list) s = term::ForScreen(s, false);
    return list;
  };
  // An account named ops with the id u1 is shown as ops ( u1 ).
  for (const auto& a : accounts->accounts()) names.push_back(a.name() + " ( " + a.internal_uuid() + " )");
  std::cout << "UUID: " << term::ForScreen(identity->uuid(), false) << "\n"
            << "Accounts: " << joinTabbed(screen(names)) << "\n"
            << "Subjects:\n\t" << joinTabbed(screen(strings(identity->identity()))) << "\n"
            << "Adjectives:\n\t" << joinTabbed(screen(strings(identity->adjectives()))) << "\n";
  return {};
}

// The client is set up before the file is read, so a connection problem is reported ahead of a
// missing or malformed file. A file that cannot be parsed sends nothing.
Error runPut(const std::string& path) {
  auto cc = common::GetCombinedClient();
  if (!cc) return cc.error();
  auto text = file::ReadFile(path);
  if (!text) return text.error();
  v1::PoliciesPutRequest request;
  if (Error err = v1::ReadMessageJSON(*text, &request); err) return err;
  for (auto& p : *request.mutable_policies()) {
    // Fills in only what the file left out. With the default realm acme, policies with the realms
    // empty and ops are sent as acme and ops. If the default is empty too, the realm goes out
    // empty.
    if (p.realm().empty()) p.set_realm(request.default_realm());
  }
  auto reply = v1::CallUnary(cc->client->Iam(), &Stub::PoliciesPut, request);
  if (!reply) return reply.error();
  // Counts the policies in the request, not anything in the reply; the line is reached only when
  // the call succeeded.
  std::cout << request.policies_size() << " policies successfully inserted\n";
  return {};
}

// Unlike runGet, this passes an empty filter on as it is and does not widen it to *, so a delete
// never turns into a match on everything by default.
Error runDelete(const std::string& filter, const std::string& realm) {
  auto cc = common::GetCombinedClient();
  if (!cc) return cc.error();
  v1::PoliciesDeleteRequest request;
  *request.mutable_address() = policyAddress(cc->context, realm, filter);
  auto reply = v1::CallUnary(cc->client->Iam(), &Stub::PoliciesDelete, request);
  if (!reply) return reply.error();
  return common::WriteJSON(std::cout, *reply);
}

Error runGet(const std::string& filter, bool expanded, const std::string& realm) {
  auto cc = common::GetCombinedClient();
  if (!cc) return cc.error();
  v1::PoliciesGetRequest request;
  *request.mutable_address() = policyAddress(cc->context, realm, filter.empty() ? "*" : filter);
  request.set_expanded(expanded);
  auto reply = v1::CallUnary(cc->client->Iam(), &Stub::PoliciesGet, request);
  if (!reply) return reply.error();
  return common::WriteJSON(std::cout, *reply);
}

// The object text is parsed and converted before the request is built, so a malformed one is
// reported without asking the server.
Error runValidate(const std::vector<std::string>& subjects, const std::vector<std::string>& adjectives,
                  const std::string& verb, const std::string& object) {
  auto cc = common::GetCombinedClient();
  if (!cc) return cc.error();
  auto parsed = tarnwick::iam::iamtypes::ParseResourceObject(object);
  if (!parsed) return parsed.error();
  auto converted = v1::converter::IamObjectToAPI(*parsed);
  if (!converted) return converted.error();
  v1::PolicyValidateRequest request;
  for (const auto& s : subjects) request.add_subjects(s);
  for (const auto& a : adjectives) request.add_adjectives(a);
  request.set_verb(verb);
  *request.mutable_object() = *converted;
  auto reply = v1::CallUnary(cc->client->Iam(), &Stub::PolicyValidate, request);
  if (!reply) return reply.error();
  // A denial is an answer and not a failure: both outcomes return no error, and the printed word
  // alone tells them apart.
  std::cout << (reply->result() ? "OK\n" : "Denied\n");
  return {};
}

// The subcommands differ in how they ensure their input: put, delete and get check for an argument
// in the action, while validate marks its four flags as required. Its action therefore does no
// check of its own.
Command GetCommand() {
  Command policy{
      .name = "policy",
      .usage = "manage policies",
      .subcommands =
          {
              Command{.name = "put",
                      .usage = "put policies from file",
                      .action = [](CommandLine& ctx) -> Error {
                        if (Error err = needOneArgument(ctx); err) return err;
                        return runPut(ctx.Arg(0));
                      }},
              Command{.name = "delete",
                      .usage = "delete a policy",
                      .args_usage = "DELETE_FILTER",
                      .flags = {realmFlag()},
                      .action = [](CommandLine& ctx) -> Error {
                        if (Error err = needOneArgument(ctx); err) return err;
                        return runDelete(ctx.Arg(0), ctx.String("realm"));
                      }},
              Command{.name = "get",
                      .usage = "get policies",
                      .args_usage = "GET_FILTER",
                      .flags = {Flag::Bool("expanded", "true => all policies applying to this realm; false, just this realm")
                                    .Alias("e")
                                    .DefaultText("false"),
                                realmFlag()},
                      .action = [](CommandLine& ctx) -> Error {
                        if (Error err = needOneArgument(ctx); err) return err;
                        return runGet(ctx.Arg(0), ctx.Bool("expanded"), ctx.String("realm"));
                      }},
              Command{.name = "validate",
                      .usage = "validate a request against the realm's permissions",
                      .flags = {Flag::StringSlice("subjects", "").Required(), Flag::StringSlice("adjectives", "").Required(),
                                Flag::String("verb", "").Required(), Flag::String("object", "").Required()},
                      .action = [](CommandLine& ctx) {
                        return runValidate(ctx.StringSlice("subjects"), ctx.StringSlice("adjectives"), ctx.String("verb"),
                                           ctx.String("object"));
                      }},
          },
  };
  Command c;
  c.name = "iam";
  c.usage = "manage iam";
  c.subcommands = {
      Command{.name = "whoami",
              .usage = "returns current identity",
              .action = [](CommandLine& ctx) { return runSelfIdentityGet(common::IsJSONFlagSet(ctx)); }},
      policy,
  };
  return c;
}

}  // namespace tarnwick::cli::cmd::iam
