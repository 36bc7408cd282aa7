/*
 * Tests log reading at three levels: the pure helpers, one job's stream, and the follower that
 * polls a workflow and starts a reader per job. The stream tests run a real client against a
 * FakeCluster whose replies are scripted before the call, then compare the captured output and the
 * requests the fake recorded. Output is captured through Writers over string streams, or through
 * WriteLog where the split into writes matters. Follower tests read the results only after
 * DisplayAllLog has returned, since by then its threads have been joined.
 */
#include "internal/app/cli/cmd/workflow/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <streambuf>
#include <thread>
#include <vector>

#include "tests/fakecluster/fakecluster.h"
#include "workflow.pb.h"
#include "workflow_gateway.pb.h"

namespace tarnwick::cli::cmd::workflow {
namespace {

namespace v1 = api::v1;
using fakecluster::FakeCluster;

// The Writers keep pointers to the two streams beside them, so the streams are declared first and
// outlive them.
struct Outputs {
  std::ostringstream out, err;
  Writer wout{out}, werr{err};
};

TEST(JobLog, JobIdentifier) {
  EXPECT_EQ(JobIdentifier("train", -1), "train");
  // Task 0 is a real task and gets its suffix; only a negative number means the plain job name.
  EXPECT_EQ(JobIdentifier("train", 0), "train:0");
  EXPECT_EQ(JobIdentifier("train", 3), "train:3");
}

TEST(JobLog, NoRowsCountsAsSuccess) {
  EXPECT_FALSE(workflowLogErrorHandler(Error()));
  // The handler looks for the phrase anywhere in the text, so the rpc prefix in front of it does
  // not matter.
  EXPECT_FALSE(workflowLogErrorHandler(Error("rpc error: code = Unknown desc = sql: no rows in result set")));
  EXPECT_EQ(workflowLogErrorHandler(Error("rpc error: code = NotFound desc = x")).Text(),
            "rpc error: code = NotFound desc = x");
}

// Each case gives one line and the exact text expected on both outputs, so a line sent to the
// wrong one fails twice. The message starts after the third blank: "T stdout F  two  blanks "
// keeps its second leading blank and its trailing one. "T stderr F" has only two blanks, so it
// goes whole to standard output despite its stream field, and such whole lines get no timestamp
// prefix even when one is asked for. The stream name is matched by case, hence STDERR lands on
// standard output.
TEST(JobLog, PrintLogRoutesAndLabels) {
  struct Case {
    const char* line;
    bool label, ts;
    const char* out;
    const char* err;
  } cases[] = {
      {"2021-06-01T12:00:00Z stderr F disk full", false, false, "", "disk full\n"},
      {"2021-06-01T12:00:00Z stderr F disk full", false, true, "", "2021-06-01T12:00:00Z: disk full\n"},
      {"T stdout F  two  blanks ", false, false, " two  blanks \n", ""},
      {"T STDERR F loud", false, false, "loud\n", ""},
      {"T stderr F", false, false, "T stderr F\n", ""},
      {"hello world", false, true, "hello world\n", ""},
      {"T stdout F hi", true, true, "T: train:3              | hi\n", ""},
      {"hello world", true, false, "train:3              | hello world\n", ""},
  };
  for (const auto& c : cases) {
    Outputs o;
    printLog(o.wout, o.werr, c.line, "train:3", c.label, c.ts);
    EXPECT_EQ(o.out.str(), c.out) << c.line;
    EXPECT_EQ(o.err.str(), c.err) << c.line;
  }
  Outputs o;
  // This label has more than 20 characters: it is neither cut nor padded, and the separator
  // follows at once.
  printLog(o.wout, o.werr, "T stdout F hi", "a-label-longer-than-twenty", true, false);
  EXPECT_EQ(o.out.str(), "a-label-longer-than-twenty | hi\n");
  // The column counts characters, not bytes.
  Outputs u;
  // "jöb" is 3 characters in 4 bytes of UTF-8, so it needs 17 blanks to fill the column of 20;
  // counting bytes would give 16.
  printLog(u.wout, u.werr, "T stdout F hi", "jöb", true, false);
  EXPECT_EQ(u.out.str(), "jöb                  | hi\n");
}

// Gives each test its own fake server and a plaintext client connected to it. The client is
// declared after the server and so is destroyed before it.
class LogFake : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.Serving());
    auto svc = v1::client::NewClientService(fake_.Address(), {v1::client::WithPlaintext()});
    ASSERT_TRUE(svc.ok()) << svc.error().Text();
    client_ = std::move(*svc);
  }

  // Each job's log: the chunks sent for its id, then the stream's end.
  void ScriptLogs(std::map<std::string, std::vector<std::string>> logs) {
    // The handler keeps its own copy of the map, because it runs after ScriptLogs has returned. An
    // id that was not scripted ends with NOT_FOUND, which the follower's readers would retry.
    fake_.OnServerStream<v1::WorkflowGatewayLogRequest, v1::WorkflowGatewayLogResponse>(
        "WorkflowGatewayLog", [logs](const v1::WorkflowGatewayLogRequest& req, const auto& write) {
          auto it = logs.find(req.id());
          if (it == logs.end()) return grpc::Status(grpc::StatusCode::NOT_FOUND, "no job " + req.id());
          for (const auto& chunk : it->second) {
            v1::WorkflowGatewayLogResponse r;
            r.set_output(chunk);
            write(r);
          }
          return grpc::Status::OK;
        });
  }

  static v1::WorkflowStage Stage(v1::StageKind kind, v1::StageStatus status, const std::string& id,
                                 const std::string& desc) {
    v1::WorkflowStage s;
    s.set_kind(kind);
    s.set_status(status);
    s.set_id(id);
    s.set_description(desc);
    return s;
  }

  static v1::WorkflowStatusResponse Plan(std::vector<v1::WorkflowStage> stages) {
    v1::WorkflowStatusResponse r;
    for (auto& s : stages) *r.mutable_status()->add_stages() = s;
    return r;
  }

  // A set hides repeated reads of one job, so a test that cares about them must also check the
  // number of calls.
  std::set<std::string> LogIDs() const {
    std::set<std::string> ids;
    for (const auto& c : fake_.Calls("WorkflowGatewayLog")) ids.insert(c.Request<v1::WorkflowGatewayLogRequest>().id());
    return ids;
  }

  FakeCluster fake_;
  std::unique_ptr<v1::client::ClientService> client_;
};

TEST_F(LogFake, OneJobSendsItsRequestAndPrintsLinesSplitAcrossReplies) {
  // The first line is cut after "first li" and must be joined with the "ne" of the next reply. The
  // second loses its carriage return, and the last has no newline, so it is printed only when the
  // stream ends.
  ScriptLogs({{"train:3", {"T1 stdout F first li", "ne\nT2 stderr F oops\r\nT3 stdout F last"}}});
  Outputs o;
  Error err = displayJobLog(client_->WorkflowGateway(), o.wout, o.werr, "train:3", "wf", "acc", "realm", 25, true,
                            false, false);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(o.out.str(), "first line\nlast\n");
  EXPECT_EQ(o.err.str(), "oops\n");

  auto calls = fake_.Calls("WorkflowGatewayLog");
  ASSERT_EQ(calls.size(), 1u);
  const auto& req = calls[0].Request<v1::WorkflowGatewayLogRequest>();
  EXPECT_EQ(req.id(), "train:3");
  ASSERT_TRUE(req.has_show());
  EXPECT_EQ(req.show().tail(), 25);
  EXPECT_TRUE(req.show().follow());
  EXPECT_EQ(req.address().realm_id(), "realm");
  EXPECT_EQ(req.address().account_id(), "acc");
  EXPECT_EQ(req.address().service(), "workflow");
  EXPECT_EQ(req.address().resource(), "workflow");
  EXPECT_EQ(req.address().path(), "wf");
}

// Records every write of both outputs, in order: 'o' or 'e' and the text.
class WriteLog {
 public:
  // Gathers characters until a flush and then records them as one entry. Writer::Write flushes
  // after each text, so one entry stands for one Write call.
  class Buf : public std::streambuf {
   public:
    Buf(WriteLog& log, char name) : log_(log), name_(name) {}

   protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      pending_.append(s, static_cast<std::size_t>(n));
      return n;
    }
    // With no put area set, single characters come here, while longer texts arrive through xsputn;
    // both must add to the same pending text to keep their order.
    int overflow(int c) override {
      pending_.push_back(static_cast<char>(c));
      return c;
    }
    int sync() override {
      // A flush with nothing pending leaves no entry, so the list holds only real output.
      if (!pending_.empty()) log_.writes.emplace_back(std::string(1, name_) + pending_);
      pending_.clear();
      return 0;
    }

   private:
    WriteLog& log_;
    char name_;
    std::string pending_;
  };

  std::vector<std::string> writes;
  // The buffers come before the streams built on them, and writes before both. The list has no
  // lock, and the two Writers lock separately, so this recorder suits only output from a single
  // thread.
  Buf outBuf{*this, 'o'}, errBuf{*this, 'e'};
  std::ostream out{&outBuf}, err{&errBuf};
  Writer wout{out}, werr{err};
};

// The lines of one reply go out in one write per run of lines for the same
// output, timestamps included; a line cut by the reply's end goes out with
// the next reply.
TEST_F(LogFake, OneWritePerRunOfLinesOfAReply) {
  // The first reply switches outputs twice, giving the writes a+b, c and d. Its last line, "e",
  // has no newline yet and waits for the "!" of the second reply, then goes out alone because the
  // next line is for standard error.
  ScriptLogs({{"j", {"T stdout F a\nT stdout F b\nT stderr F c\nT stdout F d\nT stdout F e", "!\nT stderr F f\n"}}});
  WriteLog o;
  Error err = displayJobLog(client_->WorkflowGateway(), o.wout, o.werr, "j", "wf", "acc", "r", -1, false, true, true);
  EXPECT_FALSE(err) << err.Text();
  const std::string l = "j                    | ";
  EXPECT_EQ(o.writes, (std::vector<std::string>{"oT: " + l + "a\nT: " + l + "b\n", "eT: " + l + "c\n",
                                                "oT: " + l + "d\n", "oT: " + l + "e!\n", "eT: " + l + "f\n"}));
}

TEST_F(LogFake, EmptyReplyEndsAndFailureComesAfterTheLines) {
  // The empty chunk in the middle counts as the end of the log, so the line after it must not
  // appear and the call must succeed.
  ScriptLogs({{"a", {"T stdout F one\n", "", "T stdout F never\n"}}});
  Outputs o;
  EXPECT_FALSE(displayJobLog(client_->WorkflowGateway(), o.wout, o.werr, "a", "wf", "acc", "r", -1, false, false,
                             false));
  EXPECT_EQ(o.out.str(), "one\n");

  // Replaces the script above: one line, then a failing status. Here a cancelled stream is an
  // error for the caller, yet the line received before it must still be printed.
  fake_.ReplyStream<v1::WorkflowGatewayLogResponse>("WorkflowGatewayLog", {[] {
                                                      v1::WorkflowGatewayLogResponse r;
                                                      r.set_output("T stdout F before\n");
                                                      return r;
                                                    }()},
                                                    grpc::Status(grpc::StatusCode::CANCELLED, "gone"));
  Outputs f;
  Error err = displayJobLog(client_->WorkflowGateway(), f.wout, f.werr, "a", "wf", "acc", "r", -1, false, false,
                            false);
  EXPECT_EQ(err.Text(), "rpc error: code = Canceled desc = gone");
  EXPECT_EQ(f.out.str(), "before\n");
}

TEST_F(LogFake, FollowerWithoutFollowPollsOnceAndReadsStartedJobs) {
  // One plan holds the kinds of stage the poller must tell apart. The workflow and volume stages
  // and the task array's parent get no reader; "sweep [Task ID 12]" becomes the id "sweep:12". In
  // "odd [Task ID x]" the task is not a number, so the whole description serves as the id. The two
  // jobs without a status are only reported as pending.
  fake_.Reply("WorkflowStatus",
              Plan({Stage(v1::STAGE_KIND_WORKFLOW, v1::STAGE_STATUS_STARTED, "w", "wf"),
                    Stage(v1::STAGE_KIND_VOLUME, v1::STAGE_STATUS_STARTED, "v", "data"),
                    Stage(v1::STAGE_KIND_JOB, v1::STAGE_STATUS_FINISHED, "1", "prep"),
                    Stage(v1::STAGE_KIND_JOB, v1::STAGE_STATUS_STARTED, "2", "sweep [Task Array]"),
                    Stage(v1::STAGE_KIND_JOB, v1::STAGE_STATUS_STARTED, "3", "sweep [Task ID 12]"),
                    Stage(v1::STAGE_KIND_JOB, v1::STAGE_STATUS_STARTED, "4", "odd [Task ID x]"),
                    Stage(v1::STAGE_KIND_JOB, v1::STAGE_STATUS_UNSPECIFIED, "5", "later"),
                    Stage(v1::STAGE_KIND_JOB, v1::STAGE_STATUS_UNSPECIFIED, "6", "later2")}));
  ScriptLogs({{"prep", {"T stdout F prepared\n"}},
              {"sweep:12", {"T stderr F swept\n"}},
              {"odd [Task ID x]", {"T stdout F odd\n"}}});
  Outputs o;
  Error err = DisplayAllLog(*client_, o.wout, o.werr, "wf", "acc", "r", 7, false, false);
  EXPECT_FALSE(err) << err.Text();

  EXPECT_EQ(LogIDs(), (std::set<std::string>{"prep", "sweep:12", "odd [Task ID x]"}));
  // Without follow the poller stops after one status call, although the plan shows the workflow
  // still running.
  EXPECT_EQ(fake_.Calls("WorkflowStatus").size(), 1u);
  const auto& status = fake_.Calls("WorkflowStatus")[0].Request<v1::WorkflowIDRequest>();
  EXPECT_EQ(status.address().path(), "wf");
  EXPECT_EQ(status.address().account_id(), "acc");
  for (const auto& c : fake_.Calls("WorkflowGatewayLog")) {
    EXPECT_EQ(c.Request<v1::WorkflowGatewayLogRequest>().show().tail(), 7);
  }

  // Readers run side by side: compare the lines, not their order.
  const std::string out = o.out.str();
  EXPECT_NE(out.find("prep                 | prepared\n"), std::string::npos) << out;
  EXPECT_NE(out.find("odd [Task ID x]      | odd\n"), std::string::npos) << out;
  const std::string pending = "Workflow \"wf\" is still pending.\n";
  std::size_t first = out.find(pending);
  ASSERT_NE(first, std::string::npos) << out;
  // Searching again from just past the first match proves that a second pending line exists, one
  // for each of the two waiting jobs.
  EXPECT_NE(out.find(pending, first + 1), std::string::npos) << "one line per pending job: " << out;
  EXPECT_EQ(o.err.str(), "sweep:12             | swept\n");
}

TEST_F(LogFake, FollowerPollsUntilTheWorkflowFinishes) {
  // The handler runs on the server's threads, so the poll count is guarded there.
  std::mutex mu;
  int polls = 0;
  fake_.OnUnary<v1::WorkflowIDRequest, v1::WorkflowStatusResponse>(
      "WorkflowStatus", [&](const v1::WorkflowIDRequest&, v1::WorkflowStatusResponse* resp) {
        std::lock_guard<std::mutex> lock(mu);
        // The first poll starts a reader for "a" and reports "b" as pending. The second comes
        // about 2 seconds later, skips "a" by its stage id, starts "b" and sees the workflow
        // finished, which ends the polling.
        if (++polls == 1) {
          *resp = Plan({Stage(v1::STAGE_KIND_JOB, v1::STAGE_STATUS_STARTED, "1", "a"),
                        Stage(v1::STAGE_KIND_JOB, v1::STAGE_STATUS_UNSPECIFIED, "2", "b")});
        } else {
          // b started and finished between two polls; a is not read twice.
          *resp = Plan({Stage(v1::STAGE_KIND_JOB, v1::STAGE_STATUS_FINISHED, "1", "a"),
                        Stage(v1::STAGE_KIND_JOB, v1::STAGE_STATUS_FINISHED, "2", "b"),
                        Stage(v1::STAGE_KIND_WORKFLOW, v1::STAGE_STATUS_FINISHED, "w", "wf")});
        }
        return grpc::Status::OK;
      });
  ScriptLogs({{"a", {"T stdout F from a\n"}}, {"b", {"T stdout F from b\n"}}});
  Outputs o;
  Error err = DisplayAllLog(*client_, o.wout, o.werr, "wf", "acc", "r", -1, true, false);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(polls, 2);
  // Two calls with two different ids together show that each job was read exactly once.
  EXPECT_EQ(fake_.Calls("WorkflowGatewayLog").size(), 2u);
  EXPECT_EQ(LogIDs(), (std::set<std::string>{"a", "b"}));
  const std::string out = o.out.str();
  EXPECT_NE(out.find("Workflow \"wf\" is still pending.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("a                    | from a\n"), std::string::npos) << out;
  EXPECT_NE(out.find("b                    | from b\n"), std::string::npos) << out;
}

// The first poll starts a reader that would never end by itself, and the second poll, 2 seconds
// later, fails. The follower must then stop the reader and return the poll's error, not the one
// the cancelled read produced. That pause also gives the reader time to print its line.
TEST_F(LogFake, FailedPollEndsTheRunAndItsReaders) {
  std::mutex mu;
  int polls = 0;
  fake_.OnUnary<v1::WorkflowIDRequest, v1::WorkflowStatusResponse>(
      "WorkflowStatus", [&](const v1::WorkflowIDRequest&, v1::WorkflowStatusResponse* resp) {
        std::lock_guard<std::mutex> lock(mu);
        if (++polls > 1) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "status down");
        *resp = Plan({Stage(v1::STAGE_KIND_JOB, v1::STAGE_STATUS_STARTED, "1", "a")});
        return grpc::Status::OK;
      });
  // A followed log that the server never ends.
  fake_.SetServerStream("WorkflowGatewayLog", [](const auto&, const auto& write, grpc::ServerContext& ctx) {
    v1::WorkflowGatewayLogResponse r;
    r.set_output("T stdout F tick\n");
    // After this line the handler stays in its loop until the call is cancelled, so the test can
    // finish only if the follower cancels the reader's stream.
    write(r);
    while (!ctx.IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return grpc::Status::CANCELLED;
  });
  Outputs o;
  Error err = DisplayAllLog(*client_, o.wout, o.werr, "wf", "acc", "r", -1, true, false);
  EXPECT_EQ(err.Text(), "rpc error: code = Unavailable desc = status down");
  EXPECT_EQ(o.out.str(), "a                    | tick\n");
  // A single call shows that the cancelled reader gave up instead of starting its usual retry,
  // which would also have printed the line twice.
  EXPECT_EQ(fake_.Calls("WorkflowGatewayLog").size(), 1u);
}

}  // namespace
}  // namespace tarnwick::cli::cmd::workflow
