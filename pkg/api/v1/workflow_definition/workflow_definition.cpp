/*
 * Turns YAML text into a checked workflow definition. NewWorkflowDefinition runs its options in
 * order on one arena-held message, then applies the assertion rules, then builds the dependency
 * graph. The rules are given the word lists and the env, uri and mem checks by name. The first
 * error at any step is returned in place of the definition.
 */
#include "pkg/api/v1/workflow_definition/workflow_definition.h"

#include <re2/re2.h>

#include <memory>
#include <string>

#include "pkg/api/v1/api.h"
#include "pkg/units/units.h"
#include "platform/expr/expr.h"
#include "platform/yaml/proto.h"

namespace tarnwick::api::v1 {

const std::vector<std::string>& affinities() {
  static const std::vector<std::string> v = {"NUMA", "SOCKET", "CORE"};
  return v;
}

const std::vector<std::string>& gpuSupport() {
  static const std::vector<std::string> v = {"CUDA", "ROCM"};
  return v;
}

const std::vector<std::string>& volumeTypes() {
  static const std::vector<std::string> v = {"PERSISTENT", "EPHEMERAL"};
  return v;
}

const std::vector<std::string>& mpiImplementations() {
  static const std::vector<std::string> v = {"ompi", "openmpi", "mpich", "pmix"};
  return v;
}

// Built once and shared by reference; ValidateWorkflowDefinition copies the list before adding its
// own functions, so this one stays unchanged.
const std::vector<quilvane::Option>& assertOptions() {
  static const std::vector<quilvane::Option> options = [] {
    std::vector<quilvane::Option> o;
    o.push_back(quilvane::WithFuncOrVar("affinities", expr::Value::TextList(affinities())));
    o.push_back(quilvane::WithFuncOrVar("gpuSupport", expr::Value::TextList(gpuSupport())));
    o.push_back(quilvane::WithFuncOrVar("volumeTypes", expr::Value::TextList(volumeTypes())));
    o.push_back(quilvane::WithFuncOrVar("mpiImplementations", expr::Value::TextList(mpiImplementations())));
    return o;
  }();
  return options;
}

// The results are dropped: calling assertOptions here builds its static lists ahead of the first
// validation.
void InitWorkflowDefinitionRules() {
  envvar();
  assertOptions();
}

bool envCheck(std::string_view text) {
  // What envvar finds anywhere in the text, without running it once per
  // entry: a word character, "=", then a character that is no line break.
  auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  // Each "=" gets its turn, as an early one may not fit: in "-=A=1" the first follows "-", but the
  // second has "A" before it and "1" behind it, so the text passes. "A=" fails for want of a
  // value.
  for (size_t eq = text.find('='); eq != std::string_view::npos; eq = text.find('=', eq + 1)) {
    if (eq > 0 && word(text[eq - 1]) && eq + 1 < text.size() && text[eq + 1] != '\n') return true;
  }
  return false;
}

bool memCheck(std::string_view text) { return units::RAMInBytes(text).ok(); }

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool ValidEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // Both digits must lie inside the text: in "a%20" the sign is at 1 and 1 + 2 < 4, while "%4"
    // ends too soon.
    if (i + 2 >= s.size()) return false;
    if (!IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool ValidPort(std::string_view p) {
  // ":" and digits, or nothing.
  if (p.empty()) return true;
  if (p[0] != ':') return false;
  for (char c : p.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ValidHost(std::string_view host) {
  // A bracketed host may hold colons, so the port is sought behind the "]": "[::1]:80" gives "::1"
  // and ":80". Between the brackets only the escapes are checked.
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    return ValidPort(host.substr(close + 1)) && ValidEscapes(host.substr(1, close - 1));
  }
  // Only the last colon starts a port. Any earlier one stays in the host and fails the character
  // test below, so "a:b:80" is refused.
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    if (!ValidPort(host.substr(colon))) return false;
    host = host.substr(0, colon);
  }
  for (char c : host) {
    if (static_cast<unsigned char>(c) >= 0x80 || IsAlnum(c)) continue;
    if (std::string_view("-._~!$&'()*+,;=%\"<>").find(c) == std::string_view::npos) return false;
  }
  return ValidEscapes(host);
}

// "@" is allowed because uriCheck splits at the last one: "u:p@x@host" leaves "u:p@x" here.
bool ValidUserinfo(std::string_view u) {
  for (char c : u) {
    if (static_cast<unsigned char>(c) >= 0x80 || IsAlnum(c)) continue;
    if (std::string_view("-._:~!$&'()*+,;=%@").find(c) == std::string_view::npos) return false;
  }
  return ValidEscapes(u);
}

}  // namespace

bool uriCheck(std::string_view text) {
  for (char c : text) {
    // The cast matters where char is signed: bytes of multi-byte characters would be negative and
    // count as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  if (text.empty()) return false;
  if (text == "*") return true;
  std::string_view scheme;
  std::string_view rest = text;
  // Looks for a scheme: a letter, then letters, digits, "+", "-" or ".", up to a colon. Any other
  // character ends the search with no scheme and leaves rest as the whole text.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return false;  // no scheme before the colon
      scheme = text.substr(0, i);
      rest = text.substr(i + 1);
    }
    break;
  }
  // The query takes no part.
  size_t q = rest.find('?');
  if (q != std::string_view::npos) rest = rest.substr(0, q);
  // Without a leading slash only a scheme makes the text valid: "docker:x" passes with no further
  // check, "alpine" fails.
  if (rest.empty() || rest[0] != '/') return !scheme.empty();
  if (!scheme.empty() && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    // The path must be taken before the next line cuts the authority short: "//u@h:80/p" gives
    // "/p" and "u@h:80".
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash == std::string_view::npos ? authority.size() : slash);
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      if (!ValidUserinfo(authority.substr(0, at))) return false;
      authority = authority.substr(at + 1);
    }
    if (!ValidHost(authority)) return false;
  }
  return ValidEscapes(rest);
}

Error ValidateWorkflowDefinition(const WorkflowDefinition* value) {
  std::vector<quilvane::Option> options = assertOptions();
  options.push_back(quilvane::WithFuncOrVar("env", expr::TypedFunc("env", [](std::string_view s) { return envCheck(s); })));
  options.push_back(quilvane::WithFuncOrVar("uri", expr::TypedFunc("uri", [](std::string_view s) { return uriCheck(s); })));
  options.push_back(quilvane::WithFuncOrVar("mem", expr::TypedFunc("mem", [](std::string_view s) { return memCheck(s); })));
  auto engine = quilvane::New(value, std::move(options));
  if (!engine.ok()) return engine.error();
  return (*engine)->Assert();
}

namespace {

Error ReadYAML(std::string_view text, WorkflowDefinition* definition) {
  yaml::DecodeOptions strict;
  strict.strict = true;
  return yaml::Unmarshal(text, definition, strict);
}

}  // namespace

// The option holds a reference, so the stream must outlive it; running it uses the stream up.
WorkflowDefinitionOption FromYAML(std::istream& reader) {
  return [&reader](WorkflowDefinition* definition) -> Error {
    // One byte past the limit is enough for the reader to refuse it.
    const size_t limit = yaml::Limits().max_bytes + 1;
    std::string text;
    char buf[1 << 16];
    // The last, short read sets the stream's fail bit but still has a count, so its bytes are
    // kept. For the same reason the test below asks for bad() and not fail().
    while (text.size() < limit && reader.read(buf, sizeof buf).gcount() > 0) {
      text.append(buf, static_cast<size_t>(reader.gcount()));
    }
    if (reader.bad()) return Error("yaml: could not read the document");
    return ReadYAML(text, definition);
  };
}

WorkflowDefinitionOption FromYAML(std::string text) {
  // Options are copied on their way into a list: the text is not.
  auto shared = std::make_shared<const std::string>(std::move(text));
  return [shared](WorkflowDefinition* definition) { return ReadYAML(*shared, definition); };
}

namespace {

google::protobuf::ArenaOptions DefinitionArena() {
  google::protobuf::ArenaOptions o;
  // A large document fills many blocks: let them grow well past the
  // default so there are few of them.
  o.start_block_size = 4096;
  o.max_block_size = 1 << 20;
  return o;
}

}  // namespace

// The arena owns the message, which is freed with it and never on its own.
OwnedDefinition::OwnedDefinition()
    : arena_(std::make_unique<google::protobuf::Arena>(DefinitionArena())),
      definition_(google::protobuf::Arena::CreateMessage<WorkflowDefinition>(arena_.get())) {}

Result<OwnedDefinition> NewWorkflowDefinition(std::vector<WorkflowDefinitionOption> options) {
  OwnedDefinition definition;
  for (const auto& option : options) {
    if (auto err = option(definition.get()); err) return err;
  }
  if (auto err = ValidateWorkflowDefinition(definition.get()); err) return err;
  // The graph is built only for the faults it finds, such as cycles or undeclared volumes, and is
  // then dropped. Building it also sets the names of volumes and jobs from their map keys, so the
  // returned definition carries them, while the rules above ran before that.
  auto dag = ToDAG(definition.get());
  if (!dag.ok()) return dag.error();
  return definition;
}

}  // namespace tarnwick::api::v1
