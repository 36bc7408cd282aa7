#include "internal/app/cli/cmd/workflow/reader.h"

#include <algorithm>
#include <cstring>

#include "pkg/api/v1/rpc.h"

namespace tarnwick::cli::cmd::workflow {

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
    if (count == n) return {count, {}};
  }
  if (eof_) return {count, api::v1::EndOfStream()};

  Chunk chunk = from_();
  const bool end = chunk.err && chunk.err.Is(api::v1::EndOfStream());
  if (chunk.err && !end) return {count, chunk.err};
  if (chunk.data.empty()) return {count, api::v1::EndOfStream()};

  std::size_t fit = std::min(n - count, chunk.data.size());
  std::memcpy(p + count, chunk.data.data(), fit);
  count += fit;
  if (fit == chunk.data.size()) return {count, chunk.err};
  buf_.assign(chunk.data, fit, std::string::npos);
  off_ = 0;
  eof_ = end;
  return {count, {}};
}

readerFrom NewReaderFrom(std::function<Chunk()> from) { return readerFrom(std::move(from)); }

LineScanner::LineScanner(ReadFn read, std::size_t max) : read_(std::move(read)), buf_(max) {}

const Error& LineScanner::TooLong() {
  static const Error err = Error::Sentinel("token too long");
  return err;
}

namespace {

std::string dropCR(const char* begin, const char* end) {
  if (end > begin && end[-1] == '\r') --end;
  return std::string(begin, end);
}

}  // namespace

bool LineScanner::Scan() {
  int empty_reads = 0;
  for (;;) {
    const char* base = buf_.data();
    const char* nl = static_cast<const char*>(std::memchr(base + start_, '\n', end_ - start_));
    if (nl != nullptr) {
      line_ = dropCR(base + start_, nl);
      start_ = static_cast<std::size_t>(nl - base) + 1;
      return true;
    }
    if (done_) {
      if (start_ < end_) {
        line_ = dropCR(base + start_, base + end_);
        start_ = end_;
        return true;
      }
      line_.clear();
      return false;
    }
    if (start_ > 0) {
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (end_ == buf_.size()) {
      // A line that fills the whole buffer is refused rather than split.
      err_ = TooLong();
      done_ = true;
      start_ = end_ = 0;
      line_.clear();
      return false;
    }
    auto [n, err] = read_(buf_.data() + end_, buf_.size() - end_);
    end_ += n;
    if (err) {
      done_ = true;
      if (!err.Is(api::v1::EndOfStream())) err_ = err;
    } else if (n == 0 && ++empty_reads >= 100) {
      done_ = true;
      err_ = Error("multiple Read calls return no data or error");
    }
  }
}

}  // namespace tarnwick::cli::cmd::workflow
