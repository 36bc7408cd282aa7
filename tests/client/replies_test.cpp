// Unary commands against a server that sends bytes: replies that break the
// call's protocol and status codes gRPC does not name.

#include <gtest/gtest.h>

#include <string>

#include "schedule.pb.h"
#include "tests/fakecluster/home.h"
#include "tests/fakecluster/rawserver.h"
#include "tests/support/process.h"

namespace {

using tarnwick::fakecluster::RawAnswer;
using tarnwick::fakecluster::RawServer;
using tarnwick::fakecluster::RunOnCluster;
using tarnwick::fakecluster::WriteClusterConfig;
using tarnwick::testing::RunResult;
using tarnwick::testing::Sandbox;

TEST(Replies, UnaryCommandsTakeExactlyOneReplyAndAnyCode) {
  RawServer raw;
  ASSERT_TRUE(raw.Serving());
  Sandbox box;
  WriteClusterConfig(box, raw.Address(), {"acc"});
  // A message with no field set serializes to zero bytes but still counts as a reply, so {reply}
  // and {} are different answers.
  const std::string reply = tarnwick::api::v1::ScheduleRequestDeleteResponse().SerializeAsString();
  const std::string internal = "rpc error: code = Internal desc = grpc: protocol violation: a unary call ";
  const struct {
    const char* what;
    // Holds the replies to send, then the status code and its message; code 0 is OK.
    RawAnswer answer;
    int status;
    // Only the end is compared, because a failure line starts with text outside this table.
    std::string ending;  // of the output
  } cases[] = {
      {"one reply", {{reply}, 0, ""}, 0, "{}\n"},
      {"two replies", {{reply, reply}, 0, ""}, 1, internal + "received more than one reply\n"},
      {"no reply with OK", {{}, 0, ""}, 1, internal + "ended with OK but no reply\n"},
      {"no reply with a failure", {{}, 5, "no such request"}, 1, "rpc error: code = NotFound desc = no such request\n"},
      {"a code gRPC does not name", {{}, 42, "odd"}, 1, "rpc error: code = Code(42) desc = odd\n"},
  };
  int calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    raw.Answer("ScheduleRequestDelete", c.answer);
    RunResult r = RunOnCluster(box, {"schedule", "request", "delete", "q"});
    // A client left waiting for a reply that does not come would show up here, not as a wrong
    // text.
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with(c.ending)) << r.out;
    // One server serves all the cases, so its count goes on from case to case. Exactly one more
    // each time means that no failure here, protocol violations included, makes the client repeat
    // the call.
    EXPECT_EQ(raw.Calls("ScheduleRequestDelete"), ++calls);
  }
}

}  // namespace
