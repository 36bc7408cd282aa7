#include "internal/app/cli/cmd/workflow/workflow.h"

#include "internal/app/cli/cmd/common/common.h"
#include "internal/app/cli/cmd/workflow/attach.h"
#include "internal/app/cli/cmd/workflow/exec.h"
#include "internal/app/cli/cmd/workflow/get.h"
#include "internal/app/cli/cmd/workflow/list.h"
#include "internal/app/cli/cmd/workflow/log.h"
#include "internal/app/cli/cmd/workflow/portforward.h"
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

Flag taskIDFlag() { return Flag::Int("task-id", "task ID when job is a task array", -1); }

Command logCommand() {
  Command c;
  c.name = "log";
  c.aliases = {"logs"};
  c.usage = "show log for a running or finished job";
  c.args_usage = "WORKFLOW_NAME [JOB_NAME]";
  c.flags = {Flag::Bool("follow", "output appended data as the log file grows").Alias("f"),
             Flag::Bool("timestamp", "show the log timestamp from the server"),
             Flag::Int("lines", "output the last NUM lines", -1).Alias("n"), taskIDFlag()};
  c.action = [](Context& ctx) -> Error {
    if (auto err = common::VerifyArgRange(ctx, 1, 2); err) return err;
    return RunWorkflowLog(ctx.Arg(0), ctx.Arg(1), ctx.Int("task-id"), ctx.Int("lines"), ctx.Bool("follow"),
                          ctx.Bool("timestamp"));
  };
  return c;
}

Command execCommand() {
  Command c;
  c.name = "exec";
  c.usage = "exec in a workflow job container";
  c.args_usage = "WORKFLOW_NAME JOB_NAME COMMAND...";
  c.flags = {Flag::Bool("tty", "stdin is a tty"), taskIDFlag()};
  c.action = [](Context& ctx) -> Error {
    if (auto err = common::VerifyMinArgs(ctx, 3); err) return err;
    std::vector<std::string> args(ctx.Args().begin() + 2, ctx.Args().end());
    return RunWorkflowExec(ctx.Arg(0), ctx.Arg(1), ctx.Int("task-id"), ctx.Bool("tty"), args);
  };
  return c;
}

Command attachCommand() {
  Command c;
  c.name = "attach";
  c.usage = "attach to a running workflow job container";
  c.args_usage = "WORKFLOW_NAME JOB_NAME";
  c.flags = {taskIDFlag()};
  c.action = [](Context& ctx) -> Error {
    if (auto err = common::VerifyArg(ctx, 2); err) return err;
    return RunWorkflowAttach(ctx.Arg(0), ctx.Arg(1), ctx.Int("task-id"));
  };
  return c;
}

Command portForwardCommand() {
  Command c;
  c.name = "port-forward";
  c.usage = "forward a local port to a workflow job container port";
  c.args_usage = "WORKFLOW_NAME JOB_NAME LOCAL_PORT:REMOTE_PORT";
  c.action = [](Context& ctx) -> Error {
    if (auto err = common::VerifyArg(ctx, 3); err) return err;
    return RunWorkflowPortForward(ctx.Arg(0), ctx.Arg(1), ctx.Arg(2));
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
  c.subcommands = {stopCommand(),   statusCommand(),      logCommand(), execCommand(), attachCommand(),
                   portForwardCommand(), listCommand(), getCommand()};
  return c;
}

}  // namespace tarnwick::cli::cmd::workflow
