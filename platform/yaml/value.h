#pragma once

// A plain data tree read from YAML (or written as YAML, platform/yaml/write.h):
// for template values, for showing a stored JSON text as YAML, and for
// writing records out.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.h"
#include "platform/yaml/parse.h"
#include "platform/yaml/proto.h"

namespace tarnwick::yaml {

class Value {
 public:
  enum class Type : uint8_t { kNull, kBool, kInt, kUint, kFloat, kString, kSequence, kMapping };
  using Members = std::vector<std::pair<Value, Value>>;

  Value() = default;
  static Value Bool(bool b);
  static Value Int(int64_t i);
  // Only for whole numbers past the int64 range, as the reader makes them.
  static Value Uint(uint64_t u);
  static Value Float(double d);
  static Value String(std::string s);
  static Value Sequence(std::vector<Value> items = {});
  static Value Mapping(Members members = {});

  Type type() const { return type_; }
  bool IsNull() const { return type_ == Type::kNull; }
  bool AsBool() const { return b_; }
  int64_t AsInt() const { return i_; }
  uint64_t AsUint() const { return u_; }
  double AsFloat() const { return d_; }
  const std::string& AsString() const { return s_; }
  const std::vector<Value>& Items() const { return items_; }
  std::vector<Value>& Items() { return items_; }
  // A mapping's members in document order.
  const Members& Entries() const { return members_; }
  Members& Entries() { return members_; }

  // The member under key, or nullptr.
  const Value* Find(const Value& key) const;

  // Go's %#v of a scalar: texts quoted, numbers and booleans as written.
  std::string GoSyntax() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  Type type_ = Type::kNull;
  bool b_ = false;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double d_ = 0;
  std::string s_;
  std::vector<Value> items_;
  Members members_;
};

// Reads the document as plain data: null, bool, int (Uint past int64,
// Float past uint64), float and text by the resolved tag, sequences and
// mappings with keys of any kind. In strict mode the same key twice in a
// mapping fails with "line %d: key %#v already set in map" (keys 1 and "1"
// differ); otherwise the later one wins. Failures come as in Decode.
Result<Value> DecodeValue(const Document& doc, const DecodeOptions& options = {});
// Parse, then DecodeValue. A text with no document is ErrEOF.
Result<Value> UnmarshalValue(std::string_view text, const DecodeOptions& options = {});

// A record as data by its document keys (see FieldKey), fields in
// declaration order, leaving out those at their zero value (empty text, 0,
// false, empty list or map, absent record); map entries in key order, an
// entry without value as null; enums as numbers, bytes as text.
Value FromMessage(const google::protobuf::Message& m);

// A JSON text as YAML: the same tree, numbers keeping their whole or
// fractional kind, every mapping's keys sorted. The text is read by the
// strict JSON reader (platform/json/read.h, with its nesting bound): any
// JSON, escapes, key lengths and layout included; anything else fails
// with the reader's error. An empty text is "null\n".
Result<std::string> JSONToYAML(std::string_view json);

}  // namespace tarnwick::yaml
