/*
 * Builds the annotate group for requests: the shared AnnotateCommand takes one action for setting
 * and one for removing, both made by change. Such an action checks the argument count, parses the
 * annotations, then calls its operation with the id.
 */
#include "internal/app/cli/cmd/scheduler/request/annotate/annotate.h"

#include "internal/app/cli/cmd/common/common.h"
#include "internal/app/cli/cmd/scheduler/annotation/annotation.h"

namespace tarnwick::cli::cmd::scheduler::request::annotate {

namespace {

// The request is addressed by --id alone; --annotation only counts in the
// one-of test.
Action change(Error (*op)(const std::string&, const annotation::Annotations&)) {
  // op is captured by value, since the action outlives this call.
  return [op](CommandLine& ctx) -> Error {
    if (Error err = common::VerifyMinArgs(ctx, 1); err) return err;
    auto annotations = annotation::ParseArgs(ctx);
    if (!annotations) return annotations.error();
    return op(ctx.String("id"), *annotations);
  };
}

}  // namespace

Command GetCommand() {
  return annotation::AnnotateCommand("manage tarnwick request annotations", "request", annotation::GetAnnotateCommonRequestFlags,
                                     change(annotation::RequestAnnotationSet), change(annotation::RequestAnnotationRemove));
}

}  // namespace tarnwick::cli::cmd::scheduler::request::annotate
