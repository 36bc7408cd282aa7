/*
 * Runs the built binary against a scripted fake cluster and pins what it prints, byte for byte in
 * most cases, for the workflow status, stop, get and list commands. Each test builds its own
 * Cluster, loads a reply, stream, failure or handler under an RPC name, and only then calls Run,
 * which hands back the exit status and the output. A later script for the same RPC replaces the
 * earlier one, so one Cluster can serve several runs in a row. Many tests also read the calls the
 * fake recorded, to prove what was sent and how often.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/table.h"
#include "tests/workflow_remote/cluster.h"

namespace tarnwick::workflow_remote {
namespace {

using testing::Rows;
using testing::Table;

// These frame the error text on a terminal; the same failure sent to a pipe must come out without
// them.
const std::string kRed = "\x1b[31m", kReset = "\x1b[0m";

// Overlapping matches count too, because each search resumes one byte after the last hit: "aa" is
// found twice in "aaa". An empty what would give the length of text plus one.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Kind and status are plain ints cast to the enums, so a test can also send a number the client
// has no word for, such as kind 6. The name travels in the description field, which is what the
// NAME column and the JSON description show.
v1::WorkflowStage Stage(int kind, int status, const std::string& name) {
  v1::WorkflowStage s;
  s.set_kind(static_cast<v1::StageKind>(kind));
  s.set_status(static_cast<v1::StageStatus>(status));
  s.set_description(name);
  return s;
}

// Stages keep the order given, so a test decides how unsorted the reply is. With an empty list
// mutable_status() is never reached and the response carries no status message at all.
v1::WorkflowStatusResponse Plan(const std::vector<v1::WorkflowStage>& stages) {
  v1::WorkflowStatusResponse r;
  for (const auto& s : stages) *r.mutable_status()->add_stages() = s;
  return r;
}

// Words of nine letters, to make wrapping visible. Four of them with their blanks take 39
// characters and a fifth would make 49, so the expected cells break after every fourth word: 4, 4
// and 2.
const std::string kNineWords =
    "aaaaaaaaa bbbbbbbbb ccccccccc ddddddddd eeeeeeeee fffffffff ggggggggg hhhhhhhhh iiiiiiiii jjjjjjjjj";

// ---- status ----

TEST(Status, TableSortsWrapsAndShowsEpochAsNA) {
  // The stages are sent out of order on purpose. The expected table puts the workflow first, then
  // the unknown kind 6 with blank KIND and STATUS, then volumes, images and jobs. Jobs go by
  // number, job1, job2, job10, where a plain text comparison would put job10 before job2. The two
  // volumes stay in the order sent, vol-b before vol-a.
  Cluster c;
  auto job10 = Stage(2, 1, "job10");
  *job10.mutable_started() = Ts(kT0);
  auto job2 = Stage(2, 0, "job2");
  job2.set_error(kNineWords);
  auto wf = Stage(1, 1, "wf");
  *wf.mutable_started() = Ts(kT0);
  // This stage has a timestamp of zero while vol-b has none; both must read N/A in the table.
  auto vol_a = Stage(5, 2, "vol-a");
  *vol_a.mutable_started() = Ts(0);  // the epoch, present
  // Finishing exactly twelve hours after the start keeps the digits 03:04:05 and turns AM into PM,
  // which pins the twelve-hour clock.
  auto job1 = Stage(2, 2, "job1");
  *job1.mutable_started() = Ts(kT0);
  *job1.mutable_finished() = Ts(kT0 + 12 * 3600);
  auto image = Stage(4, 2, std::string(50, 'i'));  // no blank: stays whole
  c.fake.Reply("WorkflowStatus",
               Plan({job10, job2, wf, Stage(5, 2, "vol-b"), vol_a, Stage(6, 3, "odd"), job1, image}));

  // The extra argument must be accepted without effect: the recorded request below carries the
  // path wf and no details.
  RunResult r = c.Run({"workflow", "status", "wf", "ignored-job"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, Table({
                       {"KIND", "STATUS", "NAME", "STARTED", "FINISHED", "ERROR"},
                       {"Workflow", "Started", "wf", "2021-06-01 03:04:05AM", "N/A", ""},
                       {"", "", "odd", "N/A", "N/A", ""},
                       {"Volume", "Finished", "vol-b", "N/A", "N/A", ""},
                       {"Volume", "Finished", "vol-a", "N/A", "N/A", ""},
                       {"Image", "Finished", std::string(50, 'i'), "N/A", "N/A", ""},
                       {"Job", "Finished", "job1", "2021-06-01 03:04:05AM", "2021-06-01 03:04:05PM", ""},
                       {"Job", "Pending", "job2", "N/A", "N/A", "aaaaaaaaa bbbbbbbbb ccccccccc ddddddddd"},
                       {"", "", "", "", "", "eeeeeeeee fffffffff ggggggggg hhhhhhhhh"},
                       {"", "", "", "", "", "iiiiiiiii jjjjjjjjj"},
                       {"Job", "Started", "job10", "2021-06-01 03:04:05AM", "N/A", ""},
                   }));
  auto calls = c.fake.Calls("WorkflowStatus");
  ASSERT_EQ(calls.size(), 1u);
  ExpectAddress(calls[0].Request<v1::WorkflowIDRequest>().address(), "wf");
}

TEST(Status, ServerTextCannotDriveATerminal) {
  Cluster c;
  // The name holds a window title sequence ended by a BEL. The error holds a screen clear and a
  // line break followed by text shaped like a table row, which would pass for a second stage if
  // the break were printed as it is.
  auto wf = Stage(1, 2, "wf\x1b]0;owned\x07");
  wf.set_error("boom\x1b[2J\nWorkflow | Finished");
  c.fake.Reply("WorkflowStatus", Plan({wf}));
  // A pty makes the binary treat its output as a terminal, and turning colour off keeps its own
  // escape sequences out, so the whole output can be compared with a plain table.
  const RunOptions terminal{.env = {{"TARNWICK_COLOR", "no"}}, .pty = true};

  // On a terminal the control characters show as escapes, in the table ...
  RunResult r = c.Run({"workflow", "status", "wf"}, terminal);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, Table({{"KIND", "STATUS", "NAME", "STARTED", "FINISHED", "ERROR"},
                          {"Workflow", "Finished", "wf\\x1b]0;owned\\a", "N/A", "N/A",
                           "boom\\x1b[2J\\nWorkflow | Finished"}}));
  // ... and in the frame's error line, whose line breaks stay.
  c.fake.Fail("WorkflowStatus", grpc::Status(grpc::StatusCode::NOT_FOUND, "no \x1b[31mwf\x9b\nhere"));
  // The byte 0x9b is the one-byte form of ESC [, so it has to be escaped as well, although it lies
  // outside the ASCII control range.
  r = c.Run({"workflow", "status", "wf"}, terminal);
  EXPECT_EQ(r.out, kBinary + ": rpc error: code = NotFound desc = no \\x1b[31mwf\\x9b\nhere\n");
  // With colour on, the program adds sequences of its own, so just the escaped server text is
  // looked for.
  r = c.Run({"workflow", "status", "wf"}, {.env = {{"TARNWICK_COLOR", "yes"}}, .pty = true});
  EXPECT_NE(r.out.find("no \\x1b[31mwf\\x9b"), std::string::npos) << r.out;

  // Into a file or a pipe the text goes as it came.
  r = c.Run({"workflow", "status", "wf"});
  EXPECT_EQ(r.out, kBinary + ": rpc error: code = NotFound desc = no \x1b[31mwf\x9b\nhere\n");
}

TEST(Status, TimesInTheLocalZone) {
  Cluster c;
  auto wf = Stage(1, 1, "wf");
  *wf.mutable_started() = Ts(kT0);
  c.fake.Reply("WorkflowStatus", Plan({wf}));
  // POSIX zone strings count west as positive, so XST-10 lies ten hours east of UTC: 03:04:05
  // becomes 13:04:05, shown as 01:04:05PM.
  RunResult r = c.Run({"workflow", "status", "wf"}, {.env = {{"TZ", "XST-10"}}});
  EXPECT_NE(r.out.find("2021-06-01 01:04:05PM"), std::string::npos) << r.out;
}

// Every timestamp has a date: nanoseconds out of range carry, and years
// past what the C library converts still show, with four digits at least.
TEST(Status, EveryTimestampShowsADate) {
  Cluster c;
  auto wf = Stage(1, 2, "wf");
  *wf.mutable_started() = Ts(kT0);
  // A full second of nanoseconds carries into the seconds, so 01:04:05PM in this zone becomes
  // 01:04:06PM.
  wf.mutable_started()->set_nanos(1000000000);
  *wf.mutable_finished() = Ts(std::numeric_limits<int64_t>::max());
  auto job = Stage(2, 2, "job");
  *job.mutable_started() = Ts(-62135596800);  // the year 1
  // Negative nanoseconds borrow a second: midnight of the year 1 becomes 23:59:59 UTC on the day
  // before, and the ten hour offset brings it back to 0001-01-01 09:59:59AM.
  job.mutable_started()->set_nanos(-5);
  *job.mutable_finished() = Ts(-1);
  // Minus one second plus a full second of nanoseconds is exactly zero. The expected N/A shows
  // that the epoch is recognised after the carry, not from the raw seconds field.
  job.mutable_finished()->set_nanos(1000000000);  // the epoch
  c.fake.Reply("WorkflowStatus", Plan({wf, job}));
  RunResult r = c.Run({"workflow", "status", "wf"}, {.env = {{"TZ", "XST-10"}}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, Table({{"KIND", "STATUS", "NAME", "STARTED", "FINISHED", "ERROR"},
                          {"Workflow", "Finished", "wf", "2021-06-01 01:04:06PM", "292277026596-12-05 01:30:07AM", ""},
                          {"Job", "Finished", "job", "0001-01-01 09:59:59AM", "N/A", ""}}));
}

// Answers WorkflowStatus with a running plan until the call numbered
// finish_at (from 1), then with the finished one.
void ScriptRunningThenFinished(Cluster& c, int finish_at) {
  // The handler outlives this function, so it shares ownership of the counter. The pointer also
  // lets a lambda that is not mutable advance the count, and copies of the handler go on counting
  // together.
  auto calls = std::make_shared<std::atomic<int>>(0);
  c.fake.OnUnary<v1::WorkflowIDRequest, v1::WorkflowStatusResponse>(
      "WorkflowStatus", [calls, finish_at](const v1::WorkflowIDRequest&, v1::WorkflowStatusResponse* out) {
        // The increment comes before the comparison, so the first call counts as 1. With finish_at
        // 3, calls 1 and 2 report both stages as started and call 3 reports both as finished.
        bool done = ++*calls >= finish_at;
        *out = Plan({Stage(1, done ? 2 : 1, "wf"), Stage(2, done ? 2 : 1, "job")});
        return grpc::Status::OK;
      });
}

TEST(Status, WatchAppendsTablesOffATerminalUntilTheWorkflowFinishes) {
  Cluster c;
  ScriptRunningThenFinished(c, 3);
  // An interval of 0 keeps the test from waiting between polls. The watch ends by itself on the
  // third reply, whose table is still printed; off a terminal each cycle appends a full table with
  // its header.
  RunResult r = c.Run({"workflow", "status", "--watch", "--poll-interval", "0", "wf"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string running = Table({{"KIND", "STATUS", "NAME", "STARTED", "FINISHED", "ERROR"},
                               {"Workflow", "Started", "wf", "N/A", "N/A", ""},
                               {"Job", "Started", "job", "N/A", "N/A", ""}});
  std::string finished = Table({{"KIND", "STATUS", "NAME", "STARTED", "FINISHED", "ERROR"},
                                {"Workflow", "Finished", "wf", "N/A", "N/A", ""},
                                {"Job", "Finished", "job", "N/A", "N/A", ""}});
  EXPECT_EQ(r.out, running + running + finished);
  EXPECT_EQ(c.fake.Calls("WorkflowStatus").size(), 3u);
}

TEST(Status, WatchRedrawsInPlaceOnATerminal) {
  Cluster c;
  ScriptRunningThenFinished(c, 3);
  RunResult r = c.Run({"workflow", "status", "--watch", "--poll-interval", "0", "wf"}, {.pty = true});
  ASSERT_EQ(r.status, 0) << r.out;
  // Up by the table's three lines before each redraw, never after the last.
  EXPECT_EQ(Count(r.out, "\x1b[3A"), 2u) << r.out;
  // The move is four bytes long, so the last one must stand directly before the last header. That
  // rules out a further move after the final table, which would leave the cursor on top of it.
  EXPECT_EQ(r.out.rfind("\x1b[3A"), r.out.rfind("\x1b[96mKIND") - 4) << r.out;
  EXPECT_EQ(Count(r.out, "\x1b[96mKIND"), 3u);
}

TEST(Status, WithoutWatchOneCycleAndAFailedCallReachesTheFrame) {
  Cluster c;
  // A plan without stages still prints the header line, and without --watch one call is made
  // although nothing has finished.
  c.fake.Reply("WorkflowStatus", Plan({}));
  RunResult r = c.Run({"workflow", "status", "wf"});
  EXPECT_EQ(r.out, Table({{"KIND", "STATUS", "NAME", "STARTED", "FINISHED", "ERROR"}}));
  EXPECT_EQ(c.fake.Calls("WorkflowStatus").size(), 1u);

  // Second watch cycle fails: the first table stays, the error follows it.
  auto calls = std::make_shared<std::atomic<int>>(0);
  c.fake.OnUnary<v1::WorkflowIDRequest, v1::WorkflowStatusResponse>(
      "WorkflowStatus", [calls](const v1::WorkflowIDRequest&, v1::WorkflowStatusResponse* out) {
        // The empty plan of the first call does not count as finished, so the watch polls again
        // and meets the failure. The exit status is then 1, with the table already printed left in
        // place.
        if (++*calls > 1) return grpc::Status(grpc::StatusCode::NOT_FOUND, "workflow gone");
        *out = Plan({});
        return grpc::Status::OK;
      });
  r = c.Run({"workflow", "status", "--watch", "--poll-interval", "0", "wf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Table({{"KIND", "STATUS", "NAME", "STARTED", "FINISHED", "ERROR"}}) + kBinary +
                       ": rpc error: code = NotFound desc = workflow gone\n");
}

TEST(Status, JsonPrintsTheStagesOnceWhateverTheWatch) {
  Cluster c;
  auto wf = Stage(1, 1, "wf");
  wf.set_id("s1");
  *wf.mutable_started() = Ts(kT0);
  // The second stage has every field at its default, so its JSON object is empty: zero numbers and
  // empty strings are left out, not printed.
  c.fake.Reply("WorkflowStatus", Plan({wf, Stage(0, 0, "")}));
  // The workflow is still running here, so a watch that was honoured would poll again. The single
  // recorded call shows that JSON output makes --watch ineffective.
  RunResult r = c.Run({"--json", "workflow", "status", "--watch", "wf"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "[\n"
            "  {\n"
            "    \"id\": \"s1\",\n"
            "    \"status\": 1,\n"
            "    \"kind\": 1,\n"
            "    \"description\": \"wf\",\n"
            "    \"started\": {\n"
            "      \"seconds\": 1622516645\n"
            "    }\n"
            "  },\n"
            "  {}\n"
            "]\n");
  EXPECT_EQ(c.fake.Calls("WorkflowStatus").size(), 1u);

  // No stages print as null, not as an empty array, unlike the JSON form of list.
  c.fake.Reply("WorkflowStatus", Plan({}));
  EXPECT_EQ(c.Run({"--json", "workflow", "status", "wf"}).out, "null\n");
}

// ---- stop ----

TEST(Stop, PrintsTheRepliedNameAndIgnoresTheSecondArgument) {
  Cluster c;
  v1::WorkflowIDResponse reply;
  // The reply names a different workflow than the argument does, so the output proves that the
  // printed name is the server's.
  reply.mutable_address()->set_path("wf-from-server");
  c.fake.Reply("WorkflowStop", reply);

  RunResult r = c.Run({"workflow", "stop", "wf", "run-7"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Workflow stopped with name wf-from-server\n");

  r = c.Run({"--json", "workflow", "stop", "wf"});
  EXPECT_EQ(r.out, "{\n  \"Name\": \"wf-from-server\",\n  \"Status\": \"stopped\"\n}\n");

  auto calls = c.fake.Calls("WorkflowStop");
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) ExpectAddress(call.Request<v1::WorkflowIDRequest>().address(), "wf");
  // Equal bytes for the run with the second argument and the run without it show that run-7
  // reaches no field of the request.
  EXPECT_EQ(calls[0].Request<v1::WorkflowIDRequest>().SerializeAsString(),
            calls[1].Request<v1::WorkflowIDRequest>().SerializeAsString());
}

TEST(Errors, RpcErrorReachesTheFrameUnchangedAndColouredOnATerminal) {
  Cluster c;
  c.fake.Fail("WorkflowStop", grpc::Status(grpc::StatusCode::NOT_FOUND, "no such workflow (wf)"));
  RunResult r = c.Run({"workflow", "stop", "wf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBinary + ": rpc error: code = NotFound desc = no such workflow (wf)\n");

  r = c.Run({"workflow", "stop", "wf"}, {.pty = true});
  EXPECT_EQ(r.status, 1);
  // On a terminal the program name is dropped, the message is red, and the part in parentheses
  // moves without them to a grey, tabbed line of its own. A closing blank line follows.
  EXPECT_EQ(r.out, kRed + "rpc error: code = NotFound desc = no such workflow " + kReset + "\n\x1b[90m\twf" +
                       kReset + "\n\n");
}

TEST(Errors, ContextWithoutAccountsMakesNoCall) {
  // The false argument gives a context without accounts. The four commands must stop on that
  // before reaching the network, all with the same message.
  Cluster c(false);
  for (auto args : std::vector<std::vector<std::string>>{{"workflow", "stop", "wf"},
                                                         {"workflow", "get", "wf"},
                                                         {"workflow", "status", "wf"},
                                                         {"workflow", "list"}}) {
    RunResult r = c.Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBinary + ": context \"test\" has no accounts\n") << args[1];
  }
  // Asked without an RPC name, so a call made under any method would show up here.
  EXPECT_TRUE(c.fake.Calls().empty());
}

// ---- get ----

TEST(Get, TextShowsTheStoredSpecificationAsYamlWithSortedKeys) {
  Cluster c;
  v1::WorkflowGetResponse reply;
  // Keys are sent unsorted at several depths: version before jobs, b before a, memory before cpu,
  // size before by_core. The expected YAML has each of these pairs the other way round, while
  // numbers and booleans keep their types and stay unquoted.
  reply.mutable_workflow()->set_specification(
      R"({"version":"v1","jobs":{"b":{"name":"b","command":["x"],"resource":{"memory":{"size":"1GiB","by_core":true},"cpu":{"cores":2}}},)"
      R"("a":{"name":"a","image":{"uri":"docker://busybox"}}},"completed":{"status":"done"},"weight":1.5})");
  c.fake.Reply("WorkflowGet", reply);
  RunResult r = c.Run({"workflow", "get", "wf", "extra"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "completed:\n"
            "  status: done\n"
            "jobs:\n"
            "  a:\n"
            "    image:\n"
            "      uri: docker://busybox\n"
            "    name: a\n"
            "  b:\n"
            "    command:\n"
            "    - x\n"
            "    name: b\n"
            "    resource:\n"
            "      cpu:\n"
            "        cores: 2\n"
            "      memory:\n"
            "        by_core: true\n"
            "        size: 1GiB\n"
            "version: v1\n"
            "weight: 1.5\n"
            "\n");
  auto calls = c.fake.Calls("WorkflowGet");
  ASSERT_EQ(calls.size(), 1u);
  ExpectAddress(calls[0].Request<v1::WorkflowGetRequest>().address(), "wf");
}

TEST(Get, EmptyOrMissingSpecificationAndUnreadableOne) {
  Cluster c;
  v1::WorkflowGetResponse reply;
  // The id makes the workflow present while its specification stays empty, which prints as null.
  // The second line break is the one the command adds after any YAML text.
  reply.mutable_workflow()->set_id("id-1");
  c.fake.Reply("WorkflowGet", reply);
  EXPECT_EQ(c.Run({"workflow", "get", "wf"}).out, "null\n\n");

  reply.mutable_workflow()->set_specification("{\"jobs\": [");
  c.fake.Reply("WorkflowGet", reply);
  RunResult r = c.Run({"workflow", "get", "wf"});
  EXPECT_EQ(r.status, 1);
  // For truncated JSON the wording of the error is left open; the program name must come first and
  // one line must be all there is, so no partial YAML may precede it.
  EXPECT_EQ(r.out.rfind(kBinary + ": ", 0), 0u) << r.out;
  EXPECT_EQ(Count(r.out, "\n"), 1u) << r.out;  // the error line alone
}

// Any JSON text is shown, whatever its escapes, key lengths, layout or
// nesting up to the bound list has too; a text that is no JSON is not.
TEST(Get, EveryJSONTextAndNothingElse) {
  Cluster c;
  v1::WorkflowGetResponse reply;
  // One specification and what get must make of it. A case sets either out or error, since an
  // empty out is what selects the refusal checks in the loop below.
  struct Case {
    std::string spec;
    std::string out;  // empty: refused with this error
    std::string error = "";
  } cases[] = {
      {R"({"jobs":{"a":{"command":["\ud83d\ude00"]}}})", "jobs:\n  a:\n    command:\n    - \xF0\x9F\x98\x80\n"},
      {"{\"e\":\"a\x7F"
       "b\",\"f\":\"\xEF\xBF\xBF\"}",
       "e: \"a\\x7fb\"\nf: \"\\uffff\"\n"},
      {"{\"" + std::string(1100, 'k') + "\":1}", std::string(1100, 'k') + ": 1\n"},
      {"{\"version\"\n:\n\"v1\"}", "version: v1\n"},
      {"{\"x\":" + std::string(300, '[') + std::string(300, ']') + "}", "x:\n- " +
                                                                            [] {
                                                                              std::string s;
                                                                              // 300 nested arrays print as 299 dashes and a final
                                                                              // []. One dash stands in the text before this
                                                                              // lambda, and the loop adds the other 298.
                                                                              for (int i = 1; i < 299; ++i) s += "- ";
                                                                              return s;
                                                                            }() +
                                                                            "[]\n"},
      {std::string("{}\0garbage", 10), "", "parse error at line 1, column 3: unexpected U+0000 after the value"},
      {"{\"x\":" + std::string(512, '[') + std::string(512, ']') + "}", "",
       "JSON nested deeper than 512 levels at line 1, column 517"},
      {"version: v1", "", "parse error at line 1, column 1: unexpected 'v', expecting a value"},
  };
  // The refused nesting case has 512 arrays inside an object, 513 levels in all. The prefix before
  // the brackets is five characters long, so the bracket that goes too deep is at column 5 + 512 =
  // 517.
  for (const auto& cs : cases) {
    // The label is cut to 60 bytes because some specifications run to hundreds of characters.
    SCOPED_TRACE(cs.spec.substr(0, 60));
    // Passing the whole std::string keeps the NUL byte and what follows it; the case builds it
    // with an explicit length of 10 for the same reason.
    reply.mutable_workflow()->set_specification(cs.spec);
    c.fake.Reply("WorkflowGet", reply);
    RunResult r = c.Run({"workflow", "get", "wf"});
    if (cs.out.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, kBinary + ": " + cs.error + "\n");
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, cs.out + "\n");
    }
  }
}

TEST(Get, JsonPrintsTheWholeWorkflowOrNull) {
  Cluster c;
  v1::WorkflowGetResponse reply;
  auto* w = reply.mutable_workflow();
  w->set_id("id-1");
  *w->mutable_created() = Ts(kT0);
  w->set_user_id("u<1>");
  // The JSON form prints the specification as the base64 of its bytes, so {} becomes e30=, and
  // does not expand it as the text form does.
  w->set_specification("{}");
  w->mutable_address()->set_path("wf");
  c.fake.Reply("WorkflowGet", reply);
  RunResult r = c.Run({"--json", "workflow", "get", "wf"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "{\n"
            "  \"id\": \"id-1\",\n"
            "  \"created\": {\n"
            "    \"seconds\": 1622516645\n"
            "  },\n"
            "  \"user_id\": \"u\\u003c1\\u003e\",\n"
            "  \"specification\": \"e30=\",\n"
            "  \"address\": {\n"
            "    \"path\": \"wf\"\n"
            "  }\n"
            "}\n");

  // A response without a workflow prints null, where one with some fields set prints an object
  // holding just those.
  c.fake.Reply("WorkflowGet", v1::WorkflowGetResponse());
  EXPECT_EQ(c.Run({"--json", "workflow", "get", "wf"}).out, "null\n");
}

// ---- list ----

v1::WorkflowListResponse Listed(const std::string& name, const std::string& spec = R"({"version":"v1"})") {
  // The default specification is a small valid one because list decodes the specification of every
  // workflow it receives; an empty one would end the listing with an error.
  v1::WorkflowListResponse r;
  r.mutable_workflow()->mutable_address()->set_path(name);
  r.mutable_workflow()->set_specification(spec);
  return r;
}

TEST(List, ChunksOfTheTableBufferEachPaddedOnItsOwn) {
  Cluster c;
  std::vector<v1::WorkflowListResponse> list;
  // Seven names with a buffer of 3 give chunks of 3, 3 and 1. Column widths are computed per
  // chunk, so the long fourth name widens the second chunk alone, and the header appears in the
  // first chunk only.
  for (const char* name : {"a", "bb", "ccc", "a-much-longer-name", "e", "f", "g"}) list.push_back(Listed(name));
  *list[1].mutable_workflow()->mutable_started() = Ts(kT0);
  // An error outranks a finish time, so e is Errored although it has finished. f has a finish time
  // and no start, and still counts as Finished.
  list[4].mutable_workflow()->set_error("boom");
  *list[4].mutable_workflow()->mutable_finished() = Ts(kT0);
  *list[5].mutable_workflow()->mutable_finished() = Ts(kT0);
  c.fake.ReplyStream("WorkflowList", list);

  RunResult r = c.Run({"workflow", "list"}, {.env = {{"TARNWICK_TABLE_BUFFER", "3"}}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, Table({{"NAME", "STATUS", "STARTED"},
                          {"a", "Pending", "N/A"},
                          {"bb", "Started", "2021-06-01 03:04:05AM"},
                          {"ccc", "Pending", "N/A"}}) +
                       Table({{"a-much-longer-name", "Pending", "N/A"}, {"e", "Errored", "N/A"}, {"f", "Finished", "N/A"}}) +
                       Table({{"g", "Pending", "N/A"}}));
  auto calls = c.fake.Calls("WorkflowList");
  ASSERT_EQ(calls.size(), 1u);
  ExpectAddress(calls[0].Request<v1::WorkflowListRequest>().address(), "");

  // The flag wins over the variable; a buffer of 0 prints every workflow alone.
  r = c.Run({"workflow", "list", "--table-buffer", "0"}, {.env = {{"TARNWICK_TABLE_BUFFER", "3"}}});
  // Cuts the output after its second line break, leaving the header and the first workflow. They
  // are padded together as one table even with a buffer of 0.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n', r.out.find('\n') + 1) + 1),
            Table({{"NAME", "STATUS", "STARTED"}, {"a", "Pending", "N/A"}}));
  // One header and seven workflows, with no header repeated between them.
  EXPECT_EQ(Count(r.out, "\n"), 8u);
}

TEST(List, EveryTimestampShowsADate) {
  Cluster c;
  std::vector<v1::WorkflowListResponse> list{Listed("a"), Listed("b")};
  *list[0].mutable_workflow()->mutable_started() = Ts(std::numeric_limits<int64_t>::min());
  *list[0].mutable_workflow()->mutable_finished() = Ts(253402300800);  // the year 10000
  *list[1].mutable_workflow()->mutable_started() = Ts(kT0);
  // Borrows a second from the start time, so 03:04:05 shows as 03:04:04.
  list[1].mutable_workflow()->mutable_started()->set_nanos(-5);
  c.fake.ReplyStream("WorkflowList", list);
  // The long form is needed here because the short one has no FINISHED column.
  RunResult r = c.Run({"workflow", "list", "--long"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, Table({{"NAME", "STATUS", "STARTED", "FINISHED", "ERROR"},
                          {"a", "Finished", "-292277022657-01-27 08:29:52AM", "10000-01-01 12:00:00AM", ""},
                          {"b", "Started", "2021-06-01 03:04:04AM", "N/A", ""}}));
}

TEST(List, LongFormWrapsAndShortFormDoesNot) {
  Cluster c;
  // The run of 40 letters fits on a line but not together with " tail", so the long form breaks
  // the name at the blank. Name and error wrap independently, and the shorter column is filled
  // with empty cells.
  std::string long_name = std::string(40, 'n') + " tail";
  auto w = Listed(long_name);
  w.mutable_workflow()->set_error(kNineWords);
  *w.mutable_workflow()->mutable_started() = Ts(kT0);
  c.fake.ReplyStream("WorkflowList", std::vector<v1::WorkflowListResponse>{w});

  RunResult r = c.Run({"workflow", "list", "-l", "wf-*"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, Table({{"NAME", "STATUS", "STARTED", "FINISHED", "ERROR"},
                          {std::string(40, 'n'), "Errored", "2021-06-01 03:04:05AM", "N/A",
                           "aaaaaaaaa bbbbbbbbb ccccccccc ddddddddd"},
                          {"tail", "", "", "", "eeeeeeeee fffffffff ggggggggg hhhhhhhhh"},
                          {"", "", "", "", "iiiiiiiii jjjjjjjjj"}}));
  // The pattern goes to the server unexpanded, as the path of the address.
  ExpectAddress(c.fake.Calls("WorkflowList")[0].Request<v1::WorkflowListRequest>().address(), "wf-*");

  // The short form keeps all 45 characters of the name on one line and tells of the error through
  // the status alone.
  r = c.Run({"workflow", "list"});
  EXPECT_EQ(r.out, Table({{"NAME", "STATUS", "STARTED"}, {long_name, "Errored", "2021-06-01 03:04:05AM"}}));
}

TEST(List, NothingMatchingPrintsNothingOrAnEmptyArray) {
  Cluster c;
  c.fake.ReplyStream("WorkflowList", std::vector<v1::WorkflowListResponse>{});
  RunResult r = c.Run({"workflow", "list", "nothing-*"});
  EXPECT_EQ(r.status, 0);
  // Not even the header is printed when nothing arrives, unlike status with an empty plan.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(c.Run({"--json", "workflow", "list"}).out, "[]\n");
}

TEST(List, CancelledEndsTheListNormallyAndOtherFailuresDoNot) {
  Cluster c;
  std::vector<v1::WorkflowListResponse> three = {Listed("a"), Listed("b"), Listed("c")};
  // The stream delivers its three workflows before it ends with this status. CANCELLED is taken as
  // a normal end, so the rows still in the buffer are printed and the exit status is 0.
  c.fake.ReplyStream("WorkflowList", three, grpc::Status(grpc::StatusCode::CANCELLED, "server going away"));
  RunResult r = c.Run({"workflow", "list"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, Table({{"NAME", "STATUS", "STARTED"}, {"a", "Pending", "N/A"}, {"b", "Pending", "N/A"},
                          {"c", "Pending", "N/A"}}));

  // Printed chunks stay; the unprinted rows are dropped.
  c.fake.ReplyStream("WorkflowList", three, grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "not yours"));
  // With a buffer of 2, a and b are printed as a full chunk, while c is still waiting when the
  // failure arrives and is lost.
  r = c.Run({"workflow", "list", "--table-buffer", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Table({{"NAME", "STATUS", "STARTED"}, {"a", "Pending", "N/A"}, {"b", "Pending", "N/A"}}) + kBinary +
                       ": rpc error: code = PermissionDenied desc = not yours\n");
  r = c.Run({"--json", "workflow", "list"});
  // No opening bracket and no record precede the error, so the JSON array is not written until the
  // stream has ended well.
  EXPECT_EQ(r.out, kBinary + ": rpc error: code = PermissionDenied desc = not yours\n");
}

TEST(List, SpecificationThatDoesNotDecodeEndsTheList) {
  Cluster c;
  c.fake.ReplyStream("WorkflowList", std::vector<v1::WorkflowListResponse>{
                                         Listed("a", R"({"version":"v1","jobs":{"j":{"name":"j","future_key":1}}})"),
                                         Listed("b", ""), Listed("c")});
  // A buffer of 1 gets a printed before b is decoded. The listing stops at b, so c does not appear
  // although its specification is valid.
  RunResult r = c.Run({"workflow", "list", "--table-buffer", "1"});
  EXPECT_EQ(r.status, 1);
  // Keys the client does not know are no failure; an empty text is.
  EXPECT_EQ(r.out, Table({{"NAME", "STATUS", "STARTED"}, {"a", "Pending", "N/A"}}) + kBinary +
                       ": parse error at line 1, column 1: unexpected end of input\n");

  c.fake.ReplyStream("WorkflowList", std::vector<v1::WorkflowListResponse>{
                                         Listed("a", R"({"jobs":{"j":{"mpi":{"nodes":-1}}}})")});
  // A known key with a value its field cannot hold is an error, here -1 for an unsigned count, and
  // the message names the full path of the field.
  r = c.Run({"--json", "workflow", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBinary +
                       ": cannot decode number into field tarnwick.api.v1.WorkflowDefinition.Job.MPI.nodes of type "
                       "uint32\n");
}

// Keys the client does not know are read for their syntax only; the whole
// text is read, a NUL byte and what follows it included.
TEST(List, UnknownKeysPassAndTheWholeTextCounts) {
  Cluster c;
  // Neither 1.5e+9999 nor -1e-99999 fits a double, yet both pass because they sit under unknown
  // keys. In b the explicit length carries the bytes behind the NUL, and the error points at
  // column 3, right after the complete value {}.
  c.fake.ReplyStream("WorkflowList",
                     std::vector<v1::WorkflowListResponse>{
                         Listed("a", R"({"version":"v1","x":[1.5e+9999],"jobs":{"j":{"name":"j","y":-1e-99999}}})"),
                         Listed("b", std::string("{}\0{\"jobs\": [garbage", 19)), Listed("c")});
  RunResult r = c.Run({"workflow", "list", "--table-buffer", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Table({{"NAME", "STATUS", "STARTED"}, {"a", "Pending", "N/A"}}) + kBinary +
                       ": parse error at line 1, column 3: unexpected U+0000 after the value\n");
}

TEST(List, JsonRecordsInStreamOrder) {
  Cluster c;
  auto a = Listed("a");
  *a.mutable_workflow()->mutable_created() = Ts(kT0);
  *a.mutable_workflow()->mutable_started() = Ts(0);  // present at zero
  // The id and user id are set to show that the JSON records of list leave them out.
  a.mutable_workflow()->set_id("hidden");
  a.mutable_workflow()->set_user_id("hidden");
  // Without an address the name is an empty string, while absent timestamps are null. A start time
  // present at zero differs from both: it prints as {} and makes the status Started.
  v1::WorkflowListResponse no_address;
  no_address.mutable_workflow()->set_specification("{}");
  no_address.mutable_workflow()->set_error("failed");
  c.fake.ReplyStream("WorkflowList", std::vector<v1::WorkflowListResponse>{a, no_address});
  // The table buffer has no say in JSON output: even with a buffer of 1 both records end up in a
  // single array.
  RunResult r = c.Run({"--json", "workflow", "list", "--table-buffer", "1"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "[\n"
            "  {\n"
            "    \"Created\": {\n"
            "      \"seconds\": 1622516645\n"
            "    },\n"
            "    \"Error\": \"\",\n"
            "    \"Finished\": null,\n"
            "    \"Name\": \"a\",\n"
            "    \"Started\": {},\n"
            "    \"Status\": \"Started\"\n"
            "  },\n"
            "  {\n"
            "    \"Created\": null,\n"
            "    \"Error\": \"failed\",\n"
            "    \"Finished\": null,\n"
            "    \"Name\": \"\",\n"
            "    \"Started\": null,\n"
            "    \"Status\": \"Errored\"\n"
            "  }\n"
            "]\n");
}

}  // namespace
}  // namespace tarnwick::workflow_remote
