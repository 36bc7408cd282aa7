// Submitting a workflow document, then optionally following it.

#include <iostream>

#include "internal/app/cli/cmd/common/client.h"
#include "internal/app/cli/cmd/common/common.h"
#include "internal/app/cli/cmd/workflow/log.h"
#include "internal/app/cli/cmd/workflow/status.h"
#include "internal/app/cli/cmd/workflow/workflow.h"
#include "pkg/api/v1/rpc.h"
#include "platform/fmt/fmt.h"

namespace tarnwick::cli::cmd::workflow {

// Renders and validates the document before anything is sent, and the first failing step returns
// its error, so a bad document never reaches the cluster. After the start, at most one of the
// JSON, log and watch modes runs, in that order of precedence.
Error RunWorkflowStart(const std::string& name, const std::string& file, const std::string& values,
                       const std::vector<std::string>& sets, bool jsonOutput, bool logOutput, bool watchOutput) {
  auto cc = common::GetCombinedClient();
  if (!cc) return cc.error();
  auto& client = *cc->client;

  auto rendered = RenderWorkflowFile(file, values, sets);
  if (!rendered) return rendered.error();
  auto definition = ValidateWorkflow(std::move(*rendered));
  if (!definition) return Error::Wrap(definition.error(), "while validating workflow", " : ");

  // The account is only needed now, so document errors come first.
  auto address = common::ContextAddress(cc->context, "workflow", "workflow", name);
  if (!address) return address.error();
  // On the definition's arena the request takes it over without a copy.
  auto* request = google::protobuf::Arena::CreateMessage<api::v1::WorkflowStartRequest>(definition->arena());
  *request->mutable_address() = *address;
  // Swap leaves the request's former empty message in definition, so the content must not be read
  // from there afterwards. Messages on different arenas would be copied instead.
  request->mutable_definition()->Swap(definition->get());
  auto reply = api::v1::CallUnary(client.Workflow(), &api::v1::WorkflowService::Stub::WorkflowStart, *request);
  if (!reply) return reply.error();

  // The cluster may have named the workflow otherwise.
  const std::string& started = reply->address().path();
  // JSON mode returns here even with logOutput or watchOutput set, so stdout carries one JSON
  // value and no other text.
  if (jsonOutput) {
    return common::WriteJSON(std::cout, common::JSONValue(common::JSONValue::Object{
                                            {"File", file}, {"Name", started}, {"Status", "started"}, {"Values", values}}));
  }
  std::cout << "Workflow " << fmt::Quote(started) << " started.\n" << std::flush;
  if (logOutput) {
    std::cout << "Waiting for workflow to start... (this may take some time)\n" << std::flush;
    return RunWorkflowLog(started, "", -1, -1, true, false);
  }
  // Polls once a second under the name the cluster returned, until the workflow stage has
  // finished.
  if (watchOutput) return RunWorkflowStatus(started, true, 1, false);
  return {};
}

}  // namespace tarnwick::cli::cmd::workflow
