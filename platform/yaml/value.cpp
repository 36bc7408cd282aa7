/*
 * Turns YAML and JSON texts into Value trees and compares, searches and prints those values. For
 * YAML, UnmarshalValue parses the text and DecodeValue walks its nodes with a ValueDecoder, which
 * collects misfits and repeated keys and reports them together at the end. For JSON, JSONToYAML
 * feeds the reader's events to a JSONValueBuilder, then sorts the keys and writes the tree as
 * YAML. Both ways type their plain scalars through ScalarValue, so a number gets the same type
 * from either text. Both also find repeated keys through a hash index of positions, while the
 * members themselves stay in order.
 */
#include "platform/yaml/value.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/fmt/fmt.h"
#include "platform/json/read.h"
#include "platform/yaml/internal.h"
#include "platform/yaml/write.h"

namespace tarnwick::yaml {

// The makers set type_ together with the one field that belongs to it. Readers must check the type
// first, since the other fields keep their defaults.
Value Value::Bool(bool b) {
  Value v;
  v.type_ = Type::kBool;
  v.b_ = b;
  return v;
}
Value Value::Int(int64_t i) {
  Value v;
  v.type_ = Type::kInt;
  v.i_ = i;
  return v;
}
Value Value::Uint(uint64_t u) {
  Value v;
  v.type_ = Type::kUint;
  v.u_ = u;
  return v;
}
Value Value::Float(double d) {
  Value v;
  v.type_ = Type::kFloat;
  v.d_ = d;
  return v;
}
Value Value::String(std::string s) {
  Value v;
  v.type_ = Type::kString;
  v.s_ = std::move(s);
  return v;
}
Value Value::Sequence(std::vector<Value> items) {
  Value v;
  v.type_ = Type::kSequence;
  v.items_ = std::move(items);
  return v;
}
Value Value::Mapping(Members members) {
  Value v;
  v.type_ = Type::kMapping;
  v.members_ = std::move(members);
  return v;
}

// Types must match exactly, so Int(1) differs from Float(1). NaN equals NaN here, unlike in C++,
// so that a repeated .nan key is recognized. Mappings compare member by member in order: the same
// members in another order are not equal. KeyId must follow the same rules.
bool operator==(const Value& a, const Value& b) {
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case Value::Type::kNull: return true;
    case Value::Type::kBool: return a.b_ == b.b_;
    case Value::Type::kInt: return a.i_ == b.i_;
    case Value::Type::kUint: return a.u_ == b.u_;
    case Value::Type::kFloat: return a.d_ == b.d_ || (std::isnan(a.d_) && std::isnan(b.d_));
    case Value::Type::kString: return a.s_ == b.s_;
    case Value::Type::kSequence: return a.items_ == b.items_;
    case Value::Type::kMapping: return a.members_ == b.members_;
  }
  return false;
}

// Scans the members in order. The pointer leads into this value and lasts only until its members
// change.
const Value* Value::Find(const Value& key) const {
  for (const auto& [k, v] : members_) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string Value::GoSyntax() const {
  switch (type_) {
    case Type::kNull: return "<nil>";
    case Type::kBool: return b_ ? "true" : "false";
    case Type::kInt: return std::to_string(i_);
    case Type::kUint: return std::to_string(u_);
    case Type::kFloat: return fmt::V(d_);
    case Type::kString: return fmt::Quote(s_);
    case Type::kSequence:
    case Type::kMapping: break;
  }
  return Marshal(*this);
}

namespace {

using internal::IsNull;

// An empty result means the text does not fit its tag, and the caller reports it. The null value
// is a real result and not a failure.
std::optional<Value> ScalarValue(Tag tag, std::string_view s) {
  switch (tag) {
    case Tag::kNull: return Value();
    case Tag::kBool: {
      auto b = internal::BoolValue(s);
      if (!b) return std::nullopt;
      return Value::Bool(*b);
    }
    case Tag::kInt:
    case Tag::kFloat: {
      auto v = internal::ReadNumber(tag, s, internal::OutOfRange::kNearest);
      if (!v) return std::nullopt;
      // An int tag also ends as a float when the number was not read as whole.
      if (tag == Tag::kFloat || !v->whole) return Value::Float(v->d);
      if (!v->neg && v->mag <= uint64_t(std::numeric_limits<int64_t>::max())) return Value::Int(int64_t(v->mag));
      // Reaches one further than the positive side, to 2^63. Subtracting from 0 in unsigned
      // arithmetic is well defined there, while negating an int64_t would overflow: for 5 it gives
      // 2^64 - 5, which converts to -5.
      if (v->neg && v->mag <= uint64_t(std::numeric_limits<int64_t>::max()) + 1) return Value::Int(int64_t(0 - v->mag));
      // Only magnitudes above the int64 range get here, so Uint starts at 9223372036854775808 and
      // smaller numbers are Int.
      if (!v->neg) return Value::Uint(v->mag);
      // Below the int64 range: a float, as near as it gets, for a decimal.
      if (!v->decimal) return std::nullopt;
      return Value::Float(v->d);
    }
    case Tag::kStr:
    case Tag::kBinary:
    case Tag::kOther: return Value::String(std::string(s));
    case Tag::kSeq:
    case Tag::kMap: break;
  }
  return std::nullopt;
}

// What makes two scalar keys equal, as operator== sees it; none for a
// collection.
std::optional<std::string> KeyId(const Value& k) {
  // The leading letter keeps the kinds apart: the integer 1 is "i1", the text 1 is "s1". A float
  // uses its 8 raw bytes, so no digits are lost to formatting, and "fnan" cannot clash with it,
  // being shorter.
  switch (k.type()) {
    case Value::Type::kNull: return std::string("n");
    case Value::Type::kBool: return std::string(k.AsBool() ? "b1" : "b0");
    case Value::Type::kInt: return std::to_string(k.AsInt()).insert(0, 1, 'i');
    case Value::Type::kUint: return std::to_string(k.AsUint()).insert(0, 1, 'u');
    case Value::Type::kFloat: {
      double d = k.AsFloat();
      if (std::isnan(d)) return std::string("fnan");
      if (d == 0) d = 0;  // -0 equals 0
      std::string id = "f";
      id.append(reinterpret_cast<const char*>(&d), sizeof d);
      return id;
    }
    case Value::Type::kString: return "s" + k.AsString();
    case Value::Type::kSequence:
    case Value::Type::kMapping: break;
  }
  return std::nullopt;
}

// Serves one document: call Decode on the root, then Finish. A null value from Decode may stand
// for a failure, so the tree counts only if Finish reports none.
class ValueDecoder {
 public:
  ValueDecoder(const Document& doc, const DecodeOptions& options) : options_(options), guard_(doc, options.limits) {}

  Value Decode(const Node* raw) {
    const Node* n = guard_.Enter(raw);
    if (n == nullptr) return Value();
    switch (n->kind) {
      case Kind::kScalar:
      case Kind::kAlias: {
        auto v = ScalarValue(n->tag, n->value());
        if (!v) {
          // The failure is noted and a null takes the value's place, so reading goes on and later
          // failures are found too.
          errors_.push_back(CannotUnmarshal(n, "interface {}"));
          return Value();
        }
        return *v;
      }
      case Kind::kSequence: {
        // A successful Descend must be matched by one Ascend. A refused one returns at once,
        // without it.
        if (!guard_.Descend()) return Value();
        std::vector<Value> items;
        items.reserve(n->children().size());
        for (const Node* c : n->children()) items.push_back(Decode(c));
        guard_.Ascend();
        return Value::Sequence(std::move(items));
      }
      case Kind::kMapping: {
        if (!guard_.Descend()) return Value();
        Value::Members members;
        members.reserve(n->children().size() / 2);
        // Scalar keys by identity, so that a large mapping is not checked
        // member against member; collection keys are rare and compared.
        std::unordered_map<std::string, size_t> index;
        // Children alternate between key and value, so the pair is at i and i + 1.
        for (size_t i = 0; i + 1 < n->children().size(); i += 2) {
          Value key = Decode(n->children()[i]);
          // The value is decoded before the key is looked up, so failures inside a repeated key's
          // value are also reported, ahead of the repeat itself.
          Value value = Decode(n->children()[i + 1]);
          auto id = KeyId(key);
          auto it = members.end();
          if (id) {
            auto found = index.find(*id);
            if (found != index.end()) it = members.begin() + static_cast<std::ptrdiff_t>(found->second);
          } else {
            it = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
          }
          if (it == members.end()) {
            // The size is taken before the member is added, which makes it the position the member
            // is about to get.
            if (id) index.emplace(std::move(*id), members.size());
            members.emplace_back(std::move(key), std::move(value));
          } else if (options_.strict) {
            errors_.push_back("line " + std::to_string(n->children()[i + 1]->line) + ": key " + key.GoSyntax() +
                              " already set in map");
          } else {
            // The key keeps its first place and takes the last value: {a: 1, b: 2, a: 3} gives a:
            // 3, b: 2.
            it->second = std::move(value);
          }
        }
        guard_.Ascend();
        return Value::Mapping(std::move(members));
      }
    }
    return Value();
  }

  Error Finish() const { return UnmarshalErrors(guard_, errors_); }

 private:
  // Kept by reference, so the options must outlive the decoder.
  const DecodeOptions& options_;
  Guard guard_;
  std::vector<std::string> errors_;
};

}  // namespace

Result<Value> DecodeValue(const Document& doc, const DecodeOptions& options) {
  if (doc.root() == nullptr) return ErrEOF();
  ValueDecoder d(doc, options);
  Value v = d.Decode(doc.root());
  // On failure the partly filled value is dropped and only the error is returned.
  if (auto err = d.Finish(); err) return err;
  return v;
}

Result<Value> UnmarshalValue(std::string_view text, const DecodeOptions& options) {
  auto doc = Parse(text, options.limits);
  if (!doc.ok()) return doc.error();
  // The document may go away on return: scalar texts are copied into the values.
  return DecodeValue(*doc, options);
}

namespace {

// A JSON text as data, as the value reader makes the same text of YAML:
// numbers and literals by the tag a plain scalar of their text resolves to,
// a key given twice keeping its first place and its last value.
class JSONValueBuilder : public json::Events {
 public:
  explicit JSONValueBuilder(Value* root) : root_(root) {}

  bool BeginObject() override { return Open(Value::Mapping()); }
  bool BeginArray() override { return Open(Value::Sequence()); }
  bool EndObject() override { return Close(); }
  bool EndArray() override { return Close(); }
  bool Key(std::string_view k) override {
    Frame& top = open_.back();
    Value::Members& members = top.value->Entries();
    auto [it, added] = top.index.try_emplace(std::string(k), members.size());
    if (added) {
      members.emplace_back(Value::String(std::string(k)), Value());
    } else {
      // Cleared so that nothing of the earlier value remains under the repeated key.
      members[it->second].second = Value();
    }
    // Taken only after the member is added, since adding one may move the others in memory.
    top.slot = &members[it->second].second;
    return true;
  }
  bool String(std::string_view s) override { return Put(Value::String(std::string(s))); }
  bool Number(std::string_view n) override { return Plain(n); }
  bool Bool(bool b) override { return Plain(b ? "true" : "false"); }
  bool Null() override { return Plain("null"); }

  const std::string& error() const { return error_; }

 private:
  struct Frame {
    Value* value;
    // A mapping's keys and their places; the member being read.
    std::unordered_map<std::string, size_t> index;
    Value* slot = nullptr;
  };

  bool Plain(std::string_view text) {
    // The tag comes from the spelling, so 1 becomes an integer and 1.5 a float.
    auto v = ScalarValue(ResolvePlain(text), text);
    if (!v) {
      error_ = "cannot read " + std::string(text);
      return false;
    }
    return Put(std::move(*v));
  }

  // Where the next value goes; a collection does not grow while a value in
  // it is open, so the places kept stay valid.
  Value* Place(Value v) {
    if (open_.empty()) {
      *root_ = std::move(v);
      return root_;
    }
    Frame& top = open_.back();
    if (top.value->type() == Value::Type::kSequence) {
      top.value->Items().push_back(std::move(v));
      return &top.value->Items().back();
    }
    *top.slot = std::move(v);
    return top.slot;
  }

  bool Put(Value v) {
    Place(std::move(v));
    return true;
  }
  bool Open(Value v) {
    // Place runs before the frame is pushed and so still sees the parent on top. Frames may move
    // as open_ grows, but their pointers lead into the tree and stay good.
    open_.push_back(Frame{Place(std::move(v)), {}, nullptr});
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  Value* root_;
  std::vector<Frame> open_;
  std::string error_;
};

}  // namespace

Result<std::string> JSONToYAML(std::string_view json) {
  // A workflow stored without a specification shows as null.
  if (json.empty()) return std::string("null\n");
  Value v;
  JSONValueBuilder builder(&v);
  if (json::ReadResult r = json::Read(json, &builder); r.error) return r.error;
  // A number or literal the builder refused is reported through its own error text, so both errors
  // must be checked before v is used.
  if (!builder.error().empty()) return Error(builder.error());
  SortKeys(v);
  return Marshal(v);
}

}  // namespace tarnwick::yaml
