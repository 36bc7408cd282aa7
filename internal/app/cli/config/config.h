#pragma once

// The contexts file: one named context per cluster, one of them active.

#include <optional>
#include <string>
#include <string_view>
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

// Which lists the text itself holds, empty ones included; a list left out
// or set to null is not held. The records alone cannot tell the two apart.
struct HeldLists {
  bool contexts = false;
  std::vector<bool> accounts;  // per context, in file order
};

// Reads the file at path; a missing file gives an empty Config. The file is
// read with the bounds of a document (size, nesting, what aliases may add)
// and refused past them.
Result<Config> Load(const std::string& path, HeldLists* held = nullptr);
// Writes the whole Config to path (mode 0600, its directory 0700), replacing
// the old file in one step (see fs::WriteFileAtomic: a file this process
// may not write is refused, a stricter mode kept); temporary files that an
// interrupted save left beside it go first. A text larger than Load reads
// is refused before anything is written.
Error Save(const std::string& path, const Config& cfg);

// The YAML text Save writes, and the reading of such a text. Every text is
// written so that it reads back the same; one that is not UTF-8 cannot be
// written and fails.
Result<std::string> Encode(const Config& cfg);
Result<Config> Decode(std::string_view text, HeldLists* held = nullptr);

// An exclusive hold on the file at path for one change, between processes:
// every writer takes it before it loads the file and keeps it until it has
// saved. Readers need none, since a save replaces the file in one step.
// Released when destroyed.
class WriteLock {
 public:
  // Waits for the hold on the lock file path + ".lock", creating it (and
  // the directory) when missing.
  static Result<WriteLock> Take(const std::string& path);

  WriteLock(WriteLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  WriteLock& operator=(WriteLock&& other) noexcept;
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  ~WriteLock();

 private:
  explicit WriteLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tarnwick::cli::config
