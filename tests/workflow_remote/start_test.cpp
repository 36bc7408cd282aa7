/*
 * Runs the built program's workflow start against a fake cluster and checks both what it prints
 * and which calls arrive. A test first scripts the fake's replies and writes its input files into
 * the sandbox, then runs the program, then reads back the recorded calls. The replied name mostly
 * differs from the typed one, so a mix-up of the two shows in the output or in the address of a
 * later call. Tests without a follow-up flag, or with JSON output, also check that no status call
 * was made.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tests/workflow_remote/cluster.h"

namespace tarnwick::workflow_remote {
namespace {

// Client-side actions filled from the values and --set; the server-side one
// travels unresolved.
const char* const kDocument = R"(version: v1
jobs:
  hello:
    image:
      uri: %{{ .image }}%
      secrets:
        token: ${{ secret "registry-token" }}$
    command: [echo, "%{{ .greeting }}%"]
    resource:
      cpu:
        affinity: CORE
        cores: 1
      memory:
        size: 1GiB
)";

// A start reply that carries only the workflow's name, as the path of its address; this is the
// name the program prints and follows.
v1::WorkflowIDResponse Named(const std::string& name) {
  v1::WorkflowIDResponse r;
  r.mutable_address()->set_path(name);
  return r;
}

// Traces one document from file to request. The values file says greeting: hi and --set says
// hello, so the command arrives as echo, hello, while the registry-token action arrives as written
// for the server to resolve. The request is addressed to the typed name, nightly, and the printed
// line uses the replied one, nightly-7.
TEST(Start, SubmitsTheRenderedDefinitionAndPrintsTheRepliedName) {
  Cluster c;
  const std::string file = c.box.WriteFile("wf.yaml", kDocument);
  const std::string values = c.box.WriteFile("values.yaml", "image: docker://busybox\ngreeting: hi\n");
  c.fake.Reply("WorkflowStart", Named("nightly-7"));

  RunResult r = c.Run({"workflow", "start", "--values", values, "--set", "greeting=hello", "nightly", file});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Workflow \"nightly-7\" started.\n");

  auto calls = c.fake.Calls("WorkflowStart");
  // Has to stop the test, because calls[0] is read next.
  ASSERT_EQ(calls.size(), 1u);
  const auto& req = calls[0].Request<v1::WorkflowStartRequest>();
  ExpectAddress(req.address(), "nightly");
  ASSERT_EQ(req.definition().jobs().count("hello"), 1u);
  const auto& job = req.definition().jobs().at("hello");
  EXPECT_EQ(job.name(), "hello");  // filled from the map key
  EXPECT_EQ(job.image().uri(), "docker://busybox");
  EXPECT_EQ(job.image().secrets().at("token"), "${{ secret \"registry-token\" }}$");
  EXPECT_EQ(std::vector<std::string>(job.command().begin(), job.command().end()),
            (std::vector<std::string>{"echo", "hello"}));
  EXPECT_TRUE(c.fake.Calls("WorkflowStatus").empty());
}

// With --json, --watch and -l are accepted but start no follow-up: the output is the single
// record, and neither status nor log calls reach the cluster. Without a values file the Values
// field is still there, as an empty string.
TEST(Start, JsonRecordOnlyWhateverTheFollowUp) {
  Cluster c;
  const std::string file = c.box.WriteFile("wf.yaml", kDocument);
  const std::string values = c.box.WriteFile("values.yaml", "image: docker://busybox\ngreeting: hi\n");
  c.fake.Reply("WorkflowStart", Named("from-server"));

  RunResult r = c.Run({"--json", "workflow", "start", "--watch", "--values", values, "nightly", file});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "{\n  \"File\": \"" + file + "\",\n  \"Name\": \"from-server\",\n  \"Status\": \"started\",\n"
                   "  \"Values\": \"" + values + "\"\n}\n");

  r = c.Run({"--json", "workflow", "start", "-l", "--set", "image=x", "--set", "greeting=y", "nightly", file});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\"Values\": \"\"\n"), std::string::npos) << r.out;
  EXPECT_TRUE(c.fake.Calls("WorkflowStatus").empty());
  EXPECT_TRUE(c.fake.Calls("WorkflowGatewayLog").empty());
}

TEST(Start, WatchFollowsTheStatusOfTheRepliedNameUntilFinished) {
  Cluster c;
  const std::string file = c.box.WriteFile("wf.yaml", kDocument);
  c.fake.Reply("WorkflowStart", Named("nightly-7"));
  // Shared with the handler, which keeps its own reference to it, and atomic because the server
  // may run the handler on another thread.
  auto calls = std::make_shared<std::atomic<int>>(0);
  c.fake.OnUnary<v1::WorkflowIDRequest, v1::WorkflowStatusResponse>(
      "WorkflowStatus", [calls](const v1::WorkflowIDRequest&, v1::WorkflowStatusResponse* out) {
        auto* s = out->mutable_status()->add_stages();
        s->set_kind(v1::STAGE_KIND_WORKFLOW);
        // The first call answers Started and the second Finished, which ends the watch after two
        // polls.
        s->set_status(++*calls >= 2 ? v1::STAGE_STATUS_FINISHED : v1::STAGE_STATUS_STARTED);
        s->set_description("nightly-7");
        return grpc::Status::OK;
      });

  RunResult r = c.Run({"workflow", "start", "-w", "--set", "image=x,greeting=y", "nightly", file});
  ASSERT_EQ(r.status, 0) << r.out;
  // Header of the second table only. Each table is padded to its own rows, so STATUS is 7 wide
  // beside Started and 8 beside Finished.
  const std::string header = "KIND     | STATUS   | NAME      | STARTED | FINISHED | ERROR\n";
  EXPECT_EQ(r.out, "Workflow \"nightly-7\" started.\n"
                   "KIND     | STATUS  | NAME      | STARTED | FINISHED | ERROR\n"
                   "Workflow | Started | nightly-7 | N/A     | N/A      |      \n" +
                       header +
                   "Workflow | Finished | nightly-7 | N/A     | N/A      |      \n");
  auto status = c.fake.Calls("WorkflowStatus");
  ASSERT_EQ(status.size(), 2u);
  ExpectAddress(status[0].Request<v1::WorkflowIDRequest>().address(), "nightly-7");
}

TEST(Start, LogFollowUpRunsAfterTheStartLine) {
  Cluster c;
  const std::string file = c.box.WriteFile("wf.yaml", kDocument);
  c.fake.Reply("WorkflowStart", Named("nightly-7"));
  RunResult r = c.Run({"workflow", "start", "-l", "--set", "image=x,greeting=y", "nightly", file},
                      {.timeout = std::chrono::seconds(10)});
  // rfind from position 0 matches only at the very start, so this checks how the output begins and
  // leaves open what follows.
  EXPECT_EQ(r.out.rfind("Workflow \"nightly-7\" started.\n"
                        "Waiting for workflow to start... (this may take some time)\n",
                        0),
            0u)
      << r.out;
}

// The context here has no accounts, so any run that gets past its document ends in that error. The
// four bad inputs, a missing file, an endless one, a failing template and a broken rule, must each
// report their own problem instead, and only the good document reaches the accounts error. No call
// goes out in any of the runs.
TEST(Start, DocumentErrorsComeBeforeTheAccountsError) {
  Cluster c(false);
  const std::string good = c.box.WriteFile("wf.yaml", kDocument);
  const std::string bad_template = c.box.WriteFile("bad1.yaml", "version: %{{ .missing.key }}%\n");
  const std::string bad_rules = c.box.WriteFile("bad2.yaml", "version: v2\njobs: {}\n");

  RunResult r = c.Run({"workflow", "start", "nightly", c.box.Root() + "/nope.yaml"});
  EXPECT_EQ(r.out, kBinary + ": open " + c.box.Root() + "/nope.yaml: no such file or directory\n");
  r = c.Run({"workflow", "start", "nightly", "/dev/zero"});
  EXPECT_EQ(r.out, kBinary + ": while validating workflow : yaml: document larger than 67108864 bytes\n");
  r = c.Run({"workflow", "start", "nightly", bad_template});
  EXPECT_EQ(r.out.rfind(kBinary + ": while templating workflow : ", 0), 0u) << r.out;
  r = c.Run({"workflow", "start", "nightly", bad_rules});
  EXPECT_EQ(r.out.rfind(kBinary + ": while validating workflow : ", 0), 0u) << r.out;
  r = c.Run({"workflow", "start", "--set", "image=x,greeting=y", "nightly", good});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBinary + ": context \"test\" has no accounts\n");
  EXPECT_TRUE(c.fake.Calls().empty());
}

TEST(Start, RefusedStartReachesTheFrameUnchanged) {
  Cluster c;
  const std::string file = c.box.WriteFile("wf.yaml", kDocument);
  // The status code is printed in its AlreadyExists spelling, and no context of the start command
  // is put before the message.
  c.fake.Fail("WorkflowStart", grpc::Status(grpc::StatusCode::ALREADY_EXISTS, "workflow \"nightly\" exists"));
  RunResult r = c.Run({"workflow", "start", "--set", "image=x,greeting=y", "nightly", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBinary + ": rpc error: code = AlreadyExists desc = workflow \"nightly\" exists\n");
}

}  // namespace
}  // namespace tarnwick::workflow_remote
