#include "internal/app/cli/cmd/workflow/workflow.h"

#include "internal/app/cli/cmd/common/common.h"
#include "internal/app/cli/cmd/workflow/get.h"
#include "internal/app/cli/cmd/workflow/list.h"
#include "internal/app/cli/cmd/workflow/status.h"
#include "internal/app/cli/cmd/workflow/stop.h"

namespace tarnwick::cli::cmd::workflow {

namespace {

Command stopCommand() {
  Command c;
  c.name = "stop";
  c.usage = "stop a workflow";
  c.args_usage = "WORKFLOW_NAME";
  c.flags = {common::GetColorOutputFlag()};
  c.action = [](Context& ctx) -> Error {
    if (auto err = common::VerifyArgRange(ctx, 1, 2); err) return err;
    return RunWorkflowStop(ctx.Arg(0), ctx.Arg(1), common::IsJSONFlagSet(ctx));
  };
  return c;
}

Command statusCommand() {
  Command c;
  c.name = "status";
  c.usage = "status of a workflow";
  c.args_usage = "WORKFLOW_NAME [JOB_NAME]";
  c.flags = {Flag::Bool("watch", "watch and update the table while the workflow is running"),
             Flag::Int("poll-interval", "polling interval when watching status in seconds", 1),
             common::GetColorOutputFlag()};
  c.action = [](Context& ctx) -> Error {
    if (auto err = common::VerifyArgRange(ctx, 1, 2); err) return err;
    return RunWorkflowStatus(ctx.Arg(0), ctx.Bool("watch"), ctx.Int("poll-interval"), common::IsJSONFlagSet(ctx));
  };
  return c;
}

Command listCommand() {
  Command c;
  c.name = "list";
  c.usage = "list user workflows, optional argument provides a filter with wildcards for the workflow names";
  c.args_usage = "[WORKFLOW_NAME]";
  c.flags = {common::GetColorOutputFlag(), Flag::Bool("long", "more verbose table output").Alias("l"),
             Flag::Int("table-buffer", "the entry amount for the table buffer", 10).Env("TARNWICK_TABLE_BUFFER")};
  c.action = [](Context& ctx) -> Error {
    if (auto err = common::VerifyArgRange(ctx, 0, 1); err) return err;
    return RunWorkflowList(ctx.Arg(0), ctx.Bool("long"), ctx.Int("table-buffer"), common::IsJSONFlagSet(ctx));
  };
  return c;
}

Command getCommand() {
  Command c;
  c.name = "get";
  c.usage = "get document of a workflow";
  c.args_usage = "WORKFLOW_NAME";
  c.flags = {common::GetColorOutputFlag()};
  c.action = [](Context& ctx) -> Error {
    if (auto err = common::VerifyArgRange(ctx, 1, 2); err) return err;
    return RunWorkflowGet(ctx.Arg(0), common::IsJSONFlagSet(ctx));
  };
  return c;
}

}  // namespace

Command GetCommand() {
  Command c;
  c.name = "workflow";
  c.usage = "manage workflows";
  c.flags = {common::GetColorOutputFlag()};
  c.subcommands = {stopCommand(), statusCommand(), listCommand(), getCommand()};
  return c;
}

}  // namespace tarnwick::cli::cmd::workflow
