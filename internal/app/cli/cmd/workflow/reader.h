#pragma once

// Byte streams over the replies of the gateway's streams.
//
//   auto r = NewReaderFrom([&]() -> Chunk {
//     auto reply = stream->Recv();
//     if (!reply) return {"", reply.error()};
//     return {reply->output(), {}};
//   });
//   LineScanner lines([&](char* p, size_t n) { return r.Read(p, n); });
//   while (lines.Scan()) use(lines.Text());
//   if (lines.Err()) ...

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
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

// Cuts what a reader yields into lines: the line feed ends a line and a
// carriage return just before it is dropped; a last line without a line
// feed still counts. A line with its line end may take at most max bytes.
class LineScanner {
 public:
  using ReadFn = std::function<ReadResult(char*, std::size_t)>;

  explicit LineScanner(ReadFn read, std::size_t max = 65536);

  // Moves to the next line; false at the end or on a failure.
  bool Scan();
  const std::string& Text() const { return line_; }
  // The failure that stopped Scan; empty at the normal end.
  const Error& Err() const { return err_; }

  static const Error& TooLong();

 private:
  ReadFn read_;
  std::vector<char> buf_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool done_ = false;  // the reader has nothing more (end or failure)
  std::string line_;
  Error err_;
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

  std::optional<T> Recv() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return slot_.has_value() || closed_; });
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
