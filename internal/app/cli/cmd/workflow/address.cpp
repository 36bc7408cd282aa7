#include "internal/app/cli/cmd/workflow/address.h"

namespace tarnwick::cli::cmd::workflow {

Result<api::v1::IamObject> workflowAddress(const config::Context& context, const std::string& path) {
  auto account = context.GetAccountID();
  if (!account) return account.error();
  api::v1::IamObject address;
  address.set_realm_id(context.GetRealm());
  address.set_account_id(*account);
  address.set_service("workflow");
  address.set_path(path);
  address.set_resource("workflow");
  return address;
}

}  // namespace tarnwick::cli::cmd::workflow
