// The provisioning and scheduling stubs against a real server of the
// generated service bases on loopback.

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pkg/api/v1/api.h"
#include "pkg/api/v1/rpc.h"
#include "provision.grpc.pb.h"
#include "schedule.grpc.pb.h"

namespace tarnwick::api::v1 {
namespace {

// Runs unary calls from the generated stubs through CallUnary to two small services and back. The
// fixture starts a server and a channel for each test. The handlers build replies and error texts
// from the request, so the checks on the client side also show that the request arrived intact. A
// failed call comes back as an Error whose text holds the status code and the description.
class Provisioner final : public ProvisionService::Service {
  grpc::Status ProvisionResourceList(grpc::ServerContext*, const ProvisionResourceListRequest* req,
                                     ProvisionResourceListResponse* reply) override {
    for (int s : req->included_status()) {
      ProvisionResource* r = reply->add_resources();
      r->set_current_status(static_cast<ProvisionResourceStatus>(s));
      // An empty realm still creates the iam_object in the reply. That is how the client can tell
      // that the wrapper arrived as present.
      if (req->has_realm_id()) r->mutable_iam_object()->set_realm_id(req->realm_id().value());
    }
    return grpc::Status::OK;
  }
  grpc::Status ProvisionDefinitionDelete(grpc::ServerContext*, const ProvisionDefinitionDeleteRequest*,
                                         ProvisionDefinitionDeleteResponse*) override {
    return grpc::Status::OK;
  }
  grpc::Status ProvisionResourceGet(grpc::ServerContext*, const ProvisionResourceGetRequest* req,
                                    ProvisionResourceGetResponse*) override {
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "no resource " + req->resource().path());
  }
};

// One method is overridden here. The others keep the generated default, which answers
// UNIMPLEMENTED, and ScheduleCalls relies on that.
class Scheduler final : public ScheduleService::Service {
  grpc::Status ScheduleResourceAnnotationSet(grpc::ServerContext*, const ScheduleResourceAnnotationRequest* req,
                                             ScheduleAnnotationResponse* reply) override {
    // A request with no filter chosen is refused too, as its case is then the not-set value.
    if (req->filter_case() != ScheduleResourceAnnotationRequest::kHostname) {
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "want a host name");
    }
    ScheduleAnnotated* a = reply->add_annotated();
    a->set_id(req->hostname().hostname());
    *a->mutable_annotations() = req->annotations();
    return grpc::Status::OK;
  }
};

class SchemaAllRpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs before each test, so Init has to stand repeated calls in one process.
    Init();
    grpc::ServerBuilder builder;
    int port = 0;
    // Port 0 lets the system pick a free port. The number is written to port when the server
    // starts, so the channel address can be built no earlier than after BuildAndStart.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&provisioner_);
    builder.RegisterService(&scheduler_);
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    channel_ = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
  }
  void TearDown() override {
    // TearDown also runs when SetUp has failed, and server_ may then be null.
    if (server_) server_->Shutdown();
  }

  // The server keeps plain pointers to both services. Members are destroyed in reverse order, so
  // declaring the services before server_ makes them outlive it.
  Provisioner provisioner_;
  Scheduler scheduler_;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(SchemaAllRpcTest, ProvisionCalls) {
  auto stub = ProvisionService::NewStub(channel_);

  ProvisionResourceListRequest list;
  list.add_included_status(PROVISION_RESOURCE_STATUS_CREATING);
  list.add_included_status(PROVISION_RESOURCE_STATUS_ERROR);
  list.mutable_realm_id();  // present but empty still reaches the server
  auto listed = CallUnary(*stub, &ProvisionService::Stub::ProvisionResourceList, list);
  ASSERT_TRUE(listed) << listed.error().Text();
  // A fatal check, because the lines below index into the list.
  ASSERT_EQ(listed->resources_size(), 2);
  EXPECT_EQ(listed->resources(1).current_status(), PROVISION_RESOURCE_STATUS_ERROR);
  EXPECT_TRUE(listed->resources(0).has_iam_object());

  // An empty reply is a present reply.
  auto deleted = CallUnary(*stub, &ProvisionService::Stub::ProvisionDefinitionDelete,
                           ProvisionDefinitionDeleteRequest());
  ASSERT_TRUE(deleted) << deleted.error().Text();
  EXPECT_EQ(deleted->ByteSizeLong(), 0u);

  ProvisionResourceGetRequest get;
  get.mutable_resource()->set_path("r9");
  auto got = CallUnary(*stub, &ProvisionService::Stub::ProvisionResourceGet, get);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "rpc error: code = NotFound desc = no resource r9");
}

TEST_F(SchemaAllRpcTest, ScheduleCalls) {
  auto stub = ScheduleService::NewStub(channel_);

  ScheduleResourceAnnotationRequest cordon;
  cordon.mutable_address()->set_service("schedule");
  (*cordon.mutable_annotations())["x/resource.cordon"] = "true";
  cordon.mutable_hostname()->set_hostname("node1");
  auto set = CallUnary(*stub, &ScheduleService::Stub::ScheduleResourceAnnotationSet, cordon);
  ASSERT_TRUE(set) << set.error().Text();
  ASSERT_EQ(set->annotated_size(), 1);
  EXPECT_EQ(set->annotated(0).id(), "node1");
  EXPECT_EQ(set->annotated(0).annotations().at("x/resource.cordon"), "true");

  cordon.mutable_annotation_filter();  // replaces the host name
  auto refused = CallUnary(*stub, &ScheduleService::Stub::ScheduleResourceAnnotationSet, cordon);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "rpc error: code = InvalidArgument desc = want a host name");

  // A method the server does not implement answers Unimplemented.
  auto weight = CallUnary(*stub, &ScheduleService::Stub::ScheduleRequestWeightSet,
                          ScheduleRequestWeightSetRequest());
  ASSERT_FALSE(weight);
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
  // The description after the code is left open.
  EXPECT_EQ(weight.error().Text().rfind("rpc error: code = Unimplemented", 0), 0u);
}

}  // namespace
}  // namespace tarnwick::api::v1
