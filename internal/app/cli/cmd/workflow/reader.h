#pragma once

// Byte streams over the replies of the gateway's streams.
//
//   auto r = NewReaderFrom([&]() -> Chunk {
//     auto reply = stream->Recv();
//     if (!reply) return {"", reply.error()};
//     return {reply->data(), {}};
//   });
//   auto [n, err] = r.Read(buf, sizeof buf);
//
//   LineSplitter lines;
//   if (Error err = lines.Feed(reply->output(), [&](std::string_view l) { use(l); }); err) ...
//   lines.Finish([&](std::string_view l) { use(l); });   // at the end

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.h"

namespace tarnwick::cli::cmd::workflow {

// One chunk from a source: its bytes and the source's result. The end of the
// stream (api::v1::EndOfStream()) may come together with the last bytes.
struct Chunk {
  std::string data;
  Error err;
};

using ReadResult = std::pair<std::size_t, Error>;

// The stacks of the stream commands' own threads (platform/thread). A task
// that receives decodes the replies on its own stack, and a reply nested as
// deep as the wire allows takes protobuf some 3 MiB to decode; a task that
// only reads local input and sends needs little.
inline constexpr std::size_t kReceiverStack = 4u << 20;
inline constexpr std::size_t kSenderStack = 512u << 10;

// The end of a stream, or its cancelling: both end a reader quietly.
bool isStreamEnd(const Error& err);

// A stream whose first send found it over because the cluster could not be
// reached: it never opened (gRPC opens streams lazily).
bool neverOpened(const Error& status);

// A byte reader over a function that yields chunks: what does not fit into
// the caller's buffer is kept for the next Read. An empty chunk ends the
// stream. Each Read asks the source at most once.
class readerFrom {
 public:
  explicit readerFrom(std::function<Chunk()> from) : from_(std::move(from)) {}

  // Places up to n bytes into p; EndOfStream() once the source is done and
  // nothing is held back.
  ReadResult Read(char* p, std::size_t n);

 private:
  std::string buf_;
  std::size_t off_ = 0;
  std::function<Chunk()> from_;
  bool eof_ = false;
};

readerFrom NewReaderFrom(std::function<Chunk()> from);

// Cuts a stream of chunks into lines: the line feed ends a line and a
// carriage return just before it is dropped; a last line without a line
// feed still counts. A line with its line end may take at most max bytes;
// only the unfinished tail of a chunk is kept between chunks.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max = 65536) : max_(max) {}

  // Calls line(text) for each line the chunk completes, in order. A line
  // over the limit fails with TooLong(), after the lines before it.
  template <typename F>
  Error Feed(std::string_view chunk, F&& line) {
    for (;;) {
      const std::size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) break;
      if (carry_.empty()) {
        if (nl >= max_) return tooLong();
        line(dropCR(chunk.substr(0, nl)));
      } else {
        if (carry_.size() + nl >= max_) return tooLong();
        carry_.append(chunk.data(), nl);
        line(dropCR(carry_));
        carry_.clear();
      }
      chunk.remove_prefix(nl + 1);
    }
    if (carry_.size() + chunk.size() >= max_) return tooLong();
    carry_.append(chunk);
    return {};
  }

  // The unfinished last line, if there is one.
  template <typename F>
  void Finish(F&& line) {
    if (carry_.empty()) return;
    line(dropCR(carry_));
    carry_.clear();
  }

  static const Error& TooLong();

 private:
  static std::string_view dropCR(std::string_view s) {
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return s;
  }
  Error tooLong() {
    carry_.clear();
    return TooLong();
  }

  std::size_t max_;
  std::string carry_;
};

// A queue without buffer space between the tasks of a stream command: Send
// waits until a receiver has taken the value. Close releases every waiting
// sender and receiver (Send then reports false, Recv nothing once empty).
template <typename T>
class Handoff {
 public:
  bool Send(T v) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return closed_ || !slot_; });
    if (closed_) return false;
    slot_ = std::move(v);
    const uint64_t ticket = ++put_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return taken_ >= ticket || closed_; });
    return taken_ >= ticket;
  }

  std::optional<T> Recv() { return RecvUntil(std::chrono::steady_clock::time_point::max()); }

  // The same, giving up (nothing) at the deadline.
  std::optional<T> RecvUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mu_);
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      cv_.wait(lock, [&] { return slot_.has_value() || closed_; });
    } else {
      cv_.wait_until(lock, deadline, [&] { return slot_.has_value() || closed_; });
    }
    if (!slot_) return std::nullopt;
    std::optional<T> v = std::move(slot_);
    slot_.reset();
    ++taken_;
    cv_.notify_all();
    return v;
  }

  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> slot_;
  uint64_t put_ = 0;
  uint64_t taken_ = 0;
  bool closed_ = false;
};

}  // namespace tarnwick::cli::cmd::workflow
