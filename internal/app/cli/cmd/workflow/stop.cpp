/*
 * Resolves the workflow's address, sends one stop request and reports the name from the reply, not
 * the one asked for; the text form passes that name through ForScreen, while JSON mode returns
 * before it.
 */
#include "internal/app/cli/cmd/workflow/stop.h"

#include <iostream>

#include "internal/app/cli/cmd/common/client.h"
#include "internal/app/cli/cmd/common/common.h"
#include "pkg/api/v1/rpc.h"
#include "platform/term/printable.h"

namespace tarnwick::cli::cmd::workflow {

Error RunWorkflowStop(const std::string& workflowName, const std::string& /*runID*/, bool jsonOutput) {
  auto cc = common::GetAddressedClient("workflow", "workflow", workflowName);
  if (!cc) return cc.error();
  auto& client = *cc->client;

  api::v1::WorkflowIDRequest request;
  *request.mutable_address() = cc->address;
  auto reply = api::v1::CallUnary(client.Workflow(), &api::v1::WorkflowService::Stub::WorkflowStop, request);
  // Nothing is printed before the cluster has answered, so a failed call leaves stdout without a
  // stopped message.
  if (!reply) return reply.error();

  const std::string& name = reply->address().path();
  if (jsonOutput) {
    return common::WriteJSON(std::cout, common::JSONValue(common::JSONValue::Object{{"Name", name}, {"Status", "stopped"}}));
  }
  std::cout << "Workflow stopped with name " << term::ForScreen(name, false) << "\n";
  return {};
}

}  // namespace tarnwick::cli::cmd::workflow
