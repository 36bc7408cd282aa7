/*
 * Fetches the workflows that match a filter over one server stream and prints them as text or
 * JSON. RunWorkflowList checks the specification in each reply, then turns the workflow into a
 * ListRecord from which both forms are built. Text rows are rendered as soon as tableBuffer of
 * them have gathered, while JSON records are held until the stream ends. An error midway can
 * therefore follow tables already printed, but in the JSON form it comes before any output.
 */
#include "internal/app/cli/cmd/workflow/list.h"

#include <iostream>
#include <vector>

#include "internal/app/cli/cmd/common/client.h"
#include "internal/app/cli/cmd/common/common.h"
#include "internal/app/cli/cmd/workflow/specification.h"
#include "internal/app/cli/cmd/workflow/table.h"
#include "pkg/api/v1/print_json.h"
#include "pkg/api/v1/rpc.h"
#include "platform/term/table.h"

namespace tarnwick::cli::cmd::workflow {

std::string workflowStatus(const api::v1::Workflow& w) {
  // The order of the tests decides: a workflow that has started and finished is Finished, and one
  // with an error is Errored even when it carries a finish time.
  if (!w.error().empty()) return "Errored";
  if (w.has_finished()) return "Finished";
  if (w.has_started()) return "Started";
  return "Pending";
}

namespace {

// The getter of an unset message field returns a default timestamp, which would read as 1970, so
// presence is passed in beside the value.
std::optional<google::protobuf::Timestamp> TimeOf(bool present, const google::protobuf::Timestamp& ts) {
  if (!present) return std::nullopt;
  return ts;
}

::tarnwick::Error WriteTime(json::Writer& w, const std::optional<google::protobuf::Timestamp>& ts) {
  if (!ts) {
    w.Null();
    return {};
  }
  return api::v1::WriteMessageJSON(w, *ts);
}

// The pointer leads into the optional itself and must not outlive the record that holds it.
const google::protobuf::Timestamp* PtrOf(const std::optional<google::protobuf::Timestamp>& ts) {
  return ts ? &*ts : nullptr;
}

// All records, for the JSON form.
struct ListRecords {
  const std::vector<ListRecord>& records;

  ::tarnwick::Error WriteJSON(json::Writer& w) const {
    w.BeginArray();
    for (const auto& r : records) {
      if (auto err = r.WriteJSON(w); err) return err;
    }
    w.EndArray();
    return {};
  }
};

}  // namespace

::tarnwick::Error ListRecord::WriteJSON(json::Writer& w) const {
  w.BeginObject();
  w.Key("Created");
  if (auto err = WriteTime(w, Created); err) return err;
  w.Key("Error");
  w.String(Error);
  w.Key("Finished");
  if (auto err = WriteTime(w, Finished); err) return err;
  w.Key("Name");
  w.String(Name);
  w.Key("Started");
  if (auto err = WriteTime(w, Started); err) return err;
  w.Key("Status");
  w.String(Status);
  w.EndObject();
  return {};
}

ListRecord listRecord(const api::v1::Workflow& w) {
  ListRecord r;
  r.Created = TimeOf(w.has_created(), w.created());
  r.Error = w.error();
  r.Finished = TimeOf(w.has_finished(), w.finished());
  r.Name = w.has_address() ? w.address().path() : "";
  r.Started = TimeOf(w.has_started(), w.started());
  r.Status = workflowStatus(w);
  return r;
}

Error RunWorkflowList(const std::string& filter, bool longOutput, int64_t tableBuffer, bool jsonOutput) {
  auto cc = common::GetAddressedClient("workflow", "workflow", filter);
  if (!cc) return cc.error();
  auto& client = *cc->client;

  api::v1::WorkflowListRequest request;
  *request.mutable_address() = cc->address;
  auto stream = api::v1::OpenServerStream(client.Workflow(), &api::v1::WorkflowService::Stub::WorkflowList, request);

  // Records are kept for the JSON form only; text goes out chunk by chunk.
  std::vector<ListRecord> records;
  Zone zone = LocalZone();
  term::Table table;
  if (longOutput) {
    table.AddHeader({"NAME", "STATUS", "STARTED", "FINISHED", "ERROR"});
  } else {
    table.AddHeader({"NAME", "STATUS", "STARTED"});
  }
  int64_t chunk = 0;

  for (;;) {
    auto reply = stream->Recv();
    if (!reply) {
      const Error& err = reply.error();
      // A cancelled call ends the list as the normal end does, and what has been gathered is still
      // printed; other errors drop the rows not yet rendered.
      if (err.Is(api::v1::EndOfStream()) || err.RpcCode() == static_cast<int>(grpc::StatusCode::CANCELLED)) break;
      return err;
    }
    const api::v1::Workflow& w = reply->workflow();
    if (auto err = checkSpecification(w.specification()); err) return err;
    ListRecord record = listRecord(w);
    if (jsonOutput) {
      records.push_back(std::move(record));
      continue;
    }
    const std::string started = formatStr(PtrOf(record.Started), zone);
    if (longOutput) {
      addRow(table, {formatStr(record.Name, zone), formatStr(record.Status, zone), started,
                     formatStr(PtrOf(record.Finished), zone), formatStr(record.Error, zone)});
    } else {
      table.AddCells({formatStr(record.Name, zone), formatStr(record.Status, zone), started});
    }
    // With tableBuffer 2 and five workflows, tables go out after the second and the fourth, and
    // the fifth is left for the end. A tableBuffer of 0 or less renders after each row.
    if (++chunk >= tableBuffer) {
      if (auto err = table.Render(std::cout); err) return Error("failed to render table: " + err.Text());
      table.Truncate(0);
      chunk = 0;
    }
  }

  if (jsonOutput) return common::WriteJSON(std::cout, ListRecords{records});
  // No row is waiting when chunk is 0, so an empty list prints nothing, not even the header.
  if (chunk > 0) return table.Render(std::cout);
  return {};
}

}  // namespace tarnwick::cli::cmd::workflow
