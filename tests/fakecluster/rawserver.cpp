/*
 * Serves each call as a small state machine driven by one completion queue and one thread. The
 * constructor posts a request for a call and starts Loop, which hands every finished batch to
 * Advance; Advance starts the next batch or frees the call. A call has at most one batch in
 * flight, so its state needs no lock. The mutex guards the scripted answers and the counts, which
 * test threads share with the loop.
 */
#include "tests/fakecluster/rawserver.h"

#include <grpc/byte_buffer.h>
#include <grpc/grpc.h>
#include <grpc/grpc_security.h>
#include <grpc/slice.h>

#include <cstring>

namespace tarnwick::fakecluster {

// One call, advanced by the completion of each batch it starts; its
// address is the batches' tag.
struct RawServer::CallState {
  enum class Stage { kRequested, kStarted, kSending, kClosing };
  Stage stage = Stage::kRequested;
  grpc_call* call = nullptr;
  grpc_call_details details;
  grpc_metadata_array metadata;
  grpc_byte_buffer* request = nullptr;
  RawAnswer answer;
  std::size_t sent = 0;
  int cancelled = 0;
  grpc_slice status_details;

  CallState() {
    grpc_call_details_init(&details);
    grpc_metadata_array_init(&metadata);
    status_details = grpc_empty_slice();
  }
  ~CallState() {
    // Stays null when the client ended its side without sending a message.
    if (request != nullptr) grpc_byte_buffer_destroy(request);
    grpc_slice_unref(status_details);
    grpc_metadata_array_destroy(&metadata);
    grpc_call_details_destroy(&details);
    // Null if the server shut down before a client call was matched to this state.
    if (call != nullptr) grpc_call_unref(call);
  }
};

namespace {

// The shutdown notice's tag; no call lives at this address.
char g_shutdown_tag;

// A rejected batch never reaches the queue, so the call would hang without a trace; aborting makes
// that visible.
void Start(grpc_call* call, grpc_op* ops, std::size_t n, void* tag) {
  if (grpc_call_start_batch(call, ops, n, tag, nullptr) != GRPC_CALL_OK) std::abort();
}

}  // namespace

RawServer::RawServer() {
  grpc_init();
  cq_ = grpc_completion_queue_create_for_next(nullptr);
  server_ = grpc_server_create(nullptr, nullptr);
  grpc_server_register_completion_queue(server_, cq_, nullptr);
  grpc_server_credentials* creds = grpc_insecure_server_credentials_create();
  port_ = grpc_server_add_http2_port(server_, "127.0.0.1:0", creds);
  grpc_server_credentials_release(creds);
  grpc_server_start(server_);
  RequestCall();
  loop_ = std::thread([this] { Loop(); });
}

RawServer::~RawServer() {
  // The tag is posted once the calls have ended; cancelling them next keeps an open call from
  // holding up the join.
  grpc_server_shutdown_and_notify(server_, cq_, &g_shutdown_tag);
  grpc_server_cancel_all_calls(server_);
  // Loop uses both the server and the queue, so neither may be destroyed before it returns.
  loop_.join();
  grpc_server_destroy(server_);
  grpc_completion_queue_destroy(cq_);
  grpc_shutdown();
}

std::string RawServer::Address() const { return port_ == 0 ? "" : "127.0.0.1:" + std::to_string(port_); }

void RawServer::Answer(const std::string& method, RawAnswer answer) {
  std::lock_guard<std::mutex> lock(mu_);
  answers_[method] = std::move(answer);
}

int RawServer::Calls(const std::string& method) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = calls_.find(method);
  return it == calls_.end() ? 0 : it->second;
}

void RawServer::RequestCall() {
  auto* c = new CallState;
  if (grpc_server_request_call(server_, &c->call, &c->details, &c->metadata, cq_, cq_, c) != GRPC_CALL_OK) {
    std::abort();
  }
}

void RawServer::Advance(CallState* c, bool ok) {
  using Stage = CallState::Stage;
  grpc_op ops[2];
  // The core rejects a batch whose reserved fields are not null, and stray flags or metadata
  // counts would be acted on.
  std::memset(ops, 0, sizeof ops);
  switch (c->stage) {
    case Stage::kRequested: {
      if (!ok) {  // the server is shutting down
        delete c;
        return;
      }
      // Each request accepts a single call, so the next one is posted before this one is answered.
      RequestCall();
      const grpc_slice& path = c->details.method;
      std::string method(reinterpret_cast<const char*>(GRPC_SLICE_START_PTR(path)), GRPC_SLICE_LENGTH(path));
      // "/a.B/VersionGet" becomes "VersionGet"; without a slash, rfind gives npos, npos + 1 wraps
      // to 0 and the whole text stays.
      method = method.substr(method.rfind('/') + 1);
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++calls_[method];
        auto it = answers_.find(method);
        if (it != answers_.end()) {
          // A copy, so a later Answer doesn't change a call already under way.
          c->answer = it->second;
        } else {
          c->answer = RawAnswer{{}, GRPC_STATUS_UNIMPLEMENTED, "raw server: nothing scripted for " + method};
        }
      }
      ops[0].op = GRPC_OP_SEND_INITIAL_METADATA;
      ops[1].op = GRPC_OP_RECV_MESSAGE;
      ops[1].data.recv_message.recv_message = &c->request;
      c->stage = Stage::kStarted;
      Start(c->call, ops, 2, c);
      return;
    }
    case Stage::kStarted:
    case Stage::kSending:
      // With two messages, sent goes 0, 1, 2 over three completions, and the third sends the
      // status. A failed batch skips the remaining messages.
      if (ok && c->sent < c->answer.messages.size()) {
        const std::string& m = c->answer.messages[c->sent++];
        grpc_slice s = grpc_slice_from_copied_buffer(m.data(), m.size());
        grpc_byte_buffer* bb = grpc_raw_byte_buffer_create(&s, 1);
        grpc_slice_unref(s);
        ops[0].op = GRPC_OP_SEND_MESSAGE;
        ops[0].data.send_message.send_message = bb;
        c->stage = Stage::kSending;
        Start(c->call, ops, 1, c);
        grpc_byte_buffer_destroy(bb);
        return;
      }
      // Kept in the call state because the core may read it until the batch completes.
      c->status_details = grpc_slice_from_copied_buffer(c->answer.details.data(), c->answer.details.size());
      ops[0].op = GRPC_OP_SEND_STATUS_FROM_SERVER;
      // Any number goes on the wire: copied in, never converted.
      static_assert(sizeof(ops[0].data.send_status_from_server.status) == sizeof(int));
      std::memcpy(&ops[0].data.send_status_from_server.status, &c->answer.code, sizeof(int));
      ops[0].data.send_status_from_server.status_details = &c->status_details;
      // Completes when the call is over, so kClosing can delete the state.
      ops[1].op = GRPC_OP_RECV_CLOSE_ON_SERVER;
      ops[1].data.recv_close_on_server.cancelled = &c->cancelled;
      c->stage = Stage::kClosing;
      Start(c->call, ops, 2, c);
      return;
    case Stage::kClosing:
      delete c;
      return;
  }
}

void RawServer::Loop() {
  for (;;) {
    grpc_event ev = grpc_completion_queue_next(cq_, gpr_inf_future(GPR_CLOCK_REALTIME), nullptr);
    if (ev.type == GRPC_QUEUE_SHUTDOWN) return;
    if (ev.type != GRPC_OP_COMPLETE) continue;
    if (ev.tag == &g_shutdown_tag) {
      // What is still queued is delivered before GRPC_QUEUE_SHUTDOWN ends the loop.
      grpc_completion_queue_shutdown(cq_);
      continue;
    }
    Advance(static_cast<CallState*>(ev.tag), ev.success != 0);
  }
}

}  // namespace tarnwick::fakecluster
