#include <re2/re2.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "iam.grpc.pb.h"
#include "internal/app/cli/cmd/common/client.h"
#include "internal/app/cli/cmd/common/common.h"
#include "internal/app/cli/cmd/common/envconfig.h"
#include "internal/app/cli/cmd/context/context.h"
#include "internal/app/cli/config/config.h"
#include "internal/pkg/iam/iamtypes/iamtypes.h"
#include "pkg/api/v1/client/client.h"
#include "pkg/api/v1/converter/converter.h"
#include "pkg/api/v1/rpc.h"
#include "pkg/auth/oidc/jwt.h"
#include "pkg/auth/oidc/oidc.h"
#include "platform/file/file.h"
#include "platform/fmt/fmt.h"
#include "platform/http/client.h"
#include "platform/term/printable.h"
#include "platform/term/term.h"

namespace tarnwick::cli::cmd::context {

namespace {

namespace oidc = auth::oidc;
namespace client = api::v1::client;

// Unicode white space, as UTF-8: a pasted name or password may carry a
// no-break or ideographic space as well as a blank.
constexpr std::string_view kSpaces[] = {
    " ", "\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
    "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
    "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

// Strips white space from both ends and leaves it alone inside the text. One pass over the table
// isn't enough for mixed runs: for a tab followed by a blank, the blank is tried first and doesn't
// match, the tab is removed, and the blank goes in the second pass. The loop ends after a pass
// that removes nothing.
std::string Trim(std::string_view s) {
  for (bool more = true; more;) {
    more = false;
    for (std::string_view sp : kSpaces) {
      if (s.starts_with(sp)) {
        s.remove_prefix(sp.size());
        more = true;
      }
      // This looks at the view as already shortened above. A text of one single blank is empty by
      // now, so the same blank is not removed twice.
      if (s.ends_with(sp)) {
        s.remove_suffix(sp.size());
        more = true;
      }
    }
  }
  return std::string(s);
}

// A name is far shorter; endless input must not exhaust memory.
constexpr size_t kMaxLine = 64u << 10;

// One line from standard input, read byte by byte so that nothing behind
// the line is taken from the terminal; ends with an error at end of input
// before the line feed.
Result<std::string> ReadLine() {
  std::string line;
  for (;;) {
    char c;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      // A signal interrupted the read before a byte arrived, so the read is tried again and the
      // line collected so far is kept.
      if (errno == EINTR) continue;
      return Error("read /dev/stdin: " + file::ErrnoText(errno));
    }
    if (n == 0) return Error("EOF");
    // Tested before the byte is added, so the line feed counts towards the limit: 65536 bytes
    // including it still pass, and one more byte is an error. The shift turns 65536 back into the
    // 64 of the message.
    if (line.size() == kMaxLine) return Error("line longer than " + std::to_string(kMaxLine >> 10) + " KiB");
    line += c;
    // The line feed stays on the returned line; LoginWithDirectGrant removes it with Trim.
    if (c == '\n') return line;
  }
}

// The realm is what follows the last "/realms/" of the token's issuer.
Result<std::string> getRealmFromToken(const std::string& token) {
  auto claims = oidc::ParseUnverifiedClaims(token);
  if (!claims) return Error::Wrap(claims.error(), "failed to read the access token");
  auto iss = claims->find("iss");
  if (iss == claims->end() || !iss->is_string()) return Error("the access token names no issuer");
  // The leading .+ is greedy and so reaches the last /realms/: an issuer x/realms/a/realms/b gives
  // b. Being static, the pattern is compiled once.
  static const RE2 kRealm(".+/realms/(?P<realm>.+)$");
  std::string realm;
  // An issuer without a realm part is not an error here. The caller gets an empty realm and goes
  // on with it.
  if (!RE2::PartialMatch(iss->get<std::string>(), kRealm, &realm)) return std::string();
  return realm;
}

Result<std::string> LoginWithDeviceGrant(const std::string& endpoint, const std::string& client_id, bool json) {
  auto wk = oidc::GetOIDCWellKnown(endpoint, oidc::Grant::kDevice);
  if (!wk) return Error::Wrap(wk.error(), "failed to get cluster auth configurations", " : ");
  auto device = oidc::StartDeviceAuth(*wk, client_id);
  if (!device) return Error::Wrap(device.error(), "failed to initiate login request", " : ");
  if (json) {
    if (Error err = common::WriteJSON(std::cout, *device); err) {
      return Error::Wrap(err, "failed to write json", " : ");
    }
  } else {
    std::cout << "Using a secure browser, open the link to complete login: \n"
              << term::ForScreen(device->VerificationURIComplete, false) << "\n\n"
              << "Waiting for login completion... " << std::flush;
  }
  auto token = oidc::CompleteDeviceAuth(*wk, *device, client_id);
  if (!token) return Error::Wrap(token.error(), "failed to compelete login", " : ");
  return token->AccessToken;
}

Result<std::string> LoginWithDirectGrant(const std::string& endpoint, const std::string& client_id) {
  auto env = common::GetEnvConfig();
  if (!env) return Error::Wrap(env.error(), "failed to get config from environment");
  std::string username = env->User;
  if (username.empty()) {
    std::cout << "Enter Username: " << std::flush;
    auto line = ReadLine();
    if (!line) return Error::Wrap(line.error(), "failed to read string from input", " : ");
    username = *line;
  }
  std::string password = env->Password;
  if (password.empty()) {
    std::cout << "Enter Password: " << std::flush;
    auto secret = term::ReadPassword(STDIN_FILENO);
    if (!secret) return Error::Wrap(secret.error(), "failed to read string from input", " : ");
    password = *secret;
  }
  auto wk = oidc::GetOIDCWellKnown(endpoint, oidc::Grant::kPassword);
  if (!wk) return Error::Wrap(wk.error(), "failed to get cluster auth configurations", " : ");
  auto token = oidc::LoginDirectGrant(*wk, client_id, Trim(username), Trim(password));
  if (!token) return Error::Wrap(token.error(), "failed to login direct grant", " : ");
  return token->AccessToken;
}

// Only the token is emptied. The auth settings stay in the context, so the next login finds them
// and need not request them again.
void logoutFromContext(config::Context& ctx) {
  if (!ctx.Auth || !ctx.Auth->Credentials) {
    std::cout << "No credentials for context " << ctx.Name << "\n.";
    return;
  }
  ctx.Auth->Credentials->Token.clear();
}

}  // namespace

Error runLogin(bool json, bool direct) {
  const std::string path = config::ConfigPath();
  auto cfg = config::Load(path);
  if (!cfg) return Error::Wrap(cfg.error(), "while loading context configurations");
  auto active = cfg->GetActive();
  if (!active) return Error::Wrap(active.error(), "while getting active context context");
  config::Context& ctx = **active;
  auto env = common::GetEnvConfig();
  if (!env) return env.error();
  if (env->Insecure) {
    http::SetInsecureSkipVerify(true);
    if (!json) std::cout << "WARN: insecure skip verify server certs/host...\n";
  }
  if (!json) std::cout << "Logging into current cluster context...\n" << std::flush;
  std::vector<client::DialOption> options = common::GetGRPCDialOptions(*env);
  // As the lookup's opening would, before the user is asked to log in.
  if (Error err = client::CheckAddress(ctx.Address); err) {
    return Error::Wrap(err, "failed to initialize IAM service client", " : ");
  }
  // The lookup after the grant always carries the token, so a plaintext
  // connection that would send it off this machine is refused before the
  // user is asked to log in.
  if (env->Disable_TLS && !client::IsLoopbackHost(client::AddressHost(ctx.Address))) {
    return Error("failed to initialize IAM service client : refusing to send the access token unencrypted to " +
                 fmt::Quote(fmt::Shorten(client::AddressHost(ctx.Address))) + ": use TLS (unset TARNWICK_DISABLE_TLS)");
  }

  if (!ctx.Auth) {
    auto settings = oidc::NewConfig(ctx.OIDCServerURL, ctx.OIDCClientID);
    if (!settings) {
      return Error(fmt::Sprintf("failed to request auth configuration from cluster at address %s : %s",
                                fmt::Shorten(ctx.Address), settings.error().Text()));
    }
    ctx.Auth = std::move(*settings);
  }
  const std::string endpoint = oidc::GetOIDCWellKnownEndpoint(*ctx.Auth, json);
  const std::string client_id = oidc::GetOIDCClientID(*ctx.Auth, json);

  auto token = direct ? LoginWithDirectGrant(endpoint, client_id) : LoginWithDeviceGrant(endpoint, client_id, json);
  if (!token) {
    return Error::Wrap(token.error(), direct ? "failed to login via direct grant flow" : "failed to login via device grant flow",
                       " : ");
  }
  ctx.Auth->Credentials = auth::Credentials{*token};

  // The token goes with the lookup whatever TARNWICK_DISABLE_AUTH says.
  options.push_back(client::WithPerRPCCredentials(*ctx.Auth->Credentials));
  auto iam = client::NewIamService(ctx.Address, options);
  if (!iam) return Error::Wrap(iam.error(), "failed to initialize IAM service client", " : ");

  auto realm = getRealmFromToken(*token);
  if (!realm) return realm.error();
  auto address = api::v1::converter::IamObjectToAPI(iam::iamtypes::GetRealmIamObject(*realm));
  if (!address) return address.error();
  api::v1::AccountGetRequest req;
  *req.mutable_address() = std::move(*address);
  auto reply = api::v1::CallUnary((*iam)->Iam(), &api::v1::IamService::Stub::AccountGet, req);
  if (!reply) return Error::Wrap(reply.error(), "unable to connect to iam service for account information");
  if (reply->accounts().empty()) {
    return Error(fmt::Sprintf("no account listed for realm %v. Please contact ZUQ Support", fmt::Shorten(*realm)));
  }

  // Written into the file as it is now, not as it was when the login began
  // (which can be minutes ago): what other writers changed meanwhile stays.
  const std::string name = ctx.Name;
  auto lock = config::WriteLock::Take(path);
  if (!lock) return lock.error();
  auto fresh = config::Load(path);
  if (!fresh) return fresh.error();
  config::Context* target = fresh->GetContext(name);
  if (target == nullptr) return Error("context " + fmt::Quote(name) + " does not exist");
  if (!target->Auth) target->Auth = ctx.Auth;
  target->Auth->Credentials = ctx.Auth->Credentials;
  target->Realm = *realm;
  target->CurrentAccountID = reply->accounts(0).internal_uuid();
  target->Accounts.clear();
  for (const auto& a : reply->accounts()) target->Accounts.push_back(config::AccountConfig{a.internal_uuid(), a.name()});
  if (Error err = config::Save(path, *fresh); err) return err;
  if (!json) std::cout << "Login successful for context " << name << ".\n";
  return Error();
}

// The lock covers load, change and save together, which is short here as no server is contacted.
// Without stored credentials the file is still saved, with the context unchanged.
Error runLogout(const std::string& name) {
  const std::string path = config::ConfigPath();
  auto lock = config::WriteLock::Take(path);
  if (!lock) return lock.error();
  auto cfg = config::Load(path);
  if (!cfg) return cfg.error();
  // Points into cfg in both branches, so emptying the token through it changes the very
  // configuration that is saved below.
  config::Context* ctx = nullptr;
  if (!name.empty()) {
    ctx = cfg->GetContext(name);
    if (ctx == nullptr) return Error("context: " + name + " does not exist");
  } else {
    auto active = cfg->GetActive();
    if (!active) return active.error();
    ctx = *active;
  }
  logoutFromContext(*ctx);
  const std::string context_name = ctx->Name;
  if (Error err = config::Save(path, *cfg); err) return err;
  std::cout << "Logout successful for context " << context_name << ".\n";
  return Error();
}

}  // namespace tarnwick::cli::cmd::context
