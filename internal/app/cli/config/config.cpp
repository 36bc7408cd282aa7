#include "internal/app/cli/config/config.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include "platform/fmt/fmt.h"

namespace tarnwick::cli::config {

namespace {

Error NotExist(const std::string& name) { return Error("context " + fmt::Quote(name) + " does not exist"); }

// --- reading ---------------------------------------------------------------

Error KindError(const YAML::Node& node, const char* want, const std::string& key) {
  const auto& m = node.Mark();
  std::string where = m.is_null() ? "" : "line " + std::to_string(m.line + 1) + ", column " + std::to_string(m.column + 1) + ": ";
  return Error("yaml: " + where + "cannot read the value of " + fmt::Quote(key) + " as " + want);
}

// A text field: a missing key or null leaves it empty; any scalar is taken
// as it is written.
Error ReadText(const YAML::Node& map, const char* key, std::string& out) {
  YAML::Node v = map[key];
  if (!v.IsDefined() || v.IsNull()) return Error();
  if (!v.IsScalar()) return KindError(v, "text", key);
  out = v.Scalar();
  return Error();
}

Error CheckMap(const YAML::Node& node, const char* key) {
  if (!node.IsMap()) return KindError(node, "a mapping", key);
  return Error();
}

Error ReadAuth(const YAML::Node& n, auth::Config& a) {
  if (auto e = ReadText(n, "oidc_client_id", a.OIDCClientID); e) return e;
  if (auto e = ReadText(n, "oidc_well_known_endpoint", a.OIDCWellKnownEndpoint); e) return e;
  if (YAML::Node o = n["overrides"]; o.IsDefined() && !o.IsNull()) {
    if (auto e = CheckMap(o, "overrides"); e) return e;
    auth::Overrides ov;
    if (auto e = ReadText(o, "oidc_client_id", ov.OIDCClientID); e) return e;
    if (auto e = ReadText(o, "oidc_well_known_endpoint", ov.OIDCWellKnownEndpoint); e) return e;
    a.Overrides = ov;
  }
  if (YAML::Node c = n["credentials"]; c.IsDefined() && !c.IsNull()) {
    if (auto e = CheckMap(c, "credentials"); e) return e;
    auth::Credentials cr;
    if (auto e = ReadText(c, "token", cr.Token); e) return e;
    a.Credentials = cr;
  }
  return Error();
}

Error ReadContext(const YAML::Node& n, Context& c) {
  if (auto e = ReadText(n, "name", c.Name); e) return e;
  if (auto e = ReadText(n, "address", c.Address); e) return e;
  if (auto e = ReadText(n, "oidcServerURL", c.OIDCServerURL); e) return e;
  if (auto e = ReadText(n, "oidcClientID", c.OIDCClientID); e) return e;
  if (YAML::Node a = n["auth"]; a.IsDefined() && !a.IsNull()) {
    if (auto e = CheckMap(a, "auth"); e) return e;
    auth::Config ac;
    if (auto e = ReadAuth(a, ac); e) return e;
    c.Auth = ac;
  }
  if (auto e = ReadText(n, "realm", c.Realm); e) return e;
  if (auto e = ReadText(n, "currentaccountid", c.CurrentAccountID); e) return e;
  if (YAML::Node l = n["accounts"]; l.IsDefined() && !l.IsNull()) {
    if (!l.IsSequence()) return KindError(l, "a list", "accounts");
    for (const auto& item : l) {
      AccountConfig ac;
      if (!item.IsNull()) {
        if (auto e = CheckMap(item, "accounts"); e) return e;
        if (auto e = ReadText(item, "accountid", ac.AccountID); e) return e;
        if (auto e = ReadText(item, "accountalias", ac.AccountAlias); e) return e;
      }
      c.Accounts.push_back(ac);
    }
  }
  return Error();
}

// --- writing ---------------------------------------------------------------

void Text(YAML::Emitter& out, const char* key, const std::string& v) { out << YAML::Key << key << YAML::Value << v; }

void Null(YAML::Emitter& out, const char* key) { out << YAML::Key << key << YAML::Value << YAML::Null; }

void EmptyList(YAML::Emitter& out, const char* key) {
  out << YAML::Key << key << YAML::Value << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
}

void WriteAuth(YAML::Emitter& out, const auth::Config& a) {
  out << YAML::BeginMap;
  Text(out, "oidc_client_id", a.OIDCClientID);
  Text(out, "oidc_well_known_endpoint", a.OIDCWellKnownEndpoint);
  if (a.Overrides) {
    out << YAML::Key << "overrides" << YAML::Value << YAML::BeginMap;
    Text(out, "oidc_client_id", a.Overrides->OIDCClientID);
    Text(out, "oidc_well_known_endpoint", a.Overrides->OIDCWellKnownEndpoint);
    out << YAML::EndMap;
  } else {
    Null(out, "overrides");
  }
  if (a.Credentials) {
    out << YAML::Key << "credentials" << YAML::Value << YAML::BeginMap;
    Text(out, "token", a.Credentials->Token);
    out << YAML::EndMap;
  } else {
    Null(out, "credentials");
  }
  out << YAML::EndMap;
}

void WriteContext(YAML::Emitter& out, const Context& c) {
  out << YAML::BeginMap;
  Text(out, "name", c.Name);
  Text(out, "address", c.Address);
  Text(out, "oidcServerURL", c.OIDCServerURL);
  Text(out, "oidcClientID", c.OIDCClientID);
  if (c.Auth) {
    out << YAML::Key << "auth" << YAML::Value;
    WriteAuth(out, *c.Auth);
  } else {
    Null(out, "auth");
  }
  Text(out, "realm", c.Realm);
  Text(out, "currentaccountid", c.CurrentAccountID);
  if (c.Accounts.empty()) {
    EmptyList(out, "accounts");
  } else {
    out << YAML::Key << "accounts" << YAML::Value << YAML::BeginSeq;
    for (const auto& a : c.Accounts) {
      out << YAML::BeginMap;
      Text(out, "accountid", a.AccountID);
      Text(out, "accountalias", a.AccountAlias);
      out << YAML::EndMap;
    }
    out << YAML::EndSeq;
  }
  out << YAML::EndMap;
}

}  // namespace

Result<std::string> Context::GetAccountID() const {
  if (Accounts.empty()) return Error("context " + fmt::Quote(Name) + " has no accounts");
  return Accounts.front().AccountID;
}

Result<std::string> Context::GetAccountAlias() const {
  if (Accounts.empty()) return Error("context " + fmt::Quote(Name) + " has no accounts");
  return Accounts.front().AccountAlias;
}

Context* Config::GetContext(const std::string& name) {
  for (auto& c : Contexts) {
    if (c.Name == name) return &c;
  }
  return nullptr;
}

const Context* Config::GetContext(const std::string& name) const {
  return const_cast<Config*>(this)->GetContext(name);
}

Result<Context*> Config::GetActive() {
  if (ActiveContext.empty()) return Error("no active context exists");
  Context* c = GetContext(ActiveContext);
  if (c == nullptr) return NotExist(ActiveContext);
  return c;
}

Error Config::SetActive(const std::string& name) {
  if (GetContext(name) == nullptr) return NotExist(name);
  ActiveContext = name;
  return Error();
}

Error Config::AddContext(const std::string& name, const std::string& address, const std::string& oidc_server_url,
                         const std::string& oidc_client_id) {
  if (GetContext(name) != nullptr) return Error("context " + fmt::Quote(name) + " already exists");
  Context c;
  c.Name = name;
  c.Address = address;
  c.OIDCServerURL = oidc_server_url;
  c.OIDCClientID = oidc_client_id;
  Contexts.push_back(std::move(c));
  return Error();
}

Error Config::DeleteContext(const std::string& name) {
  for (auto it = Contexts.begin(); it != Contexts.end(); ++it) {
    if (it->Name != name) continue;
    if (ActiveContext == name) ActiveContext.clear();
    Contexts.erase(it);
    return Error();
  }
  return NotExist(name);
}

Result<Config> Decode(const std::string& text) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    return Error(e.what());
  }
  Config cfg;
  if (!root.IsDefined() || root.IsNull()) return cfg;
  if (!root.IsMap()) return KindError(root, "a mapping", "config");
  try {
    if (auto e = ReadText(root, "activeContext", cfg.ActiveContext); e) return e;
    if (YAML::Node l = root["contexts"]; l.IsDefined() && !l.IsNull()) {
      if (!l.IsSequence()) return KindError(l, "a list", "contexts");
      for (const auto& item : l) {
        Context c;
        if (!item.IsNull()) {
          if (auto e = CheckMap(item, "contexts"); e) return e;
          if (auto e = ReadContext(item, c); e) return e;
        }
        cfg.Contexts.push_back(std::move(c));
      }
    }
  } catch (const YAML::Exception& e) {
    return Error(e.what());
  }
  return cfg;
}

Result<std::string> Encode(const Config& cfg) {
  YAML::Emitter out;
  out.SetNullFormat(YAML::LowerNull);
  out << YAML::BeginMap;
  Text(out, "activeContext", cfg.ActiveContext);
  if (cfg.Contexts.empty()) {
    EmptyList(out, "contexts");
  } else {
    out << YAML::Key << "contexts" << YAML::Value << YAML::BeginSeq;
    for (const auto& c : cfg.Contexts) WriteContext(out, c);
    out << YAML::EndSeq;
  }
  out << YAML::EndMap;
  if (!out.good()) return Error("yaml: " + out.GetLastError());
  return std::string(out.c_str()) + "\n";
}

Result<Config> Load(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Config{};
    return fs::SysError("open", path);
  }
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error err = fs::SysError("read", path);
      close(fd);
      return err;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return Decode(text);
}

Error Save(const std::string& path, const Config& cfg) {
  auto text = Encode(cfg);
  if (!text) return text.error();
  if (auto err = fs::EnsureDir(fs::Dir(path), 0700); err) return err;
  if (auto err = fs::WriteFileAtomic(path, *text, 0600); err) return Error::Wrap(err, "failed to write to file");
  return Error();
}

}  // namespace tarnwick::cli::config
