// Output that cannot be written fails the run, whichever command wrote it
// and however: through the streams, past them to the descriptor, or in the
// frame's own error line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakecluster/home.h"
#include "tests/support/process.h"
#include "workflow_gateway.pb.h"

namespace {

using tarnwick::fakecluster::ClusterHome;
using tarnwick::testing::RunOptions;
using tarnwick::testing::RunResult;
using tarnwick::testing::Sandbox;

// Both paths serve as the program to start and as the prefix that the expected error lines begin
// with.
const std::string kProbe = TARNWICK_PROBE;
const std::string kBinary = TARNWICK_BINARY;

// The program run by the shell with the redirections given, e.g.
// ">/dev/full"; what is not redirected is captured as usual.
RunOptions Redirected(const std::string& redirect, std::vector<std::string>& args, const std::string& program,
                      RunOptions options = {}) {
  // The shell takes the program as $0 and the words after it as "$@", so arguments with spaces or
  // newlines need no quoting, and exec makes the exit status the program's own. args is rewritten
  // in place and must then be passed to the run: {"env"} becomes -c, the exec line, the program,
  // env.
  args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" " + redirect, program});
  options.binary = "/bin/sh";
  return options;
}

RunResult RunInto(const Sandbox& box, const std::string& redirect, std::vector<std::string> args,
                  const std::string& program, RunOptions options = {}) {
  RunOptions o = Redirected(redirect, args, program, std::move(options));
  return box.Run(args, o);
}

// Linux answers a write to /dev/full with ENOSPC, which gives this reason. The name in the text
// stays /dev/stdout wherever the descriptor really leads.
const char kFull[] = "write /dev/stdout: no space left on device";
const char kFullErr[] = "write /dev/stderr: no space left on device";

TEST(Output, AFailedStreamFailsTheRun) {
  const std::string big(100000, 'x');
  struct Case {
    const char* name;
    std::string redirect;
    std::vector<std::string> args;
    RunOptions options;
    // What is captured, not what was sent: a stream redirected to /dev/full captures nothing, so
    // the complaint has to turn up on the other one.
    std::string out;
    std::string err;
  } cases[] = {
      {"written", "", {"print", "out\n", "err\n"}, {}, "out\n", "err\n"},
      {"standard output", ">/dev/full", {"print", "out\n"}, {}, "", kProbe + ": " + kFull + "\n"},
      // Past the stream's buffer: the reason is the first failure's.
      {"more than a buffer", ">/dev/full", {"print", big}, {}, "", kProbe + ": " + kFull + "\n"},
      {"standard error", "2>/dev/full", {"print", "out\n", "err\n"}, {}, "out\n" + kProbe + ": " + kFullErr + "\n", ""},
      {"a log entry, written to the descriptor",
       "2>/dev/full",
       {"print", "", "", "entry"},
       {},
       kProbe + ": " + kFullErr + "\n",
       ""},
      {"both: nothing to tell it on", ">/dev/full 2>&1", {"print", "out\n", "err\n"}, {}, "", ""},
      {"the error line", ">/dev/full", {"fail", "boom"}, {}, "", kProbe + ": " + kFull + "\n"},
      {"the failure hook's lines",
       ">/dev/full",
       {"fail", "rpc error (x)"},
       {.env = {{"TARNWICK_COLOR", "yes"}}},
       "",
       kProbe + ": " + kFull + "\n"},
      {"the framework's help", ">/dev/full", {"--help"}, {}, "", kProbe + ": " + kFull + "\n"},
      {"a name that is no command", ">/dev/full", {"nosuch"}, {}, "", kProbe + ": " + kFull + "\n"},
  };
  Sandbox box(kProbe);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = RunInto(box, c.redirect, c.args, kProbe, c.options);
    // The first case, with no redirection, is the control and must succeed; the rest lose output
    // and must end in 1.
    EXPECT_EQ(r.status, c.redirect.empty() ? 0 : 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// The same rule for the real program: only standard output is lost here, so one line on standard
// error is the whole report.
TEST(Output, CommandsWhoseOutputIsLost) {
  Sandbox box;
  const std::string wf = box.WriteFile("wf.yaml", "version: v1\njobs:\n  a:\n    image: {uri: x}\n    command: [ls]\n");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"workflow", "validate", wf}, {"workflow", "template", wf}, {"context", "list"}, {"env"}}) {
    SCOPED_TRACE(args[0] + " " + args.back());
    RunResult r = RunInto(box, ">/dev/full", args, kBinary);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kBinary + ": " + kFull + "\n");
  }
}

// The log is written to the descriptors without the streams; a lost line
// fails the run as well.
TEST(Output, LogLinesThatCannotBeWritten) {
  namespace v1 = tarnwick::api::v1;
  ClusterHome home;
  v1::WorkflowGatewayLogResponse reply;
  // The second word picks the stream and the text after F is what gets printed: "T stdout F to
  // out" comes out as "to out" on standard output.
  reply.set_output("T stdout F to out\nT stderr F to err\n");
  home.fake.ReplyStream<v1::WorkflowGatewayLogResponse>("WorkflowGatewayLog", {reply});
  std::vector<std::string> args = {"workflow", "log", "wf", "job"};
  RunResult r = home.Run(args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "to out\n");
  EXPECT_EQ(r.err, "to err\n");

  // A fresh copy for each redirected run, because Redirected puts the shell's words in front of
  // it.
  std::vector<std::string> words = args;
  r = home.Run(words, Redirected(">/dev/full", words, kBinary));
  EXPECT_EQ(r.status, 1);
  // The line for the working stream still arrives, ahead of the complaint about the other.
  EXPECT_EQ(r.err, "to err\n" + kBinary + ": " + kFull + "\n");
  words = args;
  r = home.Run(words, Redirected("2>/dev/full", words, kBinary));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "to out\n" + kBinary + ": " + kFullErr + "\n");
}

}  // namespace
