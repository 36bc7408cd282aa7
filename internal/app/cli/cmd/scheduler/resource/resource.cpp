/*
 * Lists and shows scheduler resources, and cordons or uncordons them. Cordoning has no service
 * call of its own here: it is an annotation under the cordon tag, set or removed through the same
 * functions the annotate group uses. GetCommand ties the functions to the command line, with
 * cordonAction as the shared adapter for the cordon pair.
 */
#include "internal/app/cli/cmd/scheduler/resource/resource.h"

#include "internal/app/cli/cmd/common/common.h"
#include "internal/app/cli/cmd/scheduler/annotation/annotation.h"
#include "internal/app/cli/cmd/scheduler/resource/annotate/annotate.h"
#include "internal/pkg/resource/tags/tags.h"

namespace tarnwick::cli::cmd::scheduler::resource {

namespace {

namespace v1 = api::v1;
using Stub = v1::ScheduleService::Stub;

// Wraps cordon or uncordon, whose signatures must stay alike to fit this pointer type. The
// selection flags are verified before op runs, so a failed check leaves the resources untouched.
Action cordonAction(Error (*op)(const std::string&, const std::string&, const std::string&, bool)) {
  return [op](CommandLine& ctx) -> Error {
    if (Error err = annotation::VerifyFlags(ctx); err) return err;
    return op(ctx.String("id"), ctx.String("hostname"), ctx.String("annotation"), ctx.Bool("wildcard"));
  };
}

}  // namespace

Error list() {
  return annotation::CallAndPrint(&Stub::ScheduleResourceList, v1::ScheduleResourceListRequest(), "resource", "");
}
Error get(const std::string& id) {
  return annotation::CallAndPrint(&Stub::ScheduleResourceGet, v1::ScheduleResourceGetRequest(), "resource", id);
}

Error cordon(const std::string& id, const std::string& hostname, const std::string& annotation, bool wildcard) {
  // The three options become one filter kind; when both an id and a hostname are given, the id
  // decides.
  return annotation::ResourceAnnotationSet(annotation::GetFilterOpts(id, hostname, annotation),
                                           {{tarnwick::resource::tags::Cordon.Tag(), "true"}}, wildcard);
}

Error uncordon(const std::string& id, const std::string& hostname, const std::string& annotation, bool wildcard) {
  // Must name the same tag as cordon, or the mark that cordon set would stay in place.
  return annotation::ResourceAnnotationRemove(annotation::GetFilterOpts(id, hostname, annotation),
                                              {{tarnwick::resource::tags::Cordon.Tag(), ""}}, wildcard);
}

Command GetCommand() {
  Command c;
  c.name = "resource";
  c.usage = "manage tarnwick scheduler resources";
  c.subcommands = {
      annotate::GetCommand(),
      Command{.name = "list", .usage = "list resources in the scheduler", .action = [](CommandLine&) { return list(); }},
      Command{.name = "get",
              .usage = "get details on a single resource by id",
              .args_usage = "RESOURCE_ID",
              .action = [](CommandLine& ctx) -> Error {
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
