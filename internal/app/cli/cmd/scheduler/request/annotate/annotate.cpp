#include "internal/app/cli/cmd/scheduler/request/annotate/annotate.h"

#include "internal/app/cli/cmd/common/common.h"
#include "internal/app/cli/cmd/scheduler/annotation/annotation.h"

namespace tarnwick::cli::cmd::scheduler::request::annotate {

namespace {

// The request is addressed by --id alone; --annotation only counts in the
// one-of test.
Action change(Error (*op)(const std::string&, const annotation::Annotations&)) {
  return [op](Context& ctx) -> Error {
    if (Error err = common::VerifyMinArgs(ctx, 1); err) return err;
    auto annotations = annotation::ParseArgs(ctx);
    if (!annotations) return annotations.error();
    return op(ctx.String("id"), *annotations);
  };
}

}  // namespace

Command GetCommand() {
  Command c;
  c.name = "annotate";
  c.usage = "manage tarnwick request annotations";
  c.subcommands = {
      Command{.name = "list",
              .usage = "list annotations for a request",
              .args_usage = "REQUEST_ID",
              .action = [](Context& ctx) { return common::VerifyArg(ctx, 1); }},
      Command{.name = "set",
              .usage = "set an annotation for a request",
              .args_usage = "KEY=VALUE ...",
              .flags = annotation::GetAnnotateCommonRequestFlags(),
              .action = change(annotation::RequestAnnotationSet)},
      Command{.name = "remove",
              .usage = "remove an annotation key from a request",
              .args_usage = "KEY ...",
              .flags = annotation::GetAnnotateCommonRequestFlags(),
              .action = change(annotation::RequestAnnotationRemove)},
  };
  return c;
}

}  // namespace tarnwick::cli::cmd::scheduler::request::annotate
