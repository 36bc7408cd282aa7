// The stream readers of the workflow group against a server that sends
// bytes: a reply that cannot be decoded fails the reading like any failure.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakecluster/home.h"
#include "tests/fakecluster/rawserver.h"
#include "tests/support/process.h"
#include "workflow.pb.h"
#include "workflow_gateway.pb.h"

namespace {

namespace v1 = tarnwick::api::v1;
using tarnwick::fakecluster::kUndecodable;
using tarnwick::fakecluster::RawServer;
using tarnwick::fakecluster::RunOnCluster;
using tarnwick::fakecluster::WriteClusterConfig;
using tarnwick::testing::RunResult;
using tarnwick::testing::Sandbox;

// Starts at the colon because what the command prints before it is not checked, and ends with the
// newline so that `ends_with` proves the error is the last thing on standard output.
const std::string kUnmarshal = ": rpc error: code = Internal desc = grpc: failed to unmarshal the received message\n";

// Each test scripts `raw_` with the serialized messages of one or more methods, runs the command
// through `Run`, then checks its output and mostly also how often the method was called.
// GoogleTest builds a new fixture per test, so scripted answers and call counts do not carry over.
class Replies : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so no command runs against a
    // server that is not up.
    ASSERT_TRUE(raw_.Serving());
    WriteClusterConfig(box_, raw_.Address(), {"acc"});
  }

  RunResult Run(const std::vector<std::string>& args) { return RunOnCluster(box_, args); }

  // Returns wire bytes rather than a message, so that good replies and `kUndecodable` can stand in
  // one answer list.
  static std::string Log(const std::string& text) {
    v1::WorkflowGatewayLogResponse r;
    r.set_output(text);
    return r.SerializeAsString();
  }

  // Counts matches that do not overlap: in "one\none\n", "one\n" is found at 0 and 4, giving 2.
  // `part` must not be empty, or the search would never move on.
  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
  }

  // The command failed with the undecodable reply's error, in time.
  static void ExpectUnmarshalFailure(const RunResult& r) {
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with(kUnmarshal)) << r.out;
  }

  RawServer raw_;
  Sandbox box_;
};

// What comes before the reply is shown; every attempt ends there, and the
// last one's failure is the command's.
TEST_F(Replies, LogOfAJobFailsAtAnUndecodableReplyAfterItsRetries) {
  // "two" is queued behind the bad reply to show that no attempt reads past it.
  raw_.Answer("WorkflowGatewayLog", {{Log("one\n"), kUndecodable, Log("two\n")}, 0, ""});
  RunResult r = Run({"workflow", "log", "wf", "train"});
  ExpectUnmarshalFailure(r);
  // Every attempt reads from the start and prints "one" again: the first try and three retries
  // make 4.
  EXPECT_EQ(Count(r.out, "one\n"), 4) << r.out;
  EXPECT_EQ(Count(r.out, "two"), 0) << r.out;
  EXPECT_EQ(raw_.Calls("WorkflowGatewayLog"), 4);
}

TEST_F(Replies, LogOfAJobWithNothingDecodableFails) {
  raw_.Answer("WorkflowGatewayLog", {{kUndecodable}, 0, ""});
  RunResult r = Run({"workflow", "log", "wf", "train"});
  ExpectUnmarshalFailure(r);
  // The first newline is also the last character, so four failed attempts leave a single error
  // line.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  EXPECT_EQ(raw_.Calls("WorkflowGatewayLog"), 4);
}

TEST_F(Replies, LogOfTheWholeWorkflowFailsAtAnUndecodableReply) {
  v1::WorkflowStatusResponse plan;
  auto* w = plan.mutable_status()->add_stages();
  w->set_kind(v1::STAGE_KIND_WORKFLOW);
  w->set_status(v1::STAGE_STATUS_STARTED);
  auto* job = plan.mutable_status()->add_stages();
  job->set_kind(v1::STAGE_KIND_JOB);
  job->set_status(v1::STAGE_STATUS_STARTED);
  job->set_id("1");
  job->set_description("train");
  raw_.Answer("WorkflowStatus", {{plan.SerializeAsString()}, 0, ""});
  raw_.Answer("WorkflowGatewayLog", {{Log("one\n"), kUndecodable, Log("two\n")}, 0, ""});
  RunResult r = Run({"workflow", "log", "wf"});
  ExpectUnmarshalFailure(r);
  // The label is the job's description padded to 20 columns, here "train" and 15 spaces, then " |
  // ".
  EXPECT_EQ(Count(r.out, "train                | one\n"), 4) << r.out;
  EXPECT_EQ(Count(r.out, "two"), 0) << r.out;
}

// The other readers have no retries: the first undecodable reply ends them.
TEST_F(Replies, OtherStreamReadersFailAtAnUndecodableReply) {
  v1::WorkflowListResponse listed;
  listed.mutable_workflow()->mutable_address()->set_path("first");
  listed.mutable_workflow()->set_specification("{}");
  raw_.Answer("WorkflowList", {{listed.SerializeAsString(), kUndecodable}, 0, ""});
  ExpectUnmarshalFailure(Run({"workflow", "list"}));

  v1::WorkflowGatewayAttachResponse attached;
  attached.set_output("running\n");
  raw_.Answer("WorkflowGatewayAttach", {{attached.SerializeAsString(), kUndecodable}, 0, ""});
  RunResult r = Run({"workflow", "attach", "wf", "job"});
  ExpectUnmarshalFailure(r);
  EXPECT_TRUE(r.out.starts_with("running\n")) << r.out;

  // Exec ends with 255 when no exit code came, the failure on standard error.
  v1::WorkflowGatewayExecResponse output;
  output.set_output("hello\n");
  raw_.Answer("WorkflowGatewayExec", {{output.SerializeAsString(), kUndecodable}, 0, ""});
  r = Run({"workflow", "exec", "wf", "job", "true"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 255);
  // Searched for rather than compared whole, since exec may also report the end of its standard
  // input on standard output.
  EXPECT_NE(r.out.find("hello\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "exec error: rpc error: code = Internal desc = grpc: failed to unmarshal the received message\n");

  // One call per method shows that none of these commands tried again.
  for (const char* method : {"WorkflowList", "WorkflowGatewayAttach", "WorkflowGatewayExec"}) {
    EXPECT_EQ(raw_.Calls(method), 1) << method;
  }
}

}  // namespace
