#pragma once

// The one-line text form of API messages and the names of enum values.
//
// String writes the set fields of a message in declaration order as
// name:value, one blank between fields and none around the colon; nested
// messages in braces, map entries in key order as name:{key:K value:V},
// strings and bytes quoted with C-like escapes, unnamed enum values in
// decimal. An absent message is "<nil>". Equal contents give equal texts,
// so the form also serves as a key.

#include <google/protobuf/generated_enum_reflection.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace google::protobuf {
class EnumDescriptor;
class Message;
}  // namespace google::protobuf

namespace tarnwick::api::v1 {

std::string String(const google::protobuf::Message* m);
inline std::string String(const google::protobuf::Message& m) { return String(&m); }

// The value's name, or its number in decimal (with its sign) when the enum
// names no value with that number.
std::string EnumString(const google::protobuf::EnumDescriptor* e, int number);

template <typename E>
  requires google::protobuf::is_proto_enum<E>::value
std::string EnumString(E value) {
  return EnumString(google::protobuf::GetEnumDescriptor<E>(), static_cast<int>(value));
}

// The number of the value with this name, or nothing.
std::optional<int32_t> EnumNumber(const google::protobuf::EnumDescriptor* e, std::string_view name);

}  // namespace tarnwick::api::v1
