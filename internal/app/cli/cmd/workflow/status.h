#pragma once

// The status table of one workflow, drawn once or redrawn in place until
// the workflow has finished.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "workflow.pb.h"
#include "internal/app/cli/cmd/workflow/table.h"
#include "platform/error/error.h"
#include "platform/term/table.h"

namespace tarnwick::cli::cmd::workflow {

// Display names of the stage kinds by number.
const std::map<int, std::string>& stageKind();
// The kind names in display order; a name's priority is its position.
const std::vector<std::string>& sortPriority();
// Tells the watch loop that the workflow has finished; never shown.
const Error& errWorkflowNotRunning();

// One stage's cells: KIND, STATUS, NAME, STARTED, FINISHED, ERROR. NAME and
// ERROR are views of the stage's texts, so a row lives no longer than its
// stage.
struct StageRow {
  std::string_view kind, status, name;
  TimeText started, finished;
  std::string_view error;

  std::array<std::string_view, 6> Cells() const {
    return {kind, status, name, started.view(), finished.view(), error};
  }
};

StageRow stageRow(const api::v1::WorkflowStage& stage, Zone zone);

// Orders the rows by kind priority (a KIND outside sortPriority counts as
// the first), and File, Image, Job and Unknown rows among themselves by the
// natural order of their NAME; rows that compare equal keep their order.
void sortStatusData(std::vector<StageRow>& rows);

// Refills the table below its header from the stages. Returns the table's
// row count, and errWorkflowNotRunning once a workflow stage has finished.
std::pair<std::size_t, Error> updateTable(term::Table& table,
                                          const google::protobuf::RepeatedPtrField<api::v1::WorkflowStage>& stages);

// A table with the status header only.
term::Table newStatusTable();

// Shows the plan of workflow `name`: once, or with `watch` every
// pollInterval seconds until its workflow stage has finished. In JSON mode
// the stages are written once.
Error RunWorkflowStatus(const std::string& name, bool watch, int64_t pollInterval, bool jsonOutput);

}  // namespace tarnwick::cli::cmd::workflow
