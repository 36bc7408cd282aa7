/*
 * Runs the schedule commands for requests and resources against the fake server inside a Cluster,
 * then compares what was printed, the exit status and the message the fake recorded. Where a
 * command should reach the server, its reply or failure is registered before the run. Where it
 * should be refused, the call log must stay empty, so a check that slips behind the connection
 * shows up here. Sent messages are compared as whole protobuf text, which makes field order and
 * absent fields part of what is tested.
 */
#include <gtest/gtest.h>

#include "schedule.pb.h"
#include "tests/admin/cluster.h"

namespace tarnwick::admin_test {
namespace {

// An empty path leaves the field out altogether, since an unset string does not appear in protobuf
// text. Address("request", "q1") gives service:"schedule" path:"q1" resource:"request" after the
// realm and account; without "q1" the resource follows the service directly.
std::string Address(const std::string& resource, const std::string& path = "") {
  return "address:{realm_id:\"realm-1\" account_id:\"acc-1\" service:\"schedule\"" +
         (path.empty() ? std::string() : " path:\"" + path + "\"") + " resource:\"" + resource + "\"}";
}

// Cordon sets this annotation to "true" and uncordon removes it. The JSON expected in ListAndGet
// spells the key out instead of using the constant, so both must change together.
const std::string kCordon = "tarnwick.io/resource.cordon";

TEST(ScheduleRequest, ListGetDeleteAndQueue) {
  Cluster c;
  v1::ScheduleRequestListResponse list;
  list.add_requests()->set_id("q1");
  list.mutable_requests(0)->set_weight(0.5);
  c.fake.Reply("ScheduleRequestList", list);
  v1::ScheduleRequestGetResponse got;
  got.mutable_request()->set_id("q1");
  got.mutable_request()->set_ttl(60);
  // Past 2^53: the shortest digits that read back, not the exact ones.
  got.mutable_request()->set_priority(1622552645123456789.0);
  c.fake.Reply("ScheduleRequestGet", got);
  c.fake.Reply("ScheduleRequestDelete", v1::ScheduleRequestDeleteResponse());
  c.fake.Reply("ScheduleRequestQueueList", v1::ScheduleRequestQueueListResponse());
  // List and queue drop their extra words: "stray", "x" and "y" show up nowhere in the address.
  // Get and delete carry their word as the path. Unset fields are left out of the JSON, which is
  // why an empty reply prints as {}. Doubles as large as this priority are 256 apart, so digits
  // ending in 800 can stand for the value set above.
  const SentCase cases[] = {
      {{"list", "stray"}, "ScheduleRequestList", Address("request"),
       "{\n  \"requests\": [\n    {\n      \"id\": \"q1\",\n      \"weight\": 0.5\n    }\n  ]\n}\n"},
      {{"get", "q1"}, "ScheduleRequestGet", Address("request", "q1"),
       "{\n  \"request\": {\n    \"id\": \"q1\",\n    \"priority\": 1622552645123456800,\n    \"ttl\": 60\n  }\n}\n"},
      {{"delete", "q1"}, "ScheduleRequestDelete", Address("request", "q1"), "{}\n"},
      {{"queue", "x", "y"}, "ScheduleRequestQueueList", Address("request"), "{}\n"},
  };
  for (const auto& cs : cases) ExpectSent(c, {"schedule", "request"}, cs);
  // The cases above did reach the fake; without clearing, the check for an empty log below would
  // fail on their calls.
  c.fake.ClearCalls();
  // A wrong argument count prints the help before the error, while a flag after an argument prints
  // the error alone.
  ExpectHelpThenFailure(c.Run({"schedule", "request", "get"}), "expecting 1 argument(s), got 0");
  ExpectFailure(c.Run({"schedule", "request", "delete", "q1", "-x"}), "flags should be specified before arguments");
  EXPECT_TRUE(c.fake.Calls().empty());

  // From here on get fails, in place of the reply registered earlier. The status code is expected
  // by its mixed-case name, NotFound, not as NOT_FOUND.
  c.fake.Fail("ScheduleRequestGet", grpc::Status(grpc::StatusCode::NOT_FOUND, "no request q9"));
  ExpectFailure(c.Run({"schedule", "request", "get", "q9"}), "rpc error: code = NotFound desc = no request q9");
  // A cluster built with false has a context without accounts, so the command stops while it looks
  // for one and the fake sees nothing.
  Cluster none(false);
  ExpectFailure(none.Run({"schedule", "request", "list"}), "context \"test\" has no accounts");
  EXPECT_TRUE(none.fake.Calls().empty());
}

// Valid flags lead to "not implemented", but the other checks come first: a missing request name
// is reported even with a good --set, and two flags together fail the one-of rule. The missing
// name is reported here without the help that get prints.
TEST(ScheduleRequest, WeightAlwaysFailsWithoutACall) {
  Cluster c;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--set", "2.5", "q1"}, "not implemented"},
      {{"--increment", "1", "q1"}, "not implemented"},
      {{"--decrement", "1", "q1"}, "not implemented"},
      {{"q1"}, "must only use one of --set, --increment OR --decrement"},
      {{"--set", "1", "--increment", "2", "q1"}, "must only use one of --set, --increment OR --decrement"},
      {{"--set", "1"}, "expecting 1 argument(s), got 0"},
  };
  for (const auto& cs : cases) {
    std::vector<std::string> args{"schedule", "request", "weight"};
    args.insert(args.end(), cs.args.begin(), cs.args.end());
    ExpectFailure(c.Run(args), cs.message);
  }
  // This value fails while the flags are still being parsed, before the command's own checks, and
  // so the help is printed first.
  ExpectHelpThenFailure(c.Run({"schedule", "request", "weight", "--set", "lots", "q1"}),
                        "invalid value \"lots\" for flag -set: parse error");
  EXPECT_TRUE(c.fake.Calls().empty());
}

TEST(ScheduleAnnotate, RequestSetAndRemove) {
  Cluster c;
  v1::ScheduleAnnotationResponse done;
  auto* a = done.add_annotated();
  a->set_id("r1");
  (*a->mutable_annotations())["k"] = "v";
  c.fake.Reply("ScheduleRequestAnnotationSet", done);
  c.fake.Reply("ScheduleRequestAnnotationRemove", v1::ScheduleAnnotationResponse());

  // The arguments become a map: the later a=2 replaces a=1, and both "b" and "c=" give an empty
  // value. The entries are expected in key order, a, b, c, k, whatever order they were typed in.
  RunResult r = c.Run({"schedule", "request", "annotate", "set", "--id", "r1", "k=v", "a=1", "a=2", "b", "c="});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "{\n  \"annotated\": [\n    {\n      \"id\": \"r1\",\n      \"annotations\": {\n        \"k\": \"v\"\n"
            "      }\n    }\n  ]\n}\n");
  EXPECT_EQ(c.Sent("ScheduleRequestAnnotationSet"),
            Address("request", "r1") +
                " annotations:{key:\"a\" value:\"2\"} annotations:{key:\"b\" value:\"\"} annotations:{key:\"c\" "
                "value:\"\"} annotations:{key:\"k\" value:\"v\"}");

  // Only --id addresses the request; --annotation passes the one-of test.
  r = c.Run({"schedule", "request", "annotate", "remove", "--annotation", "x", "--wildcard", "k=v"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "{}\n");
  // Neither "x" nor the wildcard is part of the message, and the address has no path. For requests
  // these flags get past the check but select nothing.
  EXPECT_EQ(c.Sent("ScheduleRequestAnnotationRemove"), Address("request") + " annotations:{key:\"k\" value:\"v\"}");
}

TEST(ScheduleAnnotate, ChecksComeBeforeAnyCall) {
  Cluster c;
  const std::string oneOf = "only one of --id, --hostname OR --annotation should be used";
  struct Case {
    std::vector<std::string> args;
    std::string message;
    // True where the help comes before the error, which in this table are the argument count
    // failures.
    bool help;
  } cases[] = {
      {{"request", "annotate", "set"}, "expecting at least 1 argument(s), got 0", true},
      {{"request", "annotate", "set", "k=v"}, oneOf, false},
      {{"request", "annotate", "set", "--id", "r", "--annotation", "a", "k"}, oneOf, false},
      {{"request", "annotate", "set", "--id", "r", "a=b=c"},
       "improper annotation value \"a=b=c\", should be of format \"key[=value]\"", false},
      {{"request", "annotate", "set", "k", "--id", "r"}, "flags should be specified before arguments", false},
      {{"resource", "annotate", "set", "--id", "r", "--hostname", "h", "k"}, oneOf, false},
      {{"resource", "annotate", "remove", "k"}, oneOf, false},
      {{"resource", "annotate", "set", "--annotation", "x=y=z", "k"},
       "improper annotation value \"x=y=z\", should be of format \"key[=value]\"", false},
      {{"request", "annotate", "list"}, "expecting 1 argument(s), got 0", true},
      {{"resource", "annotate", "list", "a", "b"}, "expecting 1 argument(s), got 2", true},
  };
  for (const auto& cs : cases) {
    std::vector<std::string> args{"schedule"};
    args.insert(args.end(), cs.args.begin(), cs.args.end());
    RunResult r = c.Run(args);
    if (cs.help) {
      ExpectHelpThenFailure(r, cs.message);
    } else {
      // The whole output is compared, so help text printed by mistake would fail the case as well
      // as a wrong message.
      EXPECT_EQ(r.out, kBinary + ": " + cs.message + "\n");
      EXPECT_EQ(r.status, 1);
    }
  }
  // With one id, list succeeds, prints nothing and makes no call. Giving it a real request would
  // break both the output check here and the empty log below.
  for (const char* group : {"request", "resource"}) {
    RunResult r = c.Run({"schedule", group, "annotate", "list", "id-1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(c.fake.Calls().empty());
}

TEST(ScheduleResource, ListAndGet) {
  Cluster c;
  v1::ScheduleResourceListResponse list;
  list.add_resources()->set_hostname("node-a");
  (*list.mutable_resources(0)->mutable_resource()->mutable_annotations())[kCordon] = "true";
  c.fake.Reply("ScheduleResourceList", list);
  c.fake.Reply("ScheduleResourceGet", v1::ScheduleResourceGetResponse());

  RunResult r = c.Run({"schedule", "resource", "list", "stray"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "{\n  \"resources\": [\n    {\n      \"hostname\": \"node-a\",\n      \"resource\": {\n"
            "        \"annotations\": {\n          \"tarnwick.io/resource.cordon\": \"true\"\n        }\n      }\n"
            "    }\n  ]\n}\n");
  // The address is the entire message, which shows that "stray" was accepted and dropped.
  EXPECT_EQ(c.Sent("ScheduleResourceList"), Address("resource"));

  r = c.Run({"schedule", "resource", "get", "n1"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "{}\n");
  EXPECT_EQ(c.Sent("ScheduleResourceGet"), Address("resource", "n1"));
  ExpectHelpThenFailure(c.Run({"schedule", "resource", "get"}), "expecting 1 argument(s), got 0");
}

// For resources the selector travels in its own field after the annotations, as hostname, id or
// annotation_filter, and the address has no path even with --id. The wildcard exists only inside
// annotation_filter, so next to --id it disappears. Uncordon sends the cordon key with an empty
// value.
TEST(ScheduleResource, CordonAndAnnotateSelectByOneFilter) {
  struct Case {
    std::vector<std::string> args;
    std::string method;
    std::string sent;
  } cases[] = {
      {{"cordon", "--hostname", "node-a"}, "ScheduleResourceAnnotationSet",
       Address("resource") + " annotations:{key:\"" + kCordon + "\" value:\"true\"} hostname:{hostname:\"node-a\"}"},
      {{"uncordon", "--hostname", "node-a"}, "ScheduleResourceAnnotationRemove",
       Address("resource") + " annotations:{key:\"" + kCordon + "\" value:\"\"} hostname:{hostname:\"node-a\"}"},
      {{"cordon", "--annotation", "rack=a", "--wildcard"}, "ScheduleResourceAnnotationSet",
       Address("resource") + " annotations:{key:\"" + kCordon +
           "\" value:\"true\"} annotation_filter:{annotations:{key:\"rack\" value:\"a\"} wildcard:true}"},
      {{"uncordon", "--id", "n1", "--wildcard"}, "ScheduleResourceAnnotationRemove",
       Address("resource") + " annotations:{key:\"" + kCordon + "\" value:\"\"} id:{id:\"n1\"}"},
      {{"annotate", "set", "--annotation", "x=y", "--wildcard", "k=v"}, "ScheduleResourceAnnotationSet",
       Address("resource") +
           " annotations:{key:\"k\" value:\"v\"} annotation_filter:{annotations:{key:\"x\" value:\"y\"} wildcard:true}"},
      {{"annotate", "remove", "--id", "n1", "--wildcard", "k", "j=1"}, "ScheduleResourceAnnotationRemove",
       Address("resource") + " annotations:{key:\"j\" value:\"1\"} annotations:{key:\"k\" value:\"\"} id:{id:\"n1\"}"},
  };
  for (const auto& cs : cases) {
    // A new cluster for each case keeps the count below at exactly one call, and a reply
    // registered for one method cannot help a later case.
    Cluster c;
    c.fake.Reply(cs.method, v1::ScheduleAnnotationResponse());
    std::vector<std::string> args{"schedule", "resource"};
    args.insert(args.end(), cs.args.begin(), cs.args.end());
    RunResult r = c.Run(args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "{}\n");
    EXPECT_EQ(c.Sent(cs.method), cs.sent) << cs.args[0];
    EXPECT_EQ(c.fake.Calls().size(), 1u);
  }
}

TEST(ScheduleResource, CordonRefusalsConnectToNothing) {
  Cluster c;
  const std::string oneOf = "only one of --id, --hostname OR --annotation should be used";
  // A bare "n1" is no selector. In the last entry --id follows an argument and is not read as a
  // flag, so the one-of message appears, not the one about flag order that annotate gives.
  for (auto args : std::vector<std::vector<std::string>>{
           {"cordon"}, {"cordon", "--id", "a", "--hostname", "h"}, {"uncordon", "n1"}, {"cordon", "n1", "--id", "n1"}}) {
    args.insert(args.begin(), {"schedule", "resource"});
    ExpectFailure(c.Run(args), oneOf);
  }
  ExpectFailure(c.Run({"schedule", "resource", "cordon", "--annotation", "a=b=c"}),
                "improper annotation value \"a=b=c\", should be of format \"key[=value]\"");
  EXPECT_TRUE(c.fake.Calls().empty());

  // Registered only after the empty log has been checked, because the next run has a valid
  // selector and does reach the server.
  c.fake.Fail("ScheduleResourceAnnotationSet", grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no such host"));
  ExpectFailure(c.Run({"schedule", "resource", "cordon", "--hostname", "x"}),
                "rpc error: code = InvalidArgument desc = no such host");
}

}  // namespace
}  // namespace tarnwick::admin_test
