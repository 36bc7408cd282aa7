#pragma once

// The connection to the cluster: dial options and the combined client
// holding the stubs of every service the client calls over one channel. The
// calls themselves go through pkg/api/v1/rpc.h.
//
//   auto svc = client::NewClientService("cluster:443", {client::WithTLS(false)});
//   if (!svc) return svc.error();
//   auto reply = CallUnary((*svc)->Version(), &VersionService::Stub::VersionGet, VersionGetRequest());
//   if (!reply) return reply.error();   // "rpc error: code = Unavailable desc = ..."

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "iam.grpc.pb.h"
#include "provision.grpc.pb.h"
#include "schedule.grpc.pb.h"
#include "secret.grpc.pb.h"
#include "version.grpc.pb.h"
#include "workflow.grpc.pb.h"
#include "workflow_gateway.grpc.pb.h"
#include "pkg/api/v1/rpc.h"
#include "pkg/auth/credentials.h"
#include "platform/error/error.h"

namespace tarnwick::api::v1::client {

enum class Transport { kTLS, kTLSNoVerify, kPlaintext };

// Pings on a connection that carries calls, so that a long-lived stream
// notices a peer that is gone: one after `time` without any traffic, and
// the connection is given up when its answer takes longer than `timeout`.
struct Keepalive {
  std::chrono::milliseconds time;
  std::chrono::milliseconds timeout;
};

struct DialSettings {
  Transport transport = Transport::kTLS;
  std::optional<auth::Credentials> credentials;
  std::optional<Keepalive> keepalive;
};

using DialOption = std::function<void(DialSettings&)>;

// No transport security.
DialOption WithPlaintext();
// TLS with the system's trusted roots and the server name from the
// address's host; skip_verify turns certificate and host-name checks off.
DialOption WithTLS(bool skip_verify);
// Keepalive pings, also on streams that carry no data (never on a
// connection without calls, which servers' usual policy refuses).
DialOption WithKeepalive(Keepalive k);
// Per-call credentials: their metadata go with every call, streams
// included. Over plaintext they are only allowed to a loopback host.
DialOption WithPerRPCCredentials(auth::Credentials creds);

// The gRPC target for a stored address: a host holding ":" (an IPv6
// address kept without brackets) gets them, split at the last ":".
std::string DialTarget(std::string_view address);
// An address read from the contexts file, checked as the context commands
// check one they are given (a host name or address, a port from 1 to
// 65535): nothing that they refuse is dialled, such as a port past 65535
// that would reach another port. Dial checks it first.
Error CheckAddress(std::string_view address);
// The host part of an address ("[::1]:80", "::1:80" and "::1" alike).
std::string AddressHost(std::string_view address);
// 127.0.0.0/8, ::1 (also IPv4-mapped loopback) and localhost.
bool IsLoopbackHost(std::string_view host);

// Makes the channel without connecting: the first call connects, and an
// unreachable server shows as that call's Unavailable. Fails only for an
// address that CheckAddress refuses and for options that cannot be used,
// such as a token over plaintext to a host that is not on this machine.
Result<std::shared_ptr<grpc::Channel>> Dial(const std::string& address, const std::vector<DialOption>& options);

// The seven service stubs over one channel. The owner closes it; the
// destructor closes it too. Safe for calls from several threads.
class ClientService {
 public:
  explicit ClientService(std::shared_ptr<grpc::Channel> channel);
  ~ClientService();
  ClientService(const ClientService&) = delete;
  ClientService& operator=(const ClientService&) = delete;

  IamService::Stub& Iam() { return *iam_; }
  ProvisionService::Stub& Provision() { return *provision_; }
  ScheduleService::Stub& Schedule() { return *schedule_; }
  SecretService::Stub& Secret() { return *secret_; }
  VersionService::Stub& Version() { return *version_; }
  WorkflowGatewayService::Stub& WorkflowGateway() { return *workflow_gateway_; }
  WorkflowService::Stub& Workflow() { return *workflow_; }
  // The gateway as its client interface, for the stream readers.
  WorkflowGatewayService::StubInterface& WorkflowGatewayClient() { return *workflow_gateway_; }

  // Ends the connection and every stub on it; the stubs must not be used
  // afterwards. A second call does nothing.
  Error Close();

  const std::shared_ptr<grpc::Channel>& Channel() const { return channel_; }

  // Has the channel try to connect now, forgetting the wait gRPC keeps
  // after failed attempts, and waits until it is connected or the deadline
  // passes; true once connected. A call made after a failure otherwise
  // fails at once from the remembered failure, even once the cluster is
  // back, until gRPC's own growing wait has passed.
  bool AwaitConnection(std::chrono::steady_clock::time_point deadline);

 private:
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<IamService::Stub> iam_;
  std::unique_ptr<ProvisionService::Stub> provision_;
  std::unique_ptr<ScheduleService::Stub> schedule_;
  std::unique_ptr<SecretService::Stub> secret_;
  std::unique_ptr<VersionService::Stub> version_;
  std::unique_ptr<WorkflowGatewayService::Stub> workflow_gateway_;
  std::unique_ptr<WorkflowService::Stub> workflow_;
};

// The login's IAM client alone on a channel of its own.
class IamServiceClient {
 public:
  explicit IamServiceClient(std::shared_ptr<grpc::Channel> channel);
  IamService::Stub& Iam() { return *iam_; }

 private:
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<IamService::Stub> iam_;
};

Result<std::unique_ptr<ClientService>> NewClientService(const std::string& address,
                                                        const std::vector<DialOption>& options);
Result<std::unique_ptr<IamServiceClient>> NewIamService(const std::string& address,
                                                        const std::vector<DialOption>& options);

}  // namespace tarnwick::api::v1::client
