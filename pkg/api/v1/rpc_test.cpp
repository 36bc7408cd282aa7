#include "pkg/api/v1/rpc.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "version.grpc.pb.h"
#include "workflow.grpc.pb.h"
#include "workflow_gateway.grpc.pb.h"

namespace tarnwick::api::v1 {
namespace {

class Version final : public VersionService::Service {
  grpc::Status VersionGet(grpc::ServerContext*, const VersionGetRequest*, VersionGetResponse* reply) override {
    reply->set_version("v9.1");
    return grpc::Status::OK;
  }
};

class Workflows final : public WorkflowService::Service {
  grpc::Status WorkflowList(grpc::ServerContext*, const WorkflowListRequest* req,
                            grpc::ServerWriter<WorkflowListResponse>* out) override {
    if (req->address().path() == "denied") return {grpc::StatusCode::PERMISSION_DENIED, "not yours"};
    for (const char* name : {"a", "b"}) {
      WorkflowListResponse r;
      r.mutable_workflow()->mutable_address()->set_path(req->address().path() + name);
      out->Write(r);
    }
    return grpc::Status::OK;
  }
  grpc::Status WorkflowGet(grpc::ServerContext*, const WorkflowGetRequest* req, WorkflowGetResponse*) override {
    return {grpc::StatusCode::NOT_FOUND, "workflow \"" + req->address().path() + "\" not found"};
  }
};

// Echoes every input piece as output, then the number of pieces as the
// exit code once the client closes its side.
class Gateway final : public WorkflowGatewayService::Service {
  grpc::Status WorkflowGatewayExec(
      grpc::ServerContext* ctx,
      grpc::ServerReaderWriter<WorkflowGatewayExecResponse, WorkflowGatewayExecRequest>* stream) override {
    WorkflowGatewayExecRequest req;
    if (!stream->Read(&req)) return {grpc::StatusCode::INVALID_ARGUMENT, "no opening request"};
    if (req.command() == "hang") {
      while (!ctx->IsCancelled() && stream->Read(&req)) {
      }
      return grpc::Status::CANCELLED;
    }
    int pieces = 0;
    while (stream->Read(&req)) {
      WorkflowGatewayExecResponse out;
      out.set_output(req.input());
      stream->Write(out);
      ++pieces;
    }
    WorkflowGatewayExecResponse code;
    code.set_exit_code(pieces);
    stream->Write(code);
    return grpc::Status::OK;
  }
};

class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    grpc::ServerBuilder b;
    int port = 0;
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    b.RegisterService(&version_);
    b.RegisterService(&workflows_);
    b.RegisterService(&gateway_);
    server_ = b.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    ASSERT_GT(port, 0);
    channel_ = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
  }
  void TearDown() override { server_->Shutdown(); }

  Version version_;
  Workflows workflows_;
  Gateway gateway_;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(Loopback, Unary) {
  auto stub = VersionService::NewStub(channel_);
  auto reply = CallUnary(*stub, &VersionService::Stub::VersionGet, VersionGetRequest());
  ASSERT_TRUE(reply.ok()) << reply.error().Text();
  EXPECT_EQ(reply->version(), "v9.1");
}

TEST_F(Loopback, FailedCallText) {
  auto stub = WorkflowService::NewStub(channel_);
  WorkflowGetRequest req;
  req.mutable_address()->set_path("x");
  auto reply = CallUnary(*stub, &WorkflowService::Stub::WorkflowGet, req);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().Text(), "rpc error: code = NotFound desc = workflow \"x\" not found");
  EXPECT_EQ(reply.error().RpcCode(), static_cast<int>(grpc::StatusCode::NOT_FOUND));
}

TEST_F(Loopback, ServerStream) {
  auto stub = WorkflowService::NewStub(channel_);
  WorkflowListRequest req;
  req.mutable_address()->set_path("wf-");
  auto list = OpenServerStream(*stub, &WorkflowService::Stub::WorkflowList, req);
  std::vector<std::string> names;
  for (;;) {
    auto r = list->Recv();
    if (!r) {
      EXPECT_TRUE(r.error().Is(EndOfStream())) << r.error().Text();
      break;
    }
    names.push_back(r->workflow().address().path());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"wf-a", "wf-b"}));
  // The end stays the end.
  EXPECT_TRUE(list->Recv().error().Is(EndOfStream()));

  req.mutable_address()->set_path("denied");
  auto denied = OpenServerStream(*stub, &WorkflowService::Stub::WorkflowList, req);
  EXPECT_EQ(denied->Recv().error().Text(), "rpc error: code = PermissionDenied desc = not yours");
}

TEST_F(Loopback, Bidirectional) {
  auto stub = WorkflowGatewayService::NewStub(channel_);
  auto exec = OpenBidiStream(*stub, &WorkflowGatewayService::Stub::WorkflowGatewayExec);
  WorkflowGatewayExecRequest open;
  open.set_id("job");
  open.set_command("cat");
  ASSERT_FALSE(exec->Send(open));
  for (const char* piece : {"one", "two"}) {
    WorkflowGatewayExecRequest in;
    in.set_input(piece);
    ASSERT_FALSE(exec->Send(in));
  }
  ASSERT_FALSE(exec->CloseSend());
  std::string output;
  int exit_code = -1;
  for (;;) {
    auto r = exec->Recv();
    if (!r) {
      EXPECT_TRUE(r.error().Is(EndOfStream())) << r.error().Text();
      break;
    }
    if (r->stream_case() == WorkflowGatewayExecResponse::kOutput) output += r->output();
    if (r->stream_case() == WorkflowGatewayExecResponse::kExitCode) exit_code = r->exit_code();
  }
  EXPECT_EQ(output, "onetwo");
  EXPECT_EQ(exit_code, 2);
}

TEST_F(Loopback, CancelledStream) {
  auto stub = WorkflowGatewayService::NewStub(channel_);
  auto exec = OpenBidiStream(*stub, &WorkflowGatewayService::Stub::WorkflowGatewayExec);
  WorkflowGatewayExecRequest open;
  open.set_command("hang");
  ASSERT_FALSE(exec->Send(open));
  exec->Cancel();
  auto r = exec->Recv();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().RpcCode(), static_cast<int>(grpc::StatusCode::CANCELLED));
  EXPECT_EQ(r.error().Text().rfind("rpc error: code = Canceled desc = ", 0), 0u) << r.error().Text();
}

TEST_F(Loopback, StreamDroppedWhileOpen) {
  auto stub = WorkflowGatewayService::NewStub(channel_);
  auto exec = OpenBidiStream(*stub, &WorkflowGatewayService::Stub::WorkflowGatewayExec);
  WorkflowGatewayExecRequest open;
  open.set_command("hang");
  ASSERT_FALSE(exec->Send(open));
  exec.reset();  // cancels the call instead of blocking on it
  auto reply = CallUnary(*VersionService::NewStub(channel_), &VersionService::Stub::VersionGet, VersionGetRequest());
  EXPECT_TRUE(reply.ok());
}

TEST(RpcError, CodeNames) {
  const char* names[] = {"OK",
                         "Canceled",
                         "Unknown",
                         "InvalidArgument",
                         "DeadlineExceeded",
                         "NotFound",
                         "AlreadyExists",
                         "PermissionDenied",
                         "ResourceExhausted",
                         "FailedPrecondition",
                         "Aborted",
                         "OutOfRange",
                         "Unimplemented",
                         "Internal",
                         "Unavailable",
                         "DataLoss",
                         "Unauthenticated"};
  for (int c = 0; c < 17; ++c) EXPECT_EQ(CodeName(static_cast<grpc::StatusCode>(c)), names[c]);
  EXPECT_EQ(CodeName(static_cast<grpc::StatusCode>(42)), "Code(42)");
  EXPECT_FALSE(RpcError(grpc::Status::OK));
  EXPECT_EQ(RpcError({grpc::StatusCode::UNAUTHENTICATED, ""}).Text(), "rpc error: code = Unauthenticated desc = ");
}

}  // namespace
}  // namespace tarnwick::api::v1
