/*
 * Turns the request subcommands into calls on the schedule service. GetCommand builds the command
 * tree, and its actions hand plain values to the functions above it. Those that reach the service
 * pass a stub method, a typed request and an id to annotation::CallAndPrint. No state is kept
 * between calls, and errors travel back as return values.
 */
#include "internal/app/cli/cmd/scheduler/request/request.h"

#include "internal/app/cli/cmd/common/common.h"
#include "internal/app/cli/cmd/scheduler/annotation/annotation.h"
#include "internal/app/cli/cmd/scheduler/request/annotate/annotate.h"

namespace tarnwick::cli::cmd::scheduler::request {

namespace {

namespace v1 = api::v1;
using Stub = v1::ScheduleService::Stub;

}  // namespace

Error list() {
  // The empty id goes with a call for the whole list; get and runDelete pass on the one they were
  // given.
  return annotation::CallAndPrint(&Stub::ScheduleRequestList, v1::ScheduleRequestListRequest(), "request", "");
}
Error get(const std::string& id) {
  // The request object is handed over unfilled; the id travels beside it as a separate argument.
  return annotation::CallAndPrint(&Stub::ScheduleRequestGet, v1::ScheduleRequestGetRequest(), "request", id);
}
Error runDelete(const std::string& id) {
  return annotation::CallAndPrint(&Stub::ScheduleRequestDelete, v1::ScheduleRequestDeleteRequest(), "request", id);
}
Error queue() {
  return annotation::CallAndPrint(&Stub::ScheduleRequestQueueList, v1::ScheduleRequestQueueListRequest(), "request", "");
}

Error weight(double set, double increment, double decrement) {
  // Counts the non-zero values, so a value of 0 is the same as not given: 2, 0, 0 counts 1, while
  // 2, 1, 0 counts 2 and ends in the one-of error, as does 0, 0, 0.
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
      Command{.name = "list", .usage = "List requests in the scheduler", .action = [](CommandLine&) { return list(); }},
      Command{.name = "get",
              .usage = "get a request by ID",
              .action = [](CommandLine& ctx) -> Error {
                // Must come before ctx.Arg(0), which reads the argument this check asks for.
                if (Error err = common::VerifyArg(ctx, 1); err) return err;
                return get(ctx.Arg(0));
              }},
      Command{.name = "delete",
              .usage = "delete a request by ID",
              .action = [](CommandLine& ctx) -> Error {
                if (Error err = common::VerifyArg(ctx, 1); err) return err;
                return runDelete(ctx.Arg(0));
              }},
      Command{.name = "queue", .usage = "returns a list of the queue", .action = [](CommandLine&) { return queue(); }},
      Command{.name = "weight",
              .usage = "set the weight for a request",
              .flags = {Flag::Float("set", "set a weight for a request"),
                        Flag::Float("increment", "increment the weight for a request"),
                        Flag::Float("decrement", "decrement the weight for a request")},
              .action = [](CommandLine& ctx) -> Error {
                if (Error err = common::VerifyArg(ctx, 1); err) return err;
                return weight(ctx.Float("set"), ctx.Float("increment"), ctx.Float("decrement"));
              }},
  };
  return c;
}

}  // namespace tarnwick::cli::cmd::scheduler::request
