#include "internal/app/cli/cmd/workflow/portforward.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "internal/app/cli/cmd/common/client.h"
#include "internal/app/cli/cmd/common/common.h"
#include "internal/app/cli/cmd/workflow/log.h"
#include "internal/app/cli/cmd/workflow/reader.h"
#include "internal/app/cli/cmd/workflow/specification.h"
#include "pkg/api/v1/rpc.h"
#include "platform/file/file.h"
#include "platform/fmt/fmt.h"
#include "platform/net/net.h"
#include "platform/thread/thread.h"
#include "workflow.grpc.pb.h"
#include "workflow_definition.pb.h"
#include "workflow_gateway.grpc.pb.h"

namespace tarnwick::cli::cmd::workflow {

namespace v1 = api::v1;

PortForwardArg splitPortForward(std::string_view pf) {
  PortForwardArg arg;
  if (std::size_t colon = pf.find(':'); colon != std::string_view::npos) {
    arg.local = std::string(pf.substr(0, colon));
    arg.remote = std::string(pf.substr(colon + 1));
  } else {
    arg.remote = std::string(pf);
  }
  if (arg.local.empty()) arg.local = arg.remote;
  return arg;
}

Result<uint32_t> parseRemotePort(const std::string& remote) {
  auto fail = [&](const char* why) {
    return Error("invalid remote port " + remote + ": parsing " + fmt::Quote(remote) + ": " + why);
  };
  std::string_view digits = remote;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return fail("invalid syntax");
  uint64_t magnitude = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("invalid syntax");
    if (magnitude > (UINT64_MAX - 9) / 10) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  }
  const uint64_t limit = negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  if (overflow || magnitude > limit) return fail("value out of range");
  // Two's complement: the low 32 bits of the signed value.
  uint64_t value = negative ? (~magnitude + 1) : magnitude;
  return static_cast<uint32_t>(value & 0xFFFFFFFFu);
}

Error checkIsolatedNetwork(std::string_view specification, const std::string& jobName) {
  auto def = decodeSpecification(specification);
  if (!def) return Error::Wrap(def.error(), "error parsing specification");
  for (const auto& [key, job] : def->jobs()) {
    if (job.name() != jobName) continue;
    if (!job.has_network() || !job.network().isolated()) {
      return Error("job " + job.name() + " does not have an isolated network to route to");
    }
  }
  return {};
}

namespace {

using PFRequest = v1::WorkflowGatewayPortForwardRequest;
using PFResponse = v1::WorkflowGatewayPortForwardResponse;
using PFStream = v1::BidiStream<PFRequest, PFResponse>;

constexpr std::size_t kCopyBuffer = 32768;

// A waiting stream that ended before a connection came is replaced after a
// pause, doubling from the first to the longest and back to the first once
// a stream is bound: a cluster that ends every waiting stream at once is
// not asked for thousands of streams a second.
constexpr auto kFirstPause = std::chrono::milliseconds(5);
constexpr auto kLongestPause = std::chrono::milliseconds(1000);

using localConn = net::Conn;

// What a copy task tells the stream loop: that its stream has just been
// bound to a connection, or that the waiting stream has ended unbound (both
// call for the next stream), or that it has ended (with its error, if any).
struct streamEvent {
  bool accepted = false;
  bool unbound = false;
  Error err;
};

// A closed connection ends a copy quietly.
const Error& errClosed() {
  static const Error err = Error::Sentinel("use of closed network connection");
  return err;
}

class streamListener;

// The local connection of one stream, as a reader and a writer.
struct streamWrapper {
  streamListener* listener;
  PFStream* stream;
  ReadResult Read(char* p, std::size_t n);
  Error Write(const char* p, std::size_t n);
};

// A writer over a function.
struct writer {
  std::function<Error(const char*, std::size_t)> WriteFunc;
  Error Write(const char* p, std::size_t n) { return WriteFunc(p, n); }
};

writer NewWriter(std::function<Error(const char*, std::size_t)> fn) { return writer{std::move(fn)}; }

class streamListener {
 public:
  streamListener(v1::WorkflowGatewayService::Stub& client, std::string id, v1::IamObject iamObject, uint32_t remotePort,
                 net::Listener& lis)
      : client_(client), id_(std::move(id)), iamObject_(std::move(iamObject)), remotePort_(remotePort), lis_(lis) {}

  Error handleStreamConn();
  Result<std::shared_ptr<localConn>> getStreamConn(const PFStream* stream);

 private:
  struct entry {
    std::unique_ptr<PFStream> stream;
    thread::Thread upload;
    thread::Thread download;
    std::atomic<int> ended{0};
  };

  // The stream, or none when the cluster ended it before its first request
  // was through (as a waiting stream that ends unbound).
  Result<std::unique_ptr<PFStream>> newStream();
  // Starts the copy tasks of a new stream, reporting a task that could not
  // be started. False when not even the receiving one could: the stream is
  // given up as one that ended unbound. Without the sending one the stream
  // is cancelled, and the receiving one ends it unbound.
  bool startCopies(std::unique_ptr<PFStream> stream);
  // Takes events for the pause; the error of a copy task that failed.
  Error pauseFor(std::chrono::milliseconds pause);
  bool connectionWaiting();
  void removeStreamConn(const PFStream* stream);
  void upload(entry& e);
  void download(entry& e);
  void finish(entry& e, Error result);
  void reap();
  void shutdownAll();

  v1::WorkflowGatewayService::Stub& client_;
  const std::string id_;
  const v1::IamObject iamObject_;
  const uint32_t remotePort_;

  std::mutex lisMutex_;
  net::Listener& lis_;

  std::shared_mutex streamMutex_;
  // A stream's binding. While one direction accepts for a stream, the other
  // waits here for the outcome instead of taking the listener; a stream
  // whose connection has been removed is never bound again.
  struct binding {
    enum State { kAccepting, kBound, kRemoved } state = kAccepting;
    std::shared_ptr<localConn> conn;
  };
  std::map<const PFStream*, binding> streamConnections_;
  std::condition_variable_any bound_;  // with streamMutex_
  bool closing_ = false;  // under streamMutex_
  bool accepting_ = false;  // a direction is in Accept; under streamMutex_
  // A connection accepted for a stream that ended while it waited; the
  // stream waiting now takes it instead of accepting. Under streamMutex_.
  std::shared_ptr<localConn> orphan_;

  Handoff<streamEvent> events_;
  std::vector<std::unique_ptr<entry>> entries_;  // the stream loop's own
};

ReadResult streamWrapper::Read(char* p, std::size_t n) {
  auto conn = listener->getStreamConn(stream);
  if (!conn) return {0, conn.error()};
  net::IO r = (*conn)->Read(p, n);
  if (r.n > 0) return {r.n, {}};
  if (r.err == 0) return {0, v1::EndOfStream()};
  // A connection closed here or reset by the local client ends only this
  // stream.
  if ((*conn)->Closed() || r.err == ECONNRESET) return {0, errClosed()};
  return {0, Error("while reading from stream: " + file::ErrnoText(r.err))};
}

Error streamWrapper::Write(const char* p, std::size_t n) {
  auto conn = listener->getStreamConn(stream);
  if (!conn) return conn.error();
  net::IO w = (*conn)->Write(p, n);
  if (w.err == 0) return {};
  if ((*conn)->Closed() || w.err == EPIPE || w.err == ECONNRESET) return errClosed();
  return Error("while writing to stream: " + file::ErrnoText(w.err));
}

Result<std::shared_ptr<localConn>> streamListener::getStreamConn(const PFStream* stream) {
  {
    std::shared_lock<std::shared_mutex> lock(streamMutex_);
    auto it = streamConnections_.find(stream);
    if (it != streamConnections_.end() && it->second.state == binding::kBound) return it->second.conn;
    if (it != streamConnections_.end() && it->second.state == binding::kRemoved) return errClosed();
  }
  {
    std::unique_lock<std::shared_mutex> lock(streamMutex_);
    for (;;) {
      if (closing_) return errClosed();
      auto it = streamConnections_.find(stream);
      if (it == streamConnections_.end()) {
        streamConnections_[stream] = binding{};
        break;
      }
      if (it->second.state == binding::kBound) return it->second.conn;
      if (it->second.state == binding::kRemoved) return errClosed();
      bound_.wait(lock);
    }
    // One accept at a time; waiting here rather than on the listener lets
    // a connection left by a stream that ended while accepting come first.
    binding& b = streamConnections_[stream];
    for (;;) {
      if (closing_ || b.state == binding::kRemoved) return errClosed();
      if (orphan_) {
        auto conn = std::move(orphan_);
        b = binding{binding::kBound, conn};
        lock.unlock();
        bound_.notify_all();
        events_.Send(streamEvent{true, false, {}});
        return conn;
      }
      if (!accepting_) break;
      bound_.wait(lock);
    }
    accepting_ = true;
  }

  Result<std::unique_ptr<localConn>> accepted = Error();
  {
    std::lock_guard<std::mutex> lisLock(lisMutex_);
    accepted = lis_.Accept();
  }
  if (!accepted) {
    {
      std::unique_lock<std::shared_mutex> lock(streamMutex_);
      accepting_ = false;
      auto it = streamConnections_.find(stream);
      if (it != streamConnections_.end() && it->second.state == binding::kAccepting) streamConnections_.erase(it);
    }
    bound_.notify_all();
    return Error::Wrap(accepted.error(), "while accepting connection");
  }
  std::shared_ptr<localConn> conn = std::move(*accepted);
  common::Log("Accepting connection on " + conn->LocalAddr() + " from " + conn->RemoteAddr());
  bool live;
  {
    std::unique_lock<std::shared_mutex> lock(streamMutex_);
    accepting_ = false;
    binding& b = streamConnections_[stream];
    // A stream that ended while it waited has been replaced already: the
    // connection goes to the stream waiting now.
    live = !closing_ && b.state == binding::kAccepting;
    if (live) {
      b.state = binding::kBound;
      b.conn = conn;
    } else if (closing_) {
      conn->Close();
    } else {
      orphan_ = conn;
    }
  }
  bound_.notify_all();
  if (!live) return errClosed();
  events_.Send(streamEvent{true, false, {}});
  return conn;
}

void streamListener::removeStreamConn(const PFStream* stream) {
  bool waiting;
  {
    std::unique_lock<std::shared_mutex> lock(streamMutex_);
    binding& b = streamConnections_[stream];
    // Not bound yet: this was the stream waiting for the next connection.
    waiting = b.state == binding::kAccepting;
    if (b.conn) b.conn->Close();
    b.conn.reset();
    b.state = binding::kRemoved;
  }
  bound_.notify_all();
  // Without a stream waiting, connections would queue on the listener
  // with nobody to take them.
  if (waiting) events_.Send(streamEvent{true, true, {}});
}

Result<std::unique_ptr<PFStream>> streamListener::newStream() {
  auto stream = v1::OpenBidiStream(client_, &v1::WorkflowGatewayService::Stub::WorkflowGatewayPortForward);
  PFRequest first;
  first.set_id(id_);
  first.set_port(remotePort_);
  *first.mutable_address() = iamObject_;
  if (Error err = stream->Send(first); err) {
    // gRPC opens a stream lazily: a first send that finds it over says
    // why in the stream's status, and a cluster that cannot be reached
    // means the stream never opened.
    Error cause = err;
    if (err.Is(v1::EndOfStream())) {
      auto reply = stream->Recv();
      while (reply) reply = stream->Recv();
      // Ended, or cancelled, by the cluster before anything was bound to it.
      if (isStreamEnd(reply.error())) return std::unique_ptr<PFStream>();
      cause = reply.error();
    }
    if (neverOpened(cause)) return Error::Wrap(cause, "while issuing port forward request");
    return Error::Wrap(cause, "while initializing port forward connection");
  }
  return stream;
}

void streamListener::finish(entry& e, Error result) {
  events_.Send(streamEvent{false, false, std::move(result)});
  removeStreamConn(e.stream.get());
  e.stream->Cancel();
  ++e.ended;
}

void streamListener::upload(entry& e) {
  streamWrapper local{this, e.stream.get()};
  // One request for every chunk: its buffer is kept from one to the next.
  PFRequest req;
  writer remote = NewWriter([&](const char* p, std::size_t n) -> Error {
    req.set_data(p, n);
    Error err = e.stream->Send(req);
    // A stream already over ends this direction; its status reaches the
    // download direction.
    if (err && err.Is(v1::EndOfStream())) return errClosed();
    if (err) return Error::Wrap(err, "while writing");
    return {};
  });
  std::vector<char> buf(kCopyBuffer);
  Error result;
  for (;;) {
    auto [n, err] = local.Read(buf.data(), buf.size());
    if (n > 0) {
      if (Error werr = remote.Write(buf.data(), n); werr) {
        if (!werr.Is(errClosed())) result = werr;
        break;
      }
    }
    if (err) {
      if (!err.Is(v1::EndOfStream()) && !err.Is(errClosed())) result = err;
      break;
    }
  }
  finish(e, std::move(result));
}

void streamListener::download(entry& e) {
  streamWrapper local{this, e.stream.get()};
  readerFrom remote = NewReaderFrom([&]() -> Chunk {
    auto reply = e.stream->Recv();
    if (reply) return {std::move(*reply->mutable_data()), {}};
    const Error& err = reply.error();
    if (isStreamEnd(err)) return {"", v1::EndOfStream()};
    return {"", Error::Wrap(err, "while reading")};
  });
  std::vector<char> buf(kCopyBuffer);
  Error result;
  for (;;) {
    auto [n, err] = remote.Read(buf.data(), buf.size());
    if (n > 0) {
      if (Error werr = local.Write(buf.data(), n); werr) {
        if (!werr.Is(errClosed())) result = werr;
        break;
      }
    }
    if (err) {
      if (!err.Is(v1::EndOfStream())) result = err;
      break;
    }
  }
  finish(e, std::move(result));
}

void streamListener::reap() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    entry& e = **it;
    if (e.ended.load() < 2) {
      ++it;
      continue;
    }
    e.upload.Join();
    e.download.Join();
    {
      std::unique_lock<std::shared_mutex> lock(streamMutex_);
      streamConnections_.erase(e.stream.get());
    }
    it = entries_.erase(it);
  }
}

void streamListener::shutdownAll() {
  events_.Close();
  lis_.Shutdown();
  {
    std::unique_lock<std::shared_mutex> lock(streamMutex_);
    closing_ = true;
    for (auto& [stream, b] : streamConnections_) {
      if (b.conn) b.conn->Close();
    }
    if (orphan_) orphan_->Close();
    orphan_.reset();
  }
  bound_.notify_all();
  for (auto& e : entries_) e->stream->Cancel();
  for (auto& e : entries_) {
    e->upload.Join();
    e->download.Join();
  }
  entries_.clear();
}

bool streamListener::startCopies(std::unique_ptr<PFStream> stream) {
  auto e = std::make_unique<entry>();
  e->stream = std::move(stream);
  entry& ref = *e;
  // The receiving task first: once it runs, the stream's end reaches the
  // loop through it whatever happens to the other.
  auto down = thread::Start(kReceiverStack, [this, &ref] { download(ref); });
  if (!down) {
    common::Log("connection handler error: " + Error::Wrap(down.error(), "while starting a copy task").Text());
    return false;
  }
  ref.download = std::move(*down);
  entries_.push_back(std::move(e));
  auto up = thread::Start(kSenderStack, [this, &ref] { upload(ref); });
  if (!up) {
    common::Log("connection handler error: " + Error::Wrap(up.error(), "while starting a copy task").Text());
    // The receiving task meets the cancelled stream and ends it unbound.
    ++ref.ended;
    ref.stream->Cancel();
    return true;
  }
  ref.upload = std::move(*up);
  return true;
}

bool streamListener::connectionWaiting() {
  std::shared_lock<std::shared_mutex> lock(streamMutex_);
  return orphan_ != nullptr;
}

Error streamListener::pauseFor(std::chrono::milliseconds pause) {
  const auto until = std::chrono::steady_clock::now() + pause;
  for (;;) {
    // A client that came meanwhile was taken by the ended stream's accept
    // and waits for the next stream: it is opened now.
    if (connectionWaiting()) return {};
    std::optional<streamEvent> ev = events_.RecvUntil(until);
    reap();
    if (!ev) return {};
    if (ev->err) return ev->err;
  }
}

Error streamListener::handleStreamConn() {
  auto pause = kFirstPause;
  for (;;) {
    auto stream = newStream();
    if (!stream) {
      shutdownAll();
      return stream.error();
    }
    bool unbound = *stream == nullptr || !startCopies(std::move(*stream));
    while (!unbound) {
      std::optional<streamEvent> ev = events_.Recv();
      reap();
      if (!ev) break;
      if (ev->accepted) {
        unbound = ev->unbound;
        break;
      }
      if (ev->err) {
        shutdownAll();
        return Error::Wrap(ev->err, "connection handler error");
      }
    }
    if (!unbound) {
      pause = kFirstPause;
      continue;
    }
    if (Error err = pauseFor(pause); err) {
      shutdownAll();
      return Error::Wrap(err, "connection handler error");
    }
    pause = std::min(pause * 2, kLongestPause);
  }
}

}  // namespace

Error RunWorkflowPortForward(const std::string& workflowName, const std::string& jobName, const std::string& pf) {
  auto cc = common::GetAddressedClient("workflow", "workflow", workflowName);
  if (!cc) return cc.error();
  auto& client = *cc->client;

  v1::WorkflowGetRequest get;
  *get.mutable_address() = cc->address;
  auto reply = v1::CallUnary(client.Workflow(), &v1::WorkflowService::Stub::WorkflowGet, get);
  if (!reply) return Error::Wrap(reply.error(), "error getting workflow spec for preflight check");
  if (Error err = checkIsolatedNetwork(reply->workflow().specification(), jobName); err) return err;

  PortForwardArg arg = splitPortForward(pf);
  auto remotePort = parseRemotePort(arg.remote);
  if (!remotePort) return remotePort.error();

  const std::string listenAddress = "127.0.0.1:" + arg.local;
  auto lis = net::Listen("127.0.0.1", arg.local);
  if (!lis) return Error::Wrap(lis.error(), "while listening on " + listenAddress);
  common::Log("Listening on " + listenAddress + "\n");

  streamListener listener(client.WorkflowGateway(), jobName, cc->address, *remotePort, **lis);
  return listener.handleStreamConn();
}

}  // namespace tarnwick::cli::cmd::workflow
