#pragma once

// A fake cluster for tests: a real gRPC server on 127.0.0.1 that serves the
// seven services the client calls, answers each method as the test scripts
// it, and records every call it receives.
//
//   fakecluster::FakeCluster fake;                       // plaintext, free port
//   VersionGetResponse v;
//   v.set_version("v9");
//   fake.Reply("VersionGet", v);                          // a fixed answer
//   fake.Fail("WorkflowStop", grpc::Status(grpc::StatusCode::NOT_FOUND, "no such workflow"));
//   fake.OnUnary<WorkflowStartRequest, WorkflowIDResponse>("WorkflowStart",
//       [](const WorkflowStartRequest& req, WorkflowIDResponse* resp) {
//         resp->mutable_address()->set_path(req.address().path());
//         return grpc::Status::OK;
//       });
//   fake.ReplyStream<WorkflowListResponse>("WorkflowList", {w1, w2});
//   fake.OnBidi<WorkflowGatewayExecRequest, WorkflowGatewayExecResponse>("WorkflowGatewayExec",
//       [](auto& stream) { ... stream.Read(&req) ... stream.Write(resp) ... });
//   fake.Delay("VersionGet", std::chrono::milliseconds(200));
//   ... run the client against fake.Address() ...
//   auto calls = fake.Calls("VersionGet");
//   calls[0].Header("authorization");                     // "bearer TOKEN"
//   calls[0].Request<VersionGetRequest>();
//
// Methods are named without their service (RPC names are unique across
// the services). A method nothing was scripted for answers Unimplemented.
// Handlers run on the server's threads; scripting while calls are in flight
// is safe.

#include <any>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/message.h>
#include <grpcpp/grpcpp.h>

namespace tarnwick::fakecluster {

using Metadata = std::multimap<std::string, std::string>;
using Message = google::protobuf::Message;

// One call the fake received.
struct Call {
  std::string method;  // "VersionGet"
  std::string path;    // "/tarnwick.api.v1.VersionService/VersionGet"
  Metadata metadata;   // the client's metadata, keys in lower case
  // The requests in the order received: one for unary and server-streaming
  // calls, each message read so far for bidirectional streams.
  std::vector<std::shared_ptr<const Message>> requests;

  // The first value of a metadata key, if any.
  std::optional<std::string> Header(std::string_view key) const;
  bool HasHeader(std::string_view key) const { return Header(key).has_value(); }

  template <typename T>
  const T& Request(std::size_t i = 0) const {
    return static_cast<const T&>(*requests.at(i));
  }
};

// A bidirectional stream as a handler sees it; reads are recorded.
template <typename Req, typename Resp>
class Stream {
 public:
  Stream(grpc::ServerContext& ctx, std::function<std::unique_ptr<Message>()> read,
         std::function<bool(const Message&)> write)
      : ctx_(ctx), read_(std::move(read)), write_(std::move(write)) {}
  // False at the end of the client's side (or when the call is over).
  bool Read(Req* out) {
    auto m = read_();
    if (!m) return false;
    out->CopyFrom(*m);
    return true;
  }
  bool Write(const Resp& m) { return write_(m); }
  grpc::ServerContext& Context() { return ctx_; }

 private:
  grpc::ServerContext& ctx_;
  std::function<std::unique_ptr<Message>()> read_;
  std::function<bool(const Message&)> write_;
};

// A server certificate for the fake, signed by a CA made for the test.
struct Tls {
  std::string cert_chain_pem;
  std::string private_key_pem;
};

// Certificates made at test time with the openssl command: a CA and a
// server certificate for 127.0.0.1, ::1 and localhost, in dir.
struct Certificates {
  std::string ca_path;  // the CA certificate (PEM) that clients may trust
  std::string ca_pem;
  std::string cert_pem;
  std::string key_pem;
  Tls ServerTls() const { return Tls{cert_pem, key_pem}; }
};
// Empty ca_pem (and a message on stderr) when openssl fails.
Certificates MakeCertificates(const std::string& dir);

// A port on 127.0.0.1 that was free a moment ago and has nobody listening:
// an address to an unreachable cluster.
int UnusedPort();

class FakeCluster {
 public:
  using UnaryFn = std::function<grpc::Status(const Message& req, Message* resp, grpc::ServerContext& ctx)>;
  using ServerStreamFn = std::function<grpc::Status(const Message& req, const std::function<bool(const Message&)>& write,
                                                    grpc::ServerContext& ctx)>;
  using BidiFn = std::function<grpc::Status(grpc::ServerContext& ctx, const std::function<std::unique_ptr<Message>()>& read,
                                            const std::function<bool(const Message&)>& write)>;

  // Starts serving on host (127.0.0.1 unless given, "::1" for IPv6) at a
  // free port, with TLS when given.
  explicit FakeCluster(std::optional<Tls> tls = std::nullopt, std::string host = "127.0.0.1");
  ~FakeCluster();
  FakeCluster(const FakeCluster&) = delete;
  FakeCluster& operator=(const FakeCluster&) = delete;

  // "127.0.0.1:PORT" ("[::1]:PORT" for IPv6); empty when it could not
  // listen there.
  std::string Address() const;
  int Port() const { return port_; }
  bool Serving() const { return server_ != nullptr && port_ != 0; }

  // --- scripting; each call replaces what the method did before ---

  // A unary method answers with a copy of resp.
  void Reply(const std::string& method, const Message& resp);
  // A server-streaming method sends these messages, then ends with status.
  template <typename Resp>
  void ReplyStream(const std::string& method, std::vector<Resp> msgs, grpc::Status end = grpc::Status::OK) {
    SetServerStream(method, [msgs = std::move(msgs), end](const Message&, const std::function<bool(const Message&)>& write,
                                                          grpc::ServerContext&) {
      for (const auto& m : msgs) {
        if (!write(m)) break;
      }
      return end;
    });
  }
  // Any method fails with status (no reply, no stream message).
  void Fail(const std::string& method, grpc::Status status);
  // The method waits this long before answering (less if the call is
  // cancelled meanwhile). Kept when the answer is scripted anew.
  void Delay(const std::string& method, std::chrono::milliseconds delay);

  template <typename Req, typename Resp>
  void OnUnary(const std::string& method, std::function<grpc::Status(const Req&, Resp*)> handler) {
    SetUnary(method, [handler](const Message& req, Message* resp, grpc::ServerContext&) {
      if (req.GetDescriptor() != Req::descriptor() || resp->GetDescriptor() != Resp::descriptor()) return TypeMismatch();
      return handler(static_cast<const Req&>(req), static_cast<Resp*>(resp));
    });
  }
  template <typename Req, typename Resp>
  void OnServerStream(const std::string& method,
                      std::function<grpc::Status(const Req&, const std::function<bool(const Resp&)>& write)> handler) {
    SetServerStream(method, [handler](const Message& req, const std::function<bool(const Message&)>& write,
                                      grpc::ServerContext&) {
      if (req.GetDescriptor() != Req::descriptor()) return TypeMismatch();
      return handler(static_cast<const Req&>(req), [&write](const Resp& m) { return write(m); });
    });
  }
  template <typename Req, typename Resp>
  void OnBidi(const std::string& method, std::function<grpc::Status(Stream<Req, Resp>&)> handler) {
    SetBidi(method, [handler](grpc::ServerContext& ctx, const std::function<std::unique_ptr<Message>()>& read,
                              const std::function<bool(const Message&)>& write) {
      Stream<Req, Resp> s(ctx, read, write);
      return handler(s);
    });
  }

  void SetUnary(const std::string& method, UnaryFn fn);
  void SetServerStream(const std::string& method, ServerStreamFn fn);
  void SetBidi(const std::string& method, BidiFn fn);

  // --- records ---

  std::vector<Call> Calls() const;
  std::vector<Call> Calls(const std::string& method) const;
  // The path of every call that reached the server, in order, also of the
  // calls whose request it could not decode (which Calls leaves out).
  std::vector<std::string> Arrivals() const;
  // Waits until at least n calls of the method arrived; false on time-out.
  bool WaitForCalls(const std::string& method, std::size_t n, std::chrono::milliseconds timeout) const;
  // Forgets the records (the script stays).
  void ClearCalls();

  // Stops serving; in-flight calls are cancelled. The destructor calls it.
  void Shutdown();
  // A cluster going down and coming back: Stop ends every call at once and
  // closes the port; Restart serves again on the same port, with the same
  // script and records (false when the port cannot be had again).
  void Stop();
  bool Restart();

  // --- used by the services ---
  void Arrived(const std::string& path);
  grpc::Status HandleUnary(const char* service, const char* method, grpc::ServerContext* ctx, const Message& req,
                           Message* resp);
  grpc::Status HandleServerStream(const char* service, const char* method, grpc::ServerContext* ctx, const Message& req,
                                  const std::function<bool(const Message&)>& write);
  grpc::Status HandleBidi(const char* service, const char* method, grpc::ServerContext* ctx,
                          const std::function<std::unique_ptr<Message>()>& read,
                          const std::function<bool(const Message&)>& write);

 private:
  struct Script {
    std::optional<grpc::Status> fail;
    UnaryFn unary;
    ServerStreamFn server_stream;
    BidiFn bidi;
    std::chrono::milliseconds delay{0};
  };

  static grpc::Status TypeMismatch();
  std::shared_ptr<Call> Begin(const char* service, const char* method, grpc::ServerContext* ctx);
  void AddRequest(Call& call, const Message& req);
  Script ScriptOf(const std::string& method);
  static void Wait(grpc::ServerContext* ctx, std::chrono::milliseconds delay);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::string, Script> scripts_;
  std::vector<std::shared_ptr<Call>> calls_;
  std::vector<std::string> arrivals_;

  // Builds the services and serves them on port (0: a free one).
  void Serve(int port);

  std::vector<std::unique_ptr<grpc::Service>> services_;
  std::unique_ptr<grpc::Server> server_;
  std::optional<Tls> tls_;
  std::string host_;
  int port_ = 0;
};

}  // namespace tarnwick::fakecluster
