// A stop signal while the program has changed the terminal's settings (a
// hidden prompt, the raw mode of exec with a terminal) gives the terminal
// its settings back, and the program then ends by that signal.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <string>
#include <vector>

#include "tests/fakecluster/home.h"
#include "tests/support/pty.h"
#include "workflow_gateway.pb.h"

namespace tarnwick::terminal_test {
namespace {

namespace v1 = api::v1;
using testing::PtySession;
using testing::RunOptions;
using ExecStream = fakecluster::Stream<v1::WorkflowGatewayExecRequest, v1::WorkflowGatewayExecResponse>;

struct StopSignal {
  int sig;
  const char* name;
  // Typed on the keyboard, where the terminal makes signals of keys.
  bool typed;
};

const StopSignal kSignals[] = {{SIGINT, "SIGINT", true}, {SIGTERM, "SIGTERM", false}, {SIGHUP, "SIGHUP", false}};

void ExpectSettingsBack(const PtySession& s) {
  const termios now = s.Settings(), before = s.Initial();
  EXPECT_EQ(now.c_lflag, before.c_lflag);
  EXPECT_EQ(now.c_iflag, before.c_iflag);
  EXPECT_EQ(now.c_oflag, before.c_oflag);
  EXPECT_EQ(now.c_cflag, before.c_cflag);
}

void ExpectEndedBy(int status, int sig) {
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), sig);
}

bool EchoOff(const termios& t) { return (t.c_lflag & ECHO) == 0; }
bool Raw(const termios& t) { return (t.c_lflag & (ICANON | ISIG)) == 0; }

TEST(Terminal, HiddenPromptsGiveTheTerminalBackOnAStopSignal) {
  testing::Sandbox box;
  // The password prompt comes before anything is asked of the network.
  ASSERT_EQ(box.Run({"context", "create", "c1", "127.0.0.1:1", "http://127.0.0.1:1/realms/r1", "cli"}).status, 0);
  struct Prompt {
    std::vector<std::string> args;
    std::string prompt;
  } prompts[] = {
      {{"secret", "put", "db"}, "Enter your secret value: "},
      {{"context", "login", "--direct"}, "Enter Password: "},
  };
  const RunOptions options{.env = {{"TARNWICK_USER", "alice"}, {"TARNWICK_DISABLE_TLS", "true"}}};
  for (const auto& p : prompts) {
    for (const auto& stop : kSignals) {
      SCOPED_TRACE(p.args[0] + " " + p.args[1] + ", " + stop.name);
      PtySession s(box, p.args, options);
      ASSERT_TRUE(s.ok());
      ASSERT_TRUE(s.WaitFor(p.prompt)) << s.Output();
      ASSERT_TRUE(s.WaitForSettings(EchoOff)) << s.Output();
      if (stop.typed) {
        s.Type("se\x03");  // Ctrl-C
      } else {
        s.Signal(stop.sig);
      }
      ExpectEndedBy(s.Wait(), stop.sig);
      ExpectSettingsBack(s);
    }
  }
}

TEST(Terminal, RawModeOfExecGivesTheTerminalBackOnAStopSignal) {
  fakecluster::ClusterHome home;
  // The stream stays open until the client is gone.
  home.fake.OnBidi<v1::WorkflowGatewayExecRequest, v1::WorkflowGatewayExecResponse>(
      "WorkflowGatewayExec", [](ExecStream& s) {
        v1::WorkflowGatewayExecRequest req;
        while (s.Read(&req)) {
        }
        return grpc::Status::OK;
      });
  const RunOptions options{.env = {{"TARNWICK_DISABLE_TLS", "true"}, {"TARNWICK_DISABLE_AUTH", "true"}}};
  for (const auto& stop : kSignals) {
    SCOPED_TRACE(stop.name);
    PtySession s(home.box, {"workflow", "exec", "--tty", "wf", "job", "sh"}, options);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.WaitForSettings(Raw)) << s.Output();
    // Raw mode makes no signals of keys: Ctrl-C goes to the job as a byte.
    s.Signal(stop.sig);
    ExpectEndedBy(s.Wait(), stop.sig);
    ExpectSettingsBack(s);
  }
}

}  // namespace
}  // namespace tarnwick::terminal_test
