#pragma once

// The workflow list: the stream of the account's workflows, printed in
// chunks as it arrives, or as one JSON array at its end.

#include <google/protobuf/timestamp.pb.h>

#include <cstdint>
#include <optional>
#include <string>

#include "workflow.pb.h"
#include "platform/error/error.h"
#include "platform/json/json.h"

namespace tarnwick::cli::cmd::workflow {

// "Errored", "Finished", "Started" or "Pending", the first that holds.
std::string workflowStatus(const api::v1::Workflow& w);

// What the list shows of one workflow.
struct ListRecord {
  std::optional<google::protobuf::Timestamp> Created;
  std::string Error;
  std::optional<google::protobuf::Timestamp> Finished;
  std::string Name;
  std::optional<google::protobuf::Timestamp> Started;
  std::string Status;

  // Keys in sorted order, absent times as null.
  ::tarnwick::Error WriteJSON(json::Writer& w) const;
};

ListRecord listRecord(const api::v1::Workflow& w);

// Lists the workflows whose names match filter (the cluster's wildcards),
// tableBuffer workflows per printed table.
Error RunWorkflowList(const std::string& filter, bool longOutput, int64_t tableBuffer, bool jsonOutput);

}  // namespace tarnwick::cli::cmd::workflow
