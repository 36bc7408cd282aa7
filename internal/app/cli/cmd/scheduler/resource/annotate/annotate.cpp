#include "internal/app/cli/cmd/scheduler/resource/annotate/annotate.h"

#include "internal/app/cli/cmd/common/common.h"
#include "internal/app/cli/cmd/scheduler/annotation/annotation.h"

namespace tarnwick::cli::cmd::scheduler::resource::annotate {

namespace {

Action change(Error (*op)(const annotation::FilterKind&, const annotation::Annotations&, bool)) {
  return [op](Context& ctx) -> Error {
    if (Error err = common::VerifyMinArgs(ctx, 1); err) return err;
    auto annotations = annotation::ParseArgs(ctx);
    if (!annotations) return annotations.error();
    auto kind = annotation::GetFilterOpts(ctx.String("id"), ctx.String("hostname"), ctx.String("annotation"));
    return op(kind, *annotations, ctx.Bool("wildcard"));
  };
}

}  // namespace

Command GetCommand() {
  Command c;
  c.name = "annotate";
  c.usage = "manage tarnwick resources annotations";
  c.subcommands = {
      Command{.name = "list",
              .usage = "list annotations for a resource",
              .args_usage = "RESOURCE_ID",
              .action = [](Context& ctx) { return common::VerifyArg(ctx, 1); }},
      Command{.name = "set",
              .usage = "set an annotation for a resource",
              .args_usage = "KEY=VALUE ...",
              .flags = annotation::GetAnnotateCommonResourceFlags(),
              .action = change(annotation::ResourceAnnotationSet)},
      Command{.name = "remove",
              .usage = "remove an annotation key from a resource",
              .args_usage = "KEY ...",
              .flags = annotation::GetAnnotateCommonResourceFlags(),
              .action = change(annotation::ResourceAnnotationRemove)},
  };
  return c;
}

}  // namespace tarnwick::cli::cmd::scheduler::resource::annotate
