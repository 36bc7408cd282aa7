/*
 * Runs the client helpers CallUnary, OpenServerStream and OpenBidiStream against live local
 * servers and compares the replies and error texts they give. Loopback hosts generated services
 * whose handlers choose their behaviour from the request's path or command, while Raw scripts the
 * reply bytes, status code and status text per method name, so a test sets the answer before it
 * makes the call. Streams hand back errors as values: the normal end is EndOfStream, and other
 * failures carry an "rpc error" text and a code. The last two tests need no server and check the
 * table of stream types and the code names.
 */
#include "pkg/api/v1/rpc.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "iam.grpc.pb.h"
#include "pkg/api/v1/nest_test.h"
#include "pkg/api/v1/wire/traits.h"
#include "tests/fakecluster/rawserver.h"
#include "version.grpc.pb.h"
#include "workflow.grpc.pb.h"
#include "workflow_gateway.grpc.pb.h"

namespace tarnwick::api::v1 {
namespace {

// Whoever gets a request counts it, decodable or not.
std::atomic<int> g_calls{0};

class Version final : public VersionService::Service {
  grpc::Status VersionGet(grpc::ServerContext*, const VersionGetRequest*, VersionGetResponse* reply) override {
    // Handlers run on the server's threads while the test reads the counter, hence an atomic.
    ++g_calls;
    reply->set_version("v9.1");
    return grpc::Status::OK;
  }
};

// PoliciesGet answers with a tree as deep as the filter says; a filter
// of "bad" gets a realm name that is not UTF-8.
class Iam final : public IamService::Service {
  grpc::Status PoliciesGet(grpc::ServerContext*, const PoliciesGetRequest* req, PoliciesGetResponse* reply) override {
    ++g_calls;
    // Tested before the number is parsed, since std::stoi throws on text without digits.
    if (req->address().path() == "bad") {
      reply->add_policies()->set_realm("r\xff");
    } else {
      nesting::AddNestedPolicy(reply, std::stoi(req->address().path()));
    }
    return grpc::Status::OK;
  }
};

class Workflows final : public WorkflowService::Service {
  grpc::Status WorkflowList(grpc::ServerContext* ctx, const WorkflowListRequest* req,
                            grpc::ServerWriter<WorkflowListResponse>* out) override {
    ++g_calls;
    // Returned before any Write, so the client meets the status on its first receive.
    if (req->address().path() == "denied") return {grpc::StatusCode::PERMISSION_DENIED, "not yours"};
    if (req->address().path() == "bad") {
      // A good reply, one that cannot be decoded, then more until cancelled.
      WorkflowListResponse r;
      r.mutable_workflow()->mutable_address()->set_path("ok");
      out->Write(r);
      // 0xC3 opens a two-byte sequence and "(" cannot continue one, so the text is not UTF-8.
      r.mutable_workflow()->mutable_address()->set_path("\xc3(");
      // Write returns false once the call is broken. A client that merely stopped reading would
      // keep this handler alive, so the client has to cancel when it meets the undecodable reply.
      while (!ctx->IsCancelled() && out->Write(r)) {
      }
      return grpc::Status::OK;
    }
    // The path serves as a prefix: "wf-" yields "wf-a" and then "wf-b".
    for (const char* name : {"a", "b"}) {
      WorkflowListResponse r;
      r.mutable_workflow()->mutable_address()->set_path(req->address().path() + name);
      out->Write(r);
    }
    return grpc::Status::OK;
  }
  // Leaves g_calls alone, so the counter says nothing about this method.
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
    // Read is false here when the client closes or cancels without having sent anything.
    if (!stream->Read(&req)) return {grpc::StatusCode::INVALID_ARGUMENT, "no opening request"};
    // Counted after the first Read, because a stream can reach this handler before any request
    // does. A client whose first Send is refused thus leaves the count unchanged.
    ++g_calls;
    // Keeps the call open without answering. The loop ends when Read fails, which a cancelled call
    // brings about.
    if (req.command() == "hang") {
      while (!ctx->IsCancelled() && stream->Read(&req)) {
      }
      return grpc::Status::CANCELLED;
    }
    // The opening request is already consumed and is not a piece: an opening followed by "one" and
    // "two" gives 2.
    int pieces = 0;
    while (stream->Read(&req)) {
      WorkflowGatewayExecResponse out;
      out.set_output(req.input());
      stream->Write(out);
      ++pieces;
    }
    // A message of its own, as output and exit code are alternatives of one oneof and setting one
    // would clear the other.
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
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The chosen number
    // is stored in port by BuildAndStart, so it may be read only after that call.
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    b.RegisterService(&version_);
    b.RegisterService(&workflows_);
    b.RegisterService(&gateway_);
    b.RegisterService(&iam_);
    server_ = b.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    ASSERT_GT(port, 0);
    channel_ = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
  }
  // Waits for handlers still running. The streams a test holds as locals are destroyed before
  // this, so dropping one must end its call or the wait would not finish.
  void TearDown() override { server_->Shutdown(); }

  // The server keeps plain pointers to the services. They are declared before server_ and so
  // destroyed after it.
  Version version_;
  Workflows workflows_;
  Gateway gateway_;
  Iam iam_;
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
  // The code appears by its camel-case name, not as the NOT_FOUND of the gRPC enum, and the
  // server's message follows unchanged.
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
    // The normal end also arrives as an error, so leaving the loop is not enough: the check tells
    // a complete list from a failed call.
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
  // Opening returns a stream even for a refused call; the refusal shows at the first Recv.
  auto denied = OpenServerStream(*stub, &WorkflowService::Stub::WorkflowList, req);
  EXPECT_EQ(denied->Recv().error().Text(), "rpc error: code = PermissionDenied desc = not yours");
}

TEST_F(Loopback, Bidirectional) {
  auto stub = WorkflowGatewayService::NewStub(channel_);
  auto exec = OpenBidiStream(*stub, &WorkflowGatewayService::Stub::WorkflowGatewayExec);
  WorkflowGatewayExecRequest open;
  open.set_id("job");
  open.set_command("cat");
  // Send returns an error that is true on failure, so false means the request was accepted.
  ASSERT_FALSE(exec->Send(open));
  for (const char* piece : {"one", "two"}) {
    WorkflowGatewayExecRequest in;
    in.set_input(piece);
    ASSERT_FALSE(exec->Send(in));
  }
  // The echo loop on the server runs until the client's side closes. Without this the exit code
  // would not come and the receive loop below would block.
  ASSERT_FALSE(exec->CloseSend());
  std::string output;
  int exit_code = -1;
  for (;;) {
    auto r = exec->Recv();
    if (!r) {
      EXPECT_TRUE(r.error().Is(EndOfStream())) << r.error().Text();
      break;
    }
    // The oneof case tells the two kinds of message apart; reading exit_code from an output
    // message would give 0.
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
  // rfind from position 0 is a prefix test. The description after it comes from gRPC and is left
  // open.
  EXPECT_EQ(r.error().Text().rfind("rpc error: code = Canceled desc = ", 0), 0u) << r.error().Text();
}

TEST_F(Loopback, StreamDroppedWhileOpen) {
  auto stub = WorkflowGatewayService::NewStub(channel_);
  auto exec = OpenBidiStream(*stub, &WorkflowGatewayService::Stub::WorkflowGatewayExec);
  WorkflowGatewayExecRequest open;
  open.set_command("hang");
  ASSERT_FALSE(exec->Send(open));
  exec.reset();  // cancels the call instead of blocking on it
  // A new call on the same channel shows that dropping the stream ended one call and not the
  // connection.
  auto reply = CallUnary(*VersionService::NewStub(channel_), &VersionService::Stub::VersionGet, VersionGetRequest());
  EXPECT_TRUE(reply.ok());
}

TEST_F(Loopback, TextThatIsNotUTF8IsNeverSent) {
  const std::string internal = "rpc error: code = Internal desc = grpc: error while marshaling: string field ";
  // The counter is shared by the whole process, so calls from earlier tests must be cleared first.
  g_calls = 0;

  PoliciesGetRequest get;
  // A valid element comes first, so the check has to look past it to find the bad one.
  get.mutable_address()->add_details("ok");
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // escape.
  get.mutable_address()->add_details("a\xff" "b");
  auto unary = CallUnary(*IamService::NewStub(channel_), &IamService::Stub::PoliciesGet, get);
  ASSERT_FALSE(unary.ok());
  EXPECT_EQ(unary.error().Text(), internal + "tarnwick.api.v1.IamObject.details contains invalid UTF-8");
  EXPECT_EQ(unary.error().RpcCode(), static_cast<int>(grpc::StatusCode::INTERNAL));

  PolicySpeculativeValidateRequest nested;
  nested.add_trials()->set_verb("get");
  // The bytes have the shape of a three-byte sequence but encode a surrogate, which UTF-8 forbids.
  // The error names the innermost message and field, not the path from the request.
  nested.add_candidate_policies()->add_conditions()->mutable_operator_()->add_operands()->set_string("\xed\xa0\x80");
  // Iam does not implement this method, so a request that reached the server would come back as
  // Unimplemented. The Internal text shows that it was refused on the client's side.
  EXPECT_EQ(CallUnary(*IamService::NewStub(channel_), &IamService::Stub::PolicySpeculativeValidate, nested)
                .error()
                .Text(),
            internal + "tarnwick.api.v1.Condition.string contains invalid UTF-8");

  // The bad text is a map key, and the error names the generated entry type and its key field.
  WorkflowStartRequest keyed;
  (*keyed.mutable_definition()->mutable_jobs())["j\xc0\xaf"].set_name("j");
  EXPECT_EQ(CallUnary(*WorkflowService::NewStub(channel_), &WorkflowService::Stub::WorkflowStart, keyed).error().Text(),
            internal + "tarnwick.api.v1.WorkflowDefinition.JobsEntry.key contains invalid UTF-8");

  WorkflowListRequest list;
  list.mutable_address()->set_path("\x80");
  // The helper has no error to return, so the stream holds the refusal until the first Recv. The
  // stub is a temporary, and the stream is used after it is gone.
  auto stream = OpenServerStream(*WorkflowService::NewStub(channel_), &WorkflowService::Stub::WorkflowList, list);
  EXPECT_EQ(stream->Recv().error().Text(), internal + "tarnwick.api.v1.IamObject.path contains invalid UTF-8");

  auto exec =
      OpenBidiStream(*WorkflowGatewayService::NewStub(channel_), &WorkflowGatewayService::Stub::WorkflowGatewayExec);
  WorkflowGatewayExecRequest open;
  open.set_command("cat\xfe");
  // On a bidirectional stream the refusal comes straight from Send.
  EXPECT_EQ(exec->Send(open).Text(),
            internal + "tarnwick.api.v1.WorkflowGatewayExecRequest.command contains invalid UTF-8");
  EXPECT_EQ(g_calls, 0);

  // The stream is still there for what can be sent; bytes are not text.
  open.set_command("cat");
  // Same call as the refused Send above: a request that cannot be encoded does not end the stream.
  ASSERT_FALSE(exec->Send(open));
  WorkflowGatewayExecRequest in;
  in.set_input("\xff\xfe");
  ASSERT_FALSE(exec->Send(in));
  ASSERT_FALSE(exec->CloseSend());
  auto echo = exec->Recv();
  ASSERT_TRUE(echo.ok()) << echo.error().Text();
  EXPECT_EQ(echo->output(), "\xff\xfe");
  // One for the opening request; the input piece after it is not counted.
  EXPECT_EQ(g_calls, 1);
}

TEST_F(Loopback, RepliesNestUpToTheLimitAndUndecodableOnesAreInternal) {
  const std::string undecodable = "rpc error: code = Internal desc = grpc: failed to unmarshal the received message";
  auto stub = IamService::NewStub(channel_);
  PoliciesGetRequest get;
  get.mutable_address()->set_path(std::to_string(wire::kRecursionLimit));
  auto deep = CallUnary(*stub, &IamService::Stub::PoliciesGet, get);
  ASSERT_TRUE(deep.ok()) << deep.error().Text();
  // A depth equal to the limit still decodes, with nothing cut off; the loop below starts one
  // level deeper.
  EXPECT_EQ(nesting::NestedDepth(*deep), wire::kRecursionLimit);

  // Too deep and not UTF-8 are different causes, but both must give the same text and code.
  for (std::string path : {std::to_string(wire::kRecursionLimit + 1), std::string("bad")}) {
    get.mutable_address()->set_path(path);
    auto refused = CallUnary(*stub, &IamService::Stub::PoliciesGet, get);
    ASSERT_FALSE(refused.ok()) << path;
    EXPECT_EQ(refused.error().Text(), undecodable);
    EXPECT_EQ(refused.error().RpcCode(), static_cast<int>(grpc::StatusCode::INTERNAL));
  }

  WorkflowListRequest list;
  list.mutable_address()->set_path("bad");
  auto stream = OpenServerStream(*WorkflowService::NewStub(channel_), &WorkflowService::Stub::WorkflowList, list);
  auto first = stream->Recv();
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_EQ(first->workflow().address().path(), "ok");
  EXPECT_EQ(stream->Recv().error().Text(), undecodable);
  // Asked again, the stream repeats its failure rather than going on to later replies or reporting
  // EndOfStream.
  EXPECT_EQ(stream->Recv().error().Text(), undecodable);
}

// Replies as a peer may send them, right or wrong, from a server that
// sends bytes.
using fakecluster::kUndecodable;
const std::string kUnmarshal = "rpc error: code = Internal desc = grpc: failed to unmarshal the received message";

class Raw : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(raw_.Serving());
    channel_ = grpc::CreateChannel(raw_.Address(), grpc::InsecureChannelCredentials());
  }

  // The wire bytes of one log reply, as the scripted server sends bytes and not messages.
  static std::string Log(const std::string& text) {
    WorkflowGatewayLogResponse r;
    r.set_output(text);
    return r.SerializeAsString();
  }

  fakecluster::RawServer raw_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(Raw, UnaryCallTakesExactlyOneReply) {
  VersionGetResponse v;
  v.set_version("v1");
  const std::string good = v.SerializeAsString();
  const std::string extra = std::string("rpc error: code = Internal desc = ") + wire::kExtraReply;
  const std::string none = std::string("rpc error: code = Internal desc = ") + wire::kNoReply;
  // Each answer holds the reply bytes, the status code and the status text. The rows fix which
  // failure wins: a second reply outranks the status, even code 5, and is not decoded first; a
  // failure status outranks a single good reply; an undecodable first reply outranks the extra one
  // after it.
  const struct {
    const char* what;
    fakecluster::RawAnswer answer;
    std::string error;  // empty: the reply "v1"
    int code;
  } cases[] = {
      {"one reply", {{good}, 0, ""}, "", 0},
      {"an empty reply", {{""}, 0, ""}, "", 0},
      {"two replies", {{good, good}, 0, ""}, extra, 13},
      {"a reply and an undecodable one", {{good, kUndecodable}, 0, ""}, extra, 13},
      {"a second reply and a failure", {{good, good}, 5, "gone"}, extra, 13},
      {"no reply with OK", {{}, 0, ""}, none, 13},
      {"no reply with a failure", {{}, 5, "gone"}, "rpc error: code = NotFound desc = gone", 5},
      {"a reply with a failure", {{good}, 7, "no"}, "rpc error: code = PermissionDenied desc = no", 7},
      {"an undecodable reply", {{kUndecodable, good}, 0, ""}, kUnmarshal, 13},
      {"a code gRPC does not name", {{}, 42, "odd"}, "rpc error: code = Code(42) desc = odd", 42},
      {"a reply with such a code", {{good}, 17, "odd"}, "rpc error: code = Code(17) desc = odd", 17},
  };
  auto stub = VersionService::NewStub(channel_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    raw_.Answer("VersionGet", c.answer);
    auto reply = CallUnary(*stub, &VersionService::Stub::VersionGet, VersionGetRequest());
    if (c.error.empty()) {
      ASSERT_TRUE(reply.ok()) << reply.error().Text();
      // Zero bytes are a valid encoding of a message with nothing set, so the empty reply succeeds
      // with an empty version.
      EXPECT_EQ(reply->version(), c.answer.messages[0].empty() ? "" : "v1");
    } else {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error().Text(), c.error);
      EXPECT_EQ(reply.error().RpcCode(), c.code);
    }
  }
  // The count runs on across Answer calls: 11 rows make 11 calls, so no failure was retried.
  EXPECT_EQ(raw_.Calls("VersionGet"), static_cast<int>(std::size(cases)));
}

// Both ways of receiving fail on a reply that cannot be decoded, after the
// replies before it, and stay failed.
TEST_F(Raw, StreamsEndAtAnUndecodableReply) {
  auto stub = WorkflowGatewayService::NewStub(channel_);
  auto open = [&] {
    return OpenServerStream(*stub, &WorkflowGatewayService::Stub::WorkflowGatewayLog, WorkflowGatewayLogRequest());
  };
  // "two" follows the undecodable reply and must not be delivered.
  raw_.Answer("WorkflowGatewayLog", {{Log("one"), kUndecodable, Log("two")}, 0, ""});
  auto fresh = open();
  auto first = fresh->Recv();
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_EQ(first->output(), "one");
  for (int i = 0; i < 2; ++i) {
    auto r = fresh->Recv();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), kUnmarshal);
    EXPECT_EQ(r.error().RpcCode(), 13);
  }

  // The other way of receiving fills a message the caller owns and returns just the error.
  auto reused = open();
  WorkflowGatewayLogResponse reply;
  ASSERT_FALSE(reused->Recv(&reply));
  EXPECT_EQ(reply.output(), "one");
  for (int i = 0; i < 2; ++i) {
    Error err = reused->Recv(&reply);
    EXPECT_EQ(err.Text(), kUnmarshal);
    // The failed Recv clears the message, so the "one" received before it cannot be taken for a
    // new reply.
    EXPECT_EQ(reply.output(), "");
  }

  raw_.Answer("WorkflowGatewayLog", {{kUndecodable}, 0, ""});
  EXPECT_EQ(open()->Recv(&reply).Text(), kUnmarshal);
  // A scripted answer stays in force, so this second call gets the same bytes as the one above.
  EXPECT_EQ(open()->Recv().error().Text(), kUnmarshal);

  raw_.Answer("WorkflowGatewayExec", {{kUndecodable}, 0, ""});
  auto exec = OpenBidiStream(*stub, &WorkflowGatewayService::Stub::WorkflowGatewayExec);
  ASSERT_FALSE(exec->Send(WorkflowGatewayExecRequest()));
  EXPECT_EQ(exec->Recv().error().Text(), kUnmarshal);
}

TEST_F(Raw, StreamsKeepACodeGRPCDoesNotName) {
  auto stub = WorkflowGatewayService::NewStub(channel_);
  raw_.Answer("WorkflowGatewayLog", {{Log("one")}, 42, "odd"});
  auto log = OpenServerStream(*stub, &WorkflowGatewayService::Stub::WorkflowGatewayLog, WorkflowGatewayLogRequest());
  // The status comes after the replies, so the first one is still delivered although the call
  // fails.
  ASSERT_TRUE(log->Recv().ok());
  auto end = log->Recv();
  EXPECT_EQ(end.error().Text(), "rpc error: code = Code(42) desc = odd");
  EXPECT_EQ(end.error().RpcCode(), 42);

  // Code 1000 lies far outside gRPC's 0 to 16, and must reach the caller as a number rather than
  // be folded into Unknown.
  raw_.Answer("WorkflowGatewayExec", {{}, 1000, "odder"});
  auto exec = OpenBidiStream(*stub, &WorkflowGatewayService::Stub::WorkflowGatewayExec);
  ASSERT_FALSE(exec->Send(WorkflowGatewayExecRequest()));
  ASSERT_FALSE(exec->CloseSend());
  EXPECT_EQ(exec->Recv().error().Text(), "rpc error: code = Code(1000) desc = odder");
}

// Unary calls decode through the traits of the messages' common base; the
// streams of the client's services name their types one by one.
TEST(Wire, EveryStreamOfTheClientServicesIsCovered) {
  // Keyed by request type, reply type and direction. Methods with the same three values share one
  // entry.
  std::set<std::tuple<std::string, std::string, bool>> covered;
  for (const auto& t : wire::kStreams) covered.emplace(t.request, t.reply, t.bidirectional);
  const char* services[] = {"IamService",     "ProvisionService",       "ScheduleService", "SecretService",
                            "VersionService", "WorkflowGatewayService", "WorkflowService"};
  int streams = 0;
  for (const char* name : services) {
    // The generated pool knows only schemas linked into this binary; a service it lacks comes back
    // as null.
    const auto* s =
        google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(std::string("tarnwick.api.v1.") + name);
    ASSERT_NE(s, nullptr) << name;
    for (int i = 0; i < s->method_count(); ++i) {
      const auto* m = s->method(i);
      if (!m->client_streaming() && !m->server_streaming()) continue;
      ++streams;
      // A method whose client streams is looked up as bidirectional. The count is 1 when the table
      // has the triple and 0 when a stream was left out of it.
      EXPECT_EQ(covered.count({m->input_type()->full_name(), m->output_type()->full_name(), m->client_streaming()}), 1u)
          << m->full_name();
    }
  }
  // Keeps the test from passing with nothing checked, and has to change when a service gains or
  // loses a stream.
  EXPECT_EQ(streams, 6);
}

TEST(RpcError, CodeNames) {
  const char* names[] = {"OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
                         "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
                         "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
                         "DataLoss", "Unauthenticated"};
  // The array index is the numeric code, so the order of names matters.
  for (int c = 0; c < 17; ++c) EXPECT_EQ(CodeName(c), names[c]);
  EXPECT_EQ(CodeName(17), "Code(17)");
  EXPECT_EQ(CodeName(42), "Code(42)");
  EXPECT_EQ(CodeName(-1), "Code(-1)");
  EXPECT_FALSE(RpcError(grpc::Status::OK));
  // An empty description leaves the text ending in a blank after "desc =".
  EXPECT_EQ(RpcError(grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "")).Text(),
            "rpc error: code = Unauthenticated desc = ");
  // Code 0 alone decides that there is no error; the text beside it does not count.
  EXPECT_FALSE(RpcError(wire::WireStatus{0, "ignored"}));
  Error odd = RpcError(wire::WireStatus{42, "odd"});
  EXPECT_EQ(odd.Text(), "rpc error: code = Code(42) desc = odd");
  EXPECT_EQ(odd.RpcCode(), 42);
}

}  // namespace
}  // namespace tarnwick::api::v1
