#pragma once

// How the calls of the generated stubs take in what the peer sends, where
// gRPC's own way fails us (included through traits.h, before any stub):
//
// - A unary call is run as a stream: after its reply it asks for one more,
//   so that a peer sending two is seen (gRPC's call waits for ever for a
//   status that sits behind the unread one), and no reply with OK is a
//   failure of its own ("Unimplemented" would say the method is missing).
// - Every call's status keeps its code as the number sent. gRPC's Status
//   holds the code as its enum, and a number the enum does not name (a
//   proxy's, a newer peer's) is undefined there.
//
// The stubs still return a grpc::Status (Unknown for a code gRPC does not
// name); the status as sent is taken with TakeStatus on the thread that
// made the call, right after it returns.

#include <grpc/grpc.h>
#include <grpcpp/impl/call_op_set.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/support/sync_stream.h>

#include <string>

#include "pkg/api/v1/wire/wire.h"

namespace tarnwick::api::v1::wire {

// A call's status as the peer sent it.
struct WireStatus {
  int code = 0;
  std::string message;
};

// The texts of a unary call whose replies break its protocol.
inline constexpr const char* kExtraReply = "grpc: protocol violation: a unary call received more than one reply";
inline constexpr const char* kNoReply = "grpc: protocol violation: a unary call ended with OK but no reply";

// Keeps s as the status of the call that this thread just ended, and
// returns it as gRPC's Status.
grpc::Status KeepStatus(WireStatus s);
// That status, once; Unknown when no call left one.
WireStatus TakeStatus();

// The receiving of a call's status, in place of gRPC's
// CallOpClientRecvStatus (an operation of a grpc::internal::CallOpSet).
class RecvStatusOp {
 public:
  // Asks for the status, the server's trailing metadata into trailing.
  void RecvStatus(grpc::internal::MetadataMap* trailing) { trailing_ = trailing; }
  // What came, once the batch is over.
  const WireStatus& Received() const { return received_; }

 protected:
  void AddOp(grpc_op* ops, size_t* nops);
  void FinishOp(bool* status);
  void SetInterceptionHookPoint(grpc::internal::InterceptorBatchMethodsImpl* methods);
  void SetFinishInterceptionHookPoint(grpc::internal::InterceptorBatchMethodsImpl* methods);
  void SetHijackingState(grpc::internal::InterceptorBatchMethodsImpl* methods);

 private:
  grpc::internal::MetadataMap* trailing_ = nullptr;
  bool hijacked_ = false;
  grpc_status_code code_{};  // written by gRPC's core, read as its bytes
  grpc_slice details_{};
  const char* error_string_ = nullptr;
  grpc::Status seen_by_interceptors_;
  WireStatus received_;
};

}  // namespace tarnwick::api::v1::wire

namespace grpc {

template <>
class SerializationTraits<::google::protobuf::MessageLite, void> : public ::tarnwick::api::v1::wire::Traits {};

namespace internal {

// Every unary call of a stub (they all go through the messages' base).
template <>
class BlockingUnaryCallImpl<::google::protobuf::MessageLite, ::google::protobuf::MessageLite> {
 public:
  BlockingUnaryCallImpl(ChannelInterface* channel, const RpcMethod& method, ClientContext* context,
                        const ::google::protobuf::MessageLite& request, ::google::protobuf::MessageLite* result);
  Status status() { return status_; }

 private:
  Status status_;
};

}  // namespace internal

// Finish of one stream type (ClientReader<R> or ClientReaderWriter<W, R>)
// through RecvStatusOp; traits.h gives it to every stream of the stubs.
#define TARNWICK_WIRE_STREAM_FINISH(...)                                                                   \
  template <>                                                                                              \
  inline Status __VA_ARGS__::Finish() {                                                                    \
    internal::CallOpSet<internal::CallOpRecvInitialMetadata, ::tarnwick::api::v1::wire::RecvStatusOp> ops; \
    if (!context_->initial_metadata_received_) ops.RecvInitialMetadata(context_);                          \
    ops.RecvStatus(&context_->trailing_metadata_);                                                         \
    call_.PerformOps(&ops);                                                                                \
    cq_.Pluck(&ops);                                                                                       \
    return ::tarnwick::api::v1::wire::KeepStatus(ops.Received());                                          \
  }

}  // namespace grpc
