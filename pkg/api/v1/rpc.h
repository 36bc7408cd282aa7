#pragma once

// The client side of the three call kinds over the generated stubs, and the
// one text every failed call reaches the user with:
//   rpc error: code = NotFound desc = workflow "x" not found
//
//   auto reply = CallUnary(stub, &VersionService::Stub::VersionGet, request);
//   auto list = OpenServerStream(stub, &WorkflowService::Stub::WorkflowList, request);
//   for (;;) { auto r = list->Recv(); if (!r) { r.error().Is(EndOfStream()) ... } }
//   auto exec = OpenBidiStream(stub, &WorkflowGatewayService::Stub::WorkflowGatewayExec);
//
// Calls carry no deadline. Every reply and every received stream message is
// a fresh record owned by the caller. A request holding a string that is not
// valid UTF-8 is not sent: the call fails with Internal. A reply that cannot
// be decoded fails the call with Internal too (a stream is cancelled), and
// so does a unary call answered with more than one reply, or with none and
// OK. Status codes are kept as the numbers sent, also ones gRPC does not
// name.

#include <grpcpp/grpcpp.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "pkg/api/v1/wire/calls.h"
#include "pkg/api/v1/wire/wire.h"
#include "platform/error/error.h"

namespace tarnwick::api::v1 {

// "OK", "Canceled", ... "Unauthenticated"; "Code(%d)" for others.
std::string CodeName(int code);

// "rpc error: code = %s desc = %s", keeping the code for callers that branch
// on it; empty for an OK status.
Error RpcError(const wire::WireStatus& status);
// The same for a status made on this side, whose code gRPC names.
Error RpcError(const grpc::Status& status);

// What Recv returns once the server has ended the stream normally, and Send
// once the stream is already over (the outcome then comes from Recv).
const Error& EndOfStream();

// The failure of a reply that arrived but could not be decoded.
Error UnmarshalError();

template <typename Stub, typename Request, typename Reply>
Result<Reply> CallUnary(Stub& stub, grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Reply*),
                        const Request& request, grpc::ClientContext* context = nullptr) {
  if (grpc::Status bad = wire::CheckOutgoing(request); !bad.ok()) return RpcError(bad);
  grpc::ClientContext own;
  Reply reply;
  // What the stub returns names only gRPC's codes; the status as sent is
  // taken instead.
  (void)(stub.*method)(context != nullptr ? context : &own, request, &reply);
  if (Error err = RpcError(wire::TakeStatus())) return err;
  return reply;
}

namespace internal {

// A call's context and its stream, closed on destruction: a call still
// running is cancelled and drained, so no stream outlives its context.
template <typename Stream, typename Reply>
class StreamBase {
 public:
  StreamBase(const StreamBase&) = delete;
  StreamBase& operator=(const StreamBase&) = delete;

  ~StreamBase() {
    if (stream_ == nullptr || done_) return;
    CancelAndFinish();
  }

  // The next reply; EndOfStream() at the normal end, else the call's status.
  Result<Reply> Recv() {
    Reply reply;
    if (Error err = Recv(&reply)) return err;
    return reply;
  }

  // The same into a message the caller reuses, which keeps its buffers
  // from one reply to the next: no error with a reply, else as above.
  Error Recv(Reply* into) {
    if (!done_) {
      wire::ClearDecodeFailure();
      if (stream_->Read(into)) return {};
      done_ = true;
      if (wire::DecodeFailed(into)) {
        // The peer may go on sending; the call ends here.
        CancelAndFinish();
        end_ = UnmarshalError();
      } else {
        stream_->Finish();
        end_ = RpcError(wire::TakeStatus());
        if (!end_) end_ = EndOfStream();
      }
    }
    into->Clear();
    return end_;
  }

  // Ends the call from the client side; Recv then reports Canceled.
  void Cancel() { context_->TryCancel(); }

  grpc::ClientContext& Context() { return *context_; }

 protected:
  explicit StreamBase(std::unique_ptr<grpc::ClientContext> context) : context_(std::move(context)) {}

  void CancelAndFinish() {
    context_->TryCancel();
    Reply scratch;
    while (stream_->Read(&scratch)) {
    }
    stream_->Finish();
  }

  // A call that never opened: Recv reports why.
  void FailBeforeOpening(Error why) {
    done_ = true;
    end_ = std::move(why);
  }

  std::unique_ptr<grpc::ClientContext> context_;
  std::unique_ptr<Stream> stream_;
  bool done_ = false;
  Error end_;
};

// A bidirectional stream whose Finish waits for a write still under way on
// another thread and refuses later ones: gRPC allows Finish only once no
// thread writes. A write ends promptly once the call is over.
template <typename Request, typename Reply>
class GatedReaderWriter {
 public:
  explicit GatedReaderWriter(std::unique_ptr<grpc::ClientReaderWriter<Request, Reply>> stream)
      : stream_(std::move(stream)) {}

  bool Read(Reply* reply) { return stream_->Read(reply); }
  bool Write(const Request& request) {
    return Writing([&] { return stream_->Write(request); });
  }
  bool WritesDone() {
    return Writing([&] { return stream_->WritesDone(); });
  }

  grpc::Status Finish() {
    {
      std::unique_lock<std::mutex> lock(mu_);
      finishing_ = true;
      idle_.wait(lock, [&] { return writers_ == 0; });
    }
    return stream_->Finish();
  }

 private:
  template <typename Op>
  bool Writing(Op op) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (finishing_) return false;
      ++writers_;
    }
    const bool ok = op();
    {
      std::lock_guard<std::mutex> lock(mu_);
      --writers_;
    }
    idle_.notify_all();
    return ok;
  }

  std::unique_ptr<grpc::ClientReaderWriter<Request, Reply>> stream_;
  std::mutex mu_;
  std::condition_variable idle_;
  int writers_ = 0;
  bool finishing_ = false;
};

}  // namespace internal

// The client end of a server-streaming call: the one request is sent and
// the sending side closed when it opens. A request that cannot be sent
// opens nothing, and Recv returns why.
template <typename Reply>
class ServerStream : public internal::StreamBase<grpc::ClientReader<Reply>, Reply> {
 public:
  template <typename Stub, typename Request>
  ServerStream(Stub& stub,
               std::unique_ptr<grpc::ClientReader<Reply>> (Stub::*method)(grpc::ClientContext*, const Request&),
               const Request& request, std::unique_ptr<grpc::ClientContext> context)
      : internal::StreamBase<grpc::ClientReader<Reply>, Reply>(std::move(context)) {
    if (grpc::Status bad = wire::CheckOutgoing(request); !bad.ok()) {
      this->FailBeforeOpening(RpcError(bad));
      return;
    }
    this->stream_ = (stub.*method)(this->context_.get(), request);
  }
};

// The client end of a bidirectional call. One Send (or CloseSend) at a time
// and one Recv at a time; the two may run on different threads. Once Recv
// has met the end of the call, Send reports EndOfStream().
template <typename Request, typename Reply>
class BidiStream : public internal::StreamBase<internal::GatedReaderWriter<Request, Reply>, Reply> {
 public:
  template <typename Stub>
  BidiStream(Stub& stub,
             std::unique_ptr<grpc::ClientReaderWriter<Request, Reply>> (Stub::*method)(grpc::ClientContext*),
             std::unique_ptr<grpc::ClientContext> context)
      : internal::StreamBase<internal::GatedReaderWriter<Request, Reply>, Reply>(std::move(context)) {
    this->stream_ = std::make_unique<internal::GatedReaderWriter<Request, Reply>>((stub.*method)(this->context_.get()));
  }

  // EndOfStream() when the stream is already over; a request that cannot
  // be sent fails with Internal and leaves the stream as it was.
  Error Send(const Request& request) {
    if (grpc::Status bad = wire::CheckOutgoing(request); !bad.ok()) return RpcError(bad);
    if (!this->stream_->Write(request)) return EndOfStream();
    return {};
  }

  // Closes the client's sending side.
  Error CloseSend() {
    if (!this->stream_->WritesDone()) return EndOfStream();
    return {};
  }
};

template <typename Stub, typename Request, typename Reply>
std::unique_ptr<ServerStream<Reply>> OpenServerStream(
    Stub& stub, std::unique_ptr<grpc::ClientReader<Reply>> (Stub::*method)(grpc::ClientContext*, const Request&),
    const Request& request,
    std::unique_ptr<grpc::ClientContext> context = std::make_unique<grpc::ClientContext>()) {
  return std::make_unique<ServerStream<Reply>>(stub, method, request, std::move(context));
}

template <typename Stub, typename Request, typename Reply>
std::unique_ptr<BidiStream<Request, Reply>> OpenBidiStream(
    Stub& stub, std::unique_ptr<grpc::ClientReaderWriter<Request, Reply>> (Stub::*method)(grpc::ClientContext*),
    std::unique_ptr<grpc::ClientContext> context = std::make_unique<grpc::ClientContext>()) {
  return std::make_unique<BidiStream<Request, Reply>>(stub, method, std::move(context));
}

}  // namespace tarnwick::api::v1
