/*
 * Checks the status table from two sides. Hand-built stages go through updateTable, and the
 * table's cells, its row count and the finished signal are read back. Random names go through
 * sortStatusData and are compared with a plain stable sort by natural::Less. The row count
 * includes the header, so each expected count is one more than the rows below it.
 */
#include "internal/app/cli/cmd/workflow/status.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/natural/natural.h"

namespace tarnwick::cli::cmd::workflow {
namespace {

using api::v1::WorkflowStage;
using Stages = google::protobuf::RepeatedPtrField<WorkflowStage>;

// Takes plain numbers so that a case can also pass ones without a display name, such as kind 6 or
// status 3.
WorkflowStage Stage(int kind, int status, const std::string& name) {
  WorkflowStage s;
  s.set_kind(static_cast<api::v1::StageKind>(kind));
  s.set_status(static_cast<api::v1::StageStatus>(status));
  s.set_description(name);
  return s;
}

// KIND and NAME of each row below the header.
std::vector<std::string> KindNames(const term::Table& t) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < t.Rows().size(); ++i) out.push_back(t.Rows()[i].cells[0] + ":" + t.Rows()[i].cells[2]);
  return out;
}

TEST(UpdateTableTest, GroupsByKindAndSortsNamesNaturally) {
  Stages stages;
  // The kind numbers are 0 Unknown, 1 Workflow, 2 Job, 3 File, 4 Image and 5 Volume, so the
  // display order is not the numeric one.
  for (auto s : {Stage(2, 1, "job10"), Stage(5, 0, "vol-b"), Stage(2, 0, "job2"), Stage(3, 2, "f2"),
                 Stage(0, 0, "u"), Stage(1, 1, "wf"), Stage(5, 0, "vol-a"), Stage(2, 0, "job1"),
                 Stage(4, 0, "img"), Stage(3, 2, "f10")}) {
    *stages.Add() = s;
  }
  term::Table t = newStatusTable();
  auto [rows, signal] = updateTable(t, stages);
  // vol-b stays ahead of vol-a because volumes keep the server's order, while f2 precedes f10 by
  // number, where a byte comparison would reverse them.
  EXPECT_EQ(KindNames(t), (std::vector<std::string>{"Workflow:wf", "Volume:vol-b", "Volume:vol-a", "File:f2",
                                                    "File:f10", "Image:img", "Job:job1", "Job:job2", "Job:job10",
                                                    "Unknown:u"}));
  EXPECT_EQ(rows, 11u);
  EXPECT_FALSE(signal);  // the workflow stage has only started
}

TEST(UpdateTableTest, KindWithoutANameSortsWithWorkflowRows) {
  // A kind number without a name gives an empty KIND, which counts as the
  // first priority; it must not shift the ranges the other kinds sort in.
  Stages stages;
  // odd and wf both have priority 0, so they stay in the order they arrive here, while b and a are
  // Unknown rows and get sorted by name.
  for (auto s : {Stage(2, 0, "job3"), Stage(6, 3, "odd"), Stage(2, 0, "job1"), Stage(1, 2, "wf"),
                 Stage(2, 0, "job2"), Stage(0, 0, "b"), Stage(0, 0, "a")}) {
    *stages.Add() = s;
  }
  term::Table t = newStatusTable();
  auto [rows, signal] = updateTable(t, stages);
  EXPECT_EQ(KindNames(t), (std::vector<std::string>{":odd", "Workflow:wf", "Job:job1", "Job:job2", "Job:job3",
                                                    "Unknown:a", "Unknown:b"}));
  EXPECT_EQ(t.Rows()[1].cells[1], "");  // status 3 has no name
  EXPECT_EQ(rows, 8u);
  EXPECT_TRUE(signal.Is(errWorkflowNotRunning()));
}

// The sort takes shortcuts over shared prefixes and digit runs; it must
// order exactly as the natural comparison does, ties kept in order.
TEST(SortStatusDataTest, OrdersNamesAsTheNaturalComparison) {
  std::mt19937 rng(7);
  // The doubled zero makes leading zeros frequent. With the prefix job1, a digit picked next
  // extends the run, so job1 and 0 must compare as 10, which is why the sort backs its shared
  // prefix up to the start of the run.
  const std::string alphabet = "0019ab-";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1), len(0, 7);
  for (int round = 0; round < 300; ++round) {
    // A shared prefix in most rounds, as job names have.
    const std::string prefix = round % 3 == 0 ? "" : round % 3 == 1 ? "train-shard-" : "job1";
    std::vector<StageRow> rows;
    std::vector<std::string> names;
    names.reserve(40);
    for (int i = 0; i < 40; ++i) {
      std::string name = prefix;
      for (std::size_t n = len(rng); n > 0; --n) name += alphabet[pick(rng)];
      names.push_back(name);
    }
    // Rows hold views of the names, so they are made only after the last push_back: a reallocation
    // could move the bytes of short strings.
    for (const auto& name : names) {
      StageRow row;
      row.kind = "Job";
      row.name = name;
      rows.push_back(row);
    }
    std::vector<std::string> want = names;
    std::stable_sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
      return natural::Less(a, b);
    });
    sortStatusData(rows);
    std::vector<std::string> got;
    for (const auto& r : rows) got.emplace_back(r.name);
    ASSERT_EQ(got, want) << "round " << round;
  }
}

TEST(UpdateTableTest, RefillsBelowTheHeaderAndCountsContinuationRows) {
  term::Table t = newStatusTable();
  Stages first;
  *first.Add() = Stage(2, 0, "a");
  *first.Add() = Stage(2, 0, "b");
  // Leaves two rows behind, so the next call shows that old rows are dropped and not added to.
  updateTable(t, first);

  Stages second;
  WorkflowStage s = Stage(2, 2, "a");
  // These 61 bytes are too wide for one cell and break at the space into two lines of 30.
  s.set_error(std::string(30, 'e') + " " + std::string(30, 'f'));
  s.mutable_started()->set_seconds(1622516645);
  *second.Add() = s;
  *second.Add() = Stage(1, 1, "wf");
  auto [rows, signal] = updateTable(t, second);
  // One header, one row for wf and two for the job with the wrapped error. The workflow sorts
  // first, so the job takes rows 2 and 3.
  ASSERT_EQ(rows, 4u);
  EXPECT_TRUE(t.Rows()[0].header);
  EXPECT_EQ(t.Rows()[2].cells, (std::vector<std::string>{"Job", "Finished", "a", formatTime(ToTimePoint(&s.started()), LocalZone()), "N/A",
                                                         std::string(30, 'e')}));
  EXPECT_EQ(t.Rows()[3].cells, (std::vector<std::string>{"", "", "", "", "", std::string(30, 'f')}));
  EXPECT_FALSE(signal);

  auto [only_header, none] = updateTable(t, Stages());
  EXPECT_EQ(only_header, 1u);
  EXPECT_FALSE(none);
}

}  // namespace
}  // namespace tarnwick::cli::cmd::workflow
