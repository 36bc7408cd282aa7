// A bidirectional stream used from two threads, one sending and one
// receiving, as exec and port forwarding use it.

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "pkg/api/v1/rpc.h"
#include "workflow_gateway.grpc.pb.h"

namespace tarnwick::api::v1 {
namespace {

// Ends the call after a few input pieces, while the client still sends.
class EndsEarly final : public WorkflowGatewayService::Service {
  grpc::Status WorkflowGatewayExec(
      grpc::ServerContext*,
      grpc::ServerReaderWriter<WorkflowGatewayExecResponse, WorkflowGatewayExecRequest>* stream) override {
    WorkflowGatewayExecRequest req;
    for (int i = 0; i < 4 && stream->Read(&req); ++i) {
    }
    return {grpc::StatusCode::PERMISSION_DENIED, "enough"};
  }
};

// The call ends while another thread sends: the receiver still gets the
// server's status (its Finish waits for the send under way rather than
// racing it), and every later Send reports the end without touching the
// finished call.
TEST(BidiThreads, TheEndMetByTheReceiverStopsTheSender) {
  EndsEarly service;
  grpc::ServerBuilder b;
  int port = 0;
  b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  b.RegisterService(&service);
  auto server = b.BuildAndStart();
  ASSERT_NE(server, nullptr);
  auto stub = WorkflowGatewayService::NewStub(
      grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));

  for (int round = 0; round < 50; ++round) {
    auto exec = OpenBidiStream(*stub, &WorkflowGatewayService::Stub::WorkflowGatewayExec);
    WorkflowGatewayExecRequest in;
    in.set_input(std::string(16 << 10, 'x'));
    std::atomic<bool> senderSawTheEnd{false};
    std::thread sender([&] {
      for (;;) {
        Error err = exec->Send(in);
        if (err) {
          senderSawTheEnd = err.Is(EndOfStream());
          return;
        }
      }
    });
    Error end;
    for (;;) {
      auto r = exec->Recv();
      if (!r) {
        end = r.error();
        break;
      }
    }
    sender.join();
    EXPECT_EQ(end.Text(), "rpc error: code = PermissionDenied desc = enough") << "round " << round;
    EXPECT_TRUE(senderSawTheEnd) << "round " << round;
    EXPECT_TRUE(exec->Send(in).Is(EndOfStream()));
    EXPECT_TRUE(exec->CloseSend().Is(EndOfStream()));
  }
  server->Shutdown();
}

}  // namespace
}  // namespace tarnwick::api::v1
