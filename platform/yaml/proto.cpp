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
using internal::Step;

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

std::optional<Int> ParseInt(Tag tag, std::string_view s) {
  if (tag == Tag::kFloat) {
    // Only a float with no fraction counts as a whole number.
    double d = 0;
    std::string_view t = !s.empty() && s[0] == '+' ? s.substr(1) : s;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    if (std::fabs(d) >= 18446744073709551616.0) return std::nullopt;
    return Int{d < 0, static_cast<uint64_t>(std::fabs(d))};
  }
  if (tag != Tag::kInt) return std::nullopt;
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

std::optional<double> ParseFloat(Tag tag, std::string_view s) {
  if (tag == Tag::kInt) {
    auto i = ParseInt(tag, s);
    if (!i) return std::nullopt;
    double d = static_cast<double>(i->mag);
    return i->neg ? -d : d;
  }
  if (tag != Tag::kFloat) return std::nullopt;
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

// Reads the steps of one document into a message. A failure of the text
// itself (syntax, limits) stops it: the cursor then ends every collection.
class Decoder {
 public:
  Decoder(internal::Cursor& in, const DecodeOptions& options) : in_(in), options_(options) {}

  void Root(const Step& s, pb::Message* m) {
    if (s.IsNull()) return;
    if (s.type != Step::kMapping) {
      TypeError(s, NestedName(m->GetDescriptor()));
      in_.Skip(s);
      return;
    }
    Message(m);
  }

  Error Finish() const {
    if (in_.error()) return in_.error();
    if (fatal_) return fatal_;
    if (errors_.empty()) return Error();
    std::string text = "yaml: unmarshal errors:";
    for (const auto& e : errors_) text += "\n  " + e;
    return Error(text);
  }

 private:
  bool Stopped() const { return in_.error() || fatal_; }

  void TypeError(const Step& s, const std::string& into) { errors_.push_back(internal::CannotUnmarshal(s, into)); }
  void TypeError(const Step& s, const Into& into) { TypeError(s, into.Name()); }

  // Reads the next value and drops it.
  void SkipValue() { in_.Skip(in_.Next()); }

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

  // Records inside records: aliases can nest them past any text's depth.
  bool Descend() {
    if (++depth_ <= options_.limits.max_depth) return true;
    if (!fatal_) fatal_ = Error("yaml: nesting deeper than " + std::to_string(options_.limits.max_depth) + " levels");
    return false;
  }

  // The members of a mapping just opened.
  void Message(pb::Message* m) {
    if (!Descend()) {
      --depth_;
      return;
    }
    const pb::Descriptor* d = m->GetDescriptor();
    const auto& fields = Fields(d);
    FieldSet done(d->field_count());
    for (;;) {
      const Step& key = in_.Next();
      if (key.type == Step::kEnd || Stopped()) break;
      if (key.type != Step::kScalar) {
        TypeError(key, "string");
        in_.Skip(key);
        SkipValue();
        continue;
      }
      // The key as written: an alias's own line, not its anchor's.
      const int line = key.written_line;
      auto it = fields.find(key.IsNull() ? std::string_view() : key.value);
      if (it == fields.end()) {
        if (options_.strict) {
          errors_.push_back("line " + std::to_string(line) + ": field " + std::string(key.value) +
                            " not found in type " + NestedName(d));
        }
        SkipValue();
        continue;
      }
      if (options_.strict && !done.Insert(it->second->index())) {
        errors_.push_back("line " + std::to_string(line) + ": field " + std::string(key.value) +
                          " already set in type " + NestedName(d));
        SkipValue();
        continue;
      }
      Field(in_.Next(), m, it->second);
    }
    --depth_;
  }

  void Field(const Step& v, pb::Message* m, const FD* fd) {
    if (Stopped()) return;
    const pb::Reflection* r = m->GetReflection();
    if (fd->is_map()) {
      Map(v, m, fd);
      return;
    }
    if (fd->is_repeated()) {
      Repeated(v, m, fd);
      return;
    }
    if (v.IsNull()) {
      r->ClearField(m, fd);
      return;
    }
    if (fd->cpp_type() == FD::CPPTYPE_MESSAGE) {
      if (v.type != Step::kMapping) {
        TypeError(v, Into{fd});
        in_.Skip(v);
        return;
      }
      Message(r->MutableMessage(m, fd));
      return;
    }
    Scalar value;
    if (!ReadScalar(v, fd, Into{fd}, &value)) return;
    SetSingular(m, fd, std::move(value));
  }

  void Repeated(const Step& v, pb::Message* m, const FD* fd) {
    const pb::Reflection* r = m->GetReflection();
    r->ClearField(m, fd);
    if (v.IsNull()) return;
    if (v.type != Step::kSequence) {
      TypeError(v, Into{fd, true});
      in_.Skip(v);
      return;
    }
    const Into elemType{fd};
    for (;;) {
      const Step& item = in_.Next();
      if (item.type == Step::kEnd || Stopped()) return;
      if (fd->cpp_type() == FD::CPPTYPE_MESSAGE) {
        if (item.IsNull()) {
          r->AddMessage(m, fd);
        } else if (item.type != Step::kMapping) {
          TypeError(item, elemType);
          in_.Skip(item);
        } else {
          Message(r->AddMessage(m, fd));
        }
        continue;
      }
      Scalar value;
      if (!ReadScalar(item, fd, elemType, &value)) continue;
      switch (fd->cpp_type()) {
        case FD::CPPTYPE_STRING: r->AddString(m, fd, std::move(value.s)); break;
        case FD::CPPTYPE_INT32: r->AddInt32(m, fd, static_cast<int32_t>(value.i)); break;
        case FD::CPPTYPE_INT64: r->AddInt64(m, fd, value.i); break;
        case FD::CPPTYPE_UINT32: r->AddUInt32(m, fd, static_cast<uint32_t>(value.u)); break;
        case FD::CPPTYPE_UINT64: r->AddUInt64(m, fd, value.u); break;
        case FD::CPPTYPE_FLOAT: r->AddFloat(m, fd, static_cast<float>(value.d)); break;
        case FD::CPPTYPE_DOUBLE: r->AddDouble(m, fd, value.d); break;
        case FD::CPPTYPE_BOOL: r->AddBool(m, fd, value.b); break;
        case FD::CPPTYPE_ENUM: r->AddEnumValue(m, fd, static_cast<int>(value.i)); break;
        case FD::CPPTYPE_MESSAGE: break;
      }
    }
  }

  // Map fields are reached through reflection as lists of entries; the
  // generated map takes the last entry of a key.
  void Map(const Step& v, pb::Message* m, const FD* fd) {
    const pb::Reflection* r = m->GetReflection();
    if (v.IsNull()) {
      r->ClearField(m, fd);
      return;
    }
    if (v.type != Step::kMapping) {
      TypeError(v, Into{fd, true});
      in_.Skip(v);
      return;
    }
    const FD* kf = fd->message_type()->map_key();
    const FD* vf = fd->message_type()->map_value();
    const Into keyType{kf};
    const Into valueType{vf};
    // Key to its entry's index, for the duplicate check and for replacing
    // an entry in lenient mode.
    std::unordered_map<std::string, int> seen;
    for (int i = 0, size = r->FieldSize(*m, fd); i < size; ++i) {
      seen[KeyId(r->GetRepeatedMessage(*m, fd, i), kf)] = i;
    }
    for (;;) {
      const Step& key = in_.Next();
      if (key.type == Step::kEnd || Stopped()) return;
      if (key.type != Step::kScalar) {
        TypeError(key, keyType);
        in_.Skip(key);
        SkipValue();
        continue;
      }
      Scalar k;
      if (!ReadScalar(key, kf, keyType, &k)) {
        SkipValue();
        continue;
      }
      std::string id;
      switch (kf->cpp_type()) {
        case FD::CPPTYPE_STRING: id = k.s; break;
        case FD::CPPTYPE_INT32:
        case FD::CPPTYPE_INT64: id = std::to_string(k.i); break;
        case FD::CPPTYPE_UINT32:
        case FD::CPPTYPE_UINT64: id = std::to_string(k.u); break;
        case FD::CPPTYPE_BOOL: id = k.b ? "true" : "false"; break;
        default:
          SkipValue();
          continue;
      }
      const Step& value = in_.Next();
      if (value.type == Step::kEnd || Stopped()) return;
      // The line on which the value begins: an alias's own.
      const int valueLine = value.written_line;
      auto existing = seen.find(id);
      bool duplicate = options_.strict && existing != seen.end();
      auto dupError = [&] {
        const std::string shown = kf->cpp_type() == FD::CPPTYPE_STRING ? fmt::Quote(id) : id;
        errors_.push_back("line " + std::to_string(valueLine) + ": key " + shown + " already set in map");
      };
      if (vf->cpp_type() == FD::CPPTYPE_MESSAGE) {
        if (!value.IsNull() && value.type != Step::kMapping) {
          TypeError(value, valueType);
          in_.Skip(value);
          continue;
        }
        if (duplicate) {
          // Read the repeated entry anyway, so that its own faults show.
          if (!value.IsNull()) {
            std::unique_ptr<pb::Message> scratch(r->GetMessageFactory()->GetPrototype(vf->message_type())->New());
            Message(scratch.get());
          }
          dupError();
          continue;
        }
        pb::Message* entry = NewEntry(m, fd, kf, std::move(k), id, existing, seen);
        // An empty body leaves the entry without a value: the record is
        // absent, as the rule walk and the graph build see it, as long as
        // the map is read through reflection.
        if (value.IsNull()) {
          entry->GetReflection()->ClearField(entry, vf);
        } else {
          pb::Message* target = entry->GetReflection()->MutableMessage(entry, vf);
          target->Clear();
          Message(target);
        }
        continue;
      }
      Scalar sv;
      if (!ReadScalar(value, vf, valueType, &sv)) continue;
      if (duplicate) {
        dupError();
        continue;
      }
      pb::Message* entry = NewEntry(m, fd, kf, std::move(k), id, existing, seen);
      SetSingular(entry, vf, std::move(sv));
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
  bool ReadScalar(const Step& n, const FD* fd, const Into& into, Scalar* out) {
    if (n.type != Step::kScalar) {
      TypeError(n, into);
      in_.Skip(n);
      return false;
    }
    if (n.IsNull()) return true;
    bool ok = false;
    switch (fd->cpp_type()) {
      case FD::CPPTYPE_STRING:
        if (fd->type() == FD::TYPE_BYTES && n.tag == Tag::kBinary) {
          auto bytes = DecodeBase64(n.value);
          ok = bytes.has_value();
          if (ok) out->s = std::move(*bytes);
        } else {
          out->s = n.value;
          ok = true;
        }
        break;
      case FD::CPPTYPE_BOOL:
        if (auto b = n.tag == Tag::kBool ? internal::BoolValue(n.value) : std::nullopt; b) {
          out->b = *b;
          ok = true;
        }
        break;
      case FD::CPPTYPE_INT32:
      case FD::CPPTYPE_INT64:
      case FD::CPPTYPE_ENUM: {
        auto v = ParseInt(n.tag, n.value);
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
        auto v = ParseInt(n.tag, n.value);
        if (!v || (v->neg && v->mag != 0)) break;
        if (fd->cpp_type() == FD::CPPTYPE_UINT32 && v->mag > std::numeric_limits<uint32_t>::max()) break;
        out->u = v->mag;
        ok = true;
        break;
      }
      case FD::CPPTYPE_FLOAT:
      case FD::CPPTYPE_DOUBLE: {
        auto v = ParseFloat(n.tag, n.value);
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

  internal::Cursor& in_;
  const DecodeOptions& options_;
  int depth_ = 0;
  Error fatal_;
  std::vector<std::string> errors_;
  std::unordered_map<const pb::Descriptor*, FieldMap> fields_;
};

}  // namespace

std::string internal::CannotUnmarshalText(int line, const std::string& tag, bool scalar, std::string_view text,
                                          const std::string& into) {
  std::string value;
  if (scalar) {
    if (text.size() > 10) {
      // Cut to 7 bytes, not inside a UTF-8 sequence.
      size_t cut = 7;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      value = " `" + std::string(text.substr(0, cut)) + "...`";
    } else {
      value = " `" + std::string(text) + "`";
    }
  }
  return "line " + std::to_string(line) + ": cannot unmarshal " + tag + value + " into " + into;
}

std::string CannotUnmarshal(const Node* n, const std::string& into) {
  return internal::CannotUnmarshalText(n->line, n->ShortTag(), n->kind == Kind::kScalar, n->value(), into);
}

namespace {

Error Read(internal::Cursor& in, pb::Message* msg, const DecodeOptions& options) {
  const Step* root = in.Start();
  if (root == nullptr) return in.error();
  Decoder d(in, options);
  d.Root(*root, msg);
  in.Finish();
  return d.Finish();
}

}  // namespace

Error Decode(const Document& doc, pb::Message* msg, const DecodeOptions& options) {
  internal::Cursor in(doc, options.limits);
  return Read(in, msg, options);
}

Error Unmarshal(std::string_view text, pb::Message* msg, const DecodeOptions& options) {
  // One pass over the text: no tree of the whole document.
  internal::Cursor in(text, options.limits);
  return Read(in, msg, options);
}

}  // namespace tarnwick::yaml
