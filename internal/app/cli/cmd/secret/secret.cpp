#include "internal/app/cli/cmd/secret/secret.h"

#include <unistd.h>

#include <iostream>

#include "internal/app/cli/cmd/common/client.h"
#include "internal/app/cli/cmd/common/common.h"
#include "pkg/api/v1/print_json.h"
#include "pkg/api/v1/rpc.h"
#include "platform/file/file.h"
#include "pkg/api/v1/text.h"
#include "platform/term/printable.h"
#include "platform/term/term.h"
#include "platform/timefmt/timefmt.h"
#include "secret.grpc.pb.h"

namespace tarnwick::cli::cmd::secret {

namespace {

namespace v1 = api::v1;
using Stub = v1::SecretService::Stub;

struct secretService {
  common::CombinedClient cc;
  std::string accountID;
  std::string realm;

  // Puts the name in the path field; the other fields are the same for each secret of one context,
  // so two of its secrets differ by path alone.
  v1::IamObject Address(const std::string& path) const {
    v1::IamObject o;
    o.set_realm_id(realm);
    o.set_account_id(accountID);
    o.set_service("secret");
    o.set_path(path);
    o.set_resource("key");
    return o;
  }
  Stub& Secret() { return cc.client->Secret(); }
};

// The connection and the address parts. The client closes when the result
// goes out of scope, also when the context lists no account.
Result<secretService> loadSecretService() {
  auto cc = common::GetCombinedClient();
  if (!cc) return cc.error();
  auto account = cc->context.GetAccountID();
  if (!account) return account.error();
  // Read before *cc is moved in the return below: braces are evaluated left to right, so a read
  // placed after the move would see a moved-from context.
  std::string realm = cc->context.GetRealm();
  return secretService{std::move(*cc), std::move(*account), std::move(realm)};
}

Error putSecret(const std::string& name, const std::string& value) {
  auto svc = loadSecretService();
  if (!svc) return svc.error();
  v1::SecretSpecification request;
  *request.mutable_key() = svc->Address(name);
  request.set_value(value);
  auto reply = v1::CallUnary(svc->Secret(), &Stub::SecretPut, request);
  if (!reply) return reply.error();
  return {};
}

// The request type shared by delete, get and exists; put needs a value as well and list wraps the
// address in its own request, so both fill theirs directly.
v1::SecretKeySpecification keySpec(const secretService& svc, const std::string& name) {
  v1::SecretKeySpecification k;
  *k.mutable_key() = svc.Address(name);
  return k;
}

// The key list alone: an array, or null when there is none.
struct keyList {
  // A reference into the reply, not a copy: the reply must outlive this object, as it does in
  // runSecretList, where the object is a temporary within one statement.
  const google::protobuf::RepeatedPtrField<v1::IamObject>& keys;
  Error WriteJSON(json::Writer& w) const {
    // Without this branch an empty list would print as [] rather than null, a change that scripts
    // can notice.
    if (keys.empty()) {
      w.Null();
      return {};
    }
    w.BeginArray();
    for (const auto& k : keys) {
      if (Error err = v1::WriteMessageJSON(w, k); err) return err;
    }
    w.EndArray();
    return {};
  }
};

}  // namespace

// Takes the value from one of three sources: the literal, the file, or a prompt when both are
// empty. The connection is opened last, in putSecret, so a missing name, conflicting flags or a
// blank value fail before a call is made.
Error runSecretPut(const std::string& name, const std::string& literal, const std::string& path) {
  if (name.empty()) return Error("missing argument, please provide a secret name");
  if (!literal.empty() && !path.empty()) return Error("invalid flags, please provide only one secret input");
  std::string value;
  if (!literal.empty()) {
    value = literal;
  } else if (path.empty()) {
    // Flushed because the prompt has no newline and the read that follows waits for the user.
    std::cout << "Enter your secret value: " << std::flush;
    auto line = term::ReadPassword(STDIN_FILENO);
    if (!line) return Error::Wrap(line.error(), "could not read secret value from user input");
    value = std::move(*line);
  } else {
    auto data = file::ReadFile(path);
    if (!data) return Error::Wrap(data.error(), "could not read secret value file", " : ");
    value = std::move(*data);
  }
  // Reached with an empty file or an empty line at the prompt; a literal is non-empty here.
  if (value.empty()) return Error("provided secret cannot be blank");
  if (Error err = putSecret(name, value); err) return Error::Wrap(err, "failed to put secrets", " : ");
  std::cout << "Upserted secret named: " << name << "\n";
  return {};
}

Error runSecretList(const std::string& path, bool jsonOutput) {
  auto svc = loadSecretService();
  if (!svc) return svc.error();
  v1::SecretListRequest request;
  *request.mutable_keyspec() = svc->Address(path);
  auto reply = v1::CallUnary(svc->Secret(), &Stub::SecretList, request);
  if (!reply) return reply.error();
  if (jsonOutput) return common::WriteJSON(std::cout, keyList{reply->keys()});
  std::cout << "Secrets:\n";
  for (const auto& k : reply->keys()) std::cout << v1::String(k) << "\n";
  return {};
}

Error runSecretDelete(const std::string& name, bool jsonOutput) {
  auto svc = loadSecretService();
  if (!svc) return svc.error();
  auto reply = v1::CallUnary(svc->Secret(), &Stub::SecretDelete, keySpec(*svc, name));
  if (!reply) return reply.error();
  if (jsonOutput) return common::WriteJSON(std::cout, *reply);
  std::cout << "Deleted secret with name: " << name << "\n";
  return {};
}

Error runSecretGet(const std::string& name, bool jsonOutput) {
  if (name.empty()) return Error("missing argument, please provide a secret key");
  auto svc = loadSecretService();
  if (!svc) return svc.error();
  auto reply = v1::CallUnary(svc->Secret(), &Stub::SecretGet, keySpec(*svc, name));
  if (!reply) return reply.error();
  if (jsonOutput) return common::WriteJSON(std::cout, *reply);
  // An absent key shows as "<nil>", a present empty one as nothing.
  std::cout << v1::String(reply->has_key() ? &reply->key() : nullptr) << ", " << term::ForScreen(reply->value())
            << "\n";
  return {};
}

Error runSecretExists(const std::string& name, bool jsonOutput) {
  if (name.empty()) return Error("missing argument, please provide a secret key");
  auto svc = loadSecretService();
  if (!svc) return svc.error();
  auto reply = v1::CallUnary(svc->Secret(), &Stub::SecretExists, keySpec(*svc, name));
  if (!reply) return reply.error();
  if (jsonOutput) return common::WriteJSON(std::cout, *reply);
  if (!reply->does_exist()) {
    std::cout << "does not exist" << std::flush;
    return {};
  }
  const auto& meta = reply->metadata();
  const google::protobuf::Message* createdBy = meta.has_created_by() ? &meta.created_by() : nullptr;
  const timefmt::Instant created{meta.created().seconds(), meta.created().nanos()};
  std::cout << v1::String(createdBy) << ", " << timefmt::GoString(created, timefmt::LocalZone()) << "\n";
  return {};
}

Command GetCommand() {
  // A function, so that each of the three commands gets its own Flag object.
  auto keyFlag = [] { return Flag::String("key", "key of secret").Required(); };
  Command c;
  c.name = "secret";
  c.usage = "manage secrets";
  c.subcommands = {
      Command{.name = "put",
              .usage = "upsert a secret",
              .args_usage = "SECRET_NAME",
              .flags = {Flag::String("from-literal", "secret value string").DefaultText("stdin"),
                        Flag::String("from-file", "file path to secret file").DefaultText("stdin").TakesFile()},
              .action = [](CommandLine& ctx) -> Error {
                if (Error err = common::VerifyArg(ctx, 1); err) return err;
                return runSecretPut(ctx.Arg(0), ctx.String("from-literal"), ctx.String("from-file"));
              }},
      Command{.name = "list",
              .usage = "list your secrets (by name)",
              .args_usage = "SECRET_PATH",
              .action = [](CommandLine& ctx) -> Error {
                if (Error err = common::VerifyArg(ctx, 1); err) return err;
                return runSecretList(ctx.Arg(0), common::IsJSONFlagSet(ctx));
              }},
      Command{.name = "delete",
              .usage = "delete a secret",
              .flags = {keyFlag()},
              .action = [](CommandLine& ctx) { return runSecretDelete(ctx.String("key"), common::IsJSONFlagSet(ctx)); }},
      Command{.name = "get",
              .usage = "get a secret",
              .flags = {keyFlag()},
              .action = [](CommandLine& ctx) { return runSecretGet(ctx.String("key"), common::IsJSONFlagSet(ctx)); }},
      Command{.name = "exists",
              .usage = "check to see if a secret exists",
              .flags = {keyFlag()},
              .action = [](CommandLine& ctx) { return runSecretExists(ctx.String("key"), common::IsJSONFlagSet(ctx)); }},
  };
  return c;
}

}  // namespace tarnwick::cli::cmd::secret
