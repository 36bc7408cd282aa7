/*
 * Builds a YAML value tree from any protobuf message through reflection, without knowing its
 * generated class. FromMessage visits the fields in descriptor order, leaves out those that are
 * unset or zero, and shapes the rest as mappings, sequences or scalars. Scalar reads one value and
 * calls FromMessage again for a message, so the recursion follows the nesting of the data. The
 * message is only read.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>

#include "platform/yaml/value.h"

namespace tarnwick::yaml {

namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

// An index of 0 or more picks an element of a repeated field, and -1 reads a singular one. The two
// must match the field, as reflection treats a getter of the wrong kind as a fatal error.
Value Scalar(const pb::Message& m, const FD* fd, int index) {
  const pb::Reflection* r = m.GetReflection();
  bool rep = index >= 0;
  switch (fd->cpp_type()) {
    case FD::CPPTYPE_STRING:
      // Fields of type bytes come here too, since protobuf gives them the same C++ type as
      // strings.
      return Value::String(rep ? r->GetRepeatedString(m, fd, index) : r->GetString(m, fd));
    case FD::CPPTYPE_INT32: return Value::Int(rep ? r->GetRepeatedInt32(m, fd, index) : r->GetInt32(m, fd));
    case FD::CPPTYPE_INT64: return Value::Int(rep ? r->GetRepeatedInt64(m, fd, index) : r->GetInt64(m, fd));
    case FD::CPPTYPE_UINT32: return Value::Int(rep ? r->GetRepeatedUInt32(m, fd, index) : r->GetUInt32(m, fd));
    case FD::CPPTYPE_UINT64: {
      uint64_t u = rep ? r->GetRepeatedUInt64(m, fd, index) : r->GetUInt64(m, fd);
      // Only values above INT64_MAX become Uint: 9223372036854775807 is still an Int, and one more
      // is not. The values of one uint64 field can therefore differ in type.
      return u <= uint64_t(INT64_MAX) ? Value::Int(int64_t(u)) : Value::Uint(u);
    }
    case FD::CPPTYPE_FLOAT: return Value::Float(rep ? r->GetRepeatedFloat(m, fd, index) : r->GetFloat(m, fd));
    case FD::CPPTYPE_DOUBLE: return Value::Float(rep ? r->GetRepeatedDouble(m, fd, index) : r->GetDouble(m, fd));
    case FD::CPPTYPE_BOOL: return Value::Bool(rep ? r->GetRepeatedBool(m, fd, index) : r->GetBool(m, fd));
    // Enums are written as their number, not their name.
    case FD::CPPTYPE_ENUM: return Value::Int(rep ? r->GetRepeatedEnumValue(m, fd, index) : r->GetEnumValue(m, fd));
    case FD::CPPTYPE_MESSAGE:
      return FromMessage(rep ? r->GetRepeatedMessage(m, fd, index) : r->GetMessage(m, fd));
  }
  return Value();
}

// Decides which singular scalars are left out. It sees the value alone, not presence, so a field
// explicitly set to 0 or "" counts as zero too.
bool IsZero(const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull: return true;
    case Value::Type::kBool: return !v.AsBool();
    case Value::Type::kInt: return v.AsInt() == 0;
    case Value::Type::kUint: return v.AsUint() == 0;
    case Value::Type::kFloat: return v.AsFloat() == 0;
    case Value::Type::kString: return v.AsString().empty();
    case Value::Type::kSequence:
    case Value::Type::kMapping: return false;
  }
  return false;
}

}  // namespace

Value FromMessage(const pb::Message& m) {
  const pb::Descriptor* d = m.GetDescriptor();
  const pb::Reflection* r = m.GetReflection();
  Value::Members members;
  for (int i = 0; i < d->field_count(); ++i) {
    const FD* fd = d->field(i);
    std::string key = FieldKey(fd);
    // An empty key keeps the field out of the output.
    if (key.empty()) continue;
    Value v;
    // Maps must be tested before repeated fields, because protobuf reports a map as repeated as
    // well.
    if (fd->is_map()) {
      int n = r->FieldSize(m, fd);
      if (n == 0) continue;
      const FD* kf = fd->message_type()->map_key();
      const FD* vf = fd->message_type()->map_value();
      Value::Members entries;
      for (int k = 0; k < n; ++k) {
        const pb::Message& e = r->GetRepeatedMessage(m, fd, k);
        // An entry whose message value is not set becomes null rather than an empty mapping.
        // Scalar values are kept even when zero, so no key is lost.
        Value value = vf->cpp_type() == FD::CPPTYPE_MESSAGE && !e.GetReflection()->HasField(e, vf) ? Value()
                                                                                                  : Scalar(e, vf, -1);
        entries.emplace_back(Scalar(e, kf, -1), std::move(value));
      }
      // Map keys are all of one scalar kind; records inside keep their
      // field order.
      std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        // Protobuf promises no order for map entries, so sorting makes the output repeatable.
        const Value& x = a.first;
        const Value& y = b.first;
        // uint64 keys can mix Int and Uint, for instance 5 and 9223372036854775808. Comparing
        // types first keeps the order consistent.
        if (x.type() != y.type()) return x.type() < y.type();
        switch (x.type()) {
          case Value::Type::kString: return x.AsString() < y.AsString();
          case Value::Type::kInt: return x.AsInt() < y.AsInt();
          case Value::Type::kUint: return x.AsUint() < y.AsUint();
          case Value::Type::kBool: return x.AsBool() < y.AsBool();
          default: return false;
        }
      });
      v = Value::Mapping(std::move(entries));
    } else if (fd->is_repeated()) {
      int n = r->FieldSize(m, fd);
      if (n == 0) continue;
      std::vector<Value> items;
      items.reserve(n);
      // Zero elements stay, since dropping one would shift those after it: 0, 5 remains two items.
      for (int k = 0; k < n; ++k) items.push_back(Scalar(m, fd, k));
      v = Value::Sequence(std::move(items));
    } else if (fd->cpp_type() == FD::CPPTYPE_MESSAGE) {
      // Presence decides here, so a message that is set but empty still appears, as an empty
      // mapping.
      if (!r->HasField(m, fd)) continue;
      v = FromMessage(r->GetMessage(m, fd));
    } else {
      v = Scalar(m, fd, -1);
      if (IsZero(v)) continue;
    }
    members.emplace_back(Value::String(std::move(key)), std::move(v));
  }
  return Value::Mapping(std::move(members));
}

}  // namespace tarnwick::yaml
