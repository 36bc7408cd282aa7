// The workflow group through the built binary: templating, the validate
// and template commands, and the group's argument and flag handling.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"

namespace {

using tarnwick::testing::RunOptions;
using tarnwick::testing::RunResult;
using tarnwick::testing::Sandbox;

// The line the frame prints for a failed command.
std::string Failure(const std::string& message) { return std::string(TARNWICK_BINARY) + ": " + message + "\n"; }

// Rendering needs image.name and image.tag. Tests that pass no values for them expect a failure
// that comes before the rendering.
const char* kValidWorkflow =
    "version: v1\n"
    "jobs:\n"
    "  hello:\n"
    "    image:\n"
    "      uri: %{{ .image.name }}%:%{{ .image.tag }}%\n"
    "    command: [echo, hello]\n";

// Compares standard output byte for byte, as template adds no newline of its own: the first case
// has none at its end and gets none.
TEST(WorkflowTemplate, PrintsExactlyTheRenderedText) {
  Sandbox box;
  struct Case {
    const char* name;
    std::string text;
    std::string values;  // values file content; empty: no file
    // Each entry becomes one --set flag and may hold several pairs. With
    // "image.tag=1.2,image.name=app" and then "image.tag=1.3", the later tag replaces the first
    // and the name stays, which gives "1.3 app". Order also settles a clash of shapes: a.b=1 then
    // a=2 leaves the plain 2, the reverse leaves a map in which a.b is 1.
    std::vector<std::string> sets;
    // The type of a value shows in the text. A YAML 1.0 is a float64 and prints as 1, while 2.0
    // from --set is a string and prints as typed; n=43 likewise turns the int 42 into the string
    // 43. A range goes through a map by sorted key, so {B: 2, A: 1} prints A before B.
    std::string want;
  } cases[] = {
      {"no actions, no trailing newline", "a: 1\n# {{ not ours }}\nb: 2", "", {}, "a: 1\n# {{ not ours }}\nb: 2"},
      {"no actions with values", "a: 1\n", "x: 1\n", {"y=2"}, "a: 1\n"},
      {"later set wins", "%{{ .image.tag }}% %{{ .image.name }}%", "",
       {"image.tag=1.2,image.name=app", "image.tag=1.3"}, "1.3 app"},
      {"set over values file, leaf by leaf", "%{{ .image.tag }}% %{{ .image.name }}%",
       "image: {tag: 1.0, name: base}\n", {"image.tag=2.0"}, "2.0 base"},
      {"values keep their YAML types", "%{{ .image.tag }}% %{{ printf \"%T %T\" .image.tag .n }}%",
       "image: {tag: 1.0}\nn: 42\n", {}, "1 float64 int"},
      {"set values are texts", "%{{ printf \"%T %v\" .n .n }}%", "n: 42\n", {"n=43"}, "string 43"},
      {"map then plain value", "%{{ .a }}%", "", {"a.b=1", "a=2"}, "2"},
      {"plain value then map", "%{{ .a.b }}%", "", {"a=2", "a.b=1"}, "1"},
      {"trailing comma", "%{{ .a }}%", "", {"a=1,"}, "1"},
      {"number key and text key differ", "%{{ index . 1 }}% %{{ index . \"1\" }}%", "1: x\n", {"1=y"}, "x y"},
      {"comments are rendered", "# tag %{{ .tag }}%\ntag: %{{ .tag }}%\n", "tag: v3\n", {}, "# tag v3\ntag: v3\n"},
      {"trim markers", "env:\n%{{- range $k, $v := .env }}%\n  - %{{ $k }}%=%{{ $v }}%\n%{{- end }}%\n",
       "env: {B: 2, A: 1}\n", {}, "env:\n  - A=1\n  - B=2\n"},
      {"server-side actions pass through", "token: ${{ secret \"db-pass\" }}$ %{{ .x }}%", "", {"x=1"},
       "token: ${{ secret \"db-pass\" }}$ 1"},
      {"server-side action made by rendering is not looked at", "%{{ \"$\" }}%{{ .x }}$", "", {}, "${{ .x }}$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"workflow", "template"};
    if (!c.values.empty()) {
      args.push_back("--values");
      args.push_back(box.WriteFile("values.yaml", c.values));
    }
    for (const auto& s : c.sets) {
      args.push_back("--set");
      args.push_back(s);
    }
    // The file goes last, since flags after an argument are refused, as ArgumentChecksAndRefusals
    // shows for validate.
    args.push_back(box.WriteFile("wf.yaml", c.text));
    RunResult r = box.Run(args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.err, "");
  }
}

TEST(WorkflowTemplate, FailuresCarryTheirWholeChain) {
  Sandbox box;
  const std::string missing_values = box.Root() + "/nope.yaml";
  // Shared start of the --set failures. After it the message names the whole flag value and then
  // the one bad pair: for "ok=1,a=" the set is "ok=1,a=" and the pair is "a=".
  const std::string pair_chain = "while templating workflow : failed to parse template value sets : ";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> flags;
    std::string message;
  } cases[] = {
      {"no equals sign", kValidWorkflow, {"--set", "replicas"},
       pair_chain + "failed to parse template value set replicas : failed to parse key=value pair replicas : invalid "
                    "key value pair replicas"},
      {"two equals signs", kValidWorkflow, {"--set", "a=b=c"},
       pair_chain + "failed to parse template value set a=b=c : failed to parse key=value pair a=b=c : invalid key "
                    "value pair a=b=c"},
      {"missing value", kValidWorkflow, {"--set", "ok=1,a="},
       pair_chain + "failed to parse template value set ok=1,a= : failed to parse key=value pair a= : invalid key "
                    "value pair, missing value a="},
      {"leading dot", kValidWorkflow, {"--set", ".a=1"},
       pair_chain + "failed to parse template value set .a=1 : failed to parse key=value pair .a=1 : invalid dot "
                    "notation .a=1"},
      {"empty key part", kValidWorkflow, {"--set", "a..b=1"},
       pair_chain + "failed to parse template value set a..b=1 : failed to parse key=value pair a..b=1 : invalid dot "
                    "notation a..b=1"},
      {"values file before sets", kValidWorkflow, {"--values", missing_values, "--set", "replicas"},
       "while templating workflow : failed to parse template values : template values yaml file does not exist : "
       "stat " +
           missing_values + ": no such file or directory"},
      {"duplicate key in values file", kValidWorkflow, {"--values", box.WriteFile("dup.yaml", "a: 1\na: 2\n")},
       "while templating workflow : failed to parse template values : could not parse yaml template values : yaml: "
       "unmarshal errors:\n  line 2: key \"a\" already set in map"},
      {"missing key", "version: v1\n\njobs: %{{ .jobs }}%\n", {},
       "while templating workflow : failed to template workflow file: could not execute template against provided "
       "values : template: :3:10: executing \"\" at <.jobs>: map has no entry for key \"jobs\""},
      {"client-side parse error", "a: %{{ .x \n", {},
       "while templating workflow : failed to template workflow file: could not create template from workflow text : "
       "template: :2: unclosed action started at :1"},
      {"server-side data read", "a: 1\n# pw: ${{ .password }}$\n", {},
       "while templating workflow : unable to validate workflow: ${{ template failure: could not execute template "
       "against provided values: template: :2:10: executing \"\" at <.password>: nil data; no entry for key "
       "\"password\""},
      {"server-side unknown function", "a: ${{ vault \"db\" }}$\n", {},
       "while templating workflow : unable to validate workflow: ${{ template failure: could not create template from "
       "workflow text : template: :1: function \"vault\" not defined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = box.WriteFile("wf.yaml", c.text);
    // validate renders the file before it checks it, so both commands must give the same "while
    // templating workflow" chain.
    for (const char* command : {"template", "validate"}) {
      std::vector<std::string> args = {"workflow", command};
      args.insert(args.end(), c.flags.begin(), c.flags.end());
      args.push_back(file);
      RunResult r = box.Run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, Failure(c.message)) << command;
    }
  }
}

TEST(WorkflowTemplate, RunawayTemplatesEndWithAClearError) {
  Sandbox box;
  const std::string chain =
      "while templating workflow : failed to template workflow file: could not execute template against provided "
      "values : template: :1:";
  struct Case {
    const char* name;
    // Small texts that ask for huge work. The nested ranges make 100000 * 100000 = 10000000000
    // turns. The template calls itself twice with one character less, so 64 characters mean more
    // than 2^64 calls at a depth of just 65, which a limit on depth alone might miss.
    std::string text;
    // Names the limit that must strike first. Text of 2 bytes that doubles per turn is 2^26 bytes,
    // 64 MiB, after 25 turns and passes that in the 26th of 100. The wide printing writes 1000000
    // bytes a turn and passes 67108864 in the 68th of 1000. The long output writes 10 bytes a turn
    // and passes it after about 6.7 million turns.
    std::string ending;
  } cases[] = {
      {"range over a huge number", "%{{ range 1000000000000 }}%%{{ end }}%",
       "work larger than the limit of 50000000 steps"},
      {"nested ranges", "%{{ range 100000 }}%%{{ range 100000 }}%%{{ end }}%%{{ end }}%",
       "work larger than the limit of 50000000 steps"},
      {"a template calling itself twice",
       "%{{ define \"r\" }}%%{{ if . }}%%{{ template \"r\" slice . 1 }}%%{{ template \"r\" slice . 1 }}%"
       "%{{ end }}%%{{ end }}%%{{ template \"r\" \"" + std::string(64, 'x') + "\" }}%",
       "work larger than the limit of 50000000 steps"},
      {"text doubling", "%{{ $s := \"ab\" }}%%{{ range 100 }}%%{{ $s = printf \"%s%s\" $s $s }}%%{{ end }}%",
       "text made by a function larger than the limit of 64 MiB"},
      {"wide printing", "%{{ range 1000 }}%%{{ printf \"%*d\" 1000000 1 }}%%{{ end }}%",
       "output larger than the limit of 64 MiB"},
      {"long output", "%{{ range 100000000 }}%0123456789%{{ end }}%", "output larger than the limit of 64 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In a gigabyte of address space and well within the run's timeout.
    std::vector<std::string> args = {"workflow", "template", box.WriteFile("wf.yaml", c.text)};
    RunOptions options = {.timeout = std::chrono::seconds(20)};
    if (!tarnwick::testing::kShadowMemory) {
      // prlimit becomes the program and the real one moves into its arguments: prlimit
      // --as=1073741824 -- BINARY workflow template FILE. It sets the limit of 1 GiB and then
      // execs the program in its place, so the status and output are still the program's.
      args.insert(args.begin(), {"--as=1073741824", "--", TARNWICK_BINARY});
      options.binary = "/usr/bin/prlimit";
    }
    RunResult r = box.Run(args, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.starts_with(std::string(TARNWICK_BINARY) + ": " + chain)) << r.out;
    EXPECT_TRUE(r.out.ends_with(c.ending + "\n")) << r.out;
  }
}

TEST(WorkflowTemplate, EndlessValuesFileStopsAtTheDocumentLimit) {
  Sandbox box;
  // /dev/zero never ends, so the size limit has to stop the reading: 64 * 1024 * 1024 = 67108864
  // bytes. The values are read before the workflow is rendered, which is why the unset image
  // values do not show in the error.
  RunResult r = box.Run({"workflow", "template", "--values", "/dev/zero", box.WriteFile("wf.yaml", kValidWorkflow)});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Failure("while templating workflow : failed to parse template values : could not parse yaml "
                           "template values : yaml: document larger than 67108864 bytes"));
}

TEST(WorkflowValidate, ReportsTheFileAsTyped) {
  Sandbox box;
  // The quotes make the tag a text; a plain number would be read as a float, which can lose
  // digits: 1.0 prints as 1.
  const std::string values = box.WriteFile("values.yaml", "image: {name: alpine, tag: '3.19'}\n");
  box.WriteFile("flows/my \"first\".yaml", kValidWorkflow);
  RunResult r = box.Run({"workflow", "validate", "--values", values, "flows/my \"first\".yaml"}, {.cwd = box.Root()});
  EXPECT_EQ(r.status, 0) << r.out;
  // The path comes back as given, not made absolute, in quotes and with its own quotes escaped.
  EXPECT_EQ(r.out, "\"flows/my \\\"first\\\".yaml\" has been validated.\n");

  // The same file rendered is the document and nothing else.
  r = box.Run({"workflow", "template", "--values", values, "flows/my \"first\".yaml"}, {.cwd = box.Root()});
  EXPECT_EQ(r.out,
            "version: v1\njobs:\n  hello:\n    image:\n      uri: alpine:3.19\n    command: [echo, hello]\n");
}

TEST(WorkflowValidate, RefusesWhatTheDocumentChecksRefuse) {
  Sandbox box;
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"rules", "version: v2\njobs:\n  a:\n    image: {uri: x}\n    command: [true]\n",
       "while validating workflow : 1 error occurred:\n\t* version: must be equal to v1 (current 'v2')\n\n"},
      {"strict reading", "version: v1\njobs:\n  a:\n    imgae: {uri: x}\n    command: [true]\n",
       "while validating workflow : yaml: unmarshal errors:\n  line 4: field imgae not found in type "
       "api.WorkflowDefinition_Job"},
      {"graph", "version: v1\njobs:\n  a:\n    image: {uri: x}\n    command: [true]\n    requires: [b]\n",
       "while validating workflow : job required ancestor not declared: b (a)"},
      {"empty document", "# nothing\n", "while validating workflow : EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = box.Run({"workflow", "validate", box.WriteFile("wf.yaml", c.text)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Failure(c.message));
  }
  // template does not validate.
  RunResult r = box.Run({"workflow", "template", box.WriteFile("wf.yaml", cases[0].text)});
  // The version v2 that validate refused passes here, and as the text has no actions it comes out
  // unchanged.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, cases[0].text);

  const std::string absent = box.Root() + "/absent.yaml";
  for (const char* command : {"validate", "template"}) {
    r = box.Run({"workflow", command, absent});
    EXPECT_EQ(r.out, Failure("open " + absent + ": no such file or directory"));
  }
}

TEST(WorkflowValidate, LeadingByteOrderMarkIsNoPartOfTheFiles) {
  Sandbox box;
  // The byte order mark U+FEFF in UTF-8. A reader that kept it would take it for a part of the
  // first key.
  const std::string bom = "\xEF\xBB\xBF";
  const std::string ok = "version: v1\njobs:\n  train:\n    image:\n      uri: busybox\n    command: [ls]\n";
  // The document reads whole: its jobs, and the faults after its first key.
  for (const std::string& text :
       std::vector<std::string>{ok, "version: v1\n jobs:\n  train:\n", ok + "status: done\n"}) {
    // The loop covers a valid text, one with wrong indentation and one with an unknown last key;
    // the faulty two check that the mark does not change the error messages either.
    RunResult plain = box.Run({"workflow", "validate", box.WriteFile("plain.yaml", text)});
    // The same path, so that the lines printed are the same.
    RunResult marked = box.Run({"workflow", "validate", box.WriteFile("plain.yaml", bom + text)});
    EXPECT_EQ(plain.status, text == ok ? 0 : 1) << plain.out;
    EXPECT_EQ(marked.status, plain.status) << text;
    EXPECT_EQ(marked.out, plain.out) << text;
  }
  // So does a values file.
  RunResult r = box.Run({"workflow", "template", "--values", box.WriteFile("values.yaml", bom + "x: 1\ny: 2\n"),
                         box.WriteFile("wf.yaml", "%{{ .x }}% %{{ .y }}%")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "1 2");
  // Another encoding is refused by name, never read as something else.
  std::string utf16 = "\xFF\xFE";
  // Makes UTF-16 little-endian: each ASCII byte is followed by a zero byte, so v, 0x76, becomes 76
  // 00. The braces list two characters, so the zero is kept.
  for (char c : ok) utf16 += std::string{c, '\0'};
  r = box.Run({"workflow", "validate", box.WriteFile("utf16.yaml", utf16)});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Failure("while validating workflow : yaml: text is UTF-16, only UTF-8 is read"));
}

// A writer that never stops, on a FIFO: the reader must give up on its own.
class EndlessFifo {
 public:
  explicit EndlessFifo(const std::string& path) : path_(path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    writer_ = std::thread([this] {
      // Blocks until a reader opens the FIFO, which is why it runs in a thread of its own.
      int fd = ::open(path_.c_str(), O_WRONLY);
      if (fd < 0) return;
      // 65536 bytes without a newline: to a YAML reader the stream is one comment that never ends,
      // so the size limit has to stop it and no parse error can come first.
      const std::string chunk(1 << 16, '#');
      // Ends when the reader has closed its side (EPIPE).
      while (::write(fd, chunk.data(), chunk.size()) > 0) {
      }
      ::close(fd);
    });
  }
  ~EndlessFifo() {
    // Unblocks the writer's open when no run opened the FIFO.
    int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    writer_.join();
    if (fd >= 0) ::close(fd);
  }

 private:
  std::string path_;
  std::thread writer_;
};

// SIGPIPE is ignored in the test itself: RunProcess does so just during a run, but the writer
// thread may still write after the run has ended, and the signal would then kill the test process.
// With it ignored, write fails with EPIPE and the thread ends.
TEST(WorkflowValidate, EndlessFileFailsWithTheDocumentSizeError) {
  ::signal(SIGPIPE, SIG_IGN);
  Sandbox box;
  // The same text for both commands: template, too, reports an oversized file under "while
  // validating workflow".
  const std::string too_large = Failure("while validating workflow : yaml: document larger than 67108864 bytes");
  for (const char* command : {"validate", "template"}) {
    SCOPED_TRACE(command);
    RunResult r = box.Run({"workflow", command, "/dev/zero"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, too_large);

    // One name per command, because both rounds share the sandbox and mkfifo fails on a path that
    // exists.
    const std::string fifo = box.Root() + "/fifo-" + command;
    EndlessFifo writer(fifo);
    r = box.Run({"workflow", command, fifo});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, too_large);
  }
}

TEST(WorkflowValidate, ShippedExample) {
  Sandbox box;
  const std::string dir = std::string(TARNWICK_SOURCE_ROOT) + "/examples/training";
  RunResult r = box.Run({"workflow", "validate", "--values", dir + "/values.yaml", dir + "/workflow.yaml"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "\"" + dir + "/workflow.yaml\" has been validated.\n");
  r = box.Run({"workflow", "template", "--values", dir + "/values.yaml", "--set", "train.shards=8",
               dir + "/workflow.yaml"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The 8 of train.shards=8 arrives as end; the newline in the pattern excludes a longer number
  // such as 80.
  EXPECT_NE(r.out.find("      end: 8\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("%{{"), std::string::npos) << r.out;
}

TEST(WorkflowGroup, SubcommandsInOrder) {
  Sandbox box;
  RunResult r = box.Run({"workflow", "--help"});
  EXPECT_EQ(r.status, 0);
  size_t at = 0;
  for (const char* line : {"  start ", "  validate ", "  template ", "  stop ", "  status ", "  log, logs ", "  exec ",
                           "  attach ", "  port-forward ", "  list ", "  get "}) {
    // Searches from just past the start of the last match, so a command that is listed too early
    // is not found.
    size_t next = r.out.find(std::string("\n") + line, at);
    // Has to stop the test here: npos + 1 is 0, and the next search would start over from the top.
    ASSERT_NE(next, std::string::npos) << line << " in\n" << r.out;
    at = next + 1;
  }
}

TEST(WorkflowGroup, ArgumentChecksAndRefusals) {
  Sandbox box;
  // Past its checks, a command that reaches the cluster first looks for the
  // active context, which a fresh sandbox does not have.
  const std::string no_context = Failure("while getting active cluster context: no active context exists");
  struct Case {
    // As typed after "workflow", except that a leading --json is moved in front of it by the loop
    // below.
    std::vector<std::string> args;
    std::string out;  // the whole output, or its last line when help comes first
    // Set where the usage text is printed before the error: for wrong argument counts of the
    // "expecting" kind and for flag values that do not parse. "too many arguments" and misplaced
    // flags come without it.
    bool help = false;
    // With TARNWICK_TABLE_BUFFER=abc a plain list fails to parse it, but list --table-buffer 5
    // gets as far as the context lookup: the flag keeps the variable from being an error.
    RunOptions options{};
  } cases[] = {
      // The refusal comes before anything is read or any context is looked up.
      {{"start", "--log", "--watch", "nightly", "missing.yaml"}, Failure("--log and --watch both cannot be true")},
      {{"--json", "start", "-l", "-w", "nightly", "missing.yaml"}, Failure("--log and --watch both cannot be true")},
      {{"start", "-l", "nightly", "missing.yaml"}, no_context},
      {{"start", "nightly"}, Failure("expecting 2 argument(s), got 1"), true},
      {{"validate"}, Failure("expecting 1 argument(s), got 0"), true},
      {{"template", "a.yaml", "b.yaml"}, Failure("expecting 1 argument(s), got 2"), true},
      {{"validate", "wf.yaml", "--set", "a=1"}, Failure("flags should be specified before arguments")},
      {{"stop", "nightly", "extra"}, no_context},
      {{"stop", "a", "b", "c"}, Failure("too many arguments")},
      {{"status", "nightly", "job"}, no_context},
      {{"status", "a", "b", "c"}, Failure("too many arguments")},
      {{"get", "nightly", "extra"}, no_context},
      {{"get", "a", "b", "c"}, Failure("too many arguments")},
      {{"log", "nightly"}, no_context},
      {{"logs", "nightly", "train", "x"}, Failure("too many arguments")},
      {{"logs"}, Failure("expecting at least 1 argument(s), got 0"), true},
      {{"exec", "nightly", "train", "ls", "-l"}, Failure("flags should be specified before arguments")},
      {{"exec", "--tty", "nightly", "train", "ls"}, no_context},
      {{"attach", "--task-id", "3", "nightly", "train"}, no_context},
      {{"port-forward", "nightly", "train", "8080"}, no_context},
      {{"list"}, no_context},
      {{"list", "-l", "night*"}, no_context},
      {{"list", "a", "b"}, Failure("too many arguments")},
      {{"list"}, no_context, false, {.env = {{"TARNWICK_TABLE_BUFFER", "3"}}}},
      {{"list", "--table-buffer", "5"}, no_context, false, {.env = {{"TARNWICK_TABLE_BUFFER", "abc"}}}},
      {{"list"},
       Failure("invalid value \"abc\" for env var TARNWICK_TABLE_BUFFER of flag -table-buffer: parse error"),
       true,
       {.env = {{"TARNWICK_TABLE_BUFFER", "abc"}}}},
      {{"logs", "--lines", "ten", "nightly"}, Failure("invalid value \"ten\" for flag -lines: parse error"), true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"workflow"};
    // A flag of the whole program goes before the group, so {"--json", "start", ...} becomes
    // --json workflow start ...; the loop then skips it, or it would be passed twice.
    if (c.args[0] == "--json") args.insert(args.begin(), "--json");
    for (const auto& a : c.args) {
      if (a != "--json") args.push_back(a);
    }
    RunResult r = box.Run(args, c.options);
    std::string where = ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 1) << where;
    if (c.help) {
      EXPECT_NE(r.out.find("Usage:"), std::string::npos) << where;
      // Guards the subtraction below, which would wrap around for an output shorter than expected
      // and make substr throw.
      ASSERT_GE(r.out.size(), c.out.size()) << where;
      EXPECT_EQ(r.out.substr(r.out.size() - c.out.size()), c.out) << where;
    } else {
      EXPECT_EQ(r.out, c.out) << where;
    }
  }
}

TEST(WorkflowGroup, SetOccurrencesKeepTheirOrder) {
  Sandbox box;
  // Nothing separates the three actions, so the digits are a, b and x in turn. a=1 and b=2 pass
  // through, and x=4 in the last flag replaces the x=3 of the one before: 124.
  const std::string file = box.WriteFile("wf.yaml", "%{{ .a }}%%{{ .b }}%%{{ .x }}%");
  RunResult r = box.Run({"workflow", "template", "--set", "a=1", "--set", "b=2,x=3", "--set", "x=4", file});
  EXPECT_EQ(r.out, "124");
}

}  // namespace
