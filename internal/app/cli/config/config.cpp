#include "internal/app/cli/config/config.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file/file.h"
#include "platform/fmt/fmt.h"
#include "platform/utf8/utf8.h"
#include "platform/yaml/guard.h"
#include "platform/yaml/proto.h"
#include "platform/yaml/value.h"
#include "platform/yaml/write.h"

namespace tarnwick::cli::config {

namespace {

Error NotExist(const std::string& name) { return Error("context " + fmt::Quote(name) + " does not exist"); }

// --- reading ---------------------------------------------------------------

// A contexts file holds a few contexts: far smaller bounds than a workflow
// document's, aliases included, so that a hostile file cannot grow into a
// huge one at the next save.
yaml::Limits FileLimits() {
  yaml::Limits limits;
  // Shifting by 20 multiplies by 1048576, so this is 16 MiB, and alias_bytes below is 1 MiB.
  limits.max_bytes = 16u << 20;
  limits.alias_visits = 10000;
  limits.alias_bytes = 1u << 20;
  return limits;
}

bool IsNull(const yaml::Node* n) { return n->kind == yaml::Kind::kScalar && n->tag == yaml::Tag::kNull; }

// Walks the node tree into the records: keys it does not know are passed
// over unread, a value of the wrong kind is reported with its line and
// left out, a key given twice takes its later value.
class Reader {
 public:
  Reader(const yaml::Document& doc, const yaml::Limits& limits, HeldLists* held)
      : guard_(doc, limits), held_(held) {}

  void Root(const yaml::Node* raw, Config& cfg) {
    Record(raw, "config.Config", [&](std::string_view key, const yaml::Node* v) {
      if (key == "activeContext") {
        Text(v, cfg.ActiveContext);
      } else if (key == "contexts") {
        // A repeated contexts key starts the list over, so the notes on accounts start over too;
        // otherwise their indexes would not match the contexts.
        if (held_ != nullptr) held_->accounts.clear();
        bool held = List(v, "[]config.Context", cfg.Contexts, [&](const yaml::Node* item, Context& c) {
          // Accounts are noted per context as they are read.
          if (held_ != nullptr) held_->accounts.push_back(false);
          // Runs after the note is pushed, because ReadContext sets accounts.back() when it meets
          // the accounts key.
          ReadContext(item, c);
        });
        if (held_ != nullptr) {
          held_->contexts = held;
          // If List returned before clearing contexts read earlier, this fills the notes up with
          // false, so there is still one per context.
          held_->accounts.resize(cfg.Contexts.size());
        }
      }
    });
  }

  // Call it after Root: it combines the failures noted on the way with the guard's own state.
  // Decode drops the partly filled Config when this returns an error.
  Error Finish() const { return yaml::UnmarshalErrors(guard_, failures_); }

 private:
  // Keys match byte for byte, and their spelling is mixed: oidcServerURL but currentaccountid.
  // WriteContext has to use the same ones, or a saved value would be passed over at the next load.
  void ReadContext(const yaml::Node* raw, Context& c) {
    Record(raw, "config.Context", [&](std::string_view key, const yaml::Node* v) {
      if (key == "name") {
        Text(v, c.Name);
      } else if (key == "address") {
        Text(v, c.Address);
      } else if (key == "oidcServerURL") {
        Text(v, c.OIDCServerURL);
      } else if (key == "oidcClientID") {
        Text(v, c.OIDCClientID);
      } else if (key == "auth") {
        Optional(v, "auth.Config", c.Auth, [&](const yaml::Node* n, auth::Config& a) { ReadAuth(n, a); });
      } else if (key == "realm") {
        Text(v, c.Realm);
      } else if (key == "currentaccountid") {
        Text(v, c.CurrentAccountID);
      } else if (key == "accounts") {
        bool held = List(v, "[]config.AccountConfig", c.Accounts, [&](const yaml::Node* item, AccountConfig& a) {
          Record(item, "config.AccountConfig", [&](std::string_view k, const yaml::Node* w) {
            if (k == "accountid") Text(w, a.AccountID);
            if (k == "accountalias") Text(w, a.AccountAlias);
          });
        });
        if (held_ != nullptr && !held_->accounts.empty()) held_->accounts.back() = held;
      }
    });
  }

  // Overrides and credentials can be absent or present but empty: null gives an absent record, {}
  // one with empty fields. WriteAuth keeps the two apart by writing null or a nested block.
  void ReadAuth(const yaml::Node* raw, auth::Config& a) {
    Record(raw, "auth.Config", [&](std::string_view key, const yaml::Node* v) {
      if (key == "oidc_client_id") {
        Text(v, a.OIDCClientID);
      } else if (key == "oidc_well_known_endpoint") {
        Text(v, a.OIDCWellKnownEndpoint);
      } else if (key == "overrides") {
        Optional(v, "auth.Overrides", a.Overrides, [&](const yaml::Node* n, auth::Overrides& o) {
          Record(n, "auth.Overrides", [&](std::string_view k, const yaml::Node* w) {
            if (k == "oidc_client_id") Text(w, o.OIDCClientID);
            if (k == "oidc_well_known_endpoint") Text(w, o.OIDCWellKnownEndpoint);
          });
        });
      } else if (key == "credentials") {
        Optional(v, "auth.Credentials", a.Credentials, [&](const yaml::Node* n, auth::Credentials& cr) {
          Record(n, "auth.Credentials", [&](std::string_view k, const yaml::Node* w) {
            if (k == "token") Text(w, cr.Token);
          });
        });
      }
    });
  }

  // Any scalar is taken as it is written; null empties the text.
  void Text(const yaml::Node* raw, std::string& out) {
    const yaml::Node* n = guard_.Enter(raw);
    if (n == nullptr) return;
    if (n->kind != yaml::Kind::kScalar) {
      // The field keeps what it had and reading goes on, so one pass can report several mistakes.
      failures_.push_back(yaml::CannotUnmarshal(n, "string"));
      return;
    }
    out = IsNull(n) ? std::string() : std::string(n->value());
  }

  // A mapping: each member to field(key, value). Null is an empty record.
  template <typename F>
  void Record(const yaml::Node* raw, const char* type, F&& field) {
    const yaml::Node* n = guard_.Enter(raw);
    if (n == nullptr || IsNull(n)) return;
    if (n->kind != yaml::Kind::kMapping) {
      failures_.push_back(yaml::CannotUnmarshal(n, type));
      return;
    }
    // A refused Descend is not matched by an Ascend; past this point the loop leaves by break,
    // never by return, so the Ascend below is reached.
    if (!guard_.Descend()) return;
    const auto kids = n->children();
    // Keys and values alternate in one flat list: {a: 1, b: 2} has four children, and i takes 0
    // and 2.
    for (size_t i = 0; i + 1 < kids.size(); i += 2) {
      const yaml::Node* key = guard_.Enter(kids[i]);
      if (key == nullptr) break;
      if (key->kind != yaml::Kind::kScalar) {
        failures_.push_back(yaml::CannotUnmarshal(key, "string"));
        continue;
      }
      // A null key becomes an empty name, which matches no known key. The value is handed over
      // without being entered; the reader of the field does that.
      field(IsNull(key) ? std::string_view() : key->value(), kids[i + 1]);
    }
    guard_.Ascend();
  }

  // A record that may be absent: null leaves it absent.
  template <typename T, typename F>
  void Optional(const yaml::Node* raw, const char* type, std::optional<T>& out, F&& read) {
    const yaml::Node* n = guard_.Enter(raw);
    if (n == nullptr) return;
    if (IsNull(n)) {
      out.reset();
      return;
    }
    if (n->kind != yaml::Kind::kMapping) {
      failures_.push_back(yaml::CannotUnmarshal(n, type));
      return;
    }
    // Starts from a new record, so fields from an earlier use of the same key do not mix with
    // these.
    out.emplace();
    read(n, *out);
  }

  // A list of records, a null item an empty record; true when the text
  // holds a list here, an empty one included.
  template <typename T, typename F>
  bool List(const yaml::Node* raw, const char* type, std::vector<T>& out, F&& read) {
    const yaml::Node* n = guard_.Enter(raw);
    if (n == nullptr) return false;
    // Cleared before the kind is checked, so a later null or a value of the wrong kind also drops
    // the items of an earlier key.
    out.clear();
    // Null and [] both leave the vector empty; the return value is what tells them apart.
    if (IsNull(n)) return false;
    if (n->kind != yaml::Kind::kSequence) {
      failures_.push_back(yaml::CannotUnmarshal(n, type));
      return false;
    }
    if (!guard_.Descend()) return false;
    for (const yaml::Node* item : n->children()) {
      // The item is added first and filled in place. The reference from back() holds because read
      // does not add to this same vector.
      out.emplace_back();
      read(item, out.back());
      if (guard_.fatal()) break;
    }
    guard_.Ascend();
    return true;
  }

  yaml::Guard guard_;
  HeldLists* held_;
  std::vector<std::string> failures_;
};

// --- writing ---------------------------------------------------------------

// The block form with every field, lists indented under their key.
class Writer {
 public:
  Error Text(int indent, std::string_view key, const std::string& v) {
    // Checked before anything is appended, so a refused value leaves the text as it was. The
    // message names the key and leaves out the value, which may be a token.
    if (!utf8::ValidString(v)) return Error("yaml: the value of " + std::string(key) + " is not valid UTF-8");
    Key(indent, key);
    out_ += ' ';
    out_ += yaml::MarshalText(v);
    out_ += '\n';
    return Error();
  }
  void Null(int indent, std::string_view key) {
    Key(indent, key);
    out_ += " null\n";
  }
  // Reads back as a list that is present, where null would read back as one that is not.
  void EmptyList(int indent, std::string_view key) {
    Key(indent, key);
    out_ += " []\n";
  }
  // A key whose value follows on the lines below.
  void Open(int indent, std::string_view key) {
    Key(indent, key);
    out_ += '\n';
  }
  // The first key of a list item stands behind its dash.
  void Item(int indent) {
    out_.append(static_cast<size_t>(indent), ' ');
    out_ += "- ";
    // The dash and its blank take two columns, so after Item(2) the first key starts in the same
    // column as later keys written with indent 4.
    item_ = true;
  }

  std::string& text() { return out_; }

 private:
  void Key(int indent, std::string_view key) {
    if (!item_) out_.append(static_cast<size_t>(indent), ' ');
    // The mark serves one key only; the next key of the item gets its full indent again.
    item_ = false;
    out_ += key;
    out_ += ':';
  }

  std::string out_;
  bool item_ = false;
};

Error WriteAuth(Writer& w, int in, const auth::Config& a) {
  if (Error e = w.Text(in, "oidc_client_id", a.OIDCClientID); e) return e;
  if (Error e = w.Text(in, "oidc_well_known_endpoint", a.OIDCWellKnownEndpoint); e) return e;
  if (a.Overrides) {
    w.Open(in, "overrides");
    if (Error e = w.Text(in + 2, "oidc_client_id", a.Overrides->OIDCClientID); e) return e;
    if (Error e = w.Text(in + 2, "oidc_well_known_endpoint", a.Overrides->OIDCWellKnownEndpoint); e) return e;
  } else {
    w.Null(in, "overrides");
  }
  if (a.Credentials) {
    w.Open(in, "credentials");
    if (Error e = w.Text(in + 2, "token", a.Credentials->Token); e) return e;
  } else {
    w.Null(in, "credentials");
  }
  return Error();
}

Error WriteContext(Writer& w, int in, const Context& c) {
  if (Error e = w.Text(in, "name", c.Name); e) return e;
  if (Error e = w.Text(in, "address", c.Address); e) return e;
  if (Error e = w.Text(in, "oidcServerURL", c.OIDCServerURL); e) return e;
  if (Error e = w.Text(in, "oidcClientID", c.OIDCClientID); e) return e;
  if (c.Auth) {
    w.Open(in, "auth");
    if (Error e = WriteAuth(w, in + 2, *c.Auth); e) return e;
  } else {
    w.Null(in, "auth");
  }
  if (Error e = w.Text(in, "realm", c.Realm); e) return e;
  if (Error e = w.Text(in, "currentaccountid", c.CurrentAccountID); e) return e;
  // Accounts are written last, which is what permits the early return. A field added after them
  // would be missing from contexts without accounts.
  if (c.Accounts.empty()) {
    w.EmptyList(in, "accounts");
    return Error();
  }
  w.Open(in, "accounts");
  for (const auto& a : c.Accounts) {
    w.Item(in + 2);
    if (Error e = w.Text(in + 4, "accountid", a.AccountID); e) return e;
    if (Error e = w.Text(in + 4, "accountalias", a.AccountAlias); e) return e;
  }
  return Error();
}

}  // namespace

// The first account in file order answers for the context; CurrentAccountID is not consulted.
Result<std::string> Context::GetAccountID() const {
  if (Accounts.empty()) return Error("context " + fmt::Quote(Name) + " has no accounts");
  return Accounts.front().AccountID;
}

Result<std::string> Context::GetAccountAlias() const {
  if (Accounts.empty()) return Error("context " + fmt::Quote(Name) + " has no accounts");
  return Accounts.front().AccountAlias;
}

// The pointer leads into Contexts, so adding or deleting a context can invalidate it. If a file
// repeats a name, the first one is found.
Context* Config::GetContext(const std::string& name) {
  for (auto& c : Contexts) {
    if (c.Name == name) return &c;
  }
  return nullptr;
}

const Context* Config::GetContext(const std::string& name) const {
  return const_cast<Config*>(this)->GetContext(name);
}

// A name that matches no context can come from an edited file, since Decode does not compare
// activeContext with the list.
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
  // Keeps names unique for contexts added here. The new context does not become the active one.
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
    // name is not read after this line, so a caller may pass ActiveContext or the context's own
    // Name, which the two statements here clear and destroy.
    if (ActiveContext == name) ActiveContext.clear();
    Contexts.erase(it);
    return Error();
  }
  return NotExist(name);
}

Result<Config> Decode(std::string_view text, HeldLists* held) {
  if (held != nullptr) *held = HeldLists();
  const yaml::Limits limits = FileLimits();
  auto doc = yaml::Parse(text, limits);
  if (!doc.ok()) {
    // Empty, or only comments.
    if (doc.error().Is(yaml::ErrEOF())) return Config{};
    return doc.error();
  }
  Config cfg;
  Reader reader(*doc, limits, held);
  reader.Root(doc->root(), cfg);
  if (Error err = reader.Finish(); err) return err;
  return cfg;
}

Result<std::string> Encode(const Config& cfg) {
  Writer w;
  if (Error e = w.Text(0, "activeContext", cfg.ActiveContext); e) return e;
  if (cfg.Contexts.empty()) {
    w.EmptyList(0, "contexts");
  } else {
    w.Open(0, "contexts");
    for (const auto& c : cfg.Contexts) {
      w.Item(2);
      if (Error e = WriteContext(w, 4, c); e) return e;
    }
  }
  return std::move(w.text());
}

Result<Config> Load(const std::string& path, HeldLists* held) {
  // Reset here as well, since a missing or unreadable file returns before Decode is reached.
  if (held != nullptr) *held = HeldLists();
  const yaml::Limits limits = FileLimits();
  // One byte past the bound is enough to refuse it.
  auto text = file::ReadFile(path, limits.max_bytes + 1);
  if (!text.ok()) {
    // Only absence counts as empty. A file that exists but cannot be read is an error, or a later
    // Save could replace contexts nobody saw.
    if (text.error().Is(file::ErrNotExist())) return Config{};
    if (text.error().Is(file::ErrTooLarge())) return yaml::TooLarge(limits);
    return text.error();
  }
  return Decode(*text, held);
}

Error Save(const std::string& path, const Config& cfg) {
  auto text = Encode(cfg);
  if (!text) return text.error();
  // What Load would refuse is not written: every later command would fail.
  if (const size_t most = FileLimits().max_bytes; text->size() > most) {
    return Error("contexts file too large: " + std::to_string(text->size()) + " bytes, more than the " +
                 std::to_string(most) + " it may hold");
  }
  if (auto err = fs::EnsureDir(fs::Dir(path), 0700); err) return err;
  fs::RemoveStaleTemporaries(path);
  if (auto err = fs::WriteFileAtomic(path, *text, 0600); err) return Error::Wrap(err, "failed to write to file");
  return Error();
}

Result<WriteLock> WriteLock::Take(const std::string& path) {
  if (auto err = fs::EnsureDir(fs::Dir(path), 0700); err) return err;
  // The lock is a file of its own because Save replaces the contexts file: a lock on the old one
  // would not hold off a process that opens the new one.
  const std::string lock = path + ".lock";
  // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and holding the
  // lock on; O_NOFOLLOW refuses a symbolic link in the lock's place.
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return file::PathError("open", lock, errno);
  // Waits without a time limit while another process holds the lock; a signal that interrupts the
  // wait only leads to another try.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Built before close, which may overwrite errno.
    Error err = file::PathError("lock", lock, errno);
    ::close(fd);
    return err;
  }
  return WriteLock(fd);
}

// Lets go of a lock already held, then leaves -1 behind so that the other object's destructor
// closes nothing. Without the self check, assigning an object to itself would close the descriptor
// and lose it.
WriteLock& WriteLock::operator=(WriteLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

WriteLock::~WriteLock() {
  // Closing the descriptor lets the hold go.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tarnwick::cli::config
