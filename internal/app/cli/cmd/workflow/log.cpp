#include "internal/app/cli/cmd/workflow/log.h"

#include <re2/re2.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "internal/app/cli/cmd/common/client.h"
#include "internal/app/cli/cmd/workflow/exec.h"
#include "internal/app/cli/cmd/workflow/reader.h"
#include "pkg/api/v1/rpc.h"
#include "platform/term/printable.h"
#include "platform/thread/thread.h"
#include "workflow.grpc.pb.h"
#include "workflow_gateway.grpc.pb.h"

namespace tarnwick::cli::cmd::workflow {

namespace v1 = api::v1;

constexpr auto kRetryWait = std::chrono::seconds(2);
constexpr int kLogAttempts = 4;
// How often the connection is tried afresh during a retry pause.
constexpr auto kConnectStep = std::chrono::milliseconds(250);

// Cancels the log streams of one run of the follower and cuts short its
// readers' waits, so that a failed run leaves nothing behind that still
// uses the connection.
class LogStopper {
 public:
  // False once stopped: the call is not to be made.
  bool Track(grpc::ClientContext* ctx) {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return false;
    live_.insert(ctx);
    return true;
  }
  void Untrack(grpc::ClientContext* ctx) {
    std::lock_guard<std::mutex> lock(mu_);
    live_.erase(ctx);
  }
  void Stop() {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    for (auto* ctx : live_) ctx->TryCancel();
    cv_.notify_all();
  }
  bool Stopped() {
    std::lock_guard<std::mutex> lock(mu_);
    return stopped_;
  }
  // Waits until then; false when stopped first.
  bool SleepUntil(std::chrono::steady_clock::time_point then) {
    std::unique_lock<std::mutex> lock(mu_);
    return !cv_.wait_until(lock, then, [&] { return stopped_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<grpc::ClientContext*> live_;
  bool stopped_ = false;
};

Writer::Writer(int fd) : fd_(fd) {
  std::cout.flush();
  std::cerr.flush();
}

Error Writer::Write(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (out_ != nullptr) {
    out_->write(text.data(), static_cast<std::streamsize>(text.size()));
    out_->flush();
    if (!*out_) {
      out_->clear();
      return Error("write error");
    }
    return {};
  }
  return writeStd(fd_, text);
}

std::string JobIdentifier(const std::string& jobName, int64_t taskID) {
  if (taskID < 0) return jobName;
  return jobName + ":" + std::to_string(taskID);
}

v1::IamObject StreamAddress(const std::string& realm, const std::string& accountID, const std::string& workflowName) {
  v1::IamObject a;
  a.set_realm_id(realm);
  a.set_account_id(accountID);
  a.set_service("workflow");
  a.set_path(workflowName);
  a.set_resource("workflow");
  return a;
}

Error workflowLogErrorHandler(const Error& err) {
  if (!err || err.Text().find("no rows in result set") != std::string::npos) return {};
  return err;
}

namespace {

// Pads to width characters (UTF-8 code points), as a label column.
std::string padLabel(const std::string& label, std::size_t width) {
  std::size_t chars = 0;
  for (unsigned char c : label) {
    if ((c & 0xC0) != 0x80) ++chars;
  }
  return chars >= width ? label : label + std::string(width - chars, ' ');
}

// The label column, one for each output. The job's name comes from the
// cluster: on a terminal it cannot drive it.
struct Labels {
  std::string out, err;
};

Labels labelsOf(const std::string& jobName, bool showJobName) {
  if (!showJobName) return {};
  return {padLabel(term::ForScreen(jobName, false), 20) + " | ",
          padLabel(term::ForErrorScreen(jobName, false), 20) + " | "};
}

// The printed lines of one reply, gathered so that each run of lines for
// the same output is one write.
class logBatch {
 public:
  logBatch(Writer& out, Writer& err) : out_(out), err_(err) {}
  ~logBatch() { Flush(); }

  std::string& For(bool toErr) {
    Writer* target = toErr ? &err_ : &out_;
    if (target != current_) {
      Flush();
      current_ = target;
    }
    return buf_;
  }
  void Flush() {
    if (buf_.empty()) return;
    (void)current_->Write(buf_);
    buf_.clear();
  }

 private:
  Writer& out_;
  Writer& err_;
  Writer* current_ = nullptr;
  std::string buf_;
};

// One log line into the batch (see printLog); labels are the padded label
// and its separator, or empty.
void appendLog(logBatch& batch, std::string_view line, const Labels& labels, bool showTimestamp) {
  // Only the first three blanks separate fields; the message keeps its own.
  const std::size_t b1 = line.find(' ');
  const std::size_t b2 = b1 == std::string_view::npos ? b1 : line.find(' ', b1 + 1);
  const std::size_t b3 = b2 == std::string_view::npos ? b2 : line.find(' ', b2 + 1);
  if (b3 == std::string_view::npos) {
    std::string& buf = batch.For(false);
    buf.append(labels.out).append(line).push_back('\n');
    return;
  }
  const std::string_view stream = line.substr(b1 + 1, b2 - b1 - 1);
  const bool toErr = stream == "stderr";
  std::string& buf = batch.For(toErr);
  if (showTimestamp) buf.append(line.substr(0, b1)).append(": ");
  buf.append(toErr ? labels.err : labels.out).append(line.substr(b3 + 1)).push_back('\n');
}

}  // namespace

void printLog(Writer& stdoutStream, Writer& stderrStream, std::string_view line, const std::string& jobName,
              bool showJobName, bool showTimestamp) {
  logBatch batch(stdoutStream, stderrStream);
  appendLog(batch, line, labelsOf(jobName, showJobName), showTimestamp);
}

Error displayJobLog(v1::WorkflowGatewayService::Stub& wg, Writer& stdoutStream, Writer& stderrStream,
                    const std::string& id, const std::string& workflowName, const std::string& accountID,
                    const std::string& realm, int64_t lines, bool follow, bool showJobName, bool showTimestamp,
                    LogStopper* stopper) {
  v1::WorkflowGatewayLogRequest req;
  req.set_id(id);
  req.mutable_show()->set_tail(static_cast<int32_t>(lines));
  req.mutable_show()->set_follow(follow);
  *req.mutable_address() = StreamAddress(realm, accountID, workflowName);

  auto ctx = std::make_unique<grpc::ClientContext>();
  grpc::ClientContext* raw = ctx.get();
  if (stopper != nullptr && !stopper->Track(raw)) return Error("log reading stopped");
  auto stream = v1::OpenServerStream(wg, &v1::WorkflowGatewayService::Stub::WorkflowGatewayLog, req, std::move(ctx));
  struct Untrack {
    LogStopper* s;
    grpc::ClientContext* c;
    ~Untrack() {
      if (s != nullptr) s->Untrack(c);
    }
  } untrack{stopper, raw};

  const Labels label = labelsOf(id, showJobName);
  logBatch batch(stdoutStream, stderrStream);
  auto print = [&](std::string_view line) { appendLog(batch, line, label, showTimestamp); };
  LineSplitter splitter;
  v1::WorkflowGatewayLogResponse reply;
  for (;;) {
    Error err = stream->Recv(&reply);
    // A reply without bytes ends the log as its end does.
    if (err || reply.output().empty()) {
      splitter.Finish(print);
      return err.Is(v1::EndOfStream()) ? Error() : err;
    }
    // Nothing of a reply waits for the next one: following stays live.
    err = splitter.Feed(reply.output(), print);
    batch.Flush();
    if (err) return Error::Wrap(err, "while reading the log of " + id);
  }
}

namespace {

// The pause before a retry. Meanwhile the channel is driven to connect, so
// that the attempt after it reaches a cluster that has come back; the pause
// itself stays as long. False when the stopper ends it first.
bool retryPause(v1::client::ClientService& s, LogStopper* stopper) {
  using clock = std::chrono::steady_clock;
  const auto end = clock::now() + kRetryWait;
  for (;;) {
    if (stopper != nullptr && stopper->Stopped()) return false;
    const auto now = clock::now();
    if (now >= end || s.AwaitConnection(std::min(end, now + kConnectStep))) break;
  }
  if (stopper != nullptr) return stopper->SleepUntil(end);
  std::this_thread::sleep_until(end);
  return true;
}

// The one-job form's reading: up to kLogAttempts attempts, sleep() between
// them (false: give up); nothing to show is success and a line over the
// limit is final, since reading again would print the same lines again.
template <typename Attempt, typename Sleep>
Error readWithRetries(Attempt attempt, Sleep sleep) {
  Error result = workflowLogErrorHandler(attempt());
  for (int i = 1; i < kLogAttempts && result && !result.Is(LineSplitter::TooLong()); ++i) {
    if (!sleep()) break;
    result = workflowLogErrorHandler(attempt());
  }
  return result;
}

// DisplayAllLog; readerFailed tells a reader's failure (each reader has
// retried already) from the status poller's.
Error followWorkflow(v1::client::ClientService& s, Writer& stdoutStream, Writer& stderrStream,
                     const std::string& workflowName, const std::string& accountID, const std::string& realm,
                     int64_t lines, bool follow, bool showTimestamp, bool& readerFailed) {
  Handoff<std::string> jobIDCh;
  Handoff<Error> errCh;
  LogStopper stopper;
  std::mutex readerMu;
  Error readerErr;  // the first failure of a reader, under readerMu

  auto poller = thread::Start(kReceiverStack, [&] {
    static const RE2 taskPattern(R"(^(.*) \[Task ID (\d+)\]$)");
    std::set<std::string> ids;
    bool finished = false;
    v1::WorkflowIDRequest req;
    *req.mutable_address() = StreamAddress(realm, accountID, workflowName);
    for (;;) {
      auto reply = v1::CallUnary(s.Workflow(), &v1::WorkflowService::Stub::WorkflowStatus, req);
      if (!reply) {
        errCh.Send(reply.error());
        return;
      }
      // A reply without a plan has no stages yet.
      for (const auto& stage : reply->status().stages()) {
        if (stage.kind() == v1::STAGE_KIND_WORKFLOW && stage.status() == v1::STAGE_STATUS_FINISHED) finished = true;
        if (stage.kind() != v1::STAGE_KIND_JOB) continue;
        const std::string& desc = stage.description();
        static constexpr std::string_view kArray = " [Task Array]";
        if (desc.size() >= kArray.size() && desc.compare(desc.size() - kArray.size(), kArray.size(), kArray) == 0) {
          continue;
        }
        if (ids.count(stage.id()) != 0) continue;
        if (stage.status() == v1::STAGE_STATUS_UNSPECIFIED) {
          (void)stdoutStream.Write("Workflow \"" + workflowName + "\" is still pending.\n");
          continue;
        }
        std::string job, task;
        std::string id = RE2::FullMatch(desc, taskPattern, &job, &task) ? job + ":" + task : desc;
        if (!jobIDCh.Send(std::move(id))) return;
        ids.insert(stage.id());
      }
      if (finished || !follow) {
        jobIDCh.Close();
        return;
      }
      if (!stopper.SleepUntil(std::chrono::steady_clock::now() + kRetryWait)) return;
    }
  });
  if (!poller) return Error::Wrap(poller.error(), "while starting the status poller");

  auto readJob = [&](const std::string& id) -> Error {
    auto once = [&] {
      return displayJobLog(s.WorkflowGateway(), stdoutStream, stderrStream, id, workflowName, accountID, realm, lines,
                           follow, true, showTimestamp, &stopper);
    };
    auto sleep = [&] { return retryPause(s, &stopper); };
    if (!follow) return readWithRetries(once, sleep);
    // A followed log ends when the server says so: until then every
    // failure is read again.
    for (;;) {
      Error err = once();
      if (!err || err.Is(LineSplitter::TooLong())) return err;
      if (!sleep()) return {};
    }
  };

  auto dispatcher = thread::Start(kSenderStack, [&] {
    std::vector<thread::Thread> readers;
    while (auto id = jobIDCh.Recv()) {
      auto reader = thread::Start(kReceiverStack, [&, id = *id] {
        Error err = readJob(id);
        std::lock_guard<std::mutex> lock(readerMu);
        if (err && !readerErr) readerErr = err;
      });
      if (reader) {
        readers.push_back(std::move(*reader));
        continue;
      }
      // Only this job's log goes unread; the others are followed on.
      std::lock_guard<std::mutex> lock(readerMu);
      if (!readerErr) readerErr = Error::Wrap(reader.error(), "while starting the log reader of " + *id);
    }
    for (auto& r : readers) r.Join();
    if (readerErr) {
      readerFailed = true;
      errCh.Send(readerErr);
    }
    errCh.Close();
  });

  if (!dispatcher) {
    stopper.Stop();
    jobIDCh.Close();
    errCh.Close();
    poller->Join();
    return Error::Wrap(dispatcher.error(), "while starting the log dispatcher");
  }

  std::optional<Error> result = errCh.Recv();
  if (result) {
    // The poller has failed: end this run's readers before returning, so a
    // retry does not print their lines twice.
    stopper.Stop();
    jobIDCh.Close();
  }
  errCh.Close();
  poller->Join();
  dispatcher->Join();
  return result ? *result : Error();
}

}  // namespace

Error DisplayAllLog(v1::client::ClientService& s, Writer& stdoutStream, Writer& stderrStream,
                    const std::string& workflowName, const std::string& accountID, const std::string& realm,
                    int64_t lines, bool follow, bool showTimestamp) {
  bool readerFailed = false;
  return followWorkflow(s, stdoutStream, stderrStream, workflowName, accountID, realm, lines, follow, showTimestamp,
                        readerFailed);
}

Error RunWorkflowLog(const std::string& workflowName, const std::string& jobName, int64_t taskID, int64_t lines,
                     bool follow, bool showTimestamp) {
  auto cc = common::GetAddressedClient("workflow", "workflow", workflowName);
  if (!cc) return cc.error();
  auto& client = *cc->client;
  const std::string& accountID = cc->address.account_id();
  const std::string& realm = cc->address.realm_id();

  Writer out(STDOUT_FILENO);
  Writer err(STDERR_FILENO);
  auto sleep = [&] { return retryPause(client, nullptr); };
  if (!jobName.empty()) {
    return readWithRetries(
        [&] {
          return displayJobLog(client.WorkflowGateway(), out, err, JobIdentifier(jobName, taskID), workflowName,
                               accountID, realm, lines, follow, false, showTimestamp);
        },
        sleep);
  }
  // A failed status poll runs the whole follower again; a reader's failure
  // has been retried by the reader.
  bool readerFailed = false;
  return readWithRetries(
      [&] {
        return followWorkflow(client, out, err, workflowName, accountID, realm, lines, follow, showTimestamp,
                              readerFailed);
      },
      [&] { return !readerFailed && sleep(); });
}

}  // namespace tarnwick::cli::cmd::workflow
