#include "internal/app/cli/cmd/workflow/get.h"

#include <iostream>

#include "internal/app/cli/cmd/common/client.h"
#include "internal/app/cli/cmd/common/common.h"
#include "internal/app/cli/cmd/workflow/specification.h"
#include "pkg/api/v1/rpc.h"
#include "platform/term/printable.h"

namespace tarnwick::cli::cmd::workflow {

Error RunWorkflowGet(const std::string& id, bool jsonOutput) {
  auto cc = common::GetAddressedClient("workflow", "workflow", id);
  if (!cc) return cc.error();
  auto& client = *cc->client;

  api::v1::WorkflowGetRequest request;
  *request.mutable_address() = cc->address;
  auto reply = api::v1::CallUnary(client.Workflow(), &api::v1::WorkflowService::Stub::WorkflowGet, request);
  if (!reply) return reply.error();

  if (jsonOutput) {
    if (!reply->has_workflow()) return common::WriteJSONText(std::cout, "null");
    return common::WriteJSON(std::cout, reply->workflow());
  }
  // A view of what is stored, under the stored JSON's own keys.
  auto doc = viewSpecification(reply->workflow().specification());
  if (!doc) return doc.error();
  std::cout << term::ForScreen(*doc) << "\n";
  std::cout.flush();
  return {};
}

}  // namespace tarnwick::cli::cmd::workflow
