/*
 * Maps each admin subcommand to one unary call on the IAM service, with the reply printed as JSON.
 * GetCommand binds flags to the functions above it, and each of those hands a stub method and a
 * request-filling callable to common::CallAndPrint. That helper sets up the client first, then
 * runs the callable, then sends, so an error from the callable ends the command with nothing sent.
 * The callables ignore the context they are given, since realm and account come from the flags.
 */
#include "internal/app/cli/cmd/admin/admin.h"

#include <iostream>
#include <limits>

#include "iam.grpc.pb.h"
#include "internal/app/cli/cmd/common/client.h"
#include "internal/app/cli/cmd/common/common.h"
#include "pkg/api/v1/rpc.h"
#include "platform/fmt/fmt.h"

namespace tarnwick::cli::cmd::admin {

namespace {

namespace v1 = api::v1;
using Stub = v1::IamService::Stub;
// A pointer to the accessor rather than a stub: no client exists yet here, and CallOnce applies
// the pointer to the one it opens.
constexpr auto kIam = &v1::client::ClientService::Iam;

// Addresses the realm itself; the account id stays unset. Service and resource are fixed words
// that tell this address apart from the one makeAccount builds.
v1::IamObject makeRealm(const std::string& realm) {
  v1::IamObject o;
  o.set_realm_id(realm);
  o.set_service("account");
  o.set_resource("realm");
  return o;
}

// Differs from makeRealm in two fields: the account id is filled in, and the resource is "account"
// instead of "realm".
v1::IamObject makeAccount(const std::string& realm, const std::string& account) {
  v1::IamObject o;
  o.set_realm_id(realm);
  o.set_account_id(account);
  o.set_service("account");
  o.set_resource("account");
  return o;
}

// Builds the callable for requests that need nothing but an address. Req appears in no parameter,
// so the caller must name it, and it has to be the request type of the stub method passed
// alongside; a mismatch does not compile.
template <typename Req>
auto withAddress(v1::IamObject address) {
  // The closure owns the address, because the parameter is gone by the time CallOnce runs the
  // callable.
  return [address = std::move(address)](Req& r, const config::Context&) -> Error {
    *r.mutable_address() = address;
    return {};
  };
}

// Every subcommand except lookup-realm carries this flag; the name "realm" is also what the
// actions read back.
Flag realmFlag() { return Flag::String("realm", "name of the realm").Required(); }
// The value ends up as the account id of the address that makeAccount builds.
Flag uuidFlag() { return Flag::String("uuid", "uuid of the account").Required(); }

}  // namespace

// Sends a whole Realm message instead of a separate request type; the realm starts enabled and
// with priority 0. Capturing by reference is fine here and below, since the callable runs before
// CallAndPrint returns.
Error RealmAdd(const std::string& realm, const std::string& notes) {
  return common::CallAndPrint(kIam, &Stub::RealmPut, [&](v1::Realm& r, const config::Context&) -> Error {
    *r.mutable_address() = makeRealm(realm);
    r.set_priority(0);
    r.set_enabled(true);
    // The notes flag is optional, and the prefix is added regardless: "trial" is stored as
    // "creation: trial", an empty text as "creation: ".
    r.add_notes("creation: " + notes);
    return {};
  });
}

Error RealmGet(const std::string& realm) {
  return common::CallAndPrint(kIam, &Stub::RealmGet, withAddress<v1::RealmGetRequest>(makeRealm(realm)));
}

// Sends the bare account id without an address, as the realm is what the caller does not know.
Error RealmLookup(const std::string& account) {
  return common::CallAndPrint(kIam, &Stub::RealmLookup,
                              [&](v1::RealmLookupRequest& r, const config::Context&) -> Error {
                                r.set_account_id(account);
                                return {};
                              });
}

Error RealmEnable(const std::string& realm) {
  return common::CallAndPrint(kIam, &Stub::RealmEnable, withAddress<v1::RealmEnableRequest>(makeRealm(realm)));
}

// Reached through the disable-realm subcommand, although the service method it calls is
// RealmDelete.
Error RealmDelete(const std::string& realm) {
  return common::CallAndPrint(kIam, &Stub::RealmDelete, withAddress<v1::RealmDeleteRequest>(makeRealm(realm)));
}

// Takes 64 bits so that the number arrives whole and can be checked before narrowing. The check
// sits in the callable, so configuration and credential errors are reported ahead of a bad
// priority.
Error RealmPolicyPriorityPut(const std::string& realm, int64_t priority) {
  return common::CallAndPrint(
      kIam, &Stub::RealmPolicyPriorityPut, [&](v1::RealmPriority& r, const config::Context&) -> Error {
        // The field holds 32 bits; cutting a larger number would store some
        // other priority than the one asked for.
        if (priority < std::numeric_limits<int32_t>::min() || priority > std::numeric_limits<int32_t>::max()) {
          // Returning here stops CallOnce before the call. 2147483647 still passes; 2147483648 is
          // refused, where a plain cast would have turned it into -2147483648.
          return Error(fmt::Sprintf("priority %d is out of range (%d to %d)", priority,
                                    std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
        }
        *r.mutable_address() = makeRealm(realm);
        // The cast cannot change the value after the range check above.
        r.set_priority(static_cast<int32_t>(priority));
        return {};
      });
}

Error RealmPolicyPriorityGet(const std::string& realm) {
  return common::CallAndPrint(kIam, &Stub::RealmPolicyPriorityGet,
                              withAddress<v1::RealmPolicyPriorityGetRequest>(makeRealm(realm)));
}

// The note goes out exactly as typed, without the "creation: " prefix that RealmAdd uses.
Error RealmAddNote(const std::string& realm, const std::string& note) {
  return common::CallAndPrint(kIam, &Stub::RealmAddNote,
                              [&](v1::RealmAddNoteRequest& r, const config::Context&) -> Error {
                                *r.mutable_address() = makeRealm(realm);
                                r.set_note(note);
                                return {};
                              });
}

// The address names only the realm and no account id is sent; the alias travels as the human name.
Error AddAccount(const std::string& realm, const std::string& alias) {
  return common::CallAndPrint(kIam, &Stub::AccountPut, [&](v1::AccountPutRequest& r, const config::Context&) -> Error {
    *r.mutable_address() = makeRealm(realm);
    r.set_human_name(alias);
    return {};
  });
}

// Uses the realm's address, so the request carries no account id; AccountExists makes the same
// call with one.
Error AccountGet(const std::string& realm) {
  return common::CallAndPrint(kIam, &Stub::AccountGet, withAddress<v1::AccountGetRequest>(makeRealm(realm)));
}

// There is no separate existence call and no yes or no is worked out here: the command prints
// whatever AccountGet replies for this one account, or returns its error.
Error AccountExists(const std::string& realm, const std::string& uuid) {
  return common::CallAndPrint(kIam, &Stub::AccountGet, withAddress<v1::AccountGetRequest>(makeAccount(realm, uuid)));
}

Error AccountDelete(const std::string& realm, const std::string& uuid) {
  return common::CallAndPrint(kIam, &Stub::AccountDelete,
                              withAddress<v1::AccountDeleteRequest>(makeAccount(realm, uuid)));
}

Error AccountEnable(const std::string& realm, const std::string& uuid) {
  return common::CallAndPrint(kIam, &Stub::AccountEnable,
                              withAddress<v1::AccountEnableRequest>(makeAccount(realm, uuid)));
}

Command GetCommand() {
  // These two adapters turn a plain function into an action. The function pointer is captured by
  // value, because the action runs long after GetCommand has returned.
  auto realmOnly = [](Error (*op)(const std::string&)) {
    return [op](CommandLine& ctx) { return op(ctx.String("realm")); };
  };
  auto realmAndUUID = [](Error (*op)(const std::string&, const std::string&)) {
    return [op](CommandLine& ctx) { return op(ctx.String("realm"), ctx.String("uuid")); };
  };
  Command c;
  c.name = "admin";
  c.usage = "admin class commands for tarnwick";
  // Each action reads flags by name, so renaming a flag means changing both its declaration and
  // the lookup; for "realm" and "uuid" the lookups are mostly in the adapters above. The
  // designated initializers must keep the order of Command's fields.
  c.subcommands = {
      Command{.name = "add-realm",
              .usage = "add a realm; this corresponds with a customer",
              .flags = {realmFlag(), Flag::String("notes", "notes regarding the realm")},
              .action = [](CommandLine& ctx) { return RealmAdd(ctx.String("realm"), ctx.String("notes")); }},
      Command{.name = "get-realm",
              .usage = "get information from the realm",
              .flags = {realmFlag()},
              .action = realmOnly(RealmGet)},
      Command{.name = "lookup-realm",
              .usage = "lookup information from the realm by account",
              .flags = {Flag::String("account", "uuid of the account").Required()},
              .action = [](CommandLine& ctx) { return RealmLookup(ctx.String("account")); }},
      Command{.name = "enable-realm",
              .usage = "enable the realm",
              .flags = {realmFlag()},
              .action = realmOnly(RealmEnable)},
      Command{.name = "disable-realm",
              .usage = "disable the realm",
              .flags = {realmFlag()},
              .action = realmOnly(RealmDelete)},
      Command{.name = "put-policy-priority-realm",
              .usage = "set the priority of the realm when evaling policies",
              .flags = {realmFlag(), Flag::Int("priority", "priority of the policies").Required()},
              .action = [](CommandLine& ctx) { return RealmPolicyPriorityPut(ctx.String("realm"), ctx.Int("priority")); }},
      Command{.name = "get-policy-priority-realm",
              .usage = "get the priority of the realm when evaling policies",
              .flags = {realmFlag()},
              .action = realmOnly(RealmPolicyPriorityGet)},
      Command{.name = "add-note-realm",
              .usage = "add a note to the realm",
              .flags = {realmFlag(), Flag::String("note", "the details").Required()},
              .action = [](CommandLine& ctx) { return RealmAddNote(ctx.String("realm"), ctx.String("note")); }},
      Command{.name = "add-account",
              .usage = "add an account for a realm",
              .flags = {realmFlag(),
                        Flag::String("alias", "human-readable alias of the account ID, which is a uuid").Required()},
              .action = [](CommandLine& ctx) { return AddAccount(ctx.String("realm"), ctx.String("alias")); }},
      Command{.name = "get-account",
              .usage = "add an account for a realm",
              .flags = {realmFlag()},
              .action = realmOnly(AccountGet)},
      Command{.name = "exists-account",
              .usage = "does realm/account exist?",
              .flags = {realmFlag(), uuidFlag()},
              .action = realmAndUUID(AccountExists)},
      Command{.name = "delete-account",
              .usage = "delete account",
              .flags = {realmFlag(), uuidFlag()},
              .action = realmAndUUID(AccountDelete)},
      Command{.name = "enable-account",
              .usage = "enable account",
              .flags = {realmFlag(), uuidFlag()},
              .action = realmAndUUID(AccountEnable)},
  };
  return c;
}

}  // namespace tarnwick::cli::cmd::admin
