// The stream commands of the workflow group, run as the built binary
// against the fake cluster: log, exec, attach and port-forward.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/fakecluster/fakecluster.h"
#include "tests/support/process.h"
#include "workflow.pb.h"
#include "workflow_gateway.pb.h"

namespace {

namespace v1 = tarnwick::api::v1;
using tarnwick::fakecluster::FakeCluster;
using tarnwick::fakecluster::Stream;
using tarnwick::testing::RunOptions;
using tarnwick::testing::RunResult;
using tarnwick::testing::Sandbox;

using ExecStream = Stream<v1::WorkflowGatewayExecRequest, v1::WorkflowGatewayExecResponse>;
using AttachStream = Stream<v1::WorkflowGatewayAttachRequest, v1::WorkflowGatewayAttachResponse>;
using PFStream = Stream<v1::WorkflowGatewayPortForwardRequest, v1::WorkflowGatewayPortForwardResponse>;

// A logged-in context on the fake, with realm "r" and account "acc".
class Streams : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.Serving());
    box_.WriteFile("config/tarnwick/config.yaml",
                   "activeContext: c1\ncontexts:\n  - name: c1\n    address: \"" + fake_.Address() +
                       "\"\n    oidcServerURL: \"\"\n    oidcClientID: \"\"\n"
                       "    auth:\n      oidc_client_id: cli\n      oidc_well_known_endpoint: \"\"\n"
                       "      overrides: null\n      credentials:\n        token: \"TOKEN\"\n"
                       "    realm: r\n    currentaccountid: acc\n    accounts:\n"
                       "      - accountid: acc\n        accountalias: main\n");
  }

  RunResult Run(const std::vector<std::string>& args, RunOptions options = {}) {
    options.env["TARNWICK_DISABLE_TLS"] = "true";
    return box_.Run(args, options);
  }

  static void ExpectAddress(const v1::IamObject& a) {
    EXPECT_EQ(a.realm_id(), "r");
    EXPECT_EQ(a.account_id(), "acc");
    EXPECT_EQ(a.service(), "workflow");
    EXPECT_EQ(a.resource(), "workflow");
    EXPECT_EQ(a.path(), "wf");
  }

  static v1::WorkflowGatewayLogResponse Log(const std::string& text) {
    v1::WorkflowGatewayLogResponse r;
    r.set_output(text);
    return r;
  }

  FakeCluster fake_;
  Sandbox box_;
};

// Runs the binary under a shell line that changes its surroundings first:
// sh -c 'LINE; exec "$0" "$@"' TARNWICK ARGS...
RunOptions InShell(RunOptions o = {}) {
  o.binary = "/bin/sh";
  return o;
}
std::vector<std::string> ShellArgs(const std::string& line, std::vector<std::string> args) {
  std::vector<std::string> all = {"-c", line + "exec \"$0\" \"$@\"", TARNWICK_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// ---- log ----

TEST_F(Streams, LogOfOneTaskWithTailFollowAndTimestamps) {
  fake_.ReplyStream<v1::WorkflowGatewayLogResponse>(
      "WorkflowGatewayLog", {Log("2021-06-01T12:00:00Z stdout F epoch 1\n2021-06-01T12:00:01Z std"),
                             Log("err F disk full\r\nno fields here\n")});
  RunResult r = Run({"workflow", "logs", "--follow", "--timestamp", "-n", "5", "--task-id", "3", "wf", "train"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "2021-06-01T12:00:00Z: epoch 1\nno fields here\n");
  EXPECT_EQ(r.err, "2021-06-01T12:00:01Z: disk full\n");

  auto calls = fake_.Calls("WorkflowGatewayLog");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Header("authorization"), "bearer TOKEN");
  const auto& req = calls[0].Request<v1::WorkflowGatewayLogRequest>();
  EXPECT_EQ(req.id(), "train:3");
  EXPECT_EQ(req.show().tail(), 5);
  EXPECT_TRUE(req.show().follow());
  ExpectAddress(req.address());

  // Without the flags: the job itself, every line, no follow, no timestamps.
  fake_.ClearCalls();
  r = Run({"workflow", "log", "wf", "train"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "epoch 1\nno fields here\n");
  const auto& plain = fake_.Calls("WorkflowGatewayLog").at(0).Request<v1::WorkflowGatewayLogRequest>();
  EXPECT_EQ(plain.id(), "train");
  EXPECT_EQ(plain.show().tail(), -1);
  EXPECT_FALSE(plain.show().follow());
}

TEST_F(Streams, LogRetriesAFailedReadAndTakesNoRowsAsNothingToShow) {
  std::atomic<int> calls{0};
  fake_.OnServerStream<v1::WorkflowGatewayLogRequest, v1::WorkflowGatewayLogResponse>(
      "WorkflowGatewayLog", [&](const auto&, const auto& write) {
        write(Log("T stdout F line\n"));
        if (++calls == 1) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "hiccup");
        return grpc::Status::OK;
      });
  RunResult r = Run({"workflow", "log", "wf", "job"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The failed attempt's line is shown again by the next one.
  EXPECT_EQ(r.out, "line\nline\n");
  EXPECT_EQ(calls.load(), 2);

  fake_.Fail("WorkflowGatewayLog", grpc::Status(grpc::StatusCode::UNKNOWN, "sql: no rows in result set"));
  r = Run({"workflow", "log", "wf", "job"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST_F(Streams, LogFollowsTheWholeWorkflowUntilItHasFinished) {
  v1::WorkflowStatusResponse plan;
  auto stage = [&](v1::StageKind kind, v1::StageStatus status, const std::string& id, const std::string& desc) {
    auto* s = plan.mutable_status()->add_stages();
    s->set_kind(kind);
    s->set_status(status);
    s->set_id(id);
    s->set_description(desc);
  };
  stage(v1::STAGE_KIND_WORKFLOW, v1::STAGE_STATUS_FINISHED, "w", "wf");
  stage(v1::STAGE_KIND_JOB, v1::STAGE_STATUS_FINISHED, "1", "train [Task ID 7]");
  stage(v1::STAGE_KIND_JOB, v1::STAGE_STATUS_FINISHED, "2", "train [Task Array]");
  fake_.Reply("WorkflowStatus", plan);
  fake_.ReplyStream<v1::WorkflowGatewayLogResponse>("WorkflowGatewayLog", {Log("T stdout F done\n")});

  RunResult r = Run({"workflow", "log", "-f", "--task-id", "9", "wf"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "train:7              | done\n");
  EXPECT_EQ(fake_.Calls("WorkflowStatus").size(), 1u);
  ExpectAddress(fake_.Calls("WorkflowStatus")[0].Request<v1::WorkflowIDRequest>().address());
  auto logs = fake_.Calls("WorkflowGatewayLog");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].Request<v1::WorkflowGatewayLogRequest>().id(), "train:7");
  EXPECT_TRUE(logs[0].Request<v1::WorkflowGatewayLogRequest>().show().follow());
}

TEST_F(Streams, StartWithLogFollowsTheStartedWorkflow) {
  const std::string file = box_.WriteFile("wf.yaml",
                                          "version: v1\njobs:\n  hello:\n    image:\n      uri: alpine\n"
                                          "    command: [echo, hi]\n    resource:\n      cpu:\n"
                                          "        affinity: CORE\n        cores: 1\n      memory:\n"
                                          "        size: 1GiB\n");
  v1::WorkflowIDResponse started;
  started.mutable_address()->set_path("wf");
  fake_.Reply("WorkflowStart", started);
  v1::WorkflowStatusResponse plan;
  auto* job = plan.mutable_status()->add_stages();
  job->set_kind(v1::STAGE_KIND_JOB);
  job->set_status(v1::STAGE_STATUS_FINISHED);
  job->set_id("1");
  job->set_description("hello");
  auto* whole = plan.mutable_status()->add_stages();
  whole->set_kind(v1::STAGE_KIND_WORKFLOW);
  whole->set_status(v1::STAGE_STATUS_FINISHED);
  fake_.Reply("WorkflowStatus", plan);
  fake_.ReplyStream<v1::WorkflowGatewayLogResponse>("WorkflowGatewayLog", {Log("T stdout F hi\n")});

  RunResult r = Run({"workflow", "start", "-l", "wf", file});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "Workflow \"wf\" started.\nWaiting for workflow to start... (this may take some time)\n"
            "hello                | hi\n");
  const auto& req = fake_.Calls("WorkflowGatewayLog").at(0).Request<v1::WorkflowGatewayLogRequest>();
  EXPECT_EQ(req.id(), "hello");
  EXPECT_EQ(req.show().tail(), -1);
  EXPECT_TRUE(req.show().follow());
}

// Stages of a plan: the workflow and the given jobs, all started.
v1::WorkflowStatusResponse StartedPlan(const std::vector<std::string>& jobs, bool finished) {
  v1::WorkflowStatusResponse plan;
  auto* w = plan.mutable_status()->add_stages();
  w->set_kind(v1::STAGE_KIND_WORKFLOW);
  w->set_status(finished ? v1::STAGE_STATUS_FINISHED : v1::STAGE_STATUS_STARTED);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    auto* s = plan.mutable_status()->add_stages();
    s->set_kind(v1::STAGE_KIND_JOB);
    s->set_status(v1::STAGE_STATUS_STARTED);
    s->set_id(std::to_string(i + 1));
    s->set_description(jobs[i]);
  }
  return plan;
}

// Without --follow the whole-workflow form ends even when a job's log
// cannot be read: nothing to show is no failure, any other failure is read
// again a bounded number of times and then reported.
TEST_F(Streams, LogOfTheWholeWorkflowWithoutFollowEnds) {
  fake_.Reply("WorkflowStatus", StartedPlan({"a", "b"}, false));
  struct Case {
    const char* name;
    grpc::Status fail;
    int status;
    std::string out;
    std::size_t readsOfB;
  } cases[] = {
      {"no rows", grpc::Status(grpc::StatusCode::UNKNOWN, "sql: no rows in result set"), 0, "", 1},
      {"refused", grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "not yours"), 1,
       ": rpc error: code = PermissionDenied desc = not yours\n", 4},
  };
  for (const auto& c : cases) {
    fake_.ClearCalls();
    fake_.OnServerStream<v1::WorkflowGatewayLogRequest, v1::WorkflowGatewayLogResponse>(
        "WorkflowGatewayLog", [&](const v1::WorkflowGatewayLogRequest& req, const auto& write) {
          if (req.id() == "b") return c.fail;
          write(Log("T stdout F from a\n"));
          return grpc::Status::OK;
        });
    auto start = std::chrono::steady_clock::now();
    RunResult r = Run({"workflow", "log", "wf"}, {.timeout = std::chrono::seconds(15)});
    EXPECT_FALSE(r.timed_out) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.out << r.err;
    // The lines of the job that could be read are printed once.
    EXPECT_EQ(r.out.find("a                    | from a\n"), r.out.rfind("a                    | from a\n")) << r.out;
    EXPECT_NE(r.out.find("a                    | from a\n"), std::string::npos) << c.name << ": " << r.out;
    EXPECT_EQ(r.out.find(c.out) != std::string::npos, true) << c.name << ": " << r.out;
    std::size_t readsOfB = 0;
    for (const auto& call : fake_.Calls("WorkflowGatewayLog")) {
      readsOfB += call.Request<v1::WorkflowGatewayLogRequest>().id() == "b";
    }
    EXPECT_EQ(readsOfB, c.readsOfB) << c.name;
    EXPECT_EQ(fake_.Calls("WorkflowStatus").size(), 1u) << c.name;
  }
}

// A line over the limit ends that job's reading with one error; it is not
// read again from the start, so nothing is printed twice.
TEST_F(Streams, LogLineOverTheLimitIsReportedOnceAndNotReadAgain) {
  const std::string tooLong = "T stdout F " + std::string(70000, 'x') + "\n";
  fake_.OnServerStream<v1::WorkflowGatewayLogRequest, v1::WorkflowGatewayLogResponse>(
      "WorkflowGatewayLog", [&](const v1::WorkflowGatewayLogRequest& req, const auto& write) {
        if (req.id() == "other") {
          write(Log("T stdout F fine\n"));
          return grpc::Status::OK;
        }
        write(Log("T stdout F first\nT stdout F sec"));
        write(Log("ond\n" + tooLong.substr(0, 40000)));
        write(Log(tooLong.substr(40000) + "T stdout F after\n"));
        return grpc::Status::OK;
      });
  fake_.Reply("WorkflowStatus", StartedPlan({"train", "other"}, true));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string label;
  } cases[] = {
      {"one job", {"workflow", "log", "wf", "train"}, ""},
      {"whole workflow, followed", {"workflow", "log", "-f", "wf"}, "train                | "},
  };
  for (const auto& c : cases) {
    fake_.ClearCalls();
    RunResult r = Run(c.args, {.timeout = std::chrono::seconds(15)});
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.out << r.err;
    // Other jobs' lines may come between.
    for (const std::string& line : {c.label + "first\n", c.label + "second\n"}) {
      EXPECT_NE(r.out.find(line), std::string::npos) << c.name << ": " << r.out;
      EXPECT_EQ(r.out.find(line), r.out.rfind(line)) << c.name << ": " << r.out;
    }
    EXPECT_EQ(r.out.find("after"), std::string::npos) << c.name;
    EXPECT_NE(r.out.find(": while reading the log of train: log line longer than 65536 bytes\n"), std::string::npos)
        << c.name << ": " << r.out;
    std::size_t reads = 0;
    for (const auto& call : fake_.Calls("WorkflowGatewayLog")) {
      reads += call.Request<v1::WorkflowGatewayLogRequest>().id() == "train";
    }
    EXPECT_EQ(reads, 1u) << c.name;
  }
}

// The cluster goes down while a log is followed and comes back on the same
// port within the span of the retries: a later attempt reaches it. The
// first server's log stream holds until it is cut off.
class Restarting {
 public:
  Restarting(FakeCluster& fake, Sandbox& box) : fake_(fake), box_(box) {
    fake_.SetServerStream(
        "WorkflowGatewayLog",
        [st = st_](const tarnwick::fakecluster::Message&,
                   const std::function<bool(const tarnwick::fakecluster::Message&)>& write, grpc::ServerContext& ctx) {
          if (st->restarted) {
            write(Log("T stdout F after\n"));
            return grpc::Status::OK;
          }
          write(Log("T stdout F before\n"));
          while (!ctx.IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          return grpc::Status::OK;
        });
    fake_.SetUnary("WorkflowStatus", [st = st_](const tarnwick::fakecluster::Message&,
                                                tarnwick::fakecluster::Message* resp, grpc::ServerContext&) {
      resp->CopyFrom(StartedPlan({"train"}, st->restarted));
      return grpc::Status::OK;
    });
  }

  // Runs the command, stops the cluster once its log is being read, and
  // brings it back after downtime.
  RunResult Run(const std::vector<std::string>& args, std::chrono::milliseconds downtime) {
    RunResult r;
    std::thread cmd([&] {
      r = box_.Run(args, {.env = {{"TARNWICK_DISABLE_TLS", "true"}}, .timeout = std::chrono::seconds(30)});
    });
    EXPECT_TRUE(fake_.WaitForCalls("WorkflowGatewayLog", 1, std::chrono::seconds(10)));
    fake_.Stop();
    std::this_thread::sleep_for(downtime);
    st_->restarted = true;
    EXPECT_TRUE(fake_.Restart());
    cmd.join();
    return r;
  }

  static v1::WorkflowGatewayLogResponse Log(const std::string& text) {
    v1::WorkflowGatewayLogResponse r;
    r.set_output(text);
    return r;
  }

 private:
  struct State {
    std::atomic<bool> restarted{false};
  };
  std::shared_ptr<State> st_ = std::make_shared<State>();
  FakeCluster& fake_;
  Sandbox& box_;
};

TEST_F(Streams, LogFollowOfOneJobSurvivesARestartOfTheCluster) {
  Restarting cluster(fake_, box_);
  RunResult r = cluster.Run({"workflow", "logs", "-f", "wf", "train"}, std::chrono::milliseconds(3500));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The line read before the cluster went (if it had come by then), then
  // the one from the cluster that is back.
  EXPECT_TRUE(r.out == "before\nafter\n" || r.out == "after\n") << r.out;
  // The attempts while it was down never reached it.
  EXPECT_EQ(fake_.Calls("WorkflowGatewayLog").size(), 2u);
}

TEST_F(Streams, LogFollowOfTheWholeWorkflowSurvivesARestartOfTheCluster) {
  Restarting cluster(fake_, box_);
  RunResult r = cluster.Run({"workflow", "logs", "-f", "wf"}, std::chrono::milliseconds(3000));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("train                | after\n"), std::string::npos) << r.out;
}

// One reader per job, each on a thread of its own: many jobs fit under a
// cap on the address space.
TEST_F(Streams, LogOfManyJobsUnderAnAddressSpaceLimit) {
  if (tarnwick::testing::kShadowMemory) GTEST_SKIP() << "a sanitizer's shadow memory does not fit under the limit";
  std::vector<std::string> jobs;
  for (int i = 0; i < 60; ++i) jobs.push_back("job" + std::to_string(i));
  fake_.Reply("WorkflowStatus", StartedPlan(jobs, true));
  fake_.OnServerStream<v1::WorkflowGatewayLogRequest, v1::WorkflowGatewayLogResponse>(
      "WorkflowGatewayLog", [&](const v1::WorkflowGatewayLogRequest& req, const auto& write) {
        write(Log("T stdout F from " + req.id() + "\n"));
        return grpc::Status::OK;
      });
  RunResult r = Run(ShellArgs("ulimit -v 4000000 && ", {"workflow", "logs", "-f", "wf"}), InShell());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const auto& job : jobs) {
    EXPECT_NE(r.out.find(job + std::string(20 - job.size(), ' ') + " | from " + job + "\n"), std::string::npos) << job;
  }
}

// ---- exec ----

TEST_F(Streams, ExecPassesTheExitCodeThrough) {
  std::mutex mu;
  std::vector<v1::WorkflowGatewayExecRequest> seen;
  fake_.OnBidi<v1::WorkflowGatewayExecRequest, v1::WorkflowGatewayExecResponse>(
      "WorkflowGatewayExec", [&](ExecStream& s) {
        v1::WorkflowGatewayExecRequest req;
        // The opening request, then standard input up to "hello".
        std::string input;
        while (input.size() < 5 && s.Read(&req)) {
          std::lock_guard<std::mutex> lock(mu);
          seen.push_back(req);
          input += req.input();
        }
        v1::WorkflowGatewayExecResponse out;
        out.set_output("got " + input + "\n");
        s.Write(out);
        v1::WorkflowGatewayExecResponse err;
        err.set_error("warn\n");
        s.Write(err);
        s.Write(v1::WorkflowGatewayExecResponse());
        v1::WorkflowGatewayExecResponse code;
        code.set_exit_code(259);
        s.Write(code);
        // Nothing after the exit code is read.
        s.Write(out);
        return grpc::Status::OK;
      });
  RunResult r = Run({"workflow", "exec", "--task-id", "2", "wf", "job", "ls", "/data", "/tmp"}, {.input = "hello"});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_EQ(r.out.find("got hello\n"), r.out.rfind("got hello\n")) << r.out;
  EXPECT_NE(r.out.find("got hello\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "warn\n");

  std::lock_guard<std::mutex> lock(mu);
  ASSERT_GE(seen.size(), 2u);
  const auto& first = seen[0];
  EXPECT_EQ(first.id(), "job:2");
  EXPECT_EQ(first.command(), "ls");
  EXPECT_EQ(std::vector<std::string>(first.arguments().begin(), first.arguments().end()),
            (std::vector<std::string>{"/data", "/tmp"}));
  EXPECT_FALSE(first.terminal());
  EXPECT_FALSE(first.has_ws());
  EXPECT_EQ(first.input(), "");
  ExpectAddress(first.address());
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_FALSE(seen[i].has_ws()) << "no window size without a terminal";
    EXPECT_EQ(seen[i].id(), "");
  }
}

TEST_F(Streams, ExecWithoutAnExitCodeEndsWith255) {
  struct Case {
    const char* name;
    grpc::Status end;
    std::string err;
  } cases[] = {
      {"end of stream", grpc::Status::OK, ""},
      {"cancelled", grpc::Status(grpc::StatusCode::CANCELLED, "stop"), ""},
      {"failure", grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "not yours"),
       "exec error: rpc error: code = PermissionDenied desc = not yours\n"},
  };
  for (const auto& c : cases) {
    fake_.OnBidi<v1::WorkflowGatewayExecRequest, v1::WorkflowGatewayExecResponse>(
        "WorkflowGatewayExec", [&](ExecStream& s) {
          v1::WorkflowGatewayExecRequest req;
          s.Read(&req);
          v1::WorkflowGatewayExecResponse out;
          out.set_output("partial");
          s.Write(out);
          return c.end;
        });
    RunResult r = Run({"workflow", "exec", "wf", "job", "env"});
    EXPECT_EQ(r.status, 255) << c.name << ": " << r.out << r.err;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_NE(r.out.find("partial"), std::string::npos) << c.name << ": " << r.out;
  }
  auto first = fake_.Calls("WorkflowGatewayExec").at(0).Request<v1::WorkflowGatewayExecRequest>();
  EXPECT_EQ(first.command(), "env");
  EXPECT_EQ(first.arguments_size(), 0);
}

TEST_F(Streams, ExecReportsTheEndOfStandardInput) {
  fake_.OnBidi<v1::WorkflowGatewayExecRequest, v1::WorkflowGatewayExecResponse>(
      "WorkflowGatewayExec", [&](ExecStream& s) {
        v1::WorkflowGatewayExecRequest req;
        s.Read(&req);
        // Standard input is empty: its end is met at once, well before this.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        v1::WorkflowGatewayExecResponse code;
        code.set_exit_code(0);
        s.Write(code);
        return grpc::Status::OK;
      });
  RunResult r = Run({"workflow", "exec", "wf", "job", "true"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Terminal Read Error: EOF");
}

// A cluster that cannot be reached means the stream never opened: the
// frame's error line and status 1, not the exec exit path.
TEST(StreamsUnreachable, ExecFailsLikeAnyCommand) {
  Sandbox box;
  box.WriteFile("config/tarnwick/config.yaml",
                "activeContext: c1\ncontexts:\n  - name: c1\n    address: \"127.0.0.1:" +
                    std::to_string(tarnwick::fakecluster::UnusedPort()) +
                    "\"\n    realm: r\n    accounts:\n      - accountid: acc\n        accountalias: main\n");
  RunResult r = box.Run({"workflow", "exec", "wf", "job", "true"},
                        {.env = {{"TARNWICK_DISABLE_TLS", "true"}, {"TARNWICK_DISABLE_AUTH", "true"}}});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(": rpc error: code = Unavailable desc = "), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(Streams, ExecWithTtyNeedsATerminal) {
  RunResult r = Run({"workflow", "exec", "--tty", "wf", "job", "sh"}, {.input = "ls\n"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(": must be called from a terminal\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fake_.Calls("WorkflowGatewayExec").empty());
}

TEST_F(Streams, ExecWithTtyUnderAPseudoTerminal) {
  std::mutex mu;
  std::vector<v1::WorkflowGatewayExecRequest> seen;
  fake_.OnBidi<v1::WorkflowGatewayExecRequest, v1::WorkflowGatewayExecResponse>(
      "WorkflowGatewayExec", [&](ExecStream& s) {
        v1::WorkflowGatewayExecRequest req;
        bool size = false;
        std::string input;
        while ((!size || input.size() < 3) && s.Read(&req)) {
          std::lock_guard<std::mutex> lock(mu);
          seen.push_back(req);
          size = size || req.has_ws();
          input += req.input();
        }
        v1::WorkflowGatewayExecResponse out;
        out.set_output("$ " + input);
        s.Write(out);
        v1::WorkflowGatewayExecResponse code;
        code.set_exit_code(7);
        s.Write(code);
        return grpc::Status::OK;
      });
  RunResult r = Run({"workflow", "exec", "--tty", "wf", "job", "sh"}, {.input = "ls\r", .pty = true});
  EXPECT_EQ(r.status, 7) << r.out << r.err;
  EXPECT_EQ(r.out, "$ ls\r");
  EXPECT_EQ(r.err, "");

  std::lock_guard<std::mutex> lock(mu);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_TRUE(seen[0].terminal());
  EXPECT_FALSE(seen[0].has_ws());
  bool sized = false;
  for (const auto& m : seen) {
    if (!m.has_ws()) continue;
    sized = true;
    EXPECT_EQ(m.ws().rows(), 24u);
    EXPECT_EQ(m.ws().cols(), 80u);
    EXPECT_EQ(m.input(), "");
  }
  EXPECT_TRUE(sized);
}

// ---- attach ----

TEST_F(Streams, AttachPrintsUntilTheStreamEnds) {
  fake_.OnBidi<v1::WorkflowGatewayAttachRequest, v1::WorkflowGatewayAttachResponse>(
      "WorkflowGatewayAttach", [&](AttachStream& s) {
        v1::WorkflowGatewayAttachRequest req;
        s.Read(&req);
        v1::WorkflowGatewayAttachResponse out, err;
        out.set_output("running\n");
        err.set_error("careful\n");
        s.Write(out);
        s.Write(v1::WorkflowGatewayAttachResponse());
        s.Write(err);
        return grpc::Status(grpc::StatusCode::CANCELLED, "detached");
      });
  RunResult r = Run({"workflow", "attach", "--task-id", "2", "wf", "job"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "running\n");
  EXPECT_EQ(r.err, "careful\n");
  auto calls = fake_.Calls("WorkflowGatewayAttach");
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].requests.size(), 1u);
  const auto& req = calls[0].Request<v1::WorkflowGatewayAttachRequest>();
  EXPECT_EQ(req.id(), "job:2");
  EXPECT_FALSE(req.stdin());
  EXPECT_EQ(req.stream_case(), v1::WorkflowGatewayAttachRequest::STREAM_NOT_SET);
  ExpectAddress(req.address());

  fake_.Fail("WorkflowGatewayAttach", grpc::Status(grpc::StatusCode::NOT_FOUND, "no such job"));
  r = Run({"workflow", "attach", "wf", "job"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(": rpc error: code = NotFound desc = no such job\n"), std::string::npos) << r.out;
}

// ---- port-forward ----

v1::WorkflowGetResponse Stored(const std::string& spec) {
  v1::WorkflowGetResponse r;
  r.mutable_workflow()->set_specification(spec);
  return r;
}

const char kIsolatedWeb[] = R"({"version":"v1","jobs":{"web":{"name":"web","network":{"isolated":true}}},"x":1})";

TEST_F(Streams, PortForwardRefusesBeforeListening) {
  struct Case {
    const char* name;
    std::string spec;
    std::string pf;
    std::string want;
  } cases[] = {
      {"no network", R"({"jobs":{"web":{"name":"web"}}})", "8080:80",
       "job web does not have an isolated network to route to"},
      {"not isolated", R"({"jobs":{"web":{"name":"web","network":{"isolated":false}}}})", "8080:80",
       "job web does not have an isolated network to route to"},
      {"bad specification", "{", "8080:80", "error parsing specification: parse error at line 1, column 2: "},
      {"NUL and what follows", std::string(kIsolatedWeb) + '\0' + "garbage", "8080:80",
       "error parsing specification: parse error at line 1, column 81: unexpected U+0000 after the value"},
      {"number past a field", R"({"jobs":{"web":{"name":"web","mpi":{"nodes":1.5e+9999}}}})", "8080:80",
       "error parsing specification: cannot decode number into field tarnwick.api.v1.WorkflowDefinition.Job.MPI.nodes "
       "of type uint32"},
      // Keys it does not know are read for their syntax only: the preflight
      // passes, and the port is looked at.
      {"huge number under a key it does not know",
       R"({"version":"v1","x":[1.5e+9999],"jobs":{"web":{"name":"web","network":{"isolated":true},"y":"\ud83d\ude00"}}})",
       "8080:web", "invalid remote port web: parsing \"web\": invalid syntax"},
      {"remote port", kIsolatedWeb, "8080:web", "invalid remote port web: parsing \"web\": invalid syntax"},
      // The local port is decided as a TCP listener does.
      {"name as local port", kIsolatedWeb, "x:80",
       "while listening on 127.0.0.1:x: listen tcp: address x: invalid port"},
      {"past 16 bits", kIsolatedWeb, "99999:80",
       "while listening on 127.0.0.1:99999: listen tcp: address 99999: invalid port"},
      {"just past the range", kIsolatedWeb, "65536:80",
       "while listening on 127.0.0.1:65536: listen tcp: address 65536: invalid port"},
      {"blank", kIsolatedWeb, " 80:80", "while listening on 127.0.0.1: 80: listen tcp: address  80: invalid port"},
      {"plus sign", kIsolatedWeb, "+80:80", "while listening on 127.0.0.1:+80: listen tcp: address +80: invalid port"},
      {"service name", kIsolatedWeb, "http:80",
       "while listening on 127.0.0.1:http: listen tcp: address http: invalid port"},
  };
  for (const auto& c : cases) {
    fake_.Reply("WorkflowGet", Stored(c.spec));
    RunResult r = Run({"workflow", "port-forward", "wf", "web", c.pf});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.out.find(": " + c.want), std::string::npos) << c.name << ": " << r.out;
    EXPECT_EQ(r.err.find("Listening"), std::string::npos) << c.name;
  }
  EXPECT_TRUE(fake_.Calls("WorkflowGatewayPortForward").empty());
  ExpectAddress(fake_.Calls("WorkflowGet").at(0).Request<v1::WorkflowGetRequest>().address());

  fake_.Fail("WorkflowGet", grpc::Status(grpc::StatusCode::NOT_FOUND, "no wf"));
  RunResult r = Run({"workflow", "port-forward", "wf", "web", "8080:web"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(": error getting workflow spec for preflight check: rpc error: code = NotFound desc = no wf\n"),
            std::string::npos)
      << r.out;
}

// A free port below the ephemeral range, so that no socket the system
// hands out meanwhile (the fake's, a client's) can take it.
int FreePort() {
  std::random_device rd;
  std::uniform_int_distribution<int> pick(20000, 32000);
  for (int i = 0; i < 100; ++i) {
    int port = pick(rd);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

int ConnectOnce(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

// Connects once the command listens (it may still be starting).
int Connect(int port) {
  for (int i = 0; i < 500; ++i) {
    if (int fd = ConnectOnce(port); fd >= 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

std::string ReadExactly(int fd, std::size_t n) {
  std::string got;
  char buf[256];
  while (got.size() < n) {
    ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - got.size()), 0);
    if (r <= 0) break;
    got.append(buf, static_cast<std::size_t>(r));
  }
  return got;
}

// A port-forward service on the fake and the command running against it in
// the background. The service numbers its streams from 1 and echoes what
// each receives ("echo " and the bytes); the plan picks, per stream number,
// a greeting sent first, an end right after the opening request, or a
// failure once the test calls End, which also waits for the command. A
// stream that receives kFailWord fails at once, whatever its number: a
// failure decided by the client's data, not by the order in which the
// fake's handlers happen to start.
class Forwarding {
 public:
  static constexpr std::string_view kFailWord = "fail now";

  struct Plan {
    std::string greeting;
    bool endAtOnce = false;
    bool failAtEnd = false;
    int greetings = 1;  // how many times the greeting is sent
  };

  Forwarding(FakeCluster& fake, std::function<Plan(int)> plan) {
    // The fake's handlers share the state, so a late one never outlives it.
    fake.OnBidi<v1::WorkflowGatewayPortForwardRequest, v1::WorkflowGatewayPortForwardResponse>(
        "WorkflowGatewayPortForward", [st = st_, plan](PFStream& s) {
          int n;
          {
            std::lock_guard<std::mutex> lock(st->mu);
            n = ++st->opened;
          }
          st->cv.notify_all();
          const Plan p = plan(n);
          v1::WorkflowGatewayPortForwardRequest req;
          if (!s.Read(&req)) return grpc::Status::OK;
          if (p.endAtOnce) {
            {
              std::lock_guard<std::mutex> lock(st->mu);
              st->ended = std::max(st->ended, n);
            }
            st->cv.notify_all();
            return grpc::Status::OK;
          }
          if (p.failAtEnd) {
            std::unique_lock<std::mutex> lock(st->mu);
            st->cv.wait(lock, [&] { return st->finish; });
            return grpc::Status(grpc::StatusCode::UNAVAILABLE, "bye");
          }
          v1::WorkflowGatewayPortForwardResponse resp;
          if (!p.greeting.empty()) {
            resp.set_data(p.greeting);
            for (int i = 0; i < p.greetings && s.Write(resp); ++i) {
            }
          }
          while (s.Read(&req)) {
            if (req.data() == kFailWord) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "bye");
            resp.set_data("echo " + req.data());
            s.Write(resp);
          }
          return grpc::Status::OK;
        });
  }
  ~Forwarding() { End(); }

  void Start(std::function<RunResult(const std::vector<std::string>&, RunOptions)> run) {
    port_ = FreePort();
    cmd_ = std::thread([this, run] {
      result_ = run({"workflow", "port-forward", "wf", "web", std::to_string(port_) + ":80"},
                    {.timeout = std::chrono::seconds(30)});
      done_ = true;
    });
  }
  int Port() const { return port_; }
  // The command has not ended yet.
  bool Running() const { return !done_; }
  int Opened() {
    std::lock_guard<std::mutex> lock(st_->mu);
    return st_->opened;
  }

  // Stream n has been opened (and so the command has bound stream n-1).
  bool WaitOpened(int n) { return WaitFor([&] { return st_->opened >= n; }); }
  // The service has ended stream n at once.
  bool WaitEnded(int n) { return WaitFor([&] { return st_->ended >= n; }); }

  const RunResult& End() {
    {
      std::lock_guard<std::mutex> lock(st_->mu);
      st_->finish = true;
    }
    st_->cv.notify_all();
    if (cmd_.joinable()) cmd_.join();
    return result_;
  }

  // A client of the test's own makes its stream fail, which ends the
  // command; then End.
  const RunResult& FailAndEnd() {
    int fd = Connect(port_);
    if (fd >= 0) (void)::send(fd, kFailWord.data(), kFailWord.size(), MSG_NOSIGNAL);
    const RunResult& r = End();
    if (fd >= 0) ::close(fd);
    return r;
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    int opened = 0;
    int ended = 0;
    bool finish = false;
  };

  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(st_->mu);
    return st_->cv.wait_for(lock, std::chrono::seconds(10), pred);
  }

  std::shared_ptr<State> st_ = std::make_shared<State>();
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::thread cmd_;
  RunResult result_;
};

// The cluster goes away while the stream opened ahead waits for a client.
// It ends that stream quietly once it has told its clients to go, so the
// command opens the next stream at once, with no cluster to open it on. No
// local client ever connects.
TEST_F(Streams, PortForwardStreamThatCannotBeOpened) {
  fake_.Reply("WorkflowGet", Stored(kIsolatedWeb));
  // The cluster tells its clients to go one connection after the other, in
  // the order they came: once a client of the test's own that came before
  // the command's and one that came after have heard it, so has the command.
  auto watcher = [&] { return grpc::CreateChannel(fake_.Address(), grpc::InsecureChannelCredentials()); };
  auto within = [] { return std::chrono::system_clock::now() + std::chrono::seconds(10); };
  auto before = watcher();
  ASSERT_TRUE(before->WaitForConnected(within()));
  std::thread stop;
  std::once_flag once;
  fake_.OnBidi<v1::WorkflowGatewayPortForwardRequest, v1::WorkflowGatewayPortForwardResponse>(
      "WorkflowGatewayPortForward", [&](PFStream&) {
        std::call_once(once, [&] {
          auto after = watcher();
          after->WaitForConnected(within());
          // Shutting down waits for this call to end.
          stop = std::thread([&] { fake_.Shutdown(); });
          before->WaitForStateChange(GRPC_CHANNEL_READY, within());
          after->WaitForStateChange(GRPC_CHANNEL_READY, within());
        });
        return grpc::Status::OK;
      });
  RunResult r = Run({"workflow", "port-forward", "wf", "web", "0:80"}, {.timeout = std::chrono::seconds(15)});
  if (stop.joinable()) stop.join();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(": while issuing port forward request: rpc error: code = Unavailable desc = "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("Listening on 127.0.0.1:0\n"), std::string::npos) << r.err;
}

TEST_F(Streams, PortForwardCarriesEachConnectionOnAStreamOfItsOwn) {
  fake_.Reply("WorkflowGet", Stored(kIsolatedWeb));
  // The second stream's service speaks first; the one waiting for a third
  // connection fails the command at the end.
  Forwarding fw(fake_, [](int n) {
    return Forwarding::Plan{.greeting = n == 2 ? "hello 2\n" : "", .endAtOnce = false, .failAtEnd = n == 3};
  });
  fw.Start([this](const auto& args, RunOptions o) { return Run(args, o); });
  const int port = fw.Port();

  // Stream n+1 is opened only once connection n is bound, so the fake
  // numbers the streams in the command's order when each connection waits
  // for its stream.
  ASSERT_TRUE(fw.WaitOpened(1));
  int c1 = Connect(port);
  ASSERT_GE(c1, 0);
  ASSERT_EQ(::send(c1, "ping", 4, MSG_NOSIGNAL), 4);
  EXPECT_EQ(ReadExactly(c1, 9), "echo ping");

  ASSERT_TRUE(fw.WaitOpened(2));
  int c2 = Connect(port);
  ASSERT_GE(c2, 0);
  EXPECT_EQ(ReadExactly(c2, 8), "hello 2\n");
  // Closing the first leaves the second working.
  ::close(c1);
  ASSERT_EQ(::send(c2, "pong", 4, MSG_NOSIGNAL), 4);
  EXPECT_EQ(ReadExactly(c2, 9), "echo pong");
  ::close(c2);

  // The third stream was opened ahead, before any third connection.
  ASSERT_TRUE(fw.WaitOpened(3));
  const RunResult& r = fw.End();

  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(": connection handler error: while reading: rpc error: code = Unavailable desc = bye\n"),
            std::string::npos)
      << r.out;
  const std::string listen = "Listening on 127.0.0.1:" + std::to_string(port) + "\n";
  EXPECT_NE(r.err.find(listen), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Accepting connection on 127.0.0.1:" + std::to_string(port) + " from 127.0.0.1:"),
            std::string::npos)
      << r.err;

  auto calls = fake_.Calls("WorkflowGatewayPortForward");
  ASSERT_GE(calls.size(), 3u);
  for (const auto& c : calls) {
    const auto& first = c.Request<v1::WorkflowGatewayPortForwardRequest>();
    EXPECT_EQ(first.id(), "web");
    EXPECT_EQ(first.port(), 80u);
    EXPECT_EQ(first.data(), "");
    ExpectAddress(first.address());
  }
  ASSERT_GE(calls[0].requests.size(), 2u);
  const auto& data = calls[0].Request<v1::WorkflowGatewayPortForwardRequest>(1);
  EXPECT_EQ(data.data(), "ping");
  EXPECT_EQ(data.id(), "");
  EXPECT_FALSE(data.has_address());
}

TEST_F(Streams, PortForwardConnectionOutlivesAWaitingStreamThatEnded) {
  fake_.Reply("WorkflowGet", Stored(kIsolatedWeb));
  // The service ends the stream that waits for the first client.
  Forwarding fw(fake_, [](int n) {
    return Forwarding::Plan{.greeting = "", .endAtOnce = n == 1, .failAtEnd = n > 2};
  });
  fw.Start([this](const auto& args, RunOptions o) { return Run(args, o); });
  ASSERT_TRUE(fw.WaitEnded(1));
  // The command replaces the stream that ended before the client comes.
  ASSERT_TRUE(fw.WaitOpened(2));
  int c = Connect(fw.Port());
  ASSERT_GE(c, 0);
  ASSERT_EQ(::send(c, "ping", 4, MSG_NOSIGNAL), 4);
  EXPECT_EQ(ReadExactly(c, 9), "echo ping");
  ::close(c);
}

// A local client that never reads what its stream floods it with, and one
// that resets its connection, leave a third working.
TEST_F(Streams, PortForwardConnectionIsNotHeldUpByASlowReaderOrAReset) {
  fake_.Reply("WorkflowGet", Stored(kIsolatedWeb));
  Forwarding fw(fake_, [](int n) {
    Forwarding::Plan p;
    if (n == 1) {
      // Far more than the sockets buffer: the stream's writes to its
      // client wait.
      p.greeting = std::string(1 << 20, 'x');
      p.greetings = 64;
    }
    p.failAtEnd = n > 3;
    return p;
  });
  fw.Start([this](const auto& args, RunOptions o) { return Run(args, o); });
  ASSERT_TRUE(fw.WaitOpened(1));
  int slow = Connect(fw.Port());
  ASSERT_GE(slow, 0);
  ASSERT_TRUE(fw.WaitOpened(2));
  int fine = Connect(fw.Port());
  ASSERT_GE(fine, 0);
  timeval tv{10, 0};
  ::setsockopt(fine, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ASSERT_EQ(::send(fine, "one", 3, MSG_NOSIGNAL), 3);
  EXPECT_EQ(ReadExactly(fine, 8), "echo one");

  ASSERT_TRUE(fw.WaitOpened(3));
  int reset = Connect(fw.Port());
  ASSERT_GE(reset, 0);
  ASSERT_EQ(::send(reset, "bye", 3, MSG_NOSIGNAL), 3);
  EXPECT_EQ(ReadExactly(reset, 8), "echo bye");
  linger hard{1, 0};
  ::setsockopt(reset, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(reset);

  ASSERT_TRUE(fw.WaitOpened(4));
  ASSERT_EQ(::send(fine, "two", 3, MSG_NOSIGNAL), 3);
  EXPECT_EQ(ReadExactly(fine, 8), "echo two");
  ::close(fine);
  ::close(slow);
  const RunResult& r = fw.End();
  // Only the stream the service failed at the end ends the command.
  EXPECT_NE(r.out.find(": connection handler error: while reading: rpc error: code = Unavailable desc = bye\n"),
            std::string::npos)
      << r.out;
}

// The exec error line quotes the cluster's text: on a terminal its control
// characters are shown escaped, into a pipe they pass unchanged.
TEST_F(Streams, ExecErrorLineCannotDriveTheTerminal) {
  fake_.OnBidi<v1::WorkflowGatewayExecRequest, v1::WorkflowGatewayExecResponse>(
      "WorkflowGatewayExec", [&](ExecStream& s) {
        v1::WorkflowGatewayExecRequest req;
        s.Read(&req);
        return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "no\x1b]0;owned\a");
      });
  RunOptions on_terminal = InShell();
  on_terminal.pty = true;
  RunResult r = Run(ShellArgs("exec 2>/dev/tty; ", {"workflow", "exec", "wf", "job", "env"}), on_terminal);
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_NE(r.out.find("exec error: rpc error: code = PermissionDenied desc = no\\x1b]0;owned\\a"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;

  r = Run({"workflow", "exec", "wf", "job", "env"});
  EXPECT_EQ(r.err, "exec error: rpc error: code = PermissionDenied desc = no\x1b]0;owned\a\n");
}

// The whole-workflow log labels its lines with the cluster's job names: on
// a terminal their control characters are shown escaped, into a pipe they
// pass unchanged. The lines are the job's own output and pass as they are.
TEST_F(Streams, LogLabelsCannotDriveTheTerminal) {
  const std::string name = "a\x1b]0;owned\a";
  fake_.Reply("WorkflowStatus", StartedPlan({name}, true));
  fake_.ReplyStream<v1::WorkflowGatewayLogResponse>("WorkflowGatewayLog",
                                                    {Log("T stdout F \x1b[1mhi\n"), Log("T stderr F oops\n")});
  RunResult r = Run({"workflow", "log", "wf"}, {.pty = true});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "a\\x1b]0;owned\\a      | \x1b[1mhi\n");
  EXPECT_EQ(r.err, name + "          | oops\n");
  EXPECT_EQ(fake_.Calls("WorkflowGatewayLog").at(0).Request<v1::WorkflowGatewayLogRequest>().id(), name);
}

// Started without standard descriptors, the program takes /dev/null for
// them: the input pump meets the end of its input at once and sends
// nothing, and output meant for a closed descriptor goes nowhere.
TEST_F(Streams, ClosedStandardDescriptorsBecomeDevNull) {
  std::mutex mu;
  std::vector<v1::WorkflowGatewayExecRequest> seen;
  fake_.OnBidi<v1::WorkflowGatewayExecRequest, v1::WorkflowGatewayExecResponse>(
      "WorkflowGatewayExec", [&](ExecStream& s) {
        v1::WorkflowGatewayExecRequest req;
        while (s.Read(&req)) {
          std::lock_guard<std::mutex> lock(mu);
          seen.push_back(req);
          if (seen.size() == 1) {
            // Anything the pump would send arrives well within this.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            v1::WorkflowGatewayExecResponse code;
            code.set_exit_code(4);
            s.Write(code);
          }
        }
        return grpc::Status::OK;
      });
  RunResult r = Run(ShellArgs("exec <&-; ", {"workflow", "exec", "wf", "job", "cat"}), InShell());
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_EQ(r.out, "Terminal Read Error: EOF");
  {
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_GE(seen.size(), 1u);
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].input(), "") << "input sent: " << i;
  }

  fake_.Reply("WorkflowStatus", StartedPlan({"a"}, true));
  for (const char* closing : {"exec >&-; ", "exec >&- 2>&-; ", "exec <&- >&- 2>&-; "}) {
    r = Run(ShellArgs(closing, {"workflow", "status", "wf"}), InShell());
    EXPECT_FALSE(r.timed_out) << closing;
    EXPECT_EQ(r.status, 0) << closing << r.out << r.err;
    EXPECT_EQ(r.out, "") << closing;
  }
}

// Connects n clients, each sending "cI", all before any reply is read; each
// must get its own echo. closeEach: a client is closed once answered, else
// all of them at the end.
void EchoFromMany(Forwarding& fw, int n, bool closeEach, const std::string& name) {
  std::vector<int> clients;
  for (int i = 0; i < n; ++i) {
    int fd = Connect(fw.Port());
    ASSERT_GE(fd, 0) << name << ": client " << i;
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string msg = "c";
    msg += std::to_string(i);
    ASSERT_EQ(::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL), static_cast<ssize_t>(msg.size()));
    clients.push_back(fd);
  }
  for (int i = 0; i < n; ++i) {
    std::string want = "echo c";
    want += std::to_string(i);
    EXPECT_EQ(ReadExactly(clients[i], want.size()), want) << name << ": client " << i;
    if (closeEach) ::close(clients[i]);
  }
  if (!closeEach) {
    for (int fd : clients) ::close(fd);
  }
}

// The command ended as Forwarding::FailAndEnd ends it, and only then.
void ExpectEndedByTheFailWord(const RunResult& r, const std::string& name) {
  EXPECT_FALSE(r.timed_out) << name;
  EXPECT_EQ(r.status, 1) << name << ": " << r.out << r.err;
  EXPECT_NE(r.out.find(": connection handler error: while reading: rpc error: code = Unavailable desc = bye\n"),
            std::string::npos)
      << name << ": " << r.out;
}

// Connections the descriptor limit cannot hold at once wait in the
// listener's queue until earlier ones end, and the command goes on; a soft
// limit below the hard one is raised first.
TEST_F(Streams, PortForwardOutlastsTheOpenFileLimit) {
  fake_.Reply("WorkflowGet", Stored(kIsolatedWeb));
  struct Case {
    const char* name;
    const char* limit;
    bool allAtOnce;  // every connection answered while all are open
  } cases[] = {
      {"soft limit", "ulimit -Sn 40 && ", true},
      {"hard limit", "ulimit -n 40 && ", false},
  };
  constexpr int kClients = 60;
  for (const auto& c : cases) {
    Forwarding fw(fake_, [](int) { return Forwarding::Plan{}; });
    fw.Start([&](const auto& args, RunOptions o) { return Run(ShellArgs(c.limit, args), InShell(o)); });
    ASSERT_TRUE(fw.WaitOpened(1)) << c.name;
    // With the hard limit the later clients are served only once the
    // earlier ones are gone.
    EchoFromMany(fw, kClients, !c.allAtOnce, c.name);
    const RunResult& r = fw.FailAndEnd();
    ExpectEndedByTheFailWord(r, c.name);
    EXPECT_EQ(r.out.find("too many open files"), std::string::npos) << c.name << ": " << r.out;
  }
}

// A cluster that ends every waiting stream at once: the command replaces
// each after a pause that grows, so it opens a bounded number of streams a
// second and goes on; once the cluster serves again, a connection is
// carried as usual.
TEST_F(Streams, PortForwardReplacesWaitingStreamsThatEndAtOnceAfterAPause) {
  fake_.Reply("WorkflowGet", Stored(kIsolatedWeb));
  auto refuse = std::make_shared<std::atomic<bool>>(true);
  Forwarding fw(fake_, [refuse](int) { return Forwarding::Plan{.greeting = "", .endAtOnce = refuse->load()}; });
  fw.Start([this](const auto& args, RunOptions o) { return Run(args, o); });
  // The pause has grown to its longest by the tenth stream.
  ASSERT_TRUE(fw.WaitEnded(10));
  const int before = fw.Opened();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const int during = fw.Opened() - before;
  // About two at the longest pause; without a pause, thousands.
  EXPECT_LE(during, 8) << "streams opened in 2 s";
  ASSERT_TRUE(fw.Running());

  refuse->store(false);
  // The stream opened next is the first the cluster keeps; the client comes
  // once it waits, not while the last refused one is still ending.
  ASSERT_TRUE(fw.WaitOpened(fw.Opened() + 1));
  EchoFromMany(fw, 1, true, "after the pauses");
  ExpectEndedByTheFailWord(fw.FailAndEnd(), "after the pauses");
}

// Each connection has two copy tasks of its own; their threads are small
// enough that many connections fit under a cap on the address space.
TEST_F(Streams, PortForwardCarriesManyConnectionsUnderAnAddressSpaceLimit) {
  if (tarnwick::testing::kShadowMemory) GTEST_SKIP() << "a sanitizer's shadow memory does not fit under the limit";
  fake_.Reply("WorkflowGet", Stored(kIsolatedWeb));
  Forwarding fw(fake_, [](int) { return Forwarding::Plan{}; });
  fw.Start([&](const auto& args, RunOptions o) { return Run(ShellArgs("ulimit -v 4000000 && ", args), InShell(o)); });
  ASSERT_TRUE(fw.WaitOpened(1));
  // All of them open at once, each answered on its own stream.
  EchoFromMany(fw, 200, false, "address space");
  ExpectEndedByTheFailWord(fw.FailAndEnd(), "address space");
}

}  // namespace
