/*
 * Runs an in-process gRPC server whose answers are scripted by tests. Each service method passes
 * through one of three handlers, for unary, server-streaming and bidirectional calls, which record
 * the call, look up a script by bare method name, wait out its delay, then fail, run the scripted
 * function or answer UNIMPLEMENTED. Handlers run on gRPC threads while tests script and inspect
 * from their own, so mu_ guards the scripts, calls and arrivals. Stopping and restarting replaces
 * only the server and its services: scripts, recorded calls and the port carry over.
 */
#include "tests/fakecluster/fakecluster.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <grpcpp/support/server_interceptor.h>

#include "iam.grpc.pb.h"
#include "provision.grpc.pb.h"
#include "schedule.grpc.pb.h"
#include "secret.grpc.pb.h"
#include "version.grpc.pb.h"
#include "workflow.grpc.pb.h"
#include "workflow_gateway.grpc.pb.h"

namespace tarnwick::fakecluster {

namespace v1 = tarnwick::api::v1;
using google::protobuf::Empty;

// gRPC delivers metadata keys in lower case, so ask for "authorization", not "Authorization". An
// absent header gives nullopt, which differs from a header sent with an empty value.
std::optional<std::string> Call::Header(std::string_view key) const {
  auto it = metadata.find(std::string(key));
  if (it == metadata.end()) return std::nullopt;
  return it->second;
}

namespace {

// Each service forwards every method to the fake's dispatch, which knows
// nothing of the types beyond the messages.
#define FAKE_UNARY(Method, Req, Resp)                                                      \
  grpc::Status Method(grpc::ServerContext* ctx, const Req* req, Resp* resp) override {     \
    return fake_->HandleUnary(kService, #Method, ctx, *req, resp);                         \
  }
// The descriptor check must come before the static_cast, which is undefined for any other message
// type. The script sees false both for a wrong type and for a stream that can no longer be
// written, so either way it should stop writing.
#define FAKE_SERVER_STREAM(Method, Req, Resp)                                                     \
  grpc::Status Method(grpc::ServerContext* ctx, const Req* req, grpc::ServerWriter<Resp>* w) override { \
    return fake_->HandleServerStream(kService, #Method, ctx, *req, [w](const Message& m) {          \
      if (m.GetDescriptor() != Resp::descriptor()) return false;                                    \
      return w->Write(static_cast<const Resp&>(m));                                                 \
    });                                                                                             \
  }
// Each read allocates a new message that the script then owns. A null result means no more
// messages will come, because the client finished sending or the call ended.
#define FAKE_BIDI(Method, Req, Resp)                                                                    \
  grpc::Status Method(grpc::ServerContext* ctx, grpc::ServerReaderWriter<Resp, Req>* s) override {      \
    return fake_->HandleBidi(                                                                           \
        kService, #Method, ctx,                                                                         \
        [s]() -> std::unique_ptr<Message> {                                                             \
          auto m = std::make_unique<Req>();                                                             \
          if (!s->Read(m.get())) return nullptr;                                                        \
          return m;                                                                                     \
        },                                                                                              \
        [s](const Message& m) {                                                                         \
          if (m.GetDescriptor() != Resp::descriptor()) return false;                                    \
          return s->Write(static_cast<const Resp&>(m));                                                 \
        });                                                                                             \
  }

// Like the service classes below, it holds a plain pointer to the FakeCluster that owns it through
// services_, so the pointer is valid for the service's whole life.
class Version final : public v1::VersionService::Service {
 public:
  explicit Version(FakeCluster* fake) : fake_(fake) {}
  // The macros refer to kService and fake_ by name, so each service class must define both. The
  // value has to match the service's name in the proto, since Begin builds the path from it:
  // "VersionService" and "VersionGet" give "/tarnwick.api.v1.VersionService/VersionGet".
  static constexpr const char* kService = "VersionService";
  FAKE_UNARY(VersionGet, v1::VersionGetRequest, v1::VersionGetResponse)

 private:
  FakeCluster* fake_;
};

// WorkflowList streams its responses, so it has to be scripted with SetServerStream. Reply fills
// only the unary slot, which would leave WorkflowList answering UNIMPLEMENTED.
class Workflow final : public v1::WorkflowService::Service {
 public:
  explicit Workflow(FakeCluster* fake) : fake_(fake) {}
  static constexpr const char* kService = "WorkflowService";
  FAKE_UNARY(WorkflowStart, v1::WorkflowStartRequest, v1::WorkflowIDResponse)
  FAKE_UNARY(WorkflowStatus, v1::WorkflowIDRequest, v1::WorkflowStatusResponse)
  FAKE_UNARY(WorkflowStop, v1::WorkflowIDRequest, v1::WorkflowIDResponse)
  FAKE_SERVER_STREAM(WorkflowList, v1::WorkflowListRequest, v1::WorkflowListResponse)
  FAKE_UNARY(WorkflowGet, v1::WorkflowGetRequest, v1::WorkflowGetResponse)

 private:
  FakeCluster* fake_;
};

// The log method takes one request and needs SetServerStream; exec, attach and port-forward need
// SetBidi.
class WorkflowGateway final : public v1::WorkflowGatewayService::Service {
 public:
  explicit WorkflowGateway(FakeCluster* fake) : fake_(fake) {}
  static constexpr const char* kService = "WorkflowGatewayService";
  FAKE_BIDI(WorkflowGatewayExec, v1::WorkflowGatewayExecRequest, v1::WorkflowGatewayExecResponse)
  FAKE_BIDI(WorkflowGatewayAttach, v1::WorkflowGatewayAttachRequest, v1::WorkflowGatewayAttachResponse)
  FAKE_SERVER_STREAM(WorkflowGatewayLog, v1::WorkflowGatewayLogRequest, v1::WorkflowGatewayLogResponse)
  FAKE_BIDI(WorkflowGatewayPortForward, v1::WorkflowGatewayPortForwardRequest, v1::WorkflowGatewayPortForwardResponse)

 private:
  FakeCluster* fake_;
};

// BulkPolicyValidate uses the same message types as PolicyValidate but as a two-way stream, so a
// script for one does nothing for the other: the names differ and so does the slot, bidi against
// unary.
class Iam final : public v1::IamService::Service {
 public:
  explicit Iam(FakeCluster* fake) : fake_(fake) {}
  static constexpr const char* kService = "IamService";
  FAKE_UNARY(SelfIdentityGet, v1::SelfIdentityGetRequest, v1::SelfIdentityGetResponse)
  FAKE_UNARY(SelfPoliciesGet, v1::SelfPoliciesGetRequest, v1::SelfPoliciesGetResponse)
  FAKE_UNARY(SystemVerbsGet, v1::SystemVerbsGetRequest, v1::SystemVerbsGetResponse)
  FAKE_UNARY(PoliciesPut, v1::PoliciesPutRequest, v1::PoliciesPutResponse)
  FAKE_UNARY(PoliciesGet, v1::PoliciesGetRequest, v1::PoliciesGetResponse)
  FAKE_UNARY(PoliciesDelete, v1::PoliciesDeleteRequest, v1::PoliciesDeleteResponse)
  FAKE_UNARY(PolicyValidate, v1::PolicyValidateRequest, v1::PolicyValidateResponse)
  FAKE_BIDI(BulkPolicyValidate, v1::PolicyValidateRequest, v1::PolicyValidateResponse)
  FAKE_UNARY(PolicySpeculativeValidate, v1::PolicySpeculativeValidateRequest, v1::PolicySpeculativeValidateResponse)
  FAKE_UNARY(PolicyRefresh, v1::PolicyRefreshRequest, v1::PolicyRefreshResponse)
  FAKE_UNARY(AccountGet, v1::AccountGetRequest, v1::AccountGetResponse)
  FAKE_UNARY(AccountPut, v1::AccountPutRequest, v1::AccountPutResponse)
  FAKE_UNARY(AccountExist, v1::AccountExistRequest, v1::AccountExistResponse)
  FAKE_UNARY(AccountDelete, v1::AccountDeleteRequest, v1::AccountDeleteResponse)
  FAKE_UNARY(AccountEnable, v1::AccountEnableRequest, v1::AccountEnableResponse)
  FAKE_UNARY(RealmPut, v1::Realm, v1::RealmPutResponse)
  FAKE_UNARY(RealmGet, v1::RealmGetRequest, v1::RealmGetResponse)
  FAKE_UNARY(RealmList, v1::RealmListRequest, v1::RealmListResponse)
  FAKE_UNARY(RealmLookup, v1::RealmLookupRequest, v1::RealmLookupResponse)
  FAKE_UNARY(RealmDelete, v1::RealmDeleteRequest, v1::RealmDeleteResponse)
  FAKE_UNARY(RealmEnable, v1::RealmEnableRequest, v1::RealmEnableResponse)
  FAKE_UNARY(RealmPolicyPriorityPut, v1::RealmPriority, v1::RealmPolicyPriorityPutResult)
  FAKE_UNARY(RealmPolicyPriorityGet, v1::RealmPolicyPriorityGetRequest, v1::RealmPriority)
  FAKE_UNARY(RealmAddNote, v1::RealmAddNoteRequest, v1::RealmAddNoteResult)

 private:
  FakeCluster* fake_;
};

// Put and delete return the protobuf Empty, so a successful Reply for them must be given an Empty
// message to pass the type check.
class Secret final : public v1::SecretService::Service {
 public:
  explicit Secret(FakeCluster* fake) : fake_(fake) {}
  static constexpr const char* kService = "SecretService";
  FAKE_UNARY(SecretGet, v1::SecretKeySpecification, v1::SecretSpecification)
  FAKE_UNARY(SecretExists, v1::SecretKeySpecification, v1::SecretExistsResponse)
  FAKE_UNARY(SecretList, v1::SecretListRequest, v1::SecretListResponse)
  FAKE_UNARY(SecretPut, v1::SecretSpecification, Empty)
  FAKE_UNARY(SecretDelete, v1::SecretKeySpecification, Empty)

 private:
  FakeCluster* fake_;
};

class Provision final : public v1::ProvisionService::Service {
 public:
  explicit Provision(FakeCluster* fake) : fake_(fake) {}
  static constexpr const char* kService = "ProvisionService";
  FAKE_UNARY(ProvisionResourceCreate, v1::ProvisionResourceCreateRequest, v1::ProvisionResourceCreateResponse)
  FAKE_UNARY(ProvisionResourceGet, v1::ProvisionResourceGetRequest, v1::ProvisionResourceGetResponse)
  FAKE_UNARY(ProvisionResourceList, v1::ProvisionResourceListRequest, v1::ProvisionResourceListResponse)
  FAKE_UNARY(ProvisionResourceDelete, v1::ProvisionResourceDeleteRequest, v1::ProvisionResourceDeleteResponse)
  FAKE_UNARY(ProvisionDefinitionCreate, v1::ProvisionDefinitionCreateRequest, v1::ProvisionDefinitionCreateResponse)
  FAKE_UNARY(ProvisionDefinitionGet, v1::ProvisionDefinitionGetRequest, v1::ProvisionDefinitionGetResponse)
  FAKE_UNARY(ProvisionDefinitionList, v1::ProvisionDefinitionListRequest, v1::ProvisionDefinitionListResponse)
  FAKE_UNARY(ProvisionDefinitionDelete, v1::ProvisionDefinitionDeleteRequest, v1::ProvisionDefinitionDeleteResponse)
  FAKE_UNARY(ProvisionDefinitionUpdate, v1::ProvisionDefinitionUpdateRequest, v1::ProvisionDefinitionUpdateResponse)

 private:
  FakeCluster* fake_;
};

// Four annotation methods share ScheduleAnnotationResponse, but scripts are kyed by method name,
// so each still needs its own Reply.
class Schedule final : public v1::ScheduleService::Service {
 public:
  explicit Schedule(FakeCluster* fake) : fake_(fake) {}
  static constexpr const char* kService = "ScheduleService";
  FAKE_UNARY(ScheduleRequestQueueList, v1::ScheduleRequestQueueListRequest, v1::ScheduleRequestQueueListResponse)
  FAKE_UNARY(ScheduleRequestCreate, v1::ScheduleRequestCreateRequest, v1::ScheduleRequestCreateResponse)
  FAKE_UNARY(ScheduleRequestDelete, v1::ScheduleRequestDeleteRequest, v1::ScheduleRequestDeleteResponse)
  FAKE_UNARY(ScheduleRequestList, v1::ScheduleRequestListRequest, v1::ScheduleRequestListResponse)
  FAKE_UNARY(ScheduleRequestGet, v1::ScheduleRequestGetRequest, v1::ScheduleRequestGetResponse)
  FAKE_UNARY(ScheduleRequestAnnotationSet, v1::ScheduleRequestAnnotationRequest, v1::ScheduleAnnotationResponse)
  FAKE_UNARY(ScheduleRequestAnnotationRemove, v1::ScheduleRequestAnnotationRequest, v1::ScheduleAnnotationResponse)
  FAKE_UNARY(ScheduleRequestWeightSet, v1::ScheduleRequestWeightSetRequest, v1::ScheduleRequestWeightSetResponse)
  FAKE_UNARY(ScheduleResourceList, v1::ScheduleResourceListRequest, v1::ScheduleResourceListResponse)
  FAKE_UNARY(ScheduleResourceGet, v1::ScheduleResourceGetRequest, v1::ScheduleResourceGetResponse)
  FAKE_UNARY(ScheduleResourceAnnotationSet, v1::ScheduleResourceAnnotationRequest, v1::ScheduleAnnotationResponse)
  FAKE_UNARY(ScheduleResourceAnnotationRemove, v1::ScheduleResourceAnnotationRequest, v1::ScheduleAnnotationResponse)

 private:
  FakeCluster* fake_;
};

#undef FAKE_UNARY
#undef FAKE_SERVER_STREAM
#undef FAKE_BIDI

// Notes every call as it starts, before its request is decoded.
class ArrivalRecorder final : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  explicit ArrivalRecorder(FakeCluster* fake) : fake_(fake) {}
  grpc::experimental::Interceptor* CreateServerInterceptor(grpc::experimental::ServerRpcInfo* info) override {
    // This is the full path, in the same form as Call::path, and not the bare name that scripts
    // and Calls are keyed by.
    fake_->Arrived(info->method());
    // A null interceptor tells gRPC to add none for this call; creating it was only the moment to
    // take the note.
    return nullptr;
  }

 private:
  FakeCluster* fake_;
};

}  // namespace

// Binds a loopback socket to port 0 so the kernel picks a free port, then reads the choice back
// with getsockname. Returns 0 if any step fails. The socket is closed before returning, so nothing
// holds the port afterwards.
int UnusedPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(s);
  return port;
}

// Port 0 asks for any free port. If listening fails nothing is thrown: port_ stays 0 and Address()
// returns an empty string.
FakeCluster::FakeCluster(std::optional<Tls> tls, std::string host) : tls_(std::move(tls)), host_(std::move(host)) {
  Serve(0);
}

// Call this only while server_ is null, as the constructor and Restart do: clearing services_
// destroys objects that a running server would still be calling.
void FakeCluster::Serve(int port) {
  services_.clear();
  services_.push_back(std::make_unique<Version>(this));
  services_.push_back(std::make_unique<Workflow>(this));
  services_.push_back(std::make_unique<WorkflowGateway>(this));
  services_.push_back(std::make_unique<Iam>(this));
  services_.push_back(std::make_unique<Secret>(this));
  services_.push_back(std::make_unique<Provision>(this));
  services_.push_back(std::make_unique<Schedule>(this));

  std::shared_ptr<grpc::ServerCredentials> creds;
  if (tls_) {
    grpc::SslServerCredentialsOptions opts;
    // The pair takes the private key first and the certificate chain second. The options otherwise
    // keep their defaults, under which no client certificate is requested.
    opts.pem_key_cert_pairs.push_back({tls_->private_key_pem, tls_->cert_chain_pem});
    creds = grpc::SslServerCredentials(opts);
  } else {
    creds = grpc::InsecureServerCredentials();
  }
  grpc::ServerBuilder builder;
  // A colon in the host can only mean an IPv6 literal here, which needs brackets to separate it
  // from the port: "::1" with port 0 becomes "[::1]:0".
  const bool v6 = host_.find(':') != std::string::npos;
  // gRPC writes the chosen port here during BuildAndStart, not in AddListeningPort, and leaves 0
  // if the bind failed.
  int bound = 0;
  builder.AddListeningPort((v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port), creds, &bound);
  // The builder takes raw pointers, so services_ keeps ownership and must outlive the server.
  for (auto& s : services_) builder.RegisterService(s.get());
  std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> interceptors;
  interceptors.push_back(std::make_unique<ArrivalRecorder>(this));
  builder.experimental().SetInterceptorCreators(std::move(interceptors));
  server_ = builder.BuildAndStart();
  // Only a request for any port updates port_. A failed attempt at a fixed port therefore leaves
  // it intact, and Restart can try the same one again.
  if (port == 0) port_ = bound;
  // Without a port the server is of no use, and a null server_ is what tells Restart's loop to try
  // again.
  if (bound == 0) server_.reset();
}

// The server has to be down before the members go, since running handlers use the scripts, the
// call list and the mutex.
FakeCluster::~FakeCluster() { Shutdown(); }

// The port is kept after Stop or Shutdown, so the address stays the same while the server is down.
// An IPv6 host is bracketed, as in "[::1]:4000".
std::string FakeCluster::Address() const {
  if (port_ == 0) return "";
  if (host_.find(':') != std::string::npos) return "[" + host_ + "]:" + std::to_string(port_);
  return host_ + ":" + std::to_string(port_);
}

// Gives running calls two seconds to finish before gRPC cancels them, then blocks until the
// handlers have returned. A script that ignores cancellation holds this up. Once server_ is null,
// further calls do nothing.
void FakeCluster::Shutdown() {
  if (server_) {
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
    server_->Wait();
    server_.reset();
  }
}

// The deadline is the present moment, so open calls are cancelled at once, as a client would see
// when a server goes away. A handler sitting in a scripted delay notices within about 5 ms.
void FakeCluster::Stop() {
  if (server_) {
    server_->Shutdown(std::chrono::system_clock::now());
    server_->Wait();
    server_.reset();
  }
}

// Does nothing if the server is already up or never had a port. Otherwise it makes up to 50
// attempts on the old port with 20 ms between them, so it sleeps for at most 49 × 20 = 980 ms
// before giving up and returning false.
bool FakeCluster::Restart() {
  if (server_ || port_ == 0) return Serving();
  // The port was ours a moment ago; a client's socket may hold it briefly.
  for (int i = 0; i < 50 && !server_; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Serve(port_);
  }
  return Serving();
}

// Reaches the client as INTERNAL when, say, a VersionGetResponse was given to Reply for SecretGet,
// so the mistake shows up in the test's own call.
grpc::Status FakeCluster::TypeMismatch() {
  return grpc::Status(grpc::StatusCode::INTERNAL, "fake cluster: the handler's types do not match the method");
}

// Copies the message, so the caller's may go away at once. The copy sits behind a shared_ptr
// because the function holding it is itself copied for each call; it is only read after this, so
// concurrent calls can share it.
void FakeCluster::Reply(const std::string& method, const Message& resp) {
  std::shared_ptr<Message> copy(resp.New());
  copy->CopyFrom(resp);
  SetUnary(method, [copy](const Message&, Message* out, grpc::ServerContext&) {
    // protobuf aborts the process on CopyFrom between different message types, so the mismatch has
    // to be caught first.
    if (out->GetDescriptor() != copy->GetDescriptor()) return TypeMismatch();
    out->CopyFrom(*copy);
    return grpc::Status::OK;
  });
}

// Discards whatever functions were scripted for the method but keeps its delay, so Delay and Fail
// can be called in either order. A later Reply or Set call clears the failure again.
void FakeCluster::Fail(const std::string& method, grpc::Status status) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& s = scripts_[method];
  auto delay = s.delay;
  s = Script{};
  s.fail = std::move(status);
  s.delay = delay;
}

// Creates the entry if there is none, so a delay can be set before the answer. With a delay alone,
// the method waits and then answers UNIMPLEMENTED.
void FakeCluster::Delay(const std::string& method, std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mu_);
  scripts_[method].delay = delay;
}

void FakeCluster::SetUnary(const std::string& method, UnaryFn fn) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& s = scripts_[method];
  // The handlers check fail before any function, so an old failure left in place would hide the
  // new script.
  s.fail.reset();
  s.unary = std::move(fn);
}

// The slot must fit the method's kind: HandleServerStream looks at this one alone, and nothing
// here checks the name or kind.
void FakeCluster::SetServerStream(const std::string& method, ServerStreamFn fn) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& s = scripts_[method];
  s.fail.reset();
  s.server_stream = std::move(fn);
}

void FakeCluster::SetBidi(const std::string& method, BidiFn fn) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& s = scripts_[method];
  s.fail.reset();
  s.bidi = std::move(fn);
}

// Returns copies taken under the lock, because handler threads may still be adding calls and
// requests. A call in progress shows just the requests read so far.
std::vector<Call> FakeCluster::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Call> out;
  for (const auto& c : calls_) out.push_back(*c);
  return out;
}

// Matches the bare method name, such as "WorkflowGet", and keeps the order in which the calls
// began.
std::vector<Call> FakeCluster::Calls(const std::string& method) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Call> out;
  for (const auto& c : calls_) {
    if (c->method == method) out.push_back(*c);
  }
  return out;
}

// Returns true as soon as n calls to the method are on record, and false if the timeout passes
// first. It counts calls begun, not finished, and Begin records a call before its request is
// added, so a call counted here may still have no requests. The count starts from the last
// ClearCalls.
bool FakeCluster::WaitForCalls(const std::string& method, std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    std::size_t count = 0;
    for (const auto& c : calls_) count += c->method == method;
    return count >= n;
  });
}

// Handlers still running hold their own reference to their Call, so they can go on adding requests
// to it, though it no longer appears in Calls. Scripts are untouched.
void FakeCluster::ClearCalls() {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.clear();
  arrivals_.clear();
}

std::vector<std::string> FakeCluster::Arrivals() const {
  std::lock_guard<std::mutex> lock(mu_);
  return arrivals_;
}

// Runs on a gRPC thread before Begin, and does not wake WaitForCalls, which counts recorded calls
// only.
void FakeCluster::Arrived(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  arrivals_.push_back(path);
}

// Fills the Call completely before taking the lock and publishing it, so readers never see one
// half built. The list and the handler share it.
std::shared_ptr<Call> FakeCluster::Begin(const char* service, const char* method, grpc::ServerContext* ctx) {
  auto call = std::make_shared<Call>();
  call->method = method;
  call->path = std::string("/tarnwick.api.v1.") + service + "/" + method;
  for (const auto& [k, v] : ctx->client_metadata()) {
    // gRPC's string references are not null-terminated and belong to the context, so the bytes are
    // copied by length.
    call->metadata.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
  }
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back(call);
  cv_.notify_all();
  return call;
}

// The request belongs to the caller and may not outlast the call, so a copy is kept. Copying
// happens outside the lock, but the append needs it because Calls may be copying this same Call.
void FakeCluster::AddRequest(Call& call, const Message& req) {
  std::shared_ptr<Message> copy(req.New());
  copy->CopyFrom(req);
  std::lock_guard<std::mutex> lock(mu_);
  call.requests.push_back(std::move(copy));
  cv_.notify_all();
}

// Returns a copy so that the scripted function runs without mu_ held and can itself use Calls or
// the setters. Changes made later affect only calls that have not yet reached this point.
FakeCluster::Script FakeCluster::ScriptOf(const std::string& method) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = scripts_.find(method);
  return it == scripts_.end() ? Script{} : it->second;
}

// Sleeps in 5 ms steps so that a cancelled call, or a server being stopped, does not tie up the
// thread for the whole delay. A delay of 12 ms takes three steps, about 15 ms; zero returns at
// once.
void FakeCluster::Wait(grpc::ServerContext* ctx, std::chrono::milliseconds delay) {
  auto until = std::chrono::steady_clock::now() + delay;
  while (std::chrono::steady_clock::now() < until && !ctx->IsCancelled()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

namespace {
// gRPC uses the same code for methods a server does not know, so the message is what tells a
// missing script apart.
grpc::Status NotScripted(const char* method) {
  return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, std::string("fake cluster: nothing scripted for ") + method);
}
}  // namespace

// The call and its request are recorded before the delay, so a test can see a call that is still
// being held back. The script is also fetched before the delay, so changing it meanwhile does not
// alter this call.
grpc::Status FakeCluster::HandleUnary(const char* service, const char* method, grpc::ServerContext* ctx,
                                      const Message& req, Message* resp) {
  auto call = Begin(service, method, ctx);
  AddRequest(*call, req);
  Script s = ScriptOf(method);
  Wait(ctx, s.delay);
  // Any status set through Fail ends the call here, even an OK one, which would send the response
  // as it stands, unfilled.
  if (s.fail) return *s.fail;
  if (!s.unary) return NotScripted(method);
  return s.unary(req, resp, *ctx);
}

// The single request is recorded up front; the responses go out through write as the script runs
// and are not recorded.
grpc::Status FakeCluster::HandleServerStream(const char* service, const char* method, grpc::ServerContext* ctx,
                                             const Message& req, const std::function<bool(const Message&)>& write) {
  auto call = Begin(service, method, ctx);
  AddRequest(*call, req);
  Script s = ScriptOf(method);
  Wait(ctx, s.delay);
  if (s.fail) return *s.fail;
  if (!s.server_stream) return NotScripted(method);
  return s.server_stream(req, write, *ctx);
}

// Records the call with no requests at first. Messages are added only as the script reads them, so
// a call that fails or has no script shows none, whatever the client sent.
grpc::Status FakeCluster::HandleBidi(const char* service, const char* method, grpc::ServerContext* ctx,
                                     const std::function<std::unique_ptr<Message>()>& read,
                                     const std::function<bool(const Message&)>& write) {
  auto call = Begin(service, method, ctx);
  Script s = ScriptOf(method);
  Wait(ctx, s.delay);
  if (s.fail) return *s.fail;
  if (!s.bidi) return NotScripted(method);
  // Captures locals by reference, so a script must not use its reader after returning; any thread
  // it starts has to be joined first.
  auto recording_read = [&]() -> std::unique_ptr<Message> {
    auto m = read();
    if (m) AddRequest(*call, *m);
    return m;
  };
  return s.bidi(*ctx, recording_read, write);
}

}  // namespace tarnwick::fakecluster
