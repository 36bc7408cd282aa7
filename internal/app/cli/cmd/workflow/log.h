#pragma once

// The `log` command: one job's log, or the logs of every job of a workflow
// as the jobs start, each line labelled with its job.
//
//   RunWorkflowLog("wf", "train", 3, -1, true, false);   // job "train:3", followed
//   RunWorkflowLog("wf", "", -1, -1, true, false);       // every job (start --log)

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "iamtypes.pb.h"
#include "pkg/api/v1/client/client.h"
#include "platform/error/error.h"

namespace tarnwick::cli::cmd::workflow {

// An output shared by the job readers: each Write lands whole and at once.
class Writer {
 public:
  // The process's standard output or error, written with no buffer of
  // our own; what the program printed through the streams before goes
  // first.
  explicit Writer(int fd);
  explicit Writer(std::ostream& out) : out_(&out) {}
  Error Write(std::string_view text);

 private:
  std::mutex mu_;
  int fd_ = -1;
  std::ostream* out_ = nullptr;
};

// The job's name, or "name:task" for one task of a task array (task >= 0).
std::string JobIdentifier(const std::string& jobName, int64_t taskID);

// The workflow's address for the gateway streams and the status calls.
api::v1::IamObject StreamAddress(const std::string& realm, const std::string& accountID,
                                 const std::string& workflowName);

// The command: a job name reads that job's log, an empty one follows the
// whole workflow. An attempt that fails is made again 2 seconds later, 4
// attempts in all; a log line over the limit is not read again.
Error RunWorkflowLog(const std::string& workflowName, const std::string& jobName, int64_t taskID, int64_t lines,
                     bool follow, bool showTimestamp);

// Polls the workflow's status (every 2 seconds while following, until the
// workflow has finished) and reads the log of every job that has started,
// each in a reader of its own. While following, a reader retries every 2
// seconds until its log ends; otherwise it reads as the one-job form does
// (nothing to show is no failure, 4 attempts). A reader's failure is
// returned once every reader has finished.
Error DisplayAllLog(api::v1::client::ClientService& s, Writer& stdoutStream, Writer& stderrStream,
                    const std::string& workflowName, const std::string& accountID, const std::string& realm,
                    int64_t lines, bool follow, bool showTimestamp);

class LogStopper;

// Reads one job's log once and prints its lines, those of one reply in as
// few writes as their order allows; no error when the stream ended
// normally. A line over the limit fails with an error that
// Is(LineSplitter::TooLong()). A stopper, when given, can cancel the read
// from another thread.
Error displayJobLog(api::v1::WorkflowGatewayService::Stub& wg, Writer& stdoutStream, Writer& stderrStream,
                    const std::string& id, const std::string& workflowName, const std::string& accountID,
                    const std::string& realm, int64_t lines, bool follow, bool showJobName, bool showTimestamp,
                    LogStopper* stopper = nullptr);

// One log line "TIMESTAMP STREAM X MESSAGE": the message goes to standard
// error when STREAM is "stderr", else to standard output; a line of fewer
// fields goes whole to standard output.
void printLog(Writer& stdoutStream, Writer& stderrStream, std::string_view line, const std::string& jobName,
              bool showJobName, bool showTimestamp);

// An error that only says there is no log yet counts as success.
Error workflowLogErrorHandler(const Error& err);

}  // namespace tarnwick::cli::cmd::workflow
