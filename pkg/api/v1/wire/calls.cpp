/*
 * Runs a blocking unary call as up to three batches on one private completion queue: send and
 * first read, a second read if a reply came, then the status. The status passes from core through
 * RecvStatusOp into a WireStatus, which the constructor may replace with an Internal one when the
 * replies were wrong. KeepStatus then leaves the raw form in a thread-local slot and hands back a
 * grpc::Status. TakeStatus empties that slot, so it must run on the same thread before another
 * call ends there.
 */
#include "pkg/api/v1/wire/calls.h"

#include <grpc/support/alloc.h>

#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace tarnwick::api::v1::wire {

namespace {

namespace pb = google::protobuf;

thread_local std::optional<WireStatus> g_last;

// Codes 0 (OK) to 16 (Unauthenticated) are gRPC's.
constexpr int kLastNamedCode = 16;

}  // namespace

grpc::Status KeepStatus(WireStatus s) {
  // A sent code of 17 gives Unknown in the returned status, while g_last still holds 17.
  const int code = s.code >= 0 && s.code <= kLastNamedCode ? s.code : static_cast<int>(grpc::StatusCode::UNKNOWN);
  grpc::Status status = code == 0 ? grpc::Status::OK : grpc::Status(static_cast<grpc::StatusCode>(code), s.message);
  // Comes after status is built, since the move takes the message away.
  g_last = std::move(s);
  return status;
}

WireStatus TakeStatus() {
  WireStatus s =
      g_last ? std::move(*g_last) : WireStatus{static_cast<int>(grpc::StatusCode::UNKNOWN), "grpc: no status received"};
  // Emptied so that a second take reports Unknown instead of an older call's status.
  g_last.reset();
  return s;
}

void RecvStatusOp::AddOp(grpc_op* ops, size_t* nops) {
  if (trailing_ == nullptr || hijacked_) return;
  grpc_op* op = &ops[(*nops)++];
  std::memset(op, 0, sizeof *op);
  op->op = GRPC_OP_RECV_STATUS_ON_CLIENT;
  op->data.recv_status_on_client.trailing_metadata = trailing_->arr();
  op->data.recv_status_on_client.status = &code_;
  op->data.recv_status_on_client.status_details = &details_;
  op->data.recv_status_on_client.error_string = &error_string_;
  details_ = grpc_empty_slice();
}

void RecvStatusOp::FinishOp(bool*) {
  if (trailing_ == nullptr) return;
  // When hijacked, AddOp put nothing in the batch, so code_ and details_ hold no answer from core.
  if (hijacked_) {
    // An interceptor answered in the call's place, with a code it named.
    received_ = {static_cast<int>(seen_by_interceptors_.error_code()), seen_by_interceptors_.error_message()};
    return;
  }
  static_assert(sizeof code_ == sizeof(int));
  // Copied as bytes, because loading an enum with a number outside its range is undefined.
  std::memcpy(&received_.code, &code_, sizeof(int));
  received_.message.assign(reinterpret_cast<const char*>(GRPC_SLICE_START_PTR(details_)), GRPC_SLICE_LENGTH(details_));
  // The text was copied above; the slice is ours to release, and the empty one put in its place
  // keeps no stale reference.
  grpc_slice_unref(details_);
  details_ = grpc_empty_slice();
  if (error_string_ != nullptr) gpr_free(const_cast<char*>(error_string_));
  error_string_ = nullptr;
  const int code = received_.code;
  seen_by_interceptors_ = code >= 0 && code <= kLastNamedCode
                              ? grpc::Status(static_cast<grpc::StatusCode>(code), received_.message)
                              : grpc::Status(grpc::StatusCode::UNKNOWN, received_.message);
}

void RecvStatusOp::SetInterceptionHookPoint(grpc::internal::InterceptorBatchMethodsImpl* methods) {
  methods->SetRecvStatus(&seen_by_interceptors_);
  methods->SetRecvTrailingMetadata(trailing_);
}

void RecvStatusOp::SetFinishInterceptionHookPoint(grpc::internal::InterceptorBatchMethodsImpl* methods) {
  if (trailing_ == nullptr) return;
  methods->AddInterceptionHookPoint(grpc::experimental::InterceptionHookPoints::POST_RECV_STATUS);
}

void RecvStatusOp::SetHijackingState(grpc::internal::InterceptorBatchMethodsImpl* methods) {
  hijacked_ = true;
  if (trailing_ == nullptr) return;
  methods->AddInterceptionHookPoint(grpc::experimental::InterceptionHookPoints::PRE_RECV_STATUS);
}

}  // namespace tarnwick::api::v1::wire

namespace grpc::internal {

namespace pb = google::protobuf;
namespace wire = tarnwick::api::v1::wire;

BlockingUnaryCallImpl<pb::MessageLite, pb::MessageLite>::BlockingUnaryCallImpl(ChannelInterface* channel,
                                                                               const RpcMethod& method,
                                                                               ClientContext* context,
                                                                               const pb::MessageLite& request,
                                                                               pb::MessageLite* result) {
  CompletionQueue cq(
      grpc_completion_queue_attributes{GRPC_CQ_CURRENT_VERSION, GRPC_CQ_PLUCK, GRPC_CQ_DEFAULT_POLLING, nullptr});
  Call call(channel->CreateCall(method, context, &cq));

  CallOpSet<CallOpSendInitialMetadata, CallOpSendMessage, CallOpClientSendClose, CallOpRecvInitialMetadata,
            CallOpRecvMessage<pb::MessageLite>>
      first;
  // A request that cannot be serialized ends the call here, before any batch has started.
  if (Status bad = first.SendMessagePtr(&request); !bad.ok()) {
    status_ = wire::KeepStatus({static_cast<int>(bad.error_code()), bad.error_message()});
    return;
  }
  first.SendInitialMetadata(&context->send_initial_metadata_, context->initial_metadata_flags());
  first.ClientSendClose();
  first.RecvInitialMetadata(context);
  first.RecvMessage(result);
  // Lets the batch succeed when the stream ends without a message; got_message then tells the two
  // apart.
  first.AllowNoMessage();
  wire::ClearDecodeFailure();
  call.PerformOps(&first);
  cq.Pluck(&first);
  const bool replied = first.got_message;
  const bool undecodable = wire::DecodeFailed(result);

  // The end of the replies must come next; anything else is one too many.
  bool extra = false;
  if (replied) {
    // A separate message, so that an extra reply cannot overwrite result.
    std::unique_ptr<pb::MessageLite> next(result->New());
    CallOpSet<CallOpRecvMessage<pb::MessageLite>> second;
    second.RecvMessage(next.get());
    second.AllowNoMessage();
    call.PerformOps(&second);
    cq.Pluck(&second);
    extra = second.got_message || wire::DecodeFailed(next.get());
  }
  // The peer may go on sending; the call ends here.
  if (undecodable || extra) context->TryCancel();

  CallOpSet<wire::RecvStatusOp> last;
  last.RecvStatus(&context->trailing_metadata_);
  call.PerformOps(&last);
  cq.Pluck(&last);

  const int internal = static_cast<int>(StatusCode::INTERNAL);
  wire::WireStatus s = last.Received();
  // Order matters: a failed decode also leaves replied false, and the cancel above gives a status
  // of its own that must not hide the cause. With no reply, a sent code 5 stays 5, and only 0
  // becomes Internal.
  if (undecodable) {
    s = {internal, wire::kUnmarshalFailed};
  } else if (extra) {
    s = {internal, wire::kExtraReply};
  } else if (!replied && s.code == 0) {
    s = {internal, wire::kNoReply};
  }
  status_ = wire::KeepStatus(std::move(s));
}

}  // namespace grpc::internal
