#include "internal/app/cli/cmd/workflow/status.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include "internal/app/cli/cmd/common/client.h"
#include "internal/app/cli/cmd/common/common.h"
#include "internal/app/cli/cmd/workflow/address.h"
#include "pkg/api/v1/print_json.h"
#include "pkg/api/v1/rpc.h"
#include "platform/natural/natural.h"
#include "platform/term/screen.h"

namespace tarnwick::cli::cmd::workflow {

const std::map<int, std::string>& stageKind() {
  static const std::map<int, std::string> names = {
      {api::v1::STAGE_KIND_UNSPECIFIED, "Unknown"}, {api::v1::STAGE_KIND_WORKFLOW, "Workflow"},
      {api::v1::STAGE_KIND_JOB, "Job"},             {api::v1::STAGE_KIND_FILE, "File"},
      {api::v1::STAGE_KIND_IMAGE, "Image"},         {api::v1::STAGE_KIND_VOLUME, "Volume"},
  };
  return names;
}

const std::vector<std::string>& sortPriority() {
  static const std::vector<std::string> order = {"Workflow", "Volume", "File", "Image", "Job", "Unknown"};
  return order;
}

const Error& errWorkflowNotRunning() {
  static const Error err = Error::Sentinel("workflow is not running");
  return err;
}

namespace {

enum Cell { kKind, kStatus, kName, kStarted, kFinished, kError };

std::string StatusName(int status) {
  switch (status) {
    case api::v1::STAGE_STATUS_UNSPECIFIED:
      return "Pending";
    case api::v1::STAGE_STATUS_STARTED:
      return "Started";
    case api::v1::STAGE_STATUS_FINISHED:
      return "Finished";
    default:
      return "";
  }
}

std::size_t Priority(const std::string& kind) {
  const auto& order = sortPriority();
  auto it = std::find(order.begin(), order.end(), kind);
  return it == order.end() ? 0 : static_cast<std::size_t>(it - order.begin());
}

// Workflow and Volume rows keep the server's order.
constexpr std::size_t kFirstNamedPriority = 2;

// The plan's stages as one JSON array; null when there are none.
struct StagesJSON {
  const google::protobuf::RepeatedPtrField<api::v1::WorkflowStage>& stages;

  Error WriteJSON(json::Writer& w) const {
    if (stages.empty()) {
      w.Null();
      return {};
    }
    w.BeginArray();
    for (const auto& stage : stages) {
      if (auto err = api::v1::WriteMessageJSON(w, stage); err) return err;
    }
    w.EndArray();
    return {};
  }
};

}  // namespace

StageRow stageRow(const api::v1::WorkflowStage& stage, Zone zone) {
  const auto& kinds = stageKind();
  auto kind = kinds.find(static_cast<int>(stage.kind()));
  StageRow row(6);
  row[kKind] = kind == kinds.end() ? "" : kind->second;
  row[kStatus] = StatusName(static_cast<int>(stage.status()));
  row[kName] = stage.description();
  row[kStarted] = formatTime(ToTimePoint(stage.has_started() ? &stage.started() : nullptr), zone);
  row[kFinished] = formatTime(ToTimePoint(stage.has_finished() ? &stage.finished() : nullptr), zone);
  row[kError] = stage.error();
  return row;
}

void sortStatusData(std::vector<StageRow>& rows) {
  // One stable sort, keyed once per row.
  struct Keyed {
    std::size_t priority;
    StageRow row;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(rows.size());
  for (auto& r : rows) {
    std::size_t p = Priority(r[kKind]);
    keyed.push_back(Keyed{p, std::move(r)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    if (a.priority < kFirstNamedPriority) return false;
    return natural::Less(a.row[kName], b.row[kName]);
  });
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = std::move(keyed[i].row);
}

term::Table newStatusTable() {
  term::Table table;
  table.AddHeader({"KIND", "STATUS", "NAME", "STARTED", "FINISHED", "ERROR"});
  return table;
}

std::pair<std::size_t, Error> updateTable(term::Table& table,
                                          const google::protobuf::RepeatedPtrField<api::v1::WorkflowStage>& stages) {
  Zone zone = LocalZone();
  table.Truncate(1);
  std::vector<StageRow> rows;
  rows.reserve(stages.size());
  bool finished = false;
  for (const auto& stage : stages) {
    rows.push_back(stageRow(stage, zone));
    if (stage.kind() == api::v1::STAGE_KIND_WORKFLOW && stage.status() == api::v1::STAGE_STATUS_FINISHED) {
      finished = true;
    }
  }
  sortStatusData(rows);
  for (const auto& row : rows) addRow(table, row);
  return {table.Size(), finished ? errWorkflowNotRunning() : Error()};
}

Error RunWorkflowStatus(const std::string& name, bool watch, int64_t pollInterval, bool jsonOutput) {
  auto cc = common::GetCombinedClient();
  if (!cc) return cc.error();
  auto& client = *cc->client;
  ClientCloser closer(client);

  auto address = workflowAddress(cc->context, name);
  if (!address) return address.error();
  api::v1::WorkflowIDRequest request;
  *request.mutable_address() = *address;

  term::Table table = newStatusTable();
  for (;;) {
    auto reply = api::v1::CallUnary(client.Workflow(), &api::v1::WorkflowService::Stub::WorkflowStatus, request);
    if (!reply) return reply.error();
    const auto& stages = reply->status().stages();
    if (jsonOutput) return common::WriteJSON(std::cout, StagesJSON{stages});

    auto [rows, signal] = updateTable(table, stages);
    // The movement queued last cycle takes the cursor back over the old
    // table; off a terminal it is never written.
    term::Screen().Flush(std::cout, STDOUT_FILENO);
    if (auto err = table.Render(std::cout); err) return err;
    if (watch) term::Screen().Write(term::CursorUp(rows));
    if (signal.Is(errWorkflowNotRunning()) || !watch) return {};
    if (pollInterval > 0) std::this_thread::sleep_for(std::chrono::seconds(pollInterval));
  }
}

}  // namespace tarnwick::cli::cmd::workflow
