#include "internal/app/cli/cmd/scheduler/request/request.h"

#include <iostream>

#include "internal/app/cli/cmd/common/client.h"
#include "internal/app/cli/cmd/common/common.h"
#include "internal/app/cli/cmd/scheduler/request/annotate/annotate.h"
#include "pkg/api/v1/rpc.h"
#include "schedule.grpc.pb.h"

namespace tarnwick::cli::cmd::scheduler::request {

namespace {

namespace v1 = api::v1;
using Stub = v1::ScheduleService::Stub;

// Connects, addresses the request (or the collection, for an empty id) in
// the context's realm and first account, makes the call and prints the
// reply.
template <typename Req, typename Reply>
Error callAndPrint(grpc::Status (Stub::*method)(grpc::ClientContext*, const Req&, Reply*), const std::string& id) {
  auto cc = common::GetCombinedClient();
  if (!cc) return cc.error();
  auto account = cc->context.GetAccountID();
  if (!account) return account.error();
  Req request;
  auto* a = request.mutable_address();
  a->set_realm_id(cc->context.GetRealm());
  a->set_account_id(*account);
  a->set_service("schedule");
  a->set_path(id);
  a->set_resource("request");
  auto reply = v1::CallUnary(cc->client->Schedule(), method, request);
  if (!reply) return reply.error();
  return common::WriteJSON(std::cout, *reply);
}

}  // namespace

Error list() { return callAndPrint(&Stub::ScheduleRequestList, ""); }
Error get(const std::string& id) { return callAndPrint(&Stub::ScheduleRequestGet, id); }
Error runDelete(const std::string& id) { return callAndPrint(&Stub::ScheduleRequestDelete, id); }
Error queue() { return callAndPrint(&Stub::ScheduleRequestQueueList, ""); }

Error weight(double set, double increment, double decrement) {
  const int given = (set != 0) + (increment != 0) + (decrement != 0);
  if (given == 1) return Error("not implemented");
  return Error("must only use one of --set, --increment OR --decrement");
}

Command GetCommand() {
  Command c;
  c.name = "request";
  c.usage = "manage tarnwick scheduler requests";
  c.subcommands = {
      annotate::GetCommand(),
      Command{.name = "list", .usage = "List requests in the scheduler", .action = [](Context&) { return list(); }},
      Command{.name = "get",
              .usage = "get a request by ID",
              .action = [](Context& ctx) -> Error {
                if (Error err = common::VerifyArg(ctx, 1); err) return err;
                return get(ctx.Arg(0));
              }},
      Command{.name = "delete",
              .usage = "delete a request by ID",
              .action = [](Context& ctx) -> Error {
                if (Error err = common::VerifyArg(ctx, 1); err) return err;
                return runDelete(ctx.Arg(0));
              }},
      Command{.name = "queue", .usage = "returns a list of the queue", .action = [](Context&) { return queue(); }},
      Command{.name = "weight",
              .usage = "set the weight for a request",
              .flags = {Flag::Float("set", "set a weight for a request"),
                        Flag::Float("increment", "increment the weight for a request"),
                        Flag::Float("decrement", "decrement the weight for a request")},
              .action = [](Context& ctx) -> Error {
                if (Error err = common::VerifyArg(ctx, 1); err) return err;
                return weight(ctx.Float("set"), ctx.Float("increment"), ctx.Float("decrement"));
              }},
  };
  return c;
}

}  // namespace tarnwick::cli::cmd::scheduler::request
