#pragma once

// The address of a workflow in the active context's realm and account.

#include <string>

#include "iamtypes.pb.h"
#include "internal/app/cli/config/config.h"
#include "pkg/api/v1/client/client.h"
#include "platform/error/error.h"

namespace tarnwick::cli::cmd::workflow {

// Fails as the context does when it lists no account.
Result<api::v1::IamObject> workflowAddress(const config::Context& context, const std::string& path);

// Closes the client when the operation returns, whichever way; the result
// of closing does not matter then.
class ClientCloser {
 public:
  explicit ClientCloser(api::v1::client::ClientService& client) : client_(client) {}
  ~ClientCloser() { (void)client_.Close(); }
  ClientCloser(const ClientCloser&) = delete;
  ClientCloser& operator=(const ClientCloser&) = delete;

 private:
  api::v1::client::ClientService& client_;
};

}  // namespace tarnwick::cli::cmd::workflow
