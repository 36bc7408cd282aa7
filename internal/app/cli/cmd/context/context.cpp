/*
 * Builds the context command group and carries out create, delete, list and use on the contexts
 * file, while login and logout are handed on to runLogin and runLogout. A change runs in a fixed
 * order: take the write lock, load the file, change the configuration in memory, save it. The lock
 * is held by the calling function until it returns, so no other lock holder can save between the
 * load and the save. Listing and name completion only read, and take no lock.
 */
#include "internal/app/cli/cmd/context/context.h"

#include <iostream>

#include "internal/app/cli/cmd/common/common.h"
#include "internal/app/cli/config/config.h"
#include "pkg/auth/config.h"
#include "platform/fmt/fmt.h"
#include "platform/http/url.h"
#include "platform/json/json.h"
#include "platform/term/table.h"

namespace tarnwick::cli::cmd::context {

namespace {

constexpr const char* kDefaultPort = "443";
constexpr const char* kHTTPPort = "80";

// Folds ASCII letters only and leaves every other byte alone, so the result doesn't depend on the
// locale. That is enough for comparing a URL scheme.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The contexts file as `list` prints it; the tokens stay out.
struct ConfigJSON {
  // Both members are references, so the object must not outlive the loaded configuration and its
  // held flags. RunContextList builds it as a temporary for the one write.
  const config::Config& cfg;
  const config::HeldLists& held;

  // An index past the end of held.accounts counts as held, so an empty account list is then
  // written as [] and not as null.
  bool AccountsHeld(size_t i) const { return i >= held.accounts.size() || held.accounts[i]; }

  static void Text(json::Writer& w, const char* key, const std::string& value) {
    w.Key(key);
    w.String(value);
  }

  // The two OIDC values, of the auth settings or of their overrides.
  static void OIDC(json::Writer& w, const std::string& client_id, const std::string& endpoint) {
    Text(w, "OIDCClientID", client_id);
    Text(w, "OIDCWellKnownEndpoint", endpoint);
  }

  static void WriteAuth(json::Writer& w, const auth::Config& a) {
    w.BeginObject();
    OIDC(w, a.OIDCClientID, a.OIDCWellKnownEndpoint);
    w.Key("Overrides");
    if (a.Overrides) {
      w.BeginObject();
      OIDC(w, a.Overrides->OIDCClientID, a.Overrides->OIDCWellKnownEndpoint);
      w.EndObject();
    } else {
      w.Null();
    }
    // An empty object says that credentials exist and null that there are none. This keeps the key
    // in the output without writing the token itself.
    w.Key("Credentials");
    if (a.Credentials) {
      w.BeginObject();
      w.EndObject();
    } else {
      w.Null();
    }
    w.EndObject();
  }

  static void WriteContext(json::Writer& w, const config::Context& c, bool accounts_held) {
    w.BeginObject();
    Text(w, "Name", c.Name);
    Text(w, "Address", c.Address);
    Text(w, "OIDCServerURL", c.OIDCServerURL);
    Text(w, "OIDCClientID", c.OIDCClientID);
    w.Key("Auth");
    if (c.Auth) {
      WriteAuth(w, *c.Auth);
    } else {
      w.Null();
    }
    Text(w, "Realm", c.Realm);
    Text(w, "CurrentAccountID", c.CurrentAccountID);
    w.Key("Accounts");
    // An empty list has two spellings: null when it was not held in the file, [] when it was. A
    // list with entries is written as an array whatever the flag says.
    if (c.Accounts.empty() && !accounts_held) {
      w.Null();
    } else {
      w.BeginArray();
      for (const auto& a : c.Accounts) {
        w.BeginObject();
        Text(w, "AccountID", a.AccountID);
        Text(w, "AccountAlias", a.AccountAlias);
        w.EndObject();
      }
      w.EndArray();
    }
    w.EndObject();
  }

  void WriteJSON(json::Writer& w) const {
    w.BeginObject();
    Text(w, "ActiveContext", cfg.ActiveContext);
    w.Key("Contexts");
    if (cfg.Contexts.empty() && !held.contexts) {
      w.Null();
    } else {
      w.BeginArray();
      // The index pairs a context with its flag in held.accounts, so cfg.Contexts must still be in
      // the order in which it was loaded.
      for (size_t i = 0; i < cfg.Contexts.size(); ++i) WriteContext(w, cfg.Contexts[i], AccountsHeld(i));
      w.EndArray();
    }
    w.EndObject();
  }
};

// The names of the contexts, for completion; none when the file cannot be
// read.
std::vector<std::string> getContexts() {
  std::vector<std::string> names;
  auto cfg = config::Load(config::ConfigPath());
  if (!cfg) return names;
  for (const auto& c : cfg->Contexts) names.push_back(c.Name);
  return names;
}

// Only the first argument is completed.
void autocompleteFunc(CommandLine& ctx) {
  if (ctx.NArg() > 0) return;
  for (const auto& name : getContexts()) ctx.Out() << name << "\n";
}

}  // namespace

Result<std::string> NormalizeAddress(const std::string& address) {
  auto u = http::ParseWithDefaultScheme(address, "http");
  if (!u) return u.error();
  std::string port = u->Port();
  if (port.empty()) {
    // An https scheme in another letter case would fall to the else branch and end at 443 as well,
    // because only http leads to port 80 there.
    if (u->scheme == "https") {
      port = kDefaultPort;
    } else {
      // Only an address that itself says http gets the plain-HTTP port; a
      // bare host name is taken as TLS.
      auto typed = http::Parse(address);
      port = typed && Lower(typed->scheme) == "http" ? kHTTPPort : kDefaultPort;
    }
  }
  return u->Hostname() + ":" + port;
}

namespace {

// The file is loaded afresh under the write lock, which the caller holds
// until it has saved.
Result<config::Config> LoadForChange(const std::string& path, Result<config::WriteLock>& lock) {
  // The lock goes into the caller's variable because a local one would end with this function,
  // before the caller has saved. It is taken ahead of the load, as a file read earlier could be
  // out of date by the time of the save.
  lock = config::WriteLock::Take(path);
  if (!lock) return Error::Wrap(lock.error(), "while loading context configurations");
  auto cfg = config::Load(path);
  if (!cfg) return Error::Wrap(cfg.error(), "while loading context configurations");
  return cfg;
}

// use, on the file as loaded (or last saved) under the write lock the
// caller holds.
Error UseLoaded(const std::string& path, config::Config& cfg, const std::string& name) {
  // An error here returns before the save, so the file keeps its former active context. The
  // message below is printed only once the new choice is on disk.
  if (Error err = cfg.SetActive(name); err) return Error::Wrap(err, "while adding context to configuration");
  if (Error err = config::Save(path, cfg); err) return Error::Wrap(err, "while saving context configurations");
  std::cout << "Configuration for " << fmt::Quote(name) << " now in use.\n";
  return Error();
}

}  // namespace

Error RunContextCreate(const std::string& name, const std::string& address, const std::string& oidc_server_url,
                       const std::string& oidc_client_id) {
  const std::string path = config::ConfigPath();
  // Held across both saves, so that no other writer comes between the
  // context's creation and its use.
  Result<config::WriteLock> lock = Error();
  auto cfg = LoadForChange(path, lock);
  if (!cfg) return cfg.error();
  auto stored = NormalizeAddress(address);
  // The address and the OIDC URL are both checked before AddContext, and nothing is written until
  // all three have succeeded. A bad argument therefore leaves the file as it was.
  if (!stored) return Error::Wrap(stored.error(), "failed parsing api server url");
  // Checked only; the URL is kept as typed.
  if (auto u = http::ParseWithDefaultScheme(oidc_server_url, "http"); !u) {
    return Error::Wrap(u.error(), "failed parsing auth realm url");
  }
  if (Error err = cfg->AddContext(name, *stored, oidc_server_url, oidc_client_id); err) {
    return Error::Wrap(err, "while adding context to configuration");
  }
  // The first of two saves. If making the context active fails afterwards, the new context stays
  // in the file and the command still returns the error.
  if (Error err = config::Save(path, *cfg); err) return Error::Wrap(err, "while saving context configurations");
  std::cout << "Configuration for " << fmt::Quote(name) << " created.\n";
  return UseLoaded(path, *cfg, name);
}

// Deletes all of the names or none: they are removed in memory and the file is saved once, after
// the loop. With names a and b, a failure on b returns before the save, so the file keeps a too,
// although the line announcing its deletion was printed.
Error RunContextDelete(const std::vector<std::string>& names) {
  const std::string path = config::ConfigPath();
  Result<config::WriteLock> lock = Error();
  auto cfg = LoadForChange(path, lock);
  if (!cfg) return cfg.error();
  for (const auto& name : names) {
    std::cout << "Deleting configuration: " << fmt::Quote(name) << "\n";
    if (Error err = cfg->DeleteContext(name); err) {
      return Error::Wrap(err, "while deleting context from configuration");
    }
  }
  if (Error err = config::Save(path, *cfg); err) return Error::Wrap(err, "while saving context configurations");
  return Error();
}

Error RunContextList(bool json) {
  config::HeldLists held;
  // Load also fills held, which the JSON form needs to choose between null and []. The table form
  // makes no use of it.
  auto cfg = config::Load(config::ConfigPath(), &held);
  if (!cfg) return Error::Wrap(cfg.error(), "while loading context configurations");
  if (json) return common::WriteJSON(std::cout, ConfigJSON{*cfg, held});
  term::Table table;
  table.AddHeader({"ACTIVE", "NAME", "ADDRESS", "REALM"});
  for (const auto& c : cfg->Contexts) {
    // The REALM column comes from the server URL and not from the stored Realm, which is filled in
    // by a login. A URL ending in /realms/acme shows acme, one without a slash is shown whole, and
    // one ending in a slash gives an empty cell.
    const size_t slash = c.OIDCServerURL.rfind('/');
    const std::string realm = slash == std::string::npos ? c.OIDCServerURL : c.OIDCServerURL.substr(slash + 1);
    table.AddRow({c.Name == cfg->ActiveContext ? "   *" : "", c.Name, c.Address, realm});
  }
  return table.Render(std::cout);
}

Error RunContextUse(const std::string& name) {
  const std::string path = config::ConfigPath();
  Result<config::WriteLock> lock = Error();
  auto cfg = LoadForChange(path, lock);
  if (!cfg) return cfg.error();
  return UseLoaded(path, *cfg, name);
}

// The actions check their argument counts before they call the working functions, which don't
// check them again. The JSON flag declared on the group is the one list reads, while login
// declares its own.
Command GetCommand() {
  Command logout{
      .name = "logout",
      .usage = "logout of the current context or a specified context name",
      .args_usage = "[NAME]",
      .action = [](CommandLine& ctx) -> Error {
        // NAME may be left out: runLogout takes an empty name to mean the active context.
        if (Error err = common::VerifyArgRange(ctx, 0, 1); err) return err;
        return runLogout(ctx.Arg(0));
      },
      .complete = autocompleteFunc,
  };
  Command login{
      .name = "login",
      .usage = "login to the current context",
      .flags = {Flag::Bool("direct", "login via direct username/password if allowed/enabled on cluster"),
                common::GetJSONOutputFlag()},
      .action = [](CommandLine& ctx) -> Error { return runLogin(common::IsJSONFlagSet(ctx), ctx.Bool("direct")); },
  };
  Command create{
      .name = "create",
      .usage = fmt::Sprintf("create a new context, defaults to port :%s, schemes will be dropped, http:// will "
                            "default to port :%s",
                            kDefaultPort, kHTTPPort),
      .args_usage = "CONTEXT_NAME API_URL OIDC_SERVER_URL OIDC_CLIENT_ID",
      .action = [](CommandLine& ctx) -> Error {
        if (Error err = common::VerifyArg(ctx, 4); err) return err;
        return RunContextCreate(ctx.Arg(0), ctx.Arg(1), ctx.Arg(2), ctx.Arg(3));
      },
  };
  Command del{
      .name = "delete",
      .aliases = {"remove"},
      .usage = "delete contexts",
      .args_usage = "NAME...",
      .action = [](CommandLine& ctx) -> Error {
        // At least one name is required, since an empty list would only load the file and save it
        // again unchanged.
        if (Error err = common::VerifyMinArgs(ctx, 1); err) return err;
        return RunContextDelete(ctx.Args());
      },
      .complete = autocompleteFunc,
  };
  Command list{
      .name = "list",
      .usage = "list all contexts",
      .action = [](CommandLine& ctx) -> Error { return RunContextList(common::IsJSONFlagSet(ctx)); },
  };
  Command use{
      .name = "use",
      .usage = "use a contexts",
      .args_usage = "NAME",
      .action = [](CommandLine& ctx) -> Error {
        if (Error err = common::VerifyArg(ctx, 1); err) return err;
        return RunContextUse(ctx.Arg(0));
      },
      .complete = autocompleteFunc,
  };
  return Command{
      .name = "context",
      .usage = "manage contexts",
      .flags = {common::GetJSONOutputFlag()},
      .subcommands = {logout, login, create, del, list, use},
  };
}

}  // namespace tarnwick::cli::cmd::context
