#include "internal/app/cli/cmd/scheduler/resource/resource.h"

#include <iostream>

#include "internal/app/cli/cmd/common/client.h"
#include "internal/app/cli/cmd/common/common.h"
#include "internal/app/cli/cmd/scheduler/annotation/annotation.h"
#include "internal/app/cli/cmd/scheduler/resource/annotate/annotate.h"
#include "internal/pkg/resource/tags/tags.h"
#include "pkg/api/v1/rpc.h"
#include "schedule.grpc.pb.h"

namespace tarnwick::cli::cmd::scheduler::resource {

namespace {

namespace v1 = api::v1;
using Stub = v1::ScheduleService::Stub;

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
  a->set_resource("resource");
  auto reply = v1::CallUnary(cc->client->Schedule(), method, request);
  if (!reply) return reply.error();
  return common::WriteJSON(std::cout, *reply);
}

Action cordonAction(Error (*op)(const std::string&, const std::string&, const std::string&, bool)) {
  return [op](Context& ctx) -> Error {
    if (Error err = annotation::VerifyFlags(ctx); err) return err;
    return op(ctx.String("id"), ctx.String("hostname"), ctx.String("annotation"), ctx.Bool("wildcard"));
  };
}

}  // namespace

Error list() { return callAndPrint(&Stub::ScheduleResourceList, ""); }
Error get(const std::string& id) { return callAndPrint(&Stub::ScheduleResourceGet, id); }

Error cordon(const std::string& id, const std::string& hostname, const std::string& annotation, bool wildcard) {
  return annotation::ResourceAnnotationSet(annotation::GetFilterOpts(id, hostname, annotation),
                                           {{tarnwick::resource::tags::Cordon.Tag(), "true"}}, wildcard);
}

Error uncordon(const std::string& id, const std::string& hostname, const std::string& annotation, bool wildcard) {
  return annotation::ResourceAnnotationRemove(annotation::GetFilterOpts(id, hostname, annotation),
                                              {{tarnwick::resource::tags::Cordon.Tag(), ""}}, wildcard);
}

Command GetCommand() {
  Command c;
  c.name = "resource";
  c.usage = "manage tarnwick scheduler resources";
  c.subcommands = {
      annotate::GetCommand(),
      Command{.name = "list", .usage = "list resources in the scheduler", .action = [](Context&) { return list(); }},
      Command{.name = "get",
              .usage = "get details on a single resource by id",
              .args_usage = "RESOURCE_ID",
              .action = [](Context& ctx) -> Error {
                if (Error err = common::VerifyArg(ctx, 1); err) return err;
                return get(ctx.Arg(0));
              }},
      Command{.name = "cordon",
              .usage = "cordon a resource",
              .flags = annotation::GetAnnotateCommonResourceFlags(),
              .action = cordonAction(cordon)},
      Command{.name = "uncordon",
              .usage = "uncordon a resource",
              .flags = annotation::GetAnnotateCommonResourceFlags(),
              .action = cordonAction(uncordon)},
  };
  return c;
}

}  // namespace tarnwick::cli::cmd::scheduler::resource
