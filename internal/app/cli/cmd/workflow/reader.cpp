/*
 * Serves reads of the caller's size from a source of whole chunks, draining the held remainder
 * before asking for more, and tells which errors mean a stream ended or never opened.
 */
#include "internal/app/cli/cmd/workflow/reader.h"

#include <algorithm>
#include <cstring>

#include "pkg/api/v1/rpc.h"

namespace tarnwick::cli::cmd::workflow {

bool isStreamEnd(const Error& err) {
  return err.Is(api::v1::EndOfStream()) || err.RpcCode() == static_cast<int>(grpc::StatusCode::CANCELLED);
}

bool neverOpened(const Error& status) { return status.RpcCode() == static_cast<int>(grpc::StatusCode::UNAVAILABLE); }

ReadResult readerFrom::Read(char* p, std::size_t n) {
  std::size_t count = 0;
  if (off_ < buf_.size()) {
    count = std::min(n, buf_.size() - off_);
    std::memcpy(p, buf_.data() + off_, count);
    off_ += count;
    if (off_ == buf_.size()) {
      buf_.clear();
      off_ = 0;
    }
    // A full buffer returns before the source, which may block, is asked.
    if (count == n) return {count, {}};
  }
  if (eof_) return {count, api::v1::EndOfStream()};

  Chunk chunk = from_();
  const bool end = chunk.err && chunk.err.Is(api::v1::EndOfStream());
  // Bytes already copied go out together with the failure.
  if (chunk.err && !end) return {count, chunk.err};
  if (chunk.data.empty()) return {count, api::v1::EndOfStream()};

  std::size_t fit = std::min(n - count, chunk.data.size());
  std::memcpy(p + count, chunk.data.data(), fit);
  count += fit;
  if (fit == chunk.data.size()) return {count, chunk.err};
  buf_.assign(chunk.data, fit, std::string::npos);
  off_ = 0;
  // The end waits for the held bytes: "abcdef" ending the stream, read by fours, gives "abcd",
  // then "ef" with the end.
  eof_ = end;
  return {count, {}};
}

readerFrom NewReaderFrom(std::function<Chunk()> from) { return readerFrom(std::move(from)); }

const Error& LineSplitter::TooLong() {
  static const Error err = Error::Sentinel("log line longer than 65536 bytes");
  return err;
}

}  // namespace tarnwick::cli::cmd::workflow
