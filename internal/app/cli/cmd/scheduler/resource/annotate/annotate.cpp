/*
 * Builds the annotate group for resources. The set and remove actions share one path, made by
 * change: check the arguments, parse the annotations, turn the selection options into a filter
 * kind, then call the operation with both and the wildcard flag.
 */
#include "internal/app/cli/cmd/scheduler/resource/annotate/annotate.h"

#include "internal/app/cli/cmd/common/common.h"
#include "internal/app/cli/cmd/scheduler/annotation/annotation.h"

namespace tarnwick::cli::cmd::scheduler::resource::annotate {

namespace {

Action change(Error (*op)(const annotation::FilterKind&, const annotation::Annotations&, bool)) {
  return [op](CommandLine& ctx) -> Error {
    // At least one annotation argument is needed; without it nothing is parsed or changed.
    if (Error err = common::VerifyMinArgs(ctx, 1); err) return err;
    auto annotations = annotation::ParseArgs(ctx);
    if (!annotations) return annotations.error();
    auto kind = annotation::GetFilterOpts(ctx.String("id"), ctx.String("hostname"), ctx.String("annotation"));
    return op(kind, *annotations, ctx.Bool("wildcard"));
  };
}

}  // namespace

Command GetCommand() {
  return annotation::AnnotateCommand("manage tarnwick resources annotations", "resource", annotation::GetAnnotateCommonResourceFlags,
                                     change(annotation::ResourceAnnotationSet), change(annotation::ResourceAnnotationRemove));
}

}  // namespace tarnwick::cli::cmd::scheduler::resource::annotate
