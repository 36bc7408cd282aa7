#pragma once

// What the libFuzzer targets share: the input as text, cut into parts, a
// file in memory for readers that take a path, and a check that stops the
// run on a broken promise of the code under test.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::fuzz {

inline std::string_view Text(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// The pieces of text between sep bytes; at most max_parts, the last taking
// the rest. Targets with several inputs join them with NUL bytes.
inline std::vector<std::string_view> Split(std::string_view text, size_t max_parts, char sep = '\0') {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < max_parts) {
    const size_t at = text.find(sep);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  return parts;
}

// Aborts, so libFuzzer keeps the input, when a property fails.
inline void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

// A file that lives in memory; Write replaces its contents and returns a
// path that opens it afresh.
class MemFile {
 public:
  MemFile() : fd_(::memfd_create("fuzz", MFD_CLOEXEC)) {
    Check(fd_ >= 0, "memfd_create");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;

  const std::string& Write(std::string_view data) {
    Check(::ftruncate(fd_, 0) == 0, "ftruncate");
    for (off_t at = 0; !data.empty();) {
      const ssize_t n = ::pwrite(fd_, data.data(), data.size(), at);
      Check(n > 0, "pwrite");
      data.remove_prefix(static_cast<size_t>(n));
      at += n;
    }
    return path_;
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace tarnwick::fuzz
