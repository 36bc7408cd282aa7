#include "internal/app/cli/cmd/workflow/status.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <thread>

#include "internal/app/cli/cmd/common/client.h"
#include "internal/app/cli/cmd/common/common.h"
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

std::string_view StatusName(int status) {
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

std::size_t Priority(std::string_view kind) {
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
  StageRow row;
  row.kind = kind == kinds.end() ? std::string_view() : std::string_view(kind->second);
  row.status = StatusName(static_cast<int>(stage.status()));
  row.name = stage.description();
  row.started = formatTimeText(ToTimePoint(stage.has_started() ? &stage.started() : nullptr), zone);
  row.finished = formatTimeText(ToTimePoint(stage.has_finished() ? &stage.finished() : nullptr), zone);
  row.error = stage.error();
  return row;
}

namespace {

// The order of the status table: kind priority, then the natural order of
// the names within the kinds that sort by name; equal rows keep their order.
struct SortKey {
  std::size_t priority;
  std::size_t index;
  std::string_view name;
  // Set by SortKeys: the digit run the name goes on with after the prefix
  // all names share, when there is one of at most 19 digits.
  bool numbered = false;
  uint64_t number = 0;
  std::size_t zeros = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// natural::Less without the walk over what the names share: up to the start
// of the digit run the first difference falls in, that walk finds them
// equal. A digit run starting there in both, the usual case (job7, job12),
// is compared here.
bool NameLess(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t m = 0;
  // Eight bytes at a time up to the first that differs.
  while (std::endian::native == std::endian::little && m + 8 <= n) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + m, 8);
    std::memcpy(&y, b.data() + m, 8);
    if (x != y) {
      m += static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
      break;
    }
    m += 8;
  }
  while (m < n && a[m] == b[m]) ++m;
  while (m > 0 && IsDigit(a[m - 1])) --m;
  if (m < n && IsDigit(a[m]) && IsDigit(b[m])) {
    std::size_t i = m, j = m;
    while (i < a.size() && a[i] == '0') ++i;
    while (j < b.size() && b[j] == '0') ++j;
    const std::size_t zi = i - m, zj = j - m;
    std::size_t ei = i, ej = j;
    while (ei < a.size() && IsDigit(a[ei])) ++ei;
    while (ej < b.size() && IsDigit(b[ej])) ++ej;
    if (ei - i != ej - j) return ei - i < ej - j;
    for (; i < ei; ++i, ++j) {
      if (a[i] != b[j]) return a[i] < b[j];
    }
    if (zi != zj) return zi < zj;
    return natural::Less(a.substr(ei), b.substr(ej));
  }
  return natural::Less(a.substr(m), b.substr(m));
}

// How many leading bytes all names compared by order share, backed up to
// the start of a digit run, so the comparisons can skip them.
std::size_t SharedPrefix(const std::vector<SortKey>& keys) {
  const std::string_view* first = nullptr;
  std::size_t shared = 0;
  for (const auto& k : keys) {
    if (k.priority < kFirstNamedPriority) continue;
    if (first == nullptr) {
      first = &k.name;
      shared = k.name.size();
      continue;
    }
    const std::size_t n = std::min(shared, k.name.size());
    std::size_t m = 0;
    while (m < n && k.name[m] == (*first)[m]) ++m;
    shared = m;
  }
  while (shared > 0 && IsDigit((*first)[shared - 1])) --shared;
  return shared;
}

void SortKeys(std::vector<SortKey>& keys) {
  const std::size_t skip = SharedPrefix(keys);
  // Names that go on with a digit run right after the shared prefix (job7,
  // job12) compare by the run's value, then by its leading zeros, as the
  // natural order does; only a tie needs the texts.
  for (auto& k : keys) {
    if (k.priority < kFirstNamedPriority) continue;
    std::string_view rest = k.name.substr(skip);
    std::size_t i = 0;
    while (i < rest.size() && rest[i] == '0') ++i;
    std::size_t end = i;
    while (end < rest.size() && IsDigit(rest[end])) ++end;
    if (end == 0 || end - i > 19) continue;
    uint64_t v = 0;
    for (std::size_t j = i; j < end; ++j) v = v * 10 + static_cast<uint64_t>(rest[j] - '0');
    k.numbered = true;
    k.number = v;
    k.zeros = i;
  }
  std::stable_sort(keys.begin(), keys.end(), [skip](const SortKey& a, const SortKey& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    if (a.priority < kFirstNamedPriority) return false;
    if (a.numbered && b.numbered) {
      if (a.number != b.number) return a.number < b.number;
      if (a.zeros != b.zeros) return a.zeros < b.zeros;
    }
    return NameLess(a.name.substr(skip), b.name.substr(skip));
  });
}

// The priority of each kind number, through its KIND text.
std::size_t KindPriority(int kind) {
  static const std::vector<std::size_t> table = [] {
    std::vector<std::size_t> t;
    for (const auto& [number, name] : stageKind()) {
      if (number < 0) continue;
      if (t.size() <= static_cast<std::size_t>(number)) t.resize(static_cast<std::size_t>(number) + 1, Priority(""));
      t[static_cast<std::size_t>(number)] = Priority(name);
    }
    return t;
  }();
  return kind >= 0 && static_cast<std::size_t>(kind) < table.size() ? table[static_cast<std::size_t>(kind)]
                                                                      : Priority("");
}

}  // namespace

void sortStatusData(std::vector<StageRow>& rows) {
  std::vector<SortKey> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) keys.push_back(SortKey{Priority(rows[i].kind), i, rows[i].name});
  SortKeys(keys);
  std::vector<StageRow> sorted;
  sorted.reserve(rows.size());
  for (const auto& k : keys) sorted.push_back(std::move(rows[k.index]));
  rows = std::move(sorted);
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
  // Rows are made in the reply's order, the order the stages lie in memory,
  // and their names copied side by side, so the sort's comparisons stay in
  // cache; the table then copies each row's texts in the sorted order.
  std::size_t name_bytes = 0, cell_bytes = 0;
  for (const auto& stage : stages) {
    name_bytes += stage.description().size();
    cell_bytes += stage.description().size() + stage.error().size() + 64;
  }
  std::string names;
  names.reserve(name_bytes);
  std::vector<StageRow> rows;
  rows.reserve(stages.size());
  std::vector<SortKey> keys;
  keys.reserve(stages.size());
  bool finished = false;
  for (const auto& stage : stages) {
    rows.push_back(stageRow(stage, zone));
    const std::size_t at = names.size();
    names += stage.description();
    keys.push_back(SortKey{KindPriority(stage.kind()), keys.size(),
                           std::string_view(names.data() + at, stage.description().size())});
    if (stage.kind() == api::v1::STAGE_KIND_WORKFLOW && stage.status() == api::v1::STAGE_STATUS_FINISHED) {
      finished = true;
    }
  }
  SortKeys(keys);
  table.Reserve(1 + keys.size(), 6 * (1 + keys.size()), cell_bytes);
  for (const auto& k : keys) {
    auto cells = rows[k.index].Cells();
    cells[2] = k.name;  // the same text, from the copy that is at hand
    addRow(table, cells);
  }
  return {table.Size(), finished ? errWorkflowNotRunning() : Error()};
}

Error RunWorkflowStatus(const std::string& name, bool watch, int64_t pollInterval, bool jsonOutput) {
  auto cc = common::GetAddressedClient("workflow", "workflow", name);
  if (!cc) return cc.error();
  auto& client = *cc->client;

  api::v1::WorkflowIDRequest request;
  *request.mutable_address() = cc->address;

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
