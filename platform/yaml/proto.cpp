#include "platform/yaml/proto.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>

#include "platform/structtag/structtag.h"
#include "platform/yaml/internal.h"
#include "platform/fmt/fmt.h"

namespace tarnwick::yaml {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

std::string FieldKey(const FD* field) {
  auto tag = structtag::Lookup(structtag::FieldTags(field), "yaml");
  std::string key = tag ? tag->substr(0, tag->find(',')) : std::string();
  if (key == "-") return {};
  if (key.empty()) key = field->name();
  return key;
}

using internal::IsNull;

namespace {

// "api" for tarnwick.api.v1: the package's last part that is no version.
std::string PackageLabel(const std::string& pkg) {
  std::string_view rest = pkg;
  while (!rest.empty()) {
    size_t dot = rest.rfind('.');
    std::string_view last = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
    bool version = last.size() >= 2 && last[0] == 'v' && last[1] >= '0' && last[1] <= '9';
    if (!version) return std::string(last);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(0, dot);
  }
  return {};
}

template <typename D>
std::string NestedName(const D* d) {
  const std::string& pkg = d->file()->package();
  std::string name = d->full_name();
  if (!pkg.empty()) name = name.substr(pkg.size() + 1);
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  std::string label = PackageLabel(pkg);
  return label.empty() ? name : label + "." + name;
}

std::string GoType(const FD* fd) {
  switch (fd->type()) {
    case FD::TYPE_STRING: return "string";
    case FD::TYPE_BYTES: return "[]uint8";
    case FD::TYPE_BOOL: return "bool";
    case FD::TYPE_INT32:
    case FD::TYPE_SINT32:
    case FD::TYPE_SFIXED32: return "int32";
    case FD::TYPE_INT64:
    case FD::TYPE_SINT64:
    case FD::TYPE_SFIXED64: return "int64";
    case FD::TYPE_UINT32:
    case FD::TYPE_FIXED32: return "uint32";
    case FD::TYPE_UINT64:
    case FD::TYPE_FIXED64: return "uint64";
    case FD::TYPE_FLOAT: return "float32";
    case FD::TYPE_DOUBLE: return "float64";
    case FD::TYPE_ENUM: return NestedName(fd->enum_type());
    case FD::TYPE_MESSAGE:
    case FD::TYPE_GROUP: return NestedName(fd->message_type());
  }
  return "?";
}

// The type of a whole field, as the failure of a value for all of it names it.
std::string FieldGoType(const FD* fd) {
  auto elem = [](const FD* f) { return f->cpp_type() == FD::CPPTYPE_MESSAGE ? "*" + GoType(f) : GoType(f); };
  if (fd->is_map()) {
    const pb::Descriptor* entry = fd->message_type();
    return "map[" + GoType(entry->map_key()) + "]" + elem(entry->map_value());
  }
  if (fd->is_repeated()) return "[]" + elem(fd);
  return GoType(fd);
}


// What a value is read into, named only for a failure.
struct Into {
  const FD* fd;
  // The whole field (a list, a map) rather than one of its elements.
  bool whole = false;
  std::string Name() const { return whole ? FieldGoType(fd) : GoType(fd); }
};

// The fields of one record already set, by their index.
class FieldSet {
 public:
  explicit FieldSet(int count) {
    if (count > 64) big_.resize(static_cast<size_t>(count));
  }
  // False when the field was set before.
  bool Insert(int index) {
    if (big_.empty()) {
      const uint64_t bit = uint64_t(1) << index;
      const bool fresh = (small_ & bit) == 0;
      small_ |= bit;
      return fresh;
    }
    const bool fresh = !big_[static_cast<size_t>(index)];
    big_[static_cast<size_t>(index)] = true;
    return fresh;
  }

 private:
  uint64_t small_ = 0;
  std::vector<bool> big_;
};

struct Int {
  bool neg = false;
  uint64_t mag = 0;
};

std::optional<Int> ParseInt(const Node* n) {
  std::string_view s = n->value();
  if (n->tag == Tag::kFloat) {
    // Only a float with no fraction counts as a whole number.
    double d = 0;
    std::string_view t = !s.empty() && s[0] == '+' ? s.substr(1) : s;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    if (std::fabs(d) >= 18446744073709551616.0) return std::nullopt;
    return Int{d < 0, static_cast<uint64_t>(std::fabs(d))};
  }
  if (n->tag != Tag::kInt) return std::nullopt;
  Int out;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    out.neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
    base = s[1] == 'x' ? 16 : 8;
    s.remove_prefix(2);
  }
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out.mag, base);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  if (out.mag == 0) out.neg = false;
  return out;
}

std::optional<double> ParseFloat(const Node* n) {
  if (n->tag == Tag::kInt) {
    auto i = ParseInt(n);
    if (!i) return std::nullopt;
    double d = static_cast<double>(i->mag);
    return i->neg ? -d : d;
  }
  if (n->tag != Tag::kFloat) return std::nullopt;
  std::string_view s = n->value();
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  double d = 0;
  if (s == ".inf" || s == ".Inf" || s == ".INF") {
    d = std::numeric_limits<double>::infinity();
  } else if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    d = std::numeric_limits<double>::quiet_NaN();
  } else {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  }
  return neg ? -d : d;
}

std::optional<std::string> DecodeBase64(std::string_view s) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (char c : s) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') { ++pad; continue; }
    else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    else return std::nullopt;
    if (pad) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (pad > 2) return std::nullopt;
  return out;
}

// One scalar read for a field, before it is stored.
struct Scalar {
  std::string s;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  bool b = false;
};

class Decoder {
 public:
  Decoder(const Document& doc, const DecodeOptions& options)
      : options_(options), guard_(doc, options.limits) {}

  void Root(const Node* n, pb::Message* m) {
    n = Enter(n);
    if (n == nullptr || IsNull(n)) return;
    if (n->kind != Kind::kMapping) {
      TypeError(n, NestedName(m->GetDescriptor()));
      return;
    }
    Message(n, m);
  }

  Error Finish() const { return UnmarshalErrors(guard_, errors_); }

 private:
  const Node* Enter(const Node* n) { return guard_.Enter(n); }

  void TypeError(const Node* n, const std::string& into) { errors_.push_back(CannotUnmarshal(n, into)); }
  void TypeError(const Node* n, const Into& into) { TypeError(n, into.Name()); }

  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  using FieldMap = std::unordered_map<std::string, const FD*, KeyHash, std::equal_to<>>;

  const FieldMap& Fields(const pb::Descriptor* d) {
    auto it = fields_.find(d);
    if (it != fields_.end()) return it->second;
    auto& byKey = fields_[d];
    for (int i = 0; i < d->field_count(); ++i) {
      const FD* fd = d->field(i);
      std::string key = FieldKey(fd);
      if (!key.empty()) byKey.emplace(std::move(key), fd);
    }
    return byKey;
  }

  // n: a mapping, aliases resolved.
  void Message(const Node* n, pb::Message* m) {
    if (!guard_.Descend()) return;
    const pb::Descriptor* d = m->GetDescriptor();
    const auto& fields = Fields(d);
    FieldSet done(d->field_count());
    for (size_t i = 0; i + 1 < n->children().size(); i += 2) {
      const Node* key = Enter(n->children()[i]);
      if (key == nullptr) break;
      if (key->kind != Kind::kScalar) {
        TypeError(key, "string");
        continue;
      }
      std::string_view name = IsNull(key) ? std::string_view() : key->value();
      // The key as written: an alias's own line, not its anchor's.
      const int line = n->children()[i]->line;
      auto it = fields.find(name);
      if (it == fields.end()) {
        if (options_.strict) {
          errors_.push_back("line " + std::to_string(line) + ": field " + std::string(name) +
                            " not found in type " + NestedName(d));
        }
        continue;
      }
      if (options_.strict && !done.Insert(it->second->index())) {
        errors_.push_back("line " + std::to_string(line) + ": field " + std::string(name) +
                          " already set in type " + NestedName(d));
        continue;
      }
      Field(n->children()[i + 1], m, it->second);
    }
    guard_.Ascend();
  }

  void Field(const Node* raw, pb::Message* m, const FD* fd) {
    const Node* n = Enter(raw);
    if (n == nullptr) return;
    const pb::Reflection* r = m->GetReflection();
    if (fd->is_map()) {
      Map(n, m, fd);
      return;
    }
    if (fd->is_repeated()) {
      Repeated(n, m, fd);
      return;
    }
    if (IsNull(n)) {
      r->ClearField(m, fd);
      return;
    }
    if (fd->cpp_type() == FD::CPPTYPE_MESSAGE) {
      if (n->kind != Kind::kMapping) {
        TypeError(n, Into{fd});
        return;
      }
      Message(n, r->MutableMessage(m, fd));
      return;
    }
    Scalar v;
    if (!ReadScalar(n, fd, Into{fd}, &v)) return;
    SetSingular(m, fd, std::move(v));
  }

  void Repeated(const Node* n, pb::Message* m, const FD* fd) {
    const pb::Reflection* r = m->GetReflection();
    r->ClearField(m, fd);
    if (IsNull(n)) return;
    if (n->kind != Kind::kSequence) {
      TypeError(n, Into{fd, true});
      return;
    }
    const Into elemType{fd};
    for (const Node* raw : n->children()) {
      const Node* item = Enter(raw);
      if (item == nullptr) return;
      if (fd->cpp_type() == FD::CPPTYPE_MESSAGE) {
        if (IsNull(item)) {
          r->AddMessage(m, fd);
        } else if (item->kind != Kind::kMapping) {
          TypeError(item, elemType);
        } else {
          Message(item, r->AddMessage(m, fd));
        }
        continue;
      }
      Scalar v;
      if (!ReadScalar(item, fd, elemType, &v)) continue;
      switch (fd->cpp_type()) {
        case FD::CPPTYPE_STRING: r->AddString(m, fd, std::move(v.s)); break;
        case FD::CPPTYPE_INT32: r->AddInt32(m, fd, static_cast<int32_t>(v.i)); break;
        case FD::CPPTYPE_INT64: r->AddInt64(m, fd, v.i); break;
        case FD::CPPTYPE_UINT32: r->AddUInt32(m, fd, static_cast<uint32_t>(v.u)); break;
        case FD::CPPTYPE_UINT64: r->AddUInt64(m, fd, v.u); break;
        case FD::CPPTYPE_FLOAT: r->AddFloat(m, fd, static_cast<float>(v.d)); break;
        case FD::CPPTYPE_DOUBLE: r->AddDouble(m, fd, v.d); break;
        case FD::CPPTYPE_BOOL: r->AddBool(m, fd, v.b); break;
        case FD::CPPTYPE_ENUM: r->AddEnumValue(m, fd, static_cast<int>(v.i)); break;
        case FD::CPPTYPE_MESSAGE: break;
      }
    }
  }

  // Map fields are reached through reflection as lists of entries; the
  // generated map takes the last entry of a key.
  void Map(const Node* n, pb::Message* m, const FD* fd) {
    const pb::Reflection* r = m->GetReflection();
    if (IsNull(n)) {
      r->ClearField(m, fd);
      return;
    }
    if (n->kind != Kind::kMapping) {
      TypeError(n, Into{fd, true});
      return;
    }
    const FD* kf = fd->message_type()->map_key();
    const FD* vf = fd->message_type()->map_value();
    const Into keyType{kf};
    const Into valueType{vf};
    // Key to its entry's index, for the duplicate check and for replacing
    // an entry in lenient mode.
    std::unordered_map<std::string, int> seen;
    seen.reserve(static_cast<size_t>(r->FieldSize(*m, fd)) + n->children().size() / 2);
    for (int i = 0, size = r->FieldSize(*m, fd); i < size; ++i) {
      seen[KeyId(r->GetRepeatedMessage(*m, fd, i), kf)] = i;
    }
    for (size_t i = 0; i + 1 < n->children().size(); i += 2) {
      const Node* key = Enter(n->children()[i]);
      if (key == nullptr) return;
      if (key->kind != Kind::kScalar) {
        TypeError(key, keyType);
        continue;
      }
      Scalar k;
      if (!ReadScalar(key, kf, keyType, &k)) continue;
      std::string id;
      switch (kf->cpp_type()) {
        case FD::CPPTYPE_STRING: id = k.s; break;
        case FD::CPPTYPE_INT32:
        case FD::CPPTYPE_INT64: id = std::to_string(k.i); break;
        case FD::CPPTYPE_UINT32:
        case FD::CPPTYPE_UINT64: id = std::to_string(k.u); break;
        case FD::CPPTYPE_BOOL: id = k.b ? "true" : "false"; break;
        default: continue;
      }
      const Node* rawValue = n->children()[i + 1];
      const Node* value = Enter(rawValue);
      if (value == nullptr) return;
      auto existing = seen.find(id);
      bool duplicate = options_.strict && existing != seen.end();
      auto dupError = [&] {
        const std::string shown = kf->cpp_type() == FD::CPPTYPE_STRING ? fmt::Quote(id) : id;
        errors_.push_back("line " + std::to_string(rawValue->line) + ": key " + shown + " already set in map");
      };
      pb::Message* entry = nullptr;
      if (vf->cpp_type() == FD::CPPTYPE_MESSAGE) {
        if (!IsNull(value) && value->kind != Kind::kMapping) {
          TypeError(value, valueType);
          continue;
        }
        if (duplicate) {
          // Read the repeated entry anyway, so that its own faults show.
          if (!IsNull(value)) {
            std::unique_ptr<pb::Message> scratch(r->GetMessageFactory()->GetPrototype(vf->message_type())->New());
            Message(value, scratch.get());
          }
          dupError();
          continue;
        }
        entry = NewEntry(m, fd, kf, std::move(k), id, existing, seen);
        // An empty body leaves the entry without a value: the record is
        // absent, as the rule walk and the graph build see it, as long as
        // the map is read through reflection.
        if (IsNull(value)) {
          entry->GetReflection()->ClearField(entry, vf);
        } else {
          pb::Message* target = entry->GetReflection()->MutableMessage(entry, vf);
          target->Clear();
          Message(value, target);
        }
        continue;
      }
      Scalar v;
      if (!ReadScalar(value, vf, valueType, &v)) continue;
      if (duplicate) {
        dupError();
        continue;
      }
      entry = NewEntry(m, fd, kf, std::move(k), id, existing, seen);
      SetSingular(entry, vf, std::move(v));
    }
  }

  static pb::Message* NewEntry(pb::Message* m, const FD* fd, const FD* kf, Scalar k, const std::string& id,
                               std::unordered_map<std::string, int>::iterator existing,
                               std::unordered_map<std::string, int>& seen) {
    const pb::Reflection* r = m->GetReflection();
    if (existing != seen.end()) return r->MutableRepeatedMessage(m, fd, existing->second);
    pb::Message* entry = r->AddMessage(m, fd);
    SetSingular(entry, kf, std::move(k));
    seen.emplace(id, r->FieldSize(*m, fd) - 1);
    return entry;
  }

  static std::string KeyId(const pb::Message& entry, const FD* kf) {
    const pb::Reflection* r = entry.GetReflection();
    switch (kf->cpp_type()) {
      case FD::CPPTYPE_STRING: return r->GetString(entry, kf);
      case FD::CPPTYPE_INT32: return std::to_string(r->GetInt32(entry, kf));
      case FD::CPPTYPE_INT64: return std::to_string(r->GetInt64(entry, kf));
      case FD::CPPTYPE_UINT32: return std::to_string(r->GetUInt32(entry, kf));
      case FD::CPPTYPE_UINT64: return std::to_string(r->GetUInt64(entry, kf));
      case FD::CPPTYPE_BOOL: return r->GetBool(entry, kf) ? "true" : "false";
      default: return {};
    }
  }

  static void SetSingular(pb::Message* m, const FD* fd, Scalar v) {
    const pb::Reflection* r = m->GetReflection();
    switch (fd->cpp_type()) {
      case FD::CPPTYPE_STRING: r->SetString(m, fd, std::move(v.s)); break;
      case FD::CPPTYPE_INT32: r->SetInt32(m, fd, static_cast<int32_t>(v.i)); break;
      case FD::CPPTYPE_INT64: r->SetInt64(m, fd, v.i); break;
      case FD::CPPTYPE_UINT32: r->SetUInt32(m, fd, static_cast<uint32_t>(v.u)); break;
      case FD::CPPTYPE_UINT64: r->SetUInt64(m, fd, v.u); break;
      case FD::CPPTYPE_FLOAT: r->SetFloat(m, fd, static_cast<float>(v.d)); break;
      case FD::CPPTYPE_DOUBLE: r->SetDouble(m, fd, v.d); break;
      case FD::CPPTYPE_BOOL: r->SetBool(m, fd, v.b); break;
      case FD::CPPTYPE_ENUM: r->SetEnumValue(m, fd, static_cast<int>(v.i)); break;
      case FD::CPPTYPE_MESSAGE: break;
    }
  }

  // Reads a scalar (or null, giving the zero value) for fd's type; records
  // the failure and returns false when it does not fit.
  bool ReadScalar(const Node* n, const FD* fd, const Into& into, Scalar* out) {
    if (n->kind != Kind::kScalar) {
      TypeError(n, into);
      return false;
    }
    if (IsNull(n)) return true;
    bool ok = false;
    switch (fd->cpp_type()) {
      case FD::CPPTYPE_STRING:
        if (fd->type() == FD::TYPE_BYTES && n->tag == Tag::kBinary) {
          auto bytes = DecodeBase64(n->value());
          ok = bytes.has_value();
          if (ok) out->s = std::move(*bytes);
        } else {
          out->s = n->value();
          ok = true;
        }
        break;
      case FD::CPPTYPE_BOOL:
        if (auto b = n->tag == Tag::kBool ? internal::BoolValue(n->value()) : std::nullopt; b) {
          out->b = *b;
          ok = true;
        }
        break;
      case FD::CPPTYPE_INT32:
      case FD::CPPTYPE_INT64:
      case FD::CPPTYPE_ENUM: {
        auto v = ParseInt(n);
        if (!v) break;
        bool wide = fd->cpp_type() == FD::CPPTYPE_INT64;
        uint64_t posMax = wide ? uint64_t(std::numeric_limits<int64_t>::max()) : uint64_t(std::numeric_limits<int32_t>::max());
        if (v->mag > posMax + (v->neg ? 1 : 0)) break;
        out->i = v->neg ? static_cast<int64_t>(0 - v->mag) : static_cast<int64_t>(v->mag);
        if (fd->cpp_type() == FD::CPPTYPE_ENUM && fd->enum_type()->FindValueByNumber(static_cast<int>(out->i)) == nullptr &&
            fd->file()->syntax() != pb::FileDescriptor::SYNTAX_PROTO3) {
          break;
        }
        ok = true;
        break;
      }
      case FD::CPPTYPE_UINT32:
      case FD::CPPTYPE_UINT64: {
        auto v = ParseInt(n);
        if (!v || (v->neg && v->mag != 0)) break;
        if (fd->cpp_type() == FD::CPPTYPE_UINT32 && v->mag > std::numeric_limits<uint32_t>::max()) break;
        out->u = v->mag;
        ok = true;
        break;
      }
      case FD::CPPTYPE_FLOAT:
      case FD::CPPTYPE_DOUBLE: {
        auto v = ParseFloat(n);
        if (!v) break;
        if (fd->cpp_type() == FD::CPPTYPE_FLOAT && std::isfinite(*v) &&
            std::fabs(*v) > std::numeric_limits<float>::max()) {
          break;
        }
        out->d = *v;
        ok = true;
        break;
      }
      case FD::CPPTYPE_MESSAGE: break;
    }
    if (!ok) TypeError(n, into);
    return ok;
  }

  const DecodeOptions& options_;
  Guard guard_;
  std::vector<std::string> errors_;
  std::unordered_map<const pb::Descriptor*, FieldMap> fields_;
};

}  // namespace

std::string CannotUnmarshal(const Node* n, const std::string& into) {
  std::string value;
  if (n->kind == Kind::kScalar) {
    if (n->value().size() > 10) {
      // Cut to 7 bytes, not inside a UTF-8 sequence.
      size_t cut = 7;
      while (cut > 0 && (static_cast<unsigned char>(n->value()[cut]) & 0xC0) == 0x80) --cut;
      value = " `" + std::string(n->value().substr(0, cut)) + "...`";
    } else {
      value = " `" + std::string(n->value()) + "`";
    }
  }
  return "line " + std::to_string(n->line) + ": cannot unmarshal " + n->ShortTag() + value + " into " + into;
}

Error Decode(const Document& doc, pb::Message* msg, const DecodeOptions& options) {
  if (doc.root() == nullptr) return ErrEOF();
  Decoder d(doc, options);
  d.Root(doc.root(), msg);
  return d.Finish();
}

Error Unmarshal(std::string_view text, pb::Message* msg, const DecodeOptions& options) {
  auto doc = Parse(text, options.limits);
  if (!doc.ok()) return doc.error();
  return Decode(*doc, msg, options);
}

}  // namespace tarnwick::yaml
