#include "pkg/template/template.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/file/file.h"
#include "platform/gotemplate/format.h"
#include "platform/yaml/parse.h"
#include "platform/yaml/proto.h"
#include "platform/yaml/value.h"

namespace tarnwick::template_ {

namespace {

using gotemplate::Map;
using gotemplate::Value;

// The document-size limit: more could not be read back anyway.
size_t DocumentLimit() { return yaml::Limits().max_bytes; }

// What rendering may spend: the document-size limit for the output.
gotemplate::Limits RenderLimits() {
  gotemplate::Limits limits;
  limits.max_output = DocumentLimit();
  return limits;
}

Result<Value> FromYAML(const yaml::Value& v) {
  switch (v.type()) {
    case yaml::Value::Type::kNull:
      return Value::Nil();
    case yaml::Value::Type::kBool:
      return Value::Bool(v.AsBool());
    case yaml::Value::Type::kInt:
      return Value::Int(v.AsInt());
    case yaml::Value::Type::kUint:
      return Value::Uint(v.AsUint());
    case yaml::Value::Type::kFloat:
      return Value::Float(v.AsFloat());
    case yaml::Value::Type::kString:
      return Value::String(v.AsString());
    case yaml::Value::Type::kSequence: {
      gotemplate::List items;
      for (const auto& item : v.Items()) {
        auto c = FromYAML(item);
        if (!c.ok()) return c;
        items.push_back(std::move(*c));
      }
      return Value::ListOf(std::move(items));
    }
    case yaml::Value::Type::kMapping: {
      Map m;
      for (const auto& [key, val] : v.Entries()) {
        auto k = FromYAML(key);
        if (!k.ok()) return k;
        if (k->kind() == Value::Kind::List || k->kind() == Value::Kind::Map) {
          return Error("yaml: invalid map key: " + gotemplate::Sprintf("%#v", {*k}));
        }
        auto c = FromYAML(val);
        if (!c.ok()) return c;
        m[*k] = std::move(*c);
      }
      return Value::MapOf(std::move(m));
    }
  }
  return Value();
}

// The reader's line for a document whose top level is no mapping.
std::string CannotUnmarshal(const yaml::Node* n) {
  return "yaml: unmarshal errors:\n  " + yaml::CannotUnmarshal(n, "map[string]interface {}");
}

Result<Values> ParseValuesText(std::string_view text) {
  auto doc = yaml::Parse(text);
  if (!doc.ok()) {
    if (doc.error().Is(yaml::ErrEOF())) return std::make_shared<Map>();
    return doc.error();
  }
  const yaml::Node* root = doc->root()->Resolved();
  if (root->kind == yaml::Kind::kScalar && root->tag == yaml::Tag::kNull) return std::make_shared<Map>();
  if (root->kind != yaml::Kind::kMapping) return Error(CannotUnmarshal(root));
  auto decoded = yaml::DecodeValue(*doc);
  if (!decoded.ok()) return decoded.error();
  auto v = FromYAML(*decoded);
  if (!v.ok()) return v.error();
  return v->MapPtr();
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t i = s.find(sep, start);
    if (i == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, i - start));
    start = i + 1;
  }
}

// The most keys of one dotted path in a --set pair.
constexpr size_t kMaxKeys = 100;

// Lays overlay over base in place, with the result of
// CoalesceMaps(overlay, base) but without copying base: --set pairs are
// merged one by one, and copying what came before made many pairs
// quadratic.
void Overlay(Map& base, const Map& overlay) {
  for (const auto& [key, value] : overlay) {
    auto it = base.find(key);
    if (it == base.end()) {
      base.emplace(key, value);
    } else if (it->second.kind() == Value::Kind::Map && value.kind() == Value::Kind::Map) {
      Overlay(*it->second.MapPtr(), value.AsMap());
    } else {
      it->second = value;
    }
  }
}

// Stands in for a secret's value during the check; never shown or sent.
constexpr const char* kSecretPlaceholder = "placeholder";

}  // namespace

Values CoalesceMaps(Values primary, const Values& secondary) {
  if (!primary && !secondary) return nullptr;
  if (!primary) primary = std::make_shared<Map>();
  if (!secondary) return primary;
  for (const auto& [key, value] : *secondary) {
    auto it = primary->find(key);
    if (it == primary->end()) {
      (*primary)[key] = value;
      continue;
    }
    if (it->second.kind() == Value::Kind::Map && value.kind() == Value::Kind::Map) {
      CoalesceMaps(it->second.MapPtr(), value.MapPtr());
    }
  }
  return primary;
}

Result<Values> ParseKeyValuePair(std::string_view pair) {
  if (pair.empty()) return std::make_shared<Map>();
  std::vector<std::string_view> kv = Split(pair, '=');
  if (kv.size() != 2) return Error("invalid key value pair " + std::string(pair));
  if (kv[1].empty()) return Error("invalid key value pair, missing value " + std::string(pair));
  std::vector<std::string_view> keys = Split(kv[0], '.');
  // Values files stop at the same depth; deeper maps would only wear out
  // the stack when they are merged, printed or freed.
  if (keys.size() > kMaxKeys) {
    return Error("invalid dot notation, more than " + std::to_string(kMaxKeys) + " keys " + std::string(pair));
  }
  for (auto k : keys) {
    if (k.empty()) return Error("invalid dot notation " + std::string(pair));
  }
  Value value = Value::String(std::string(kv[1]));
  for (size_t i = keys.size(); i-- > 1;) {
    Map m;
    m[Value::String(std::string(keys[i]))] = value;
    value = Value::MapOf(std::move(m));
  }
  auto top = std::make_shared<Map>();
  (*top)[Value::String(std::string(keys[0]))] = value;
  return top;
}

Result<Values> ParseSet(std::string_view set) {
  Values acc = std::make_shared<Map>();
  for (auto piece : Split(set, ',')) {
    auto m = ParseKeyValuePair(piece);
    if (!m.ok()) return Error::Wrap(m.error(), "failed to parse key=value pair " + std::string(piece), " : ");
    Overlay(*acc, **m);
  }
  return acc;
}

Result<Values> ParseSets(const std::vector<std::string>& sets) {
  Values acc = std::make_shared<Map>();
  for (const auto& set : sets) {
    auto m = ParseSet(set);
    if (!m.ok()) return Error::Wrap(m.error(), "failed to parse template value set " + set, " : ");
    Overlay(*acc, **m);
  }
  return acc;
}

Result<Values> ParseValues(const std::string& path) {
  if (path.empty()) return std::make_shared<Map>();
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    return Error::Wrap(file::PathError("stat", path, errno), "template values yaml file does not exist", " : ");
  }
  // Read with the limit applied as it reads: /dev/zero or a FIFO that never
  // ends fails the same as a file just over it.
  auto text = file::ReadFile(path, DocumentLimit());
  if (!text.ok()) {
    if (text.error().Is(file::ErrTooLarge())) {
      return Error::Wrap(yaml::TooLarge(yaml::Limits()), "could not parse yaml template values", " : ");
    }
    return Error::Wrap(text.error(), "could not read yaml value file", " : ");
  }
  auto values = ParseValuesText(*text);
  if (!values.ok()) return Error::Wrap(values.error(), "could not parse yaml template values", " : ");
  return values;
}

Result<std::string> Execute(std::string_view text, const Values& values) {
  gotemplate::Template t;
  t.Delims("%{{", "}}%").SetLimits(RenderLimits());
  (void)t.Option("missingkey=error");
  // The text outlives the template, which is gone when this returns.
  if (Error err = t.ParseBorrowed(text); err) {
    return Error::Wrap(err, "could not create template from workflow text", " : ");
  }
  // Most of a workflow's text is plain text: its size is a good guess.
  std::string out;
  out.reserve(text.size());
  Value data = Value::MapOf(values ? values : std::make_shared<Map>());
  if (Error err = t.Execute(out, data); err) {
    return Error::Wrap(err, "could not execute template against provided values", " : ");
  }
  return out;
}

Error ServerSideValidate(const gotemplate::FuncMap& funcs, std::string_view text) {
  gotemplate::Template t;
  t.Delims("${{", "}}$").Funcs(funcs).SetLimits(RenderLimits());
  (void)t.Option("missingkey=error");
  if (Error err = t.ParseBorrowed(text); err) {
    return Error::Wrap(err, "could not create template from workflow text", " : ");
  }
  // Run for its errors only: the output is counted, not kept.
  if (Error err = t.Check(Value()); err) {
    return Error::Wrap(err, "could not execute template against provided values");
  }
  return {};
}

gotemplate::FuncMap ServerSideFuncs() {
  return {{"secret", gotemplate::Function{{gotemplate::ArgType::String}, false,
                                          [](const std::vector<Value>&) -> Result<Value> {
                                            return Value::String(kSecretPlaceholder);
                                          }}}};
}

Result<std::string> TemplateWorkflow(std::string_view text, const std::string& values_path,
                                     const std::vector<std::string>& sets) {
  auto file_values = ParseValues(values_path);
  if (!file_values.ok()) return Error::Wrap(file_values.error(), "failed to parse template values", " : ");
  auto set_values = ParseSets(sets);
  if (!set_values.ok()) return Error::Wrap(set_values.error(), "failed to parse template value sets", " : ");
  Values values = CoalesceMaps(*set_values, *file_values);
  auto rendered = Execute(text, values);
  if (!rendered.ok()) return Error::Wrap(rendered.error(), "failed to template workflow file");
  // The server-side actions are checked in the text as written: rendering
  // must not be able to smuggle new ones in or hide them.
  if (Error err = ServerSideValidate(ServerSideFuncs(), text); err) {
    return Error::Wrap(err, "unable to validate workflow: ${{ template failure");
  }
  return rendered;
}

}  // namespace tarnwick::template_
