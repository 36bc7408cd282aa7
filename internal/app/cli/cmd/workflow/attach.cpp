/*
 * Shows a job's output by following a two-way gRPC stream. RunWorkflowAttach opens the stream,
 * sends one request naming the job, then copies replies to standard output or standard error until
 * the stream ends or a write fails. An ending that isStreamEnd accepts counts as success; other
 * errors are returned.
 */
#include "internal/app/cli/cmd/workflow/attach.h"

#include <unistd.h>

#include "internal/app/cli/cmd/common/client.h"
#include "internal/app/cli/cmd/workflow/exec.h"
#include "internal/app/cli/cmd/workflow/log.h"
#include "internal/app/cli/cmd/workflow/reader.h"
#include "pkg/api/v1/rpc.h"
#include "workflow_gateway.grpc.pb.h"

namespace tarnwick::cli::cmd::workflow {

namespace v1 = api::v1;

Error RunWorkflowAttach(const std::string& workflowName, const std::string& jobName, int64_t taskID) {
  auto cc = common::GetAddressedClient("workflow", "workflow", workflowName);
  if (!cc) return cc.error();

  auto stream =
      v1::OpenBidiStream(cc->client->WorkflowGateway(), &v1::WorkflowGatewayService::Stub::WorkflowGatewayAttach);
  v1::WorkflowGatewayAttachRequest req;
  req.set_id(JobIdentifier(jobName, taskID));
  req.set_stdin(false);
  *req.mutable_address() = cc->address;
  if (Error err = stream->Send(req); err) {
    if (!err.Is(v1::EndOfStream())) return err;
    // The stream was over before it began: nothing is shown, but a refusal
    // (or a cluster that cannot be reached) is still a failure.
    for (;;) {
      // The failed send does not carry the cause; the final status arrives through Recv, so
      // replies are read and dropped until it does.
      auto reply = stream->Recv();
      if (!reply) return isStreamEnd(reply.error()) ? Error() : reply.error();
    }
  }

  for (;;) {
    auto reply = stream->Recv();
    if (!reply) return isStreamEnd(reply.error()) ? Error() : reply.error();
    // Starts empty for each reply, so a reply of another kind is skipped and the loop goes on.
    Error err;
    if (reply->stream_case() == v1::WorkflowGatewayAttachResponse::kOutput) {
      err = writeStd(STDOUT_FILENO, reply->output());
    } else if (reply->stream_case() == v1::WorkflowGatewayAttachResponse::kError) {
      err = writeStd(STDERR_FILENO, reply->error());
    }
    if (err) return err;
  }
}

}  // namespace tarnwick::cli::cmd::workflow
