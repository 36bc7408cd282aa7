// The floor of the command benchmarks: the same call a command makes, over a
// plaintext channel to the same server, each reply read into its message and
// nothing else done with it.
//
//   bench_floor_client list ADDRESS     WorkflowList, every reply read
//   bench_floor_client status ADDRESS   one WorkflowStatus
//
// It prints nothing on success; the exit status is 0 when the call ended OK.

#include <grpcpp/grpcpp.h>

#include <cstdio>
#include <string>

#include "workflow.grpc.pb.h"

namespace {

namespace v1 = tarnwick::api::v1;

v1::IamObject Address(const std::string& path) {
  v1::IamObject a;
  a.set_realm_id("realm");
  a.set_account_id("acc");
  a.set_service("workflow");
  a.set_resource("workflow");
  a.set_path(path);
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s list|status ADDRESS\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  auto channel = grpc::CreateChannel(argv[2], grpc::InsecureChannelCredentials());
  auto stub = v1::WorkflowService::NewStub(channel);
  grpc::ClientContext context;
  grpc::Status status;
  if (mode == "list") {
    v1::WorkflowListRequest request;
    *request.mutable_address() = Address("");
    auto reader = stub->WorkflowList(&context, request);
    v1::WorkflowListResponse reply;
    while (reader->Read(&reply)) {
    }
    status = reader->Finish();
  } else if (mode == "status") {
    v1::WorkflowIDRequest request;
    *request.mutable_address() = Address("bench");
    v1::WorkflowStatusResponse reply;
    status = stub->WorkflowStatus(&context, request, &reply);
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  if (!status.ok()) {
    std::fprintf(stderr, "%s\n", status.error_message().c_str());
    return 1;
  }
  return 0;
}
