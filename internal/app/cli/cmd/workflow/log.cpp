#include "internal/app/cli/cmd/workflow/log.h"

#include <re2/re2.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "internal/app/cli/cmd/common/client.h"
#include "internal/app/cli/cmd/workflow/address.h"
#include "internal/app/cli/cmd/workflow/reader.h"
#include "pkg/api/v1/rpc.h"
#include "workflow.grpc.pb.h"
#include "workflow_gateway.grpc.pb.h"

namespace tarnwick::cli::cmd::workflow {

namespace v1 = api::v1;

constexpr auto kRetryWait = std::chrono::seconds(2);
constexpr int kLogAttempts = 4;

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
  // Waits d; false when stopped first.
  bool Sleep(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mu_);
    return !cv_.wait_for(lock, d, [&] { return stopped_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<grpc::ClientContext*> live_;
  bool stopped_ = false;
};

Error Writer::Write(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  out_.flush();
  if (!out_) {
    out_.clear();
    return Error("write error");
  }
  return {};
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

}  // namespace

void printLog(Writer& stdoutStream, Writer& stderrStream, std::string_view line, const std::string& jobName,
              bool showJobName, bool showTimestamp) {
  // Only the first three blanks separate fields; the message keeps its own.
  std::string_view fields[4];
  std::size_t count = 0;
  std::string_view rest = line;
  while (count < 3) {
    std::size_t sp = rest.find(' ');
    if (sp == std::string_view::npos) break;
    fields[count++] = rest.substr(0, sp);
    rest.remove_prefix(sp + 1);
  }
  fields[count++] = rest;

  const std::string label = showJobName ? padLabel(jobName, 20) + " | " : std::string();
  if (count < 4) {
    (void)stdoutStream.Write(label + std::string(line) + "\n");
    return;
  }
  Writer& target = fields[1] == "stderr" ? stderrStream : stdoutStream;
  if (showTimestamp) (void)target.Write(std::string(fields[0]) + ": ");
  (void)target.Write(label + std::string(fields[3]) + "\n");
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

  readerFrom reader = NewReaderFrom([&]() -> Chunk {
    auto reply = stream->Recv();
    if (!reply) return {"", reply.error()};
    return {reply->output(), {}};
  });
  LineScanner scanner([&](char* p, std::size_t n) { return reader.Read(p, n); });
  while (scanner.Scan()) printLog(stdoutStream, stderrStream, scanner.Text(), id, showJobName, showTimestamp);
  return scanner.Err();
}

Error DisplayAllLog(v1::client::ClientService& s, Writer& stdoutStream, Writer& stderrStream,
                    const std::string& workflowName, const std::string& accountID, const std::string& realm,
                    int64_t lines, bool follow, bool showTimestamp) {
  Handoff<std::string> jobIDCh;
  Handoff<Error> errCh;
  LogStopper stopper;

  std::thread poller([&] {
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
      std::this_thread::sleep_for(kRetryWait);
    }
  });

  std::thread dispatcher([&] {
    std::vector<std::thread> readers;
    while (auto id = jobIDCh.Recv()) {
      readers.emplace_back([&, id = std::move(*id)] {
        while (displayJobLog(s.WorkflowGateway(), stdoutStream, stderrStream, id, workflowName, accountID, realm,
                             lines, follow, true, showTimestamp, &stopper)) {
          if (!stopper.Sleep(kRetryWait)) return;
        }
      });
    }
    for (auto& r : readers) r.join();
    errCh.Close();
  });

  std::optional<Error> result = errCh.Recv();
  if (result) {
    // The poller has failed: end this run's readers before returning, so a
    // retry does not print their lines twice.
    stopper.Stop();
    jobIDCh.Close();
  }
  poller.join();
  dispatcher.join();
  return result ? *result : Error();
}

Error RunWorkflowLog(const std::string& workflowName, const std::string& jobName, int64_t taskID, int64_t lines,
                     bool follow, bool showTimestamp) {
  auto cc = common::GetCombinedClient();
  if (!cc) return cc.error();
  auto& client = *cc->client;
  ClientCloser closer(client);
  auto address = workflowAddress(cc->context, workflowName);
  if (!address) return address.error();
  const std::string& accountID = address->account_id();
  const std::string& realm = address->realm_id();

  Writer out(std::cout);
  Writer err(std::cerr);
  auto attempt = [&]() -> Error {
    if (!jobName.empty()) {
      return workflowLogErrorHandler(displayJobLog(client.WorkflowGateway(), out, err,
                                                   JobIdentifier(jobName, taskID), workflowName, accountID, realm,
                                                   lines, follow, false, showTimestamp));
    }
    return workflowLogErrorHandler(
        DisplayAllLog(client, out, err, workflowName, accountID, realm, lines, follow, showTimestamp));
  };

  Error result = attempt();
  for (int i = 1; i < kLogAttempts && result; ++i) {
    std::this_thread::sleep_for(kRetryWait);
    result = attempt();
  }
  return result;
}

}  // namespace tarnwick::cli::cmd::workflow
