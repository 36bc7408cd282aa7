#pragma once

// The contexts file: one named context per cluster, one of them active.

#include <optional>
#include <string>
#include <vector>

#include "internal/app/cli/fs/fs.h"
#include "pkg/auth/config.h"
#include "platform/error/error.h"

namespace tarnwick::cli::config {

struct AccountConfig {
  std::string AccountID;
  std::string AccountAlias;
};

struct Context {
  std::string Name;
  std::string Address;
  std::string OIDCServerURL;
  std::string OIDCClientID;
  // Absent until the first login.
  std::optional<auth::Config> Auth;
  std::string Realm;
  std::string CurrentAccountID;
  std::vector<AccountConfig> Accounts;

  const std::string& GetRealm() const { return Realm; }
  // The first account's identifier or alias; an error when there is none.
  Result<std::string> GetAccountID() const;
  Result<std::string> GetAccountAlias() const;
};

struct Config {
  std::string ActiveContext;
  std::vector<Context> Contexts;

  // The first context of that name (names are compared exactly), or null.
  // The pointer is into Contexts: changes through it are saved with the
  // Config, and it stays valid until Contexts changes.
  Context* GetContext(const std::string& name);
  const Context* GetContext(const std::string& name) const;

  Result<Context*> GetActive();
  Error SetActive(const std::string& name);
  Error AddContext(const std::string& name, const std::string& address, const std::string& oidc_server_url,
                   const std::string& oidc_client_id);
  Error DeleteContext(const std::string& name);
};

using fs::ConfigDir;
using fs::ConfigPath;

// Reads the file at path; a missing file gives an empty Config.
Result<Config> Load(const std::string& path);
// Writes the whole Config to path (mode 0600, its directory 0700), replacing
// the old file in one step.
Error Save(const std::string& path, const Config& cfg);

// The YAML text Save writes, and the reading of such a text.
Result<std::string> Encode(const Config& cfg);
Result<Config> Decode(const std::string& text);

}  // namespace tarnwick::cli::config
