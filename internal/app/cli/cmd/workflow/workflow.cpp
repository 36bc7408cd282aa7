/*
 * Builds the command tree of the workflow group and ties each subcommand to the operation that
 * does its work. GetCommand collects Command values from one builder function per subcommand, each
 * holding a name, help text and an action that captures nothing. When run, an action checks the
 * argument count first, then reads arguments and flags from the CommandLine and returns the Error
 * of the operation it calls. Flags are declared in a builder and looked up by the same string in
 * its action, so the two have to change together.
 */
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

// Each subcommand gets flag objects of its own.
Flag ColorFlag() { return common::GetColorOutputFlag(); }
// start, validate and template share this flag and SetFlag, so a file can be checked or rendered
// with the same input it will be started with.
Flag ValuesFlag() { return Flag::String("values", "templating values yaml file path").TakesFile(); }
Flag SetFlag() {
  return Flag::StringSlice("set", "set template value(s): comma-separated, dot-notated, key=value pairs");
}
// log, exec and attach pass the default of -1 on when the flag is absent, which keeps "not given"
// apart from task 0.
Flag TaskIDFlag() { return Flag::Int("task-id", "task ID when job is a task array", -1); }

Command StartCommand() {
  return Command{
      .name = "start",
      .usage = "start a new workflow from a yaml file",
      .args_usage = "WORKFLOW_NAME WORKFLOW_FILE",
      .flags = {Flag::Bool("log", "log and follow all workflow output").Alias("l"),
                Flag::Bool("watch", "watch the workflow").Alias("w"), ColorFlag(), ValuesFlag(), SetFlag()},
      .action = [](CommandLine& ctx) -> Error {
        if (Error err = common::VerifyArg(ctx, 2); err) return err;
        bool log = ctx.Bool("log");
        bool watch = ctx.Bool("watch");
        // Refused here, before the workflow file is read or anything is started.
        if (log && watch) return Error("--log and --watch both cannot be true");
        return RunWorkflowStart(ctx.Arg(0), ctx.Arg(1), ctx.String("values"), ctx.StringSlice("set"),
                                common::IsJSONFlagSet(ctx), log, watch);
      }};
}

Command ValidateCommand() {
  return Command{.name = "validate",
                 .usage = "validate a yaml workflow file",
                 .args_usage = "WORKFLOW_FILE",
                 .flags = {ValuesFlag(), SetFlag(), ColorFlag()},
                 .action = [](CommandLine& ctx) -> Error {
                   if (Error err = common::VerifyArg(ctx, 1); err) return err;
                   // The file is rendered with the values file and the set pairs before it is
                   // checked, so a template is judged by what it produces.
                   return RunWorkflowValidate(ctx.Arg(0), ctx.String("values"), ctx.StringSlice("set"));
                 }};
}

Command TemplateCommand() {
  return Command{.name = "template",
                 .usage = "render templated yaml workflow file",
                 .args_usage = "WORKFLOW_FILE",
                 .flags = {ValuesFlag(), SetFlag()},
                 .action = [](CommandLine& ctx) -> Error {
                   if (Error err = common::VerifyArg(ctx, 1); err) return err;
                   // Only renders: the text is not checked as a workflow definition, so the output
                   // can be looked at even when validate would refuse it.
                   return RunWorkflowTemplate(ctx.Arg(0), ctx.String("values"), ctx.StringSlice("set"));
                 }};
}

Command StopCommand() {
  return Command{.name = "stop",
                 .usage = "stop a workflow",
                 .args_usage = "WORKFLOW_NAME",
                 .flags = {ColorFlag()},
                 .action = [](CommandLine& ctx) -> Error {
                   if (Error err = common::VerifyArgRange(ctx, 1, 2); err) return err;
                   // Arg(1) is read and passed on even when one argument was given, so telling
                   // whether the second is there is left to RunWorkflowStop.
                   return RunWorkflowStop(ctx.Arg(0), ctx.Arg(1), common::IsJSONFlagSet(ctx));
                 }};
}

// The interval is handed on whether or not --watch is set; deciding when it matters is left to
// RunWorkflowStatus.
Command StatusCommand() {
  return Command{
      .name = "status",
      .usage = "status of a workflow",
      .args_usage = "WORKFLOW_NAME [JOB_NAME]",
      .flags = {Flag::Bool("watch", "watch and update the table while the workflow is running"),
                Flag::Int("poll-interval", "polling interval when watching status in seconds", 1), ColorFlag()},
      .action = [](CommandLine& ctx) -> Error {
        if (Error err = common::VerifyArgRange(ctx, 1, 2); err) return err;
        // The job name is accepted and not used.
        return RunWorkflowStatus(ctx.Arg(0), ctx.Bool("watch"), ctx.Int("poll-interval"), common::IsJSONFlagSet(ctx));
      }};
}

Command LogCommand() {
  return Command{
      .name = "log",
      .aliases = {"logs"},
      .usage = "show log for a running or finished job",
      .args_usage = "WORKFLOW_NAME [JOB_NAME]",
      .flags = {Flag::Bool("follow", "output appended data as the log file grows").Alias("f"),
                Flag::Bool("timestamp", "show the log timestamp from the server"),
                Flag::Int("lines", "output the last NUM lines", -1).Alias("n"), TaskIDFlag()},
      .action = [](CommandLine& ctx) -> Error {
        if (Error err = common::VerifyArgRange(ctx, 1, 2); err) return err;
        // The task ID and the line count are neighbouring integers, and follow and timestamp
        // neighbouring booleans, so swapping either pair would still compile. Both integers are -1
        // when not given, which for lines differs from asking for 0.
        return RunWorkflowLog(ctx.Arg(0), ctx.Arg(1), ctx.Int("task-id"), ctx.Int("lines"), ctx.Bool("follow"),
                              ctx.Bool("timestamp"));
      }};
}

Command ExecCommand() {
  return Command{.name = "exec",
                 .usage = "exec in a workflow job container",
                 .args_usage = "WORKFLOW_NAME JOB_NAME COMMAND...",
                 .flags = {Flag::Bool("tty", "stdin is a tty"), TaskIDFlag()},
                 .action = [](CommandLine& ctx) -> Error {
                   if (Error err = common::VerifyMinArgs(ctx, 3); err) return err;
                   // The check for three arguments keeps begin() + 2 inside the list and the
                   // command non-empty. With the arguments wf, job, ls and /tmp, args holds ls and
                   // /tmp as separate words, so none is joined or split again here.
                   std::vector<std::string> args(ctx.Args().begin() + 2, ctx.Args().end());
                   return RunWorkflowExec(ctx.Arg(0), ctx.Arg(1), ctx.Int("task-id"), ctx.Bool("tty"), args);
                 }};
}

Command AttachCommand() {
  return Command{.name = "attach",
                 .usage = "attach to a running workflow job container",
                 .args_usage = "WORKFLOW_NAME JOB_NAME",
                 .flags = {TaskIDFlag()},
                 .action = [](CommandLine& ctx) -> Error {
                   // Both names are required, unlike for log, where the job may be left out.
                   if (Error err = common::VerifyArg(ctx, 2); err) return err;
                   return RunWorkflowAttach(ctx.Arg(0), ctx.Arg(1), ctx.Int("task-id"));
                 }};
}

Command PortForwardCommand() {
  return Command{.name = "port-forward",
                 .usage = "forward a local port to a workflow job container port",
                 .args_usage = "WORKFLOW_NAME JOB_NAME LOCAL_PORT:REMOTE_PORT",
                 .action = [](CommandLine& ctx) -> Error {
                   if (Error err = common::VerifyArg(ctx, 3); err) return err;
                   // The port pair travels as one string, such as 8080:80; taking it apart is left
                   // to RunWorkflowPortForward.
                   return RunWorkflowPortForward(ctx.Arg(0), ctx.Arg(1), ctx.Arg(2));
                 }};
}

Command ListCommand() {
  return Command{
      .name = "list",
      .usage = "list user workflows, optional argument provides a filter with wildcards for the workflow names",
      .args_usage = "[WORKFLOW_NAME]",
      .flags = {ColorFlag(), Flag::Bool("long", "more verbose table output").Alias("l"),
                Flag::Int("table-buffer", "the entry amount for the table buffer", 10).Env("TARNWICK_TABLE_BUFFER")},
      .action = [](CommandLine& ctx) -> Error {
        // No argument at all is accepted, since the name filter is optional; Arg(0) is read below
        // in either case.
        if (Error err = common::VerifyArgRange(ctx, 0, 1); err) return err;
        return RunWorkflowList(ctx.Arg(0), ctx.Bool("long"), ctx.Int("table-buffer"), common::IsJSONFlagSet(ctx));
      }};
}

// Named apart from GetCommand, which returns the whole group; on the command line this one is just
// get.
Command GetDocumentCommand() {
  return Command{.name = "get",
                 .usage = "get document of a workflow",
                 .args_usage = "WORKFLOW_NAME",
                 .flags = {ColorFlag()},
                 .action = [](CommandLine& ctx) -> Error {
                   if (Error err = common::VerifyArgRange(ctx, 1, 2); err) return err;
                   // The second argument is accepted and not used.
                   return RunWorkflowGet(ctx.Arg(0), common::IsJSONFlagSet(ctx));
                 }};
}

}  // namespace

Command GetCommand() {
  Command c;
  c.name = "workflow";
  c.usage = "manage workflows";
  c.flags = {ColorFlag()};
  // A builder missing from this list leaves its subcommand unreachable. Names have to stay
  // distinct from each other and from the alias logs.
  c.subcommands = {StartCommand(),  ValidateCommand(), TemplateCommand(),    StopCommand(),
                   StatusCommand(), LogCommand(),      ExecCommand(),        AttachCommand(),
                   PortForwardCommand(), ListCommand(), GetDocumentCommand()};
  return c;
}

}  // namespace tarnwick::cli::cmd::workflow
