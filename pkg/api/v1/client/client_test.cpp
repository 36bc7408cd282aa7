#include "pkg/api/v1/client/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fakecluster/fakecluster.h"
#include "workflow_gateway.pb.h"

namespace tarnwick::api::v1::client {
namespace {

using fakecluster::FakeCluster;

TEST(Address, DialTargetAndHost) {
  const struct {
    const char* address;
    const char* target;
    const char* host;
  } cases[] = {
      {"cluster.example:443", "cluster.example:443", "cluster.example"},
      {"127.0.0.1:80", "127.0.0.1:80", "127.0.0.1"},
      {"::1:8443", "[::1]:8443", "::1"},
      {"fe80::1:2:443", "[fe80::1:2]:443", "fe80::1:2"},
      {"[::1]:8443", "[::1]:8443", "::1"},
      {"dns:///h:1", "dns:///h:1", "dns:///h"},
      {"nohost", "nohost", "nohost"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DialTarget(c.address), c.target) << c.address;
    EXPECT_EQ(AddressHost(c.address), c.host) << c.address;
  }
}

TEST(Address, CheckedAsTheContextCommandsCheckOne) {
  for (const char* ok : {"cluster.example:443", "127.0.0.1:1", "::1:8443", "[::1]:65535", "localhost"}) {
    EXPECT_FALSE(CheckAddress(ok)) << ok;
  }
  const std::pair<const char*, const char*> refused[] = {
      {"h:65536", "failed parsing api server url: invalid URL \"h:65536\": invalid port \":65536\""},
      {"h:0", "failed parsing api server url: invalid URL \"h:0\": invalid port \":0\""},
      {"", "failed parsing api server url: invalid URL \"\": empty host"},
  };
  for (const auto& [address, err] : refused) {
    EXPECT_EQ(CheckAddress(address).Text(), err);
    EXPECT_EQ(Dial(address, {WithPlaintext()}).error().Text(), err);
  }
}

TEST(Address, Loopback) {
  for (const char* h : {"127.0.0.1", "127.255.3.4", "::1", "0:0:0:0:0:0:0:1", "localhost", "LocalHost", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(IsLoopbackHost(h)) << h;
  }
  for (const char* h : {"128.0.0.1", "10.0.0.1", "::2", "localhost.example", "cluster", "", "127.0.0.1.nip.io"}) {
    EXPECT_FALSE(IsLoopbackHost(h)) << h;
  }
}

// No server is needed, since Dial does not connect. The three accepted cases each change one thing
// about the refused one: no token, TLS instead of plaintext, or a loopback host.
TEST(Dial, TokenOverPlaintextOnlyToLoopback) {
  auto refused = Dial("cluster.example:80", {WithPlaintext(), WithPerRPCCredentials({"tok"})});
  ASSERT_FALSE(refused.ok());
  // The message quotes the host alone, without the port; the closing quote in the pattern checks
  // that.
  EXPECT_NE(refused.error().Text().find("\"cluster.example\""), std::string::npos) << refused.error().Text();
  EXPECT_NE(refused.error().Text().find("TLS"), std::string::npos);

  EXPECT_TRUE(Dial("cluster.example:80", {WithPlaintext()}).ok());
  EXPECT_TRUE(Dial("cluster.example:443", {WithTLS(false), WithPerRPCCredentials({"tok"})}).ok());
  EXPECT_TRUE(Dial("localhost:80", {WithPlaintext(), WithPerRPCCredentials({"tok"})}).ok());
}

// The placeholder keeps a call without the header apart from one whose header has an empty value.
std::string Auth(const fakecluster::Call& c) { return c.Header("authorization").value_or("<none>"); }

// Covers a unary call, a server stream and a two-way stream, because the token must reach the
// server whichever way a call is started.
TEST(ClientService, BearerTokenOnEveryKindOfCall) {
  FakeCluster fake;
  VersionGetResponse v;
  v.set_version("v9");
  fake.Reply("VersionGet", v);
  fake.ReplyStream<WorkflowListResponse>("WorkflowList", {WorkflowListResponse(), WorkflowListResponse()});
  // This handler answers only after the client has finished sending. The read loop ends when the
  // client half-closes the stream.
  fake.OnBidi<WorkflowGatewayExecRequest, WorkflowGatewayExecResponse>("WorkflowGatewayExec", [](auto& s) {
    WorkflowGatewayExecRequest req;
    while (s.Read(&req)) {
    }
    WorkflowGatewayExecResponse resp;
    resp.set_exit_code(3);
    s.Write(resp);
    return grpc::Status::OK;
  });

  auto svc = NewClientService(fake.Address(), {WithPlaintext(), WithPerRPCCredentials({"tok"})});
  ASSERT_TRUE(svc.ok()) << svc.error().Text();
  ClientService& c = **svc;

  auto got = CallUnary(c.Version(), &VersionService::Stub::VersionGet, VersionGetRequest());
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->version(), "v9");

  {
    // A ClientContext serves one call only, so each stream gets a fresh one in its own scope.
    grpc::ClientContext ctx;
    auto reader = c.Workflow().WorkflowList(&ctx, WorkflowListRequest());
    WorkflowListResponse r;
    int n = 0;
    while (reader->Read(&r)) ++n;
    // Read returns false both at a normal end and on failure; only the status from Finish tells
    // which it was.
    EXPECT_TRUE(reader->Finish().ok());
    EXPECT_EQ(n, 2);
  }
  {
    grpc::ClientContext ctx;
    auto stream = c.WorkflowGatewayClient().WorkflowGatewayExec(&ctx);
    WorkflowGatewayExecRequest req;
    req.set_command("ls");
    ASSERT_TRUE(stream->Write(req));
    // Must come before the Read below: the handler waits for the end of the requests, so without
    // it both sides would wait for each other.
    stream->WritesDone();
    WorkflowGatewayExecResponse resp;
    ASSERT_TRUE(stream->Read(&resp));
    EXPECT_EQ(resp.exit_code(), 3);
    EXPECT_TRUE(stream->Finish().ok());
  }
  // An Error converts to true when it holds a failure, so false means that the close succeeded.
  // The client goes out of use here, and the destructor's second Close has nothing left to do.
  EXPECT_FALSE(c.Close());

  auto calls = fake.Calls();
  // An assertion that stops the test, because the lines below index into the list.
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& call : calls) EXPECT_EQ(Auth(call), "bearer tok") << call.path;
  EXPECT_EQ(calls[2].path, "/tarnwick.api.v1.WorkflowGatewayService/WorkflowGatewayExec");
  ASSERT_EQ(calls[2].requests.size(), 1u);
  EXPECT_EQ(calls[2].Request<WorkflowGatewayExecRequest>().command(), "ls");
}

// Whether the header is sent depends on the credentials option being given, not on what the token
// holds. The loop runs with credentials first, so calls[0] is that case and calls[1] the one
// without.
TEST(ClientService, EmptyTokenAndNoCredentials) {
  FakeCluster fake;
  fake.Reply("VersionGet", VersionGetResponse());
  for (bool with_creds : {true, false}) {
    std::vector<DialOption> opts = {WithPlaintext()};
    if (with_creds) opts.push_back(WithPerRPCCredentials({""}));
    auto svc = NewClientService(fake.Address(), opts);
    ASSERT_TRUE(svc.ok());
    ASSERT_TRUE(CallUnary((*svc)->Version(), &VersionService::Stub::VersionGet, VersionGetRequest()).ok());
  }
  auto calls = fake.Calls("VersionGet");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(Auth(calls[0]), "bearer ");
  EXPECT_EQ(Auth(calls[1]), "<none>");
}

// A server's status must arrive both as text, with the code's name and the server's message, and
// as a number that callers can compare.
TEST(ClientService, FailuresAreStatusErrors) {
  FakeCluster fake;
  fake.Fail("WorkflowStop", grpc::Status(grpc::StatusCode::NOT_FOUND, "no such workflow"));
  auto svc = NewClientService(fake.Address(), {WithPlaintext()});
  ASSERT_TRUE(svc.ok());
  auto stopped = CallUnary((*svc)->Workflow(), &WorkflowService::Stub::WorkflowStop, WorkflowIDRequest());
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().Text(), "rpc error: code = NotFound desc = no such workflow");
  EXPECT_EQ(stopped.error().RpcCode(), static_cast<int>(grpc::StatusCode::NOT_FOUND));

  // A method that was given no script is answered Unimplemented, which shows that the code is
  // taken from the status and not fixed to the earlier one.
  auto unscripted = CallUnary((*svc)->Workflow(), &WorkflowService::Stub::WorkflowGet, WorkflowGetRequest());
  EXPECT_EQ(unscripted.error().RpcCode(), static_cast<int>(grpc::StatusCode::UNIMPLEMENTED));
}

// Makes one call through each of the seven stubs. The full paths prove that every accessor returns
// the stub of its own service, and a single fake receiving them all shows that they go to the same
// address.
TEST(ClientService, EveryServiceSharesTheChannel) {
  FakeCluster fake;
  auto svc = NewClientService(fake.Address(), {WithPlaintext()});
  ASSERT_TRUE(svc.ok());
  ClientService& c = **svc;
  // Nothing is scripted: each call is recorded and answered Unimplemented.
  CallUnary(c.Iam(), &IamService::Stub::AccountGet, AccountGetRequest());
  CallUnary(c.Provision(), &ProvisionService::Stub::ProvisionDefinitionList, ProvisionDefinitionListRequest());
  CallUnary(c.Schedule(), &ScheduleService::Stub::ScheduleResourceList, ScheduleResourceListRequest());
  CallUnary(c.Secret(), &SecretService::Stub::SecretList, SecretListRequest());
  CallUnary(c.Version(), &VersionService::Stub::VersionGet, VersionGetRequest());
  CallUnary(c.Workflow(), &WorkflowService::Stub::WorkflowGet, WorkflowGetRequest());
  {
    grpc::ClientContext ctx;
    auto reader = c.WorkflowGateway().WorkflowGatewayLog(&ctx, WorkflowGatewayLogRequest());
    WorkflowGatewayLogResponse r;
    // The stream has to be read to its end before Finish; here the first Read already returns
    // false.
    while (reader->Read(&r)) {
    }
    EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::UNIMPLEMENTED);
  }
  std::vector<std::string> paths;
  for (const auto& call : fake.Calls()) paths.push_back(call.path);
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "/tarnwick.api.v1.IamService/AccountGet",
                       "/tarnwick.api.v1.ProvisionService/ProvisionDefinitionList",
                       "/tarnwick.api.v1.ScheduleService/ScheduleResourceList",
                       "/tarnwick.api.v1.SecretService/SecretList",
                       "/tarnwick.api.v1.VersionService/VersionGet",
                       "/tarnwick.api.v1.WorkflowService/WorkflowGet",
                       "/tarnwick.api.v1.WorkflowGatewayService/WorkflowGatewayLog",
                   }));
}

// A port with no listener refuses the connection at once, so the test need not wait for a timeout.
TEST(ClientService, UnreachableServerFailsTheFirstCallOnly) {
  const int port = fakecluster::UnusedPort();
  ASSERT_NE(port, 0);
  auto svc = NewClientService("127.0.0.1:" + std::to_string(port), {WithPlaintext()});
  ASSERT_TRUE(svc.ok());
  auto got = CallUnary((*svc)->Version(), &VersionService::Stub::VersionGet, VersionGetRequest());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().RpcCode(), static_cast<int>(grpc::StatusCode::UNAVAILABLE));
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The text after the prefix comes from gRPC and is left open.
  EXPECT_EQ(got.error().Text().rfind("rpc error: code = Unavailable desc = ", 0), 0u) << got.error().Text();
}

// Needs both address helpers: the target must get its brackets for gRPC to connect, and the host
// must come out as "::1" for the token to be allowed over plaintext.
TEST(ClientService, BareIPv6AddressIsDialled) {
  FakeCluster fake(std::nullopt, "::1");
  // A machine without IPv6 cannot run this case, so it is skipped rather than failed.
  if (!fake.Serving()) GTEST_SKIP() << "no IPv6 loopback here";
  fake.Reply("VersionGet", VersionGetResponse());
  auto svc = NewClientService("::1:" + std::to_string(fake.Port()), {WithPlaintext(), WithPerRPCCredentials({"t"})});
  ASSERT_TRUE(svc.ok()) << svc.error().Text();
  auto got = CallUnary((*svc)->Version(), &VersionService::Stub::VersionGet, VersionGetRequest());
  EXPECT_TRUE(got.ok()) << got.error().Text();
}

TEST(ClientService, TlsWithoutChecksAcceptsAnUntrustedCertificate) {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array. The same
  // array then names the directory to remove at the end.
  char tmpl[] = "/tmp/tarnwick-certs-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  auto certs = fakecluster::MakeCertificates(tmpl);
  ASSERT_FALSE(certs.ca_pem.empty());
  FakeCluster fake(certs.ServerTls());
  VersionGetResponse v;
  v.set_version("tls");
  fake.Reply("VersionGet", v);

  // The test CA is in no trusted store: checked TLS must refuse the server.
  auto checked = NewClientService(fake.Address(), {WithTLS(false), WithPerRPCCredentials({"tok"})});
  // Making the client succeeds even here, because the certificate is first looked at when the call
  // connects.
  ASSERT_TRUE(checked.ok());
  auto refused = CallUnary((*checked)->Version(), &VersionService::Stub::VersionGet, VersionGetRequest());
  // A failed handshake means no connection, so it shows as Unavailable and not as a code of its
  // own.
  EXPECT_EQ(refused.error().RpcCode(), static_cast<int>(grpc::StatusCode::UNAVAILABLE)) << refused.error().Text();

  auto unchecked = NewClientService(fake.Address(), {WithTLS(true), WithPerRPCCredentials({"tok"})});
  ASSERT_TRUE(unchecked.ok());
  auto got = CallUnary((*unchecked)->Version(), &VersionService::Stub::VersionGet, VersionGetRequest());
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->version(), "tls");
  auto calls = fake.Calls("VersionGet");
  // One call, not two: the refused client never got past the handshake, so its request and token
  // did not reach the server.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(Auth(calls[0]), "bearer tok");
  std::filesystem::remove_all(tmpl);
}

// A TCP relay to a target on loopback that can go silent: it stops passing
// bytes on without closing anything, as a peer that is gone does.
class SilentRelay {
 public:
  // The listening socket and its port are ready before the constructor returns, so Address() can
  // be used at once. The thread then accepts a single connection, opens one to the target and
  // starts a pump for each direction.
  explicit SilentRelay(int target) : target_(target) {
    lis_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system choose a free port; getsockname below reads back which one it was.
    sockaddr_in a = Loopback(0);
    ::bind(lis_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(lis_, 4);
    socklen_t len = sizeof a;
    ::getsockname(lis_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_ = std::thread([this] {
      int in = ::accept(lis_, nullptr, nullptr);
      if (in < 0) return;
      int out = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in t = Loopback(target_);
      ::connect(out, reinterpret_cast<sockaddr*>(&t), sizeof t);
      fds_ = {in, out};
      pumps_.emplace_back([this, in, out] { Pump(in, out); });
      pumps_.emplace_back([this, in, out] { Pump(out, in); });
    });
  }
  // The order matters. Shutting the listener wakes a waiting accept, and after that join fds_ and
  // pumps_ no longer change. Shutting the connections then wakes the pumps out of recv.
  // Descriptors are closed only after every thread has ended, so that no thread uses a number the
  // system has already given to something else.
  ~SilentRelay() {
    ::shutdown(lis_, SHUT_RDWR);
    accept_.join();
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : pumps_) t.join();
    for (int fd : fds_) ::close(fd);
    ::close(lis_);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  void GoSilent() { silent_ = true; }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // Address and port go in network byte order, hence htonl and htons.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  // Copies one direction until the sender closes, a call fails or the destructor shuts the socket.
  void Pump(int from, int to) {
    char buf[16384];
    for (;;) {
      ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n <= 0) return;
      // Silence still reads and drops the bytes. The sender's TCP sees its data accepted and
      // reports no error, so only an unanswered ping can reveal that the peer is gone.
      if (silent_) continue;
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise the
      // signal would end the test process.
      if (::send(to, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
    }
  }

  int target_;
  int lis_ = -1;
  int port_ = 0;
  // Atomic because the test's thread sets it while both pumps read it.
  std::atomic<bool> silent_{false};
  // Filled by the accept thread and read by the destructor only after joining that thread, so it
  // needs no lock.
  std::vector<int> fds_;
  std::thread accept_;
  std::vector<std::thread> pumps_;
};

// A stream that waits for data from a peer that has gone silent fails once
// a keepalive ping goes unanswered, instead of waiting for ever.
TEST(ClientService, KeepaliveEndsAStreamToASilentPeer) {
  FakeCluster fake;
  // Sends one message and then holds the stream open, so the client's second read has nothing to
  // receive.
  fake.SetServerStream("WorkflowGatewayLog", [](const auto&, const auto& write, grpc::ServerContext& ctx) {
    WorkflowGatewayLogResponse r;
    r.set_output("first");
    write(r);
    while (!ctx.IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return grpc::Status::CANCELLED;
  });
  // Declared after the fake and so destroyed before it. Once silent, the relay does not pass on
  // the client's close; shutting its sockets is what lets the server see the call as cancelled and
  // the handler's loop end.
  SilentRelay relay(fake.Port());
  auto svc = NewClientService(
      relay.Address(),
      {WithPlaintext(), WithKeepalive({std::chrono::milliseconds(200), std::chrono::milliseconds(300)})});
  ASSERT_TRUE(svc.ok()) << svc.error().Text();
  // Without keepalive the stream would wait until this deadline.
  auto ctx = std::make_unique<grpc::ClientContext>();
  ctx->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  auto stream = OpenServerStream((*svc)->WorkflowGateway(), &WorkflowGatewayService::Stub::WorkflowGatewayLog,
                                 WorkflowGatewayLogRequest(), std::move(ctx));
  // Receiving the first message proves that the stream works through the relay before it goes
  // silent.
  auto first = stream->Recv();
  ASSERT_TRUE(first.ok()) << first.error().Text();
  relay.GoSilent();
  auto start = std::chrono::steady_clock::now();
  auto next = stream->Recv();
  // Unavailable marks a lost connection; running into the deadline would give DeadlineExceeded
  // instead.
  EXPECT_EQ(next.error().RpcCode(), static_cast<int>(grpc::StatusCode::UNAVAILABLE)) << next.error().Text();
  // A ping after 200 ms without traffic and 300 ms of waiting for its answer make about half a
  // second. The limit of 10 seconds leaves room for a slow machine and is still well short of the
  // 20-second deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace tarnwick::api::v1::client
