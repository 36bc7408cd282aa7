#include "internal/app/cli/cmd/workflow/exec.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <mutex>
#include <optional>

#include "internal/app/cli/cmd/common/client.h"
#include "internal/app/cli/cmd/workflow/log.h"
#include "internal/app/cli/cmd/workflow/reader.h"
#include "pkg/api/v1/rpc.h"
#include "platform/cli/cli.h"
#include "platform/file/file.h"
#include "platform/term/printable.h"
#include "platform/term/term.h"
#include "platform/thread/thread.h"
#include "workflow_gateway.grpc.pb.h"

namespace tarnwick::cli::cmd::workflow {

namespace v1 = api::v1;

using ExecStream = v1::BidiStream<v1::WorkflowGatewayExecRequest, v1::WorkflowGatewayExecResponse>;

int ExecExitStatus(int32_t exitCode) { return static_cast<int>(static_cast<uint32_t>(exitCode) & 0xFFu); }

Error writeStd(int fd, std::string_view data) {
  const int reason = file::WriteAll(fd, data);
  if (reason == 0) return {};
  // Also for the end of the run, where a caller lets it pass.
  cli::NoteWriteFailure(fd, reason);
  return Error(std::string("write ") + (fd == STDERR_FILENO ? "/dev/stderr" : "/dev/stdout") + ": " +
               file::ErrnoText(reason));
}

namespace {

// The input pump and the window-size sender share the stream's one sending
// side; this keeps their sends apart.
class Sender {
 public:
  explicit Sender(ExecStream& stream) : stream_(stream) {}
  Error Send(const v1::WorkflowGatewayExecRequest& req) {
    std::lock_guard<std::mutex> lock(mu_);
    return stream_.Send(req);
  }

 private:
  std::mutex mu_;
  ExecStream& stream_;
};

void sendWindowSize(Sender& sender) {
  auto size = term::GetSize(STDIN_FILENO);
  if (!size) return;
  v1::WorkflowGatewayExecRequest req;
  auto* ws = req.mutable_ws();
  ws->set_rows(size->rows);
  ws->set_cols(size->cols);
  ws->set_x(size->xpixels);
  ws->set_y(size->ypixels);
  (void)sender.Send(req);
}

void pumpInput(Sender& sender) {
  char buf[1024];
  std::string failure;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      failure = "EOF";
      break;
    }
    if (n < 0) {
      failure = std::string("read /dev/stdin: ") + file::ErrnoText(errno);
      break;
    }
    v1::WorkflowGatewayExecRequest req;
    req.set_input(buf, static_cast<std::size_t>(n));
    // At the end of the stream the outcome comes from the replies; reading
    // goes on.
    if (Error err = sender.Send(req); err && !err.Is(v1::EndOfStream())) {
      failure = err.Text();
      break;
    }
  }
  std::cout << "Terminal Read Error: " << failure << std::flush;
}

}  // namespace

Error RunWorkflowExec(const std::string& workflowName, const std::string& jobName, int64_t taskID, bool tty,
                      const std::vector<std::string>& args) {
  if (args.empty()) return Error("no command given");
  auto cc = common::GetCombinedClient();
  if (!cc) return cc.error();
  auto& client = *cc->client;
  const std::string id = JobIdentifier(jobName, taskID);
  if (tty && !term::IsTerminal(STDIN_FILENO)) return Error("must be called from a terminal");
  auto address = common::ContextAddress(cc->context, "workflow", "workflow", workflowName);
  if (!address) return address.error();

  auto stream = v1::OpenBidiStream(client.WorkflowGateway(), &v1::WorkflowGatewayService::Stub::WorkflowGatewayExec);
  v1::WorkflowGatewayExecRequest first;
  first.set_id(id);
  first.set_command(args[0]);
  for (std::size_t i = 1; i < args.size(); ++i) first.add_arguments(args[i]);
  first.set_terminal(tty);
  *first.mutable_address() = *address;
  // gRPC opens a stream lazily, so a cluster that cannot be reached shows
  // only as a first send that finds the stream over. That is a stream that
  // never opened, an ordinary failure; any other ending is the command's
  // outcome, met below while receiving.
  std::optional<Result<v1::WorkflowGatewayExecResponse>> early;
  if (Error err = stream->Send(first); err) {
    if (!err.Is(v1::EndOfStream())) return err;
    early = stream->Recv();
    if (!*early && neverOpened(early->error())) return early->error();
  }

  // From here on the process ends below with the command's status; the
  // background tasks and the stream live until then.
  int32_t exitCode = -1;
  Error errFn;
  std::optional<term::State> saved;
  auto leave = [&]() {
    if (saved) (void)term::Restore(STDIN_FILENO, *saved);
    if (errFn) {
      // The error line goes to standard error: escape for that terminal.
      const std::string& text = errFn.Text();
      std::cerr << "exec error: " << term::ForErrorScreen(text) << "\n";
    }
    cli::Exit(ExecExitStatus(exitCode));
  };

  auto* sender = new Sender(*stream);
  if (tty) {
    auto* watcher = new term::ResizeWatcher();
    auto resizer = thread::Start(kSenderStack, [sender, watcher] {
      sendWindowSize(*sender);
      while (watcher->Wait()) sendWindowSize(*sender);
    });
    // Without a thread to follow the window, its first size still goes.
    if (resizer) {
      resizer->Detach();
    } else {
      sendWindowSize(*sender);
    }
    auto state = term::MakeRaw(STDIN_FILENO);
    if (state) {
      saved = *state;
    } else {
      errFn = Error::Wrap(state.error(), "while setting terminal raw mode");
      leave();
    }
  }
  if (auto pump = thread::Start(kSenderStack, [sender] { pumpInput(*sender); }); pump) {
    pump->Detach();
  } else {
    // As a pump that stopped at once: no input reaches the command.
    std::cout << "Terminal Read Error: " << pump.error().Text() << std::flush;
  }

  for (;;) {
    auto reply = early ? std::move(*early) : stream->Recv();
    early.reset();
    if (!reply) {
      if (!isStreamEnd(reply.error())) errFn = reply.error();
      break;
    }
    if (reply->stream_case() == v1::WorkflowGatewayExecResponse::kExitCode) {
      exitCode = reply->exit_code();
      break;
    }
    if (reply->stream_case() == v1::WorkflowGatewayExecResponse::kOutput) {
      errFn = writeStd(STDOUT_FILENO, reply->output());
    } else if (reply->stream_case() == v1::WorkflowGatewayExecResponse::kError) {
      errFn = writeStd(STDERR_FILENO, reply->error());
    }
    if (errFn) break;
  }
  leave();
  return {};
}

}  // namespace tarnwick::cli::cmd::workflow
