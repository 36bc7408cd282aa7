/*
 * Drives a fake cluster through the generated workflow stub over a real plaintext channel, so
 * scripting, transport and recording are checked together. Each test starts its own server,
 * scripts it and compares what the client sees with the script. The first test also reads the
 * recorded calls back and clears them. The second goes back to scripting the same method between
 * calls, and expects the latest answer to win.
 */
#include "tests/fakecluster/fakecluster.h"

#include <gtest/gtest.h>

#include "workflow.grpc.pb.h"

namespace tarnwick::fakecluster {
namespace {

namespace v1 = tarnwick::api::v1;

// The stub shares ownership of the channel, so nothing else has to hold it. The fake must be
// serving by now, because Address() is empty when it could not listen.
std::unique_ptr<v1::WorkflowService::Stub> Stub(const FakeCluster& fake) {
  return v1::WorkflowService::NewStub(grpc::CreateChannel(fake.Address(), grpc::InsecureChannelCredentials()));
}

v1::WorkflowIDRequest Named(const std::string& name) {
  v1::WorkflowIDRequest req;
  req.mutable_address()->set_path(name);
  return req;
}

TEST(FakeCluster, TypedHandlersAndRecords) {
  FakeCluster fake;
  // The message types are spelled out because they cannot be deduced from a lambda passed as a
  // std::function.
  fake.OnUnary<v1::WorkflowIDRequest, v1::WorkflowIDResponse>(
      "WorkflowStop", [](const v1::WorkflowIDRequest& req, v1::WorkflowIDResponse* resp) {
        resp->mutable_address()->set_path("stopped " + req.address().path());
        return grpc::Status::OK;
      });
  fake.OnServerStream<v1::WorkflowListRequest, v1::WorkflowListResponse>(
      "WorkflowList", [](const v1::WorkflowListRequest&, const std::function<bool(const v1::WorkflowListResponse&)>& write) {
        v1::WorkflowListResponse r;
        r.mutable_workflow()->set_id("w1");
        write(r);
        return grpc::Status(grpc::StatusCode::CANCELLED, "done");
      });
  auto stub = Stub(fake);

  grpc::ClientContext ctx;
  ctx.AddMetadata("x-test", "1");
  v1::WorkflowIDResponse resp;
  ASSERT_TRUE(stub->WorkflowStop(&ctx, Named("wf"), &resp).ok());
  EXPECT_EQ(resp.address().path(), "stopped wf");

  // A ClientContext serves a single call, so the stream needs a fresh one.
  grpc::ClientContext lctx;
  auto reader = stub->WorkflowList(&lctx, v1::WorkflowListRequest());
  v1::WorkflowListResponse item;
  ASSERT_TRUE(reader->Read(&item));
  EXPECT_EQ(item.workflow().id(), "w1");
  // Reading to the end comes before Finish, which then yields the status the handler returned
  // after its one message.
  EXPECT_FALSE(reader->Read(&item));
  EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::CANCELLED);

  ASSERT_TRUE(fake.WaitForCalls("WorkflowList", 1, std::chrono::seconds(5)));
  auto stops = fake.Calls("WorkflowStop");
  ASSERT_EQ(stops.size(), 1u);
  // Header gives an optional, so a missing key fails this comparison instead of throwing.
  EXPECT_EQ(stops[0].Header("x-test"), "1");
  EXPECT_EQ(stops[0].Request<v1::WorkflowIDRequest>().address().path(), "wf");
  fake.ClearCalls();
  EXPECT_TRUE(fake.Calls().empty());
}

TEST(FakeCluster, FailReplacesAReplyAndDelayEndsWithTheCall) {
  FakeCluster fake;
  fake.Reply("WorkflowStatus", v1::WorkflowStatusResponse());
  fake.Fail("WorkflowStatus", grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "no"));
  auto stub = Stub(fake);
  {
    grpc::ClientContext ctx;
    v1::WorkflowStatusResponse resp;
    auto st = stub->WorkflowStatus(&ctx, Named("wf"), &resp);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::PERMISSION_DENIED);
    EXPECT_EQ(st.error_message(), "no");
  }
  // A reply of the wrong type is the fake's own failure, not a crash.
  fake.Reply("WorkflowStatus", v1::WorkflowIDResponse());
  {
    grpc::ClientContext ctx;
    v1::WorkflowStatusResponse resp;
    EXPECT_EQ(stub->WorkflowStatus(&ctx, Named("wf"), &resp).error_code(), grpc::StatusCode::INTERNAL);
  }
  // A long delay gives way to the caller's deadline.
  fake.Delay("WorkflowStatus", std::chrono::seconds(30));
  {
    grpc::ClientContext ctx;
    // The mistyped reply is still scripted, so waiting out the 30 seconds would not give this
    // status.
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(200));
    v1::WorkflowStatusResponse resp;
    EXPECT_EQ(stub->WorkflowStatus(&ctx, Named("wf"), &resp).error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  }
}

}  // namespace
}  // namespace tarnwick::fakecluster
