#pragma once

// How API messages go on and come off the wire, for the generated service
// code (through traits.h) and for the calls of pkg/api/v1/rpc.h.
//
// gRPC's own protobuf traits decode with protobuf's default limit of 100
// nested messages, where the peer's run time allows 10,000, and a unary
// reply that fails to decode reaches the caller as Unimplemented "No message
// returned for unary request". These traits decode with the peer's limit
// and mark a failed decode so that the caller can report it as what it is.

#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

namespace google::protobuf {
class Message;
class MessageLite;
}  // namespace google::protobuf

namespace tarnwick::api::v1::wire {

// Message levels below the outermost one that a decoded message may hold.
inline constexpr int kRecursionLimit = 10000;

// The status text of a reply that could not be decoded.
inline constexpr const char* kUnmarshalFailed = "grpc: failed to unmarshal the received message";

struct Traits {
  static grpc::Status Serialize(const google::protobuf::MessageLite& msg, grpc::ByteBuffer* bb, bool* own_buffer);
  static grpc::Status Deserialize(grpc::ByteBuffer* buffer, google::protobuf::MessageLite* msg);
};

// Decoding runs on the thread that waits for the message, so a caller
// clears the mark, receives into msg and asks whether decoding msg failed.
void ClearDecodeFailure();
bool DecodeFailed(const google::protobuf::MessageLite* msg);

// OK, or Internal naming a string field (at any depth, list
// elements and map keys included) that is not valid UTF-8: proto3 strings
// must be, and the peer refuses or mangles the whole message otherwise.
grpc::Status CheckOutgoing(const google::protobuf::Message& msg);

// Protobuf's diagnostics go nowhere: standard error belongs to job output,
// and every failure they describe reaches the user as an error anyway.
void SilenceProtobufLog();

}  // namespace tarnwick::api::v1::wire
