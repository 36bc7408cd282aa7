/*
 * Encodes and decodes gRPC messages and checks the strings of outgoing ones. Encoding goes
 * straight to gRPC's serializer; decoding parses the byte buffer here and, on failure, leaves the
 * message's address in a mark kept per thread. The receiving code clears that mark, receives, then
 * asks about its own message on the same thread. The string check shares no state with these.
 */
#include "pkg/api/v1/wire/wire.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>

#include <string>
#include <vector>

#include "platform/utf8/utf8.h"

namespace tarnwick::api::v1::wire {

namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

// Compared by address and never dereferenced. A later success does not reset it, so a caller
// clears it first: a new message could sit at the old address.
thread_local const pb::MessageLite* g_failed = nullptr;

bool IsCheckedString(const FD* f) {
  return f->type() == FD::TYPE_STRING && f->file()->syntax() == pb::FileDescriptor::SYNTAX_PROTO3;
}

grpc::Status InvalidUTF8(const FD* f) {
  return grpc::Status(grpc::StatusCode::INTERNAL,
                      "grpc: error while marshaling: string field " + f->full_name() + " contains invalid UTF-8");
}

}  // namespace

grpc::Status Traits::Serialize(const pb::MessageLite& msg, grpc::ByteBuffer* bb, bool* own_buffer) {
  return grpc::GenericSerialize<grpc::ProtoBufferWriter, pb::MessageLite>(msg, bb, own_buffer);
}

grpc::Status Traits::Deserialize(grpc::ByteBuffer* buffer, pb::MessageLite* msg) {
  if (buffer == nullptr) {
    g_failed = msg;
    return grpc::Status(grpc::StatusCode::INTERNAL, kUnmarshalFailed);
  }
  bool ok = false;
  {
    // The block destroys the reader before Clear, since the reader still refers to the buffer.
    grpc::ProtoBufferReader reader(buffer);
    if (reader.status().ok()) {
      pb::io::CodedInputStream in(&reader);
      in.SetRecursionLimit(kRecursionLimit);
      // A parse can also stop early at a stray end-group tag; the second test accepts only a stop
      // at the real end of the input.
      ok = msg->ParseFromCodedStream(&in) && in.ConsumedEntireMessage();
    }
  }
  buffer->Clear();
  if (!ok) {
    g_failed = msg;
    return grpc::Status(grpc::StatusCode::INTERNAL, kUnmarshalFailed);
  }
  return grpc::Status::OK;
}

void ClearDecodeFailure() { g_failed = nullptr; }

bool DecodeFailed(const pb::MessageLite* msg) { return msg != nullptr && g_failed == msg; }

grpc::Status CheckOutgoing(const pb::Message& msg) {
  // A loop over a stack of its own: a message may nest as deep as the peer
  // decodes, further than the machine stack should go.
  std::vector<const pb::Message*> todo{&msg};
  std::string scratch;
  while (!todo.empty()) {
    const pb::Message& m = *todo.back();
    todo.pop_back();
    const pb::Descriptor* d = m.GetDescriptor();
    const pb::Reflection* r = m.GetReflection();
    for (int k = 0; k < d->field_count(); ++k) {
      const FD* f = d->field(k);
      const bool message = f->cpp_type() == FD::CPPTYPE_MESSAGE;
      if (!message && !IsCheckedString(f)) continue;
      if (!f->is_repeated()) {
        if (!r->HasField(m, f)) continue;
        if (message) {
          todo.push_back(&r->GetMessage(m, f));
        } else if (!utf8::ValidString(r->GetStringReference(m, f, &scratch))) {
          return InvalidUTF8(f);
        }
        continue;
      }
      // A map field shows up here as repeated entry messages, so its keys and values are checked
      // once the entries are popped.
      for (int i = 0, n = r->FieldSize(m, f); i < n; ++i) {
        if (message) {
          todo.push_back(&r->GetRepeatedMessage(m, f, i));
        } else if (!utf8::ValidString(r->GetRepeatedStringReference(m, f, i, &scratch))) {
          return InvalidUTF8(f);
        }
      }
    }
  }
  return grpc::Status::OK;
}

void SilenceProtobufLog() { pb::SetLogHandler(nullptr); }

}  // namespace tarnwick::api::v1::wire
