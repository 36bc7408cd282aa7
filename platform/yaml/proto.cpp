#include "platform/yaml/proto.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstring>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>

#include "platform/hashindex/hashindex.h"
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

// A whole number for an int field: an int, or a float with no fraction.
std::optional<internal::Number> WholeNumber(Tag tag, std::string_view s) {
  auto n = internal::ReadNumber(tag, s, internal::OutOfRange::kFail);
  if (!n || n->whole) return n;
  if (tag != Tag::kFloat || !std::isfinite(n->d) || std::trunc(n->d) != n->d) return std::nullopt;
  if (std::fabs(n->d) >= 18446744073709551616.0) return std::nullopt;
  n->neg = n->d < 0;
  n->mag = static_cast<uint64_t>(std::fabs(n->d));
  return n;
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

// What the decoder needs of a scalar field, or of a map's key or value,
// read from its descriptor once: each question put to a descriptor costs a
// check that its types are resolved.
struct ScalarSpec {
  const FD* fd = nullptr;
  FD::CppType cpp = FD::CPPTYPE_INT32;
  FD::Type type = FD::TYPE_INT32;

  static ScalarSpec Of(const FD* fd) { return {fd, fd->cpp_type(), fd->type()}; }
};

struct TypeSpec;

struct FieldSpec {
  ScalarSpec self;
  bool map = false;
  bool repeated = false;
  ScalarSpec key;    // of a map
  ScalarSpec value;  // of a map
  // The record type of a message field, or of a map's values.
  const pb::Descriptor* record = nullptr;
  TypeSpec* child = nullptr;  // found when first needed
  const pb::Reflection* entries = nullptr;  // of a map's entries, from the first
};

struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return hashindex::TextHash(s); }
};

// Document keys to field indexes. A record has a dozen fields or so: a
// scan that compares lengths first beats hashing every key read.
class KeyTable {
 public:
  void Add(std::string key, size_t index) {
    if (hashed_.empty() && keys_.size() < kScan) {
      keys_.push_back({std::move(key), index});
      return;
    }
    for (auto& [k, i] : keys_) hashed_.emplace(std::move(k), i);
    keys_.clear();
    hashed_.emplace(std::move(key), index);
  }
  // The index of the field, or npos.
  size_t Find(std::string_view key) const {
    if (!hashed_.empty()) {
      auto it = hashed_.find(key);
      return it == hashed_.end() ? npos : it->second;
    }
    for (const auto& [k, i] : keys_) {
      if (k.size() == key.size() && std::memcmp(k.data(), key.data(), key.size()) == 0) return i;
    }
    return npos;
  }
  static constexpr size_t npos = static_cast<size_t>(-1);

 private:
  static constexpr size_t kScan = 24;
  std::vector<std::pair<std::string, size_t>> keys_;
  std::unordered_map<std::string, size_t, KeyHash, std::equal_to<>> hashed_;
};

// The keys of one map read so far, by their identity, to their entries'
// index. Most maps of a document hold a key or two: those need no hashing.
class SeenKeys {
 public:
  // The entry of the key, or -1.
  int Find(std::string_view id) const {
    const uint32_t at = Position(id, index_.size() > 0 ? hashindex::TextHash(id) : 0);
    return at == hashindex::Index::kNone ? -1 : ids_[at].second;
  }
  void Set(std::string id, int index) {
    const bool hashed = index_.size() > 0;
    const size_t h = hashed ? hashindex::TextHash(id) : 0;
    if (const uint32_t at = Position(id, h); at != hashindex::Index::kNone) {
      ids_[at].second = index;
      return;
    }
    ids_.emplace_back(std::move(id), index);
    if (hashed) {
      index_.Add(h, static_cast<uint32_t>(ids_.size() - 1));
    } else if (ids_.size() > kScan) {
      for (size_t n = 0; n < ids_.size(); ++n) {
        index_.Add(hashindex::TextHash(ids_[n].first), static_cast<uint32_t>(n));
      }
    }
  }

 private:
  uint32_t Position(std::string_view id, size_t hash) const {
    if (index_.size() > 0) return index_.Find(hash, [&](uint32_t n) { return ids_[n].first == id; });
    for (size_t n = 0; n < ids_.size(); ++n) {
      if (ids_[n].first == id) return static_cast<uint32_t>(n);
    }
    return hashindex::Index::kNone;
  }

  static constexpr size_t kScan = 8;
  // Every key once, with its entry's index.
  std::vector<std::pair<std::string, int>> ids_;
  hashindex::Index index_;
};

// A record type: its fields by document key, and the reflection of its
// messages, taken from the first one met.
struct TypeSpec {
  const pb::Descriptor* d = nullptr;
  int fieldCount = 0;
  std::vector<FieldSpec> fields;
  KeyTable byKey;
  const pb::Reflection* reflection = nullptr;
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
    Message(m, Spec(m->GetDescriptor()));
  }

  Error Finish() const {
    if (in_.error()) return in_.error();
    if (fatal_) return fatal_;
    return UnmarshalErrors(errors_);
  }

 private:
  bool Stopped() const { return in_.error() || fatal_; }

  void TypeError(const Step& s, const std::string& into) { errors_.push_back(internal::CannotUnmarshal(s, into)); }
  void TypeError(const Step& s, const Into& into) { TypeError(s, into.Name()); }

  // Reads the next value and drops it.
  void SkipValue() { in_.Skip(in_.Next()); }

  TypeSpec& Spec(const pb::Descriptor* d) {
    auto [it, added] = types_.try_emplace(d);
    TypeSpec& t = it->second;
    if (!added) return t;
    t.d = d;
    t.fieldCount = d->field_count();
    t.fields.resize(static_cast<size_t>(t.fieldCount));
    for (int i = 0; i < t.fieldCount; ++i) {
      const FD* fd = d->field(i);
      FieldSpec& f = t.fields[static_cast<size_t>(i)];
      f.self = ScalarSpec::Of(fd);
      f.map = fd->is_map();
      f.repeated = fd->is_repeated();
      if (f.map) {
        f.key = ScalarSpec::Of(fd->message_type()->map_key());
        f.value = ScalarSpec::Of(fd->message_type()->map_value());
        if (f.value.cpp == FD::CPPTYPE_MESSAGE) f.record = f.value.fd->message_type();
      } else if (f.self.cpp == FD::CPPTYPE_MESSAGE) {
        f.record = fd->message_type();
      }
      std::string key = FieldKey(fd);
      if (!key.empty() && t.byKey.Find(key) == KeyTable::npos) t.byKey.Add(std::move(key), static_cast<size_t>(i));
    }
    return t;
  }

  TypeSpec& Child(FieldSpec& f) {
    if (f.child == nullptr) f.child = &Spec(f.record);
    return *f.child;
  }

  static const pb::Reflection* ReflectionOf(TypeSpec& t, const pb::Message* m) {
    if (t.reflection == nullptr) t.reflection = m->GetReflection();
    return t.reflection;
  }

  // Records inside records: aliases can nest them past any text's depth.
  bool Descend() {
    if (++depth_ <= options_.limits.max_depth) return true;
    if (!fatal_) fatal_ = Error("yaml: nesting deeper than " + std::to_string(options_.limits.max_depth) + " levels");
    return false;
  }

  // The members of a mapping just opened.
  void Message(pb::Message* m, TypeSpec& t) {
    if (!Descend()) {
      --depth_;
      return;
    }
    const pb::Reflection* r = ReflectionOf(t, m);
    FieldSet done(t.fieldCount);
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
      const size_t index = t.byKey.Find(key.IsNull() ? std::string_view() : key.value);
      if (index == KeyTable::npos) {
        if (options_.strict) {
          errors_.push_back("line " + std::to_string(line) + ": field " + std::string(key.value) +
                            " not found in type " + NestedName(t.d));
        }
        SkipValue();
        continue;
      }
      if (options_.strict && !done.Insert(static_cast<int>(index))) {
        errors_.push_back("line " + std::to_string(line) + ": field " + std::string(key.value) +
                          " already set in type " + NestedName(t.d));
        SkipValue();
        continue;
      }
      Field(in_.Next(), m, r, t.fields[index]);
    }
    --depth_;
  }

  void Field(const Step& v, pb::Message* m, const pb::Reflection* r, FieldSpec& f) {
    if (Stopped()) return;
    const FD* fd = f.self.fd;
    if (f.map) {
      Map(v, m, r, f);
      return;
    }
    if (f.repeated) {
      Repeated(v, m, r, f);
      return;
    }
    if (v.IsNull()) {
      r->ClearField(m, fd);
      return;
    }
    if (f.self.cpp == FD::CPPTYPE_MESSAGE) {
      if (v.type != Step::kMapping) {
        TypeError(v, Into{fd});
        in_.Skip(v);
        return;
      }
      Message(r->MutableMessage(m, fd), Child(f));
      return;
    }
    Scalar value;
    if (!ReadScalar(v, f.self, Into{fd}, &value)) return;
    SetSingular(m, r, f.self, std::move(value));
  }

  void Repeated(const Step& v, pb::Message* m, const pb::Reflection* r, FieldSpec& f) {
    const FD* fd = f.self.fd;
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
      if (f.self.cpp == FD::CPPTYPE_MESSAGE) {
        if (item.IsNull()) {
          r->AddMessage(m, fd);
        } else if (item.type != Step::kMapping) {
          TypeError(item, elemType);
          in_.Skip(item);
        } else {
          Message(r->AddMessage(m, fd), Child(f));
        }
        continue;
      }
      Scalar value;
      if (!ReadScalar(item, f.self, elemType, &value)) continue;
      switch (f.self.cpp) {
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

  // The identity of a map key: what two equal keys share.
  static std::string KeyText(FD::CppType cpp, const Scalar& k) {
    switch (cpp) {
      case FD::CPPTYPE_STRING: return k.s;
      case FD::CPPTYPE_INT32:
      case FD::CPPTYPE_INT64: return std::to_string(k.i);
      case FD::CPPTYPE_UINT32:
      case FD::CPPTYPE_UINT64: return std::to_string(k.u);
      case FD::CPPTYPE_BOOL: return k.b ? "true" : "false";
      default: return {};
    }
  }

  static bool KeyKind(FD::CppType cpp) {
    switch (cpp) {
      case FD::CPPTYPE_STRING:
      case FD::CPPTYPE_INT32:
      case FD::CPPTYPE_INT64:
      case FD::CPPTYPE_UINT32:
      case FD::CPPTYPE_UINT64:
      case FD::CPPTYPE_BOOL: return true;
      default: return false;
    }
  }

  // Map fields are reached through reflection as lists of entries; the
  // generated map takes the last entry of a key.
  void Map(const Step& v, pb::Message* m, const pb::Reflection* r, FieldSpec& f) {
    const FD* fd = f.self.fd;
    if (v.IsNull()) {
      r->ClearField(m, fd);
      return;
    }
    if (v.type != Step::kMapping) {
      TypeError(v, Into{fd, true});
      in_.Skip(v);
      return;
    }
    const Into keyType{f.key.fd};
    const Into valueType{f.value.fd};
    // Keys to their entries' index, for the duplicate check and for
    // replacing an entry in lenient mode.
    SeenKeys seen;
    int count = r->FieldSize(*m, fd);
    for (int i = 0; i < count; ++i) seen.Set(KeyId(r->GetRepeatedMessage(*m, fd, i), f.key.fd), i);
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
      if (!ReadScalar(key, f.key, keyType, &k)) {
        SkipValue();
        continue;
      }
      if (!KeyKind(f.key.cpp)) {
        SkipValue();
        continue;
      }
      std::string id = KeyText(f.key.cpp, k);
      const Step& value = in_.Next();
      if (value.type == Step::kEnd || Stopped()) return;
      // The line on which the value begins: an alias's own.
      const int valueLine = value.written_line;
      const int existing = seen.Find(id);
      bool duplicate = options_.strict && existing >= 0;
      auto dupError = [&] {
        const std::string shown = f.key.cpp == FD::CPPTYPE_STRING ? fmt::Quote(id) : id;
        errors_.push_back("line " + std::to_string(valueLine) + ": key " + shown + " already set in map");
      };
      if (f.value.cpp == FD::CPPTYPE_MESSAGE) {
        if (!value.IsNull() && value.type != Step::kMapping) {
          TypeError(value, valueType);
          in_.Skip(value);
          continue;
        }
        if (duplicate) {
          // Read the repeated entry anyway, so that its own faults show.
          if (!value.IsNull()) {
            std::unique_ptr<pb::Message> scratch(r->GetMessageFactory()->GetPrototype(f.record)->New());
            Message(scratch.get(), Child(f));
          }
          dupError();
          continue;
        }
        const bool replaced = existing >= 0;
        pb::Message* entry = NewEntry(m, r, f, std::move(k), std::move(id), existing, seen, count);
        // An empty body leaves the entry without a value: the record is
        // absent, as the rule walk and the graph build see it, as long as
        // the map is read through reflection.
        if (value.IsNull()) {
          f.entries->ClearField(entry, f.value.fd);
        } else {
          pb::Message* target = f.entries->MutableMessage(entry, f.value.fd);
          if (replaced) target->Clear();
          Message(target, Child(f));
        }
        continue;
      }
      Scalar sv;
      if (!ReadScalar(value, f.value, valueType, &sv)) continue;
      if (duplicate) {
        dupError();
        continue;
      }
      pb::Message* entry = NewEntry(m, r, f, std::move(k), std::move(id), existing, seen, count);
      SetSingular(entry, f.entries, f.value, std::move(sv));
    }
  }

  // The entry of a key: the one it had (existing, its index), else a new
  // one at the end, count entries growing by it.
  static pb::Message* NewEntry(pb::Message* m, const pb::Reflection* r, FieldSpec& f, Scalar k, std::string id,
                               int existing, SeenKeys& seen, int& count) {
    pb::Message* entry = existing >= 0 ? r->MutableRepeatedMessage(m, f.self.fd, existing)
                                       : r->AddMessage(m, f.self.fd);
    if (f.entries == nullptr) f.entries = entry->GetReflection();
    if (existing >= 0) return entry;
    SetSingular(entry, f.entries, f.key, std::move(k));
    seen.Set(std::move(id), count++);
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

  static void SetSingular(pb::Message* m, const pb::Reflection* r, const ScalarSpec& f, Scalar v) {
    const FD* fd = f.fd;
    switch (f.cpp) {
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

  // Reads a scalar (or null, giving the zero value) for the field's type;
  // records the failure and returns false when it does not fit.
  bool ReadScalar(const Step& n, const ScalarSpec& f, const Into& into, Scalar* out) {
    if (n.type != Step::kScalar) {
      TypeError(n, into);
      in_.Skip(n);
      return false;
    }
    if (n.IsNull()) return true;
    bool ok = false;
    switch (f.cpp) {
      case FD::CPPTYPE_STRING:
        if (f.type == FD::TYPE_BYTES && n.tag == Tag::kBinary) {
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
        auto v = WholeNumber(n.tag, n.value);
        if (!v) break;
        bool wide = f.cpp == FD::CPPTYPE_INT64;
        uint64_t posMax = wide ? uint64_t(std::numeric_limits<int64_t>::max()) : uint64_t(std::numeric_limits<int32_t>::max());
        if (v->mag > posMax + (v->neg ? 1 : 0)) break;
        out->i = v->neg ? static_cast<int64_t>(0 - v->mag) : static_cast<int64_t>(v->mag);
        if (f.cpp == FD::CPPTYPE_ENUM && f.fd->enum_type()->FindValueByNumber(static_cast<int>(out->i)) == nullptr &&
            f.fd->file()->syntax() != pb::FileDescriptor::SYNTAX_PROTO3) {
          break;
        }
        ok = true;
        break;
      }
      case FD::CPPTYPE_UINT32:
      case FD::CPPTYPE_UINT64: {
        auto v = WholeNumber(n.tag, n.value);
        if (!v || (v->neg && v->mag != 0)) break;
        if (f.cpp == FD::CPPTYPE_UINT32 && v->mag > std::numeric_limits<uint32_t>::max()) break;
        out->u = v->mag;
        ok = true;
        break;
      }
      case FD::CPPTYPE_FLOAT:
      case FD::CPPTYPE_DOUBLE: {
        auto v = internal::ReadNumber(n.tag, n.value, internal::OutOfRange::kFail);
        if (!v) break;
        if (f.cpp == FD::CPPTYPE_FLOAT && std::isfinite(v->d) && std::fabs(v->d) > std::numeric_limits<float>::max()) {
          break;
        }
        out->d = v->d;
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
  // Node-based: specs stay where they are as more types are added.
  std::unordered_map<const pb::Descriptor*, TypeSpec> types_;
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
