/*
 * Turns an address and a list of options into a gRPC channel and puts service stubs on top of it.
 * Each option is a function that edits one DialSettings; Dial runs them in order, picks channel
 * credentials from the resulting transport, joins the per-call token to them when there is one,
 * and then creates the channel. NewClientService and NewIamService both go through Dial and hand
 * its error back unchanged, so the address check and the rule for tokens sit in one place.
 * ClientService shares the channel with its stubs until Close.
 */
#include "pkg/api/v1/client/client.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <grpc/support/log.h>

#include <grpcpp/security/credentials.h>
#include <grpcpp/security/tls_certificate_verifier.h>
#include <grpcpp/security/tls_credentials_options.h>

#include "platform/fmt/fmt.h"
#include "platform/http/url.h"

namespace tarnwick::api::v1::client {

namespace {

// Hands the stored token to gRPC for every call on the channel.
class TokenPlugin final : public grpc::MetadataCredentialsPlugin {
 public:
  explicit TokenPlugin(auth::Credentials creds) : creds_(std::move(creds)) {}
  // False lets gRPC run GetMetadata on the thread that processes the call, so GetMetadata must not
  // wait on anything.
  bool IsBlocking() const override { return false; }
  const char* GetType() const override { return "bearer"; }
  // A string_ref need not end in a null byte, so the views are built from pointer and length. The
  // status is OK even when the credentials yield no entries; the call then goes out without extra
  // metadata.
  grpc::Status GetMetadata(grpc::string_ref service_url, grpc::string_ref method_name, const grpc::AuthContext&,
                           std::multimap<grpc::string, grpc::string>* metadata) override {
    for (auto& [k, v] : creds_.GetRequestMetadata(std::string_view(service_url.data(), service_url.size()),
                                                  std::string_view(method_name.data(), method_name.size()))) {
      metadata->emplace(k, v);
    }
    return grpc::Status::OK;
  }

 private:
  auth::Credentials creds_;
};

std::shared_ptr<grpc::ChannelCredentials> TlsNoVerify() {
  grpc::experimental::TlsChannelCredentialsOptions opts;
  opts.set_verify_server_certs(false);
  opts.set_check_call_host(false);
  opts.set_certificate_verifier(std::make_shared<grpc::experimental::NoOpCertificateVerifier>());
  return grpc::experimental::TlsCredentials(opts);
}

// gRPC writes its own diagnostics to standard error, where only a job's
// output belongs; the failure reaches the user as the call's status anyway.
// Setting GRPC_VERBOSITY keeps them, for debugging.
void QuietLog(gpr_log_func_args*) {}

void SilenceGrpcLog() {
  static std::once_flag once;
  // The environment is read at the first Dial only, and the log function is process-wide, so a
  // later change of GRPC_VERBOSITY has no effect here.
  std::call_once(once, [] {
    if (std::getenv("GRPC_VERBOSITY") == nullptr) gpr_set_log_function(QuietLog);
  });
}

}  // namespace

// WithPlaintext and WithTLS write the same field, so the later one in the option list wins.
DialOption WithPlaintext() {
  return [](DialSettings& s) { s.transport = Transport::kPlaintext; };
}

DialOption WithTLS(bool skip_verify) {
  return [skip_verify](DialSettings& s) { s.transport = skip_verify ? Transport::kTLSNoVerify : Transport::kTLS; };
}

DialOption WithKeepalive(Keepalive k) {
  return [k](DialSettings& s) { s.keepalive = k; };
}

DialOption WithPerRPCCredentials(auth::Credentials creds) {
  // The function keeps its own copy of the credentials and copies again on each run, so one option
  // list can serve several dials.
  return [creds = std::move(creds)](DialSettings& s) { s.credentials = creds; };
}

// Brackets a bare IPv6 host: "::1:8080" splits at the last colon into "::1" and ":8080" and gives
// "[::1]:8080", while "localhost:8080" stays as it is. Whatever follows the last colon counts as
// the port, so a bare IPv6 address must carry one.
std::string DialTarget(std::string_view address) {
  if (address.empty() || address.front() == '[') return std::string(address);
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::string(address);
  std::string_view host = address.substr(0, colon);
  // Only a bare IPv6 host: schemes and paths ("dns:///h:1") stay as they are.
  if (host.find(':') == std::string_view::npos || host.find('/') != std::string_view::npos) {
    return std::string(address);
  }
  std::string target;
  target.reserve(address.size() + 2);
  target.push_back('[');
  target.append(host);
  target.push_back(']');
  target.append(address.substr(colon));
  return target;
}

Error CheckAddress(std::string_view address) {
  // The stored form keeps an IPv6 host without brackets; the reading of
  // the context commands wants them.
  auto parsed = http::ParseWithDefaultScheme(DialTarget(address), "http");
  if (!parsed) return Error::Wrap(parsed.error(), "failed parsing api server url");
  return Error();
}

// Gives the host without brackets or port: both "[::1]:8080" and "::1:8080" give "::1". Text
// without a colon comes back whole.
std::string AddressHost(std::string_view address) {
  if (!address.empty() && address.front() == '[') {
    auto close = address.find(']');
    if (close != std::string_view::npos) return std::string(address.substr(1, close - 1));
  }
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::string(address);
  return std::string(address.substr(0, colon));
}

bool IsLoopbackHost(std::string_view host) { return http::IsLoopbackHost(host); }

Result<std::shared_ptr<grpc::Channel>> Dial(const std::string& address, const std::vector<DialOption>& options) {
  SilenceGrpcLog();
  if (Error err = CheckAddress(address); err) return err;
  DialSettings settings;
  for (const auto& opt : options) opt(settings);

  std::shared_ptr<grpc::ChannelCredentials> creds;
  switch (settings.transport) {
    case Transport::kPlaintext:
      if (settings.credentials) {
        // A token in the clear may only stay on this machine. Local
        // credentials are plaintext too, and refuse a peer that is not.
        const std::string host = AddressHost(address);
        if (!IsLoopbackHost(host)) {
          return Error("refusing to send the access token unencrypted to " + fmt::Quote(host) +
                       ": use TLS (unset TARNWICK_DISABLE_TLS) or switch authentication off (TARNWICK_DISABLE_AUTH)");
        }
        creds = grpc::experimental::LocalCredentials(LOCAL_TCP);
      } else {
        // Reached only without a token, so the composing step below never receives these
        // credentials.
        creds = grpc::InsecureChannelCredentials();
      }
      break;
    case Transport::kTLS:
      creds = grpc::SslCredentials(grpc::SslCredentialsOptions());
      break;
    case Transport::kTLSNoVerify:
      creds = TlsNoVerify();
      break;
  }
  // The plugin gets a copy of the token's credentials, because settings ends with this function
  // while the channel lives on.
  if (creds && settings.credentials) {
    creds = grpc::CompositeChannelCredentials(
        creds, grpc::MetadataCredentialsFromPlugin(std::make_unique<TokenPlugin>(*settings.credentials)));
  }
  if (!creds) return Error("cannot set up the connection's credentials");
  grpc::ChannelArguments args;
  if (settings.keepalive) {
    // gRPC reads both numbers as milliseconds; nothing is converted here besides the cast to int.
    args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, static_cast<int>(settings.keepalive->time.count()));
    args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, static_cast<int>(settings.keepalive->timeout.count()));
    // Zero means no pings while no call is open.
    args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 0);
    // A quiet stream (a followed log, a terminal) has no data to send: keep
    // pinging all the same.
    args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  }
  // Creating a channel does not connect it, so success here does not show that the server can be
  // reached.
  auto channel = grpc::CreateCustomChannel(DialTarget(address), creds, args);
  if (!channel) return Error("cannot open a channel to " + fmt::Quote(address));
  return channel;
}

// The stubs are built from channel_, since the parameter has been moved from by then; channel_
// must therefore be declared before them.
ClientService::ClientService(std::shared_ptr<grpc::Channel> channel)
    : channel_(std::move(channel)),
      iam_(IamService::NewStub(channel_)),
      provision_(ProvisionService::NewStub(channel_)),
      schedule_(ScheduleService::NewStub(channel_)),
      secret_(SecretService::NewStub(channel_)),
      version_(VersionService::NewStub(channel_)),
      workflow_gateway_(WorkflowGatewayService::NewStub(channel_)),
      workflow_(WorkflowService::NewStub(channel_)) {}

ClientService::~ClientService() { Close(); }

// Afterwards the stubs are null and must not be used. A second call, such as the destructor's
// after an explicit Close, finds empty pointers and does nothing.
Error ClientService::Close() {
  // The channel ends when its last holder lets go: the stubs and we.
  iam_.reset();
  provision_.reset();
  schedule_.reset();
  secret_.reset();
  version_.reset();
  workflow_gateway_.reset();
  workflow_.reset();
  channel_.reset();
  return Error();
}

bool ClientService::AwaitConnection(std::chrono::steady_clock::time_point deadline) {
  if (!channel_) return false;
  // Without this, a channel pausing after a failed attempt could spend the time until the deadline
  // in its backoff.
  grpc::experimental::ChannelResetConnectionBackoff(channel_.get());
  // The remaining time is carried over to the system clock: a steady deadline five seconds ahead
  // becomes system now plus five seconds. A deadline already past gives a negative remainder,
  // hence no waiting.
  const auto left = deadline - std::chrono::steady_clock::now();
  return channel_->WaitForConnected(std::chrono::system_clock::now() +
                                    std::chrono::duration_cast<std::chrono::system_clock::duration>(left));
}

IamServiceClient::IamServiceClient(std::shared_ptr<grpc::Channel> channel)
    : channel_(std::move(channel)), iam_(IamService::NewStub(channel_)) {}

Result<std::unique_ptr<ClientService>> NewClientService(const std::string& address,
                                                        const std::vector<DialOption>& options) {
  auto channel = Dial(address, options);
  if (!channel) return channel.error();
  return std::make_unique<ClientService>(*channel);
}

Result<std::unique_ptr<IamServiceClient>> NewIamService(const std::string& address,
                                                        const std::vector<DialOption>& options) {
  // Opens a channel of its own, not shared with a ClientService for the same address.
  auto channel = Dial(address, options);
  if (!channel) return channel.error();
  return std::make_unique<IamServiceClient>(*channel);
}

}  // namespace tarnwick::api::v1::client
