/*
 * Checks positional arguments, reads the JSON and colour switches, parses key=value lists, encodes
 * JSON and writes log lines. The checks return an empty Error on success, so an action tests the
 * result as a condition and stops on a failure. JSON is encoded into a string first and reaches
 * the stream only once encoding has succeeded. The logger functions share one descriptor behind
 * one mutex; the rest keep no state between calls.
 */
#include "internal/app/cli/cmd/common/common.h"

#include <unistd.h>

#include <mutex>

#include "pkg/api/v1/print_json.h"
#include "platform/fmt/fmt.h"
#include "platform/term/term.h"

namespace tarnwick::cli::cmd::common {

namespace {

// An argument counts as a flag by its first character alone, so "-" and "-1" are refused too. The
// empty() test comes first because an empty argument has no character to look at, and it passes.
Error FlagsAfterArguments(const Context& ctx) {
  for (const auto& a : ctx.Args()) {
    if (!a.empty() && a[0] == '-') return Error("flags should be specified before arguments");
  }
  return {};
}

Error TooFew(const Context& ctx, int min) {
  ctx.ShowHelp();
  return Error(fmt::Sprintf("expecting at least %d argument(s), got %d", min, ctx.NArg()));
}

}  // namespace

// The flag check runs before the count, so with n = 1 the arguments "a --json" give the flag error
// and not "got 2".
Error VerifyArg(const Context& ctx, int n) {
  if (Error err = FlagsAfterArguments(ctx); err) return err;
  if (static_cast<int>(ctx.NArg()) != n) {
    ctx.ShowHelp();
    return Error(fmt::Sprintf("expecting %d argument(s), got %d", n, ctx.NArg()));
  }
  return {};
}

Error VerifyMinArgs(const Context& ctx, int min) {
  if (Error err = FlagsAfterArguments(ctx); err) return err;
  if (static_cast<int>(ctx.NArg()) < min) return TooFew(ctx, min);
  return {};
}

// Both bounds are inclusive, and max = -1 lifts the upper one: (1, 2) takes one or two arguments,
// (1, -1) one or more. Only the lower bound shows the help text.
Error VerifyArgRange(const Context& ctx, int min, int max) {
  if (Error err = FlagsAfterArguments(ctx); err) return err;
  const int n = static_cast<int>(ctx.NArg());
  if (n < min) return TooFew(ctx, min);
  if (max != -1 && n > max) return Error("too many arguments");
  return {};
}

// A "--json" left among the positional arguments counts as well as a parsed flag. That match is on
// the exact text, so "--json=true" among the arguments is not found by it.
bool IsJSONFlagSet(const Context& ctx) {
  for (const Context* c : ctx.Lineage()) {
    if (c->IsSet("json")) return true;
    for (const auto& a : c->Args()) {
      if (a == "--json") return true;
    }
  }
  return false;
}

// Each non-empty value replaces the one before, so the last in Lineage() order wins. With no value
// or "auto", colour depends on standard output being a character device, which a pipe or regular
// file is not. Other words, such as "always", turn colour off.
bool ShouldPrintColor(const Context& ctx) {
  std::string value;
  for (const Context* c : ctx.Lineage()) {
    std::string v = c->String("color");
    if (!v.empty()) value = std::move(v);
  }
  if (value.empty() || value == "auto") return term::IsCharDevice(STDOUT_FILENO);
  return value == "yes" || value == "true";
}

Flag GetJSONOutputFlag() { return Flag::Bool("json", "output in json"); }

Flag GetColorOutputFlag() {
  return Flag::String("color", "color output [auto, yes, no]").Env("TARNWICK_COLOR").DefaultText("auto");
}

Flag GetRealmFlag() { return Flag::String("realm", "what realm to use (for cross-realm calls)"); }

Flag GetAccountFlag() { return Flag::String("account", "what account to use (for cross-realm calls)"); }

Result<TagMap> ParseTagsSlice(const std::vector<std::string>& items) {
  TagMap tags;
  for (const auto& item : items) {
    auto eq = item.find('=');
    // The second find starts behind the first '=', so "a=b=c" is refused while "k=" and "=x" pass
    // with an empty value or key.
    if (eq == std::string::npos || item.find('=', eq + 1) != std::string::npos) {
      return Error(fmt::Sprintf("improper tag value %s, should be of format 'key=value'", item));
    }
    tags[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return tags;
}

Result<DeviceMap> ParseDevicesSlice(const std::vector<std::string>& items) {
  DeviceMap devices;
  for (const auto& item : items) {
    auto eq = item.find('=');
    if (eq == std::string::npos) {
      return Error(fmt::Sprintf("improper device %s, should be of format 'key=value'", std::vector<std::string>{item}));
    }
    const std::string value = item.substr(eq + 1);
    std::string reason;
    uint64_t n = 0;
    if (value.empty()) reason = "invalid syntax";
    for (char c : value) {
      if (c < '0' || c > '9') {
        reason = "invalid syntax";
        break;
      }
      // Once n exceeds 32 bits it stops growing and later digits are only checked for syntax. It
      // can reach at most 4294967295 * 10 + 9, far below the uint64_t limit, so long input cannot
      // wrap around to a small count.
      if (n <= 0xFFFFFFFFu) n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (reason.empty() && n > 0xFFFFFFFFu) reason = "value out of range";
    if (!reason.empty()) {
      return Error(fmt::Sprintf("%s value is not a valid integer: %s", value,
                                fmt::Sprintf("parsing %q: %s", value, reason)));
    }
    devices[item.substr(0, eq)] = static_cast<uint32_t>(n);
  }
  return devices;
}

::tarnwick::Error JSONValue::WriteJSON(json::Writer& w) const {
  struct Visit {
    json::Writer& w;
    Error operator()(std::nullptr_t) const {
      w.Null();
      return {};
    }
    Error operator()(bool b) const {
      w.Bool(b);
      return {};
    }
    Error operator()(int64_t i) const {
      w.Int(i);
      return {};
    }
    Error operator()(uint64_t u) const {
      w.Uint(u);
      return {};
    }
    Error operator()(double d) const {
      if (!w.Double(d)) return Error(fmt::Sprintf("json: unsupported value: %v", d));
      return {};
    }
    Error operator()(const std::string& s) const {
      w.String(s);
      return {};
    }
    Error operator()(const Array& a) const {
      w.BeginArray();
      for (const auto& e : a) {
        // An error leaves the array unclosed in the writer's text, so the caller must drop that
        // text.
        if (Error err = e.WriteJSON(w); err) return err;
      }
      w.EndArray();
      return {};
    }
    Error operator()(const Object& o) const {
      w.BeginObject();
      for (const auto& [k, v] : o) {
        w.Key(k);
        if (Error err = v.WriteJSON(w); err) return err;
      }
      w.EndObject();
      return {};
    }
  };
  return std::visit(Visit{w}, v_);
}

Error WriteJSONText(std::ostream& out, const std::string& text) { return json::WriteDocument(out, text); }

// The text is local, so when encoding fails the stream has received nothing.
Error WriteJSON(std::ostream& out, const google::protobuf::Message& message) {
  std::string text;
  json::Writer w(text);
  if (Error err = api::v1::WriteMessageJSON(w, message); err) return err;
  return WriteJSONText(out, text);
}

// ---- logger ----

namespace {
std::mutex g_log_mu;
int g_log_fd = STDERR_FILENO;
}  // namespace

void InitLogger() {
  std::lock_guard<std::mutex> lock(g_log_mu);
  g_log_fd = STDERR_FILENO;
}

std::string LogPrefix(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return buf;
}

void Log(std::string_view message) {
  std::string line = LogPrefix(std::time(nullptr));
  line.append(message);
  if (line.empty() || line.back() != '\n') line += '\n';
  // The lock is held for the whole write loop, so entries of several threads do not mix even if
  // one needs more than one write.
  std::lock_guard<std::mutex> lock(g_log_mu);
  size_t off = 0;
  while (off < line.size()) {
    ssize_t n = ::write(g_log_fd, line.data() + off, line.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}

}  // namespace tarnwick::cli::cmd::common
