/*
 * Moves whole byte strings between descriptors and memory and turns errno values into Errors.
 * ReadFile opens the path, lends the descriptor to ReadAll and closes it whether or not the read
 * worked. Both build their system errors through PathError, so texts share one form and a missing
 * file can be matched by its sentinel.
 */
#include "platform/file/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace tarnwick::file {

std::string ErrnoText(int errnum) {
  char buf[256];
  // GNU strerror_r: returns the text, which may or may not live in buf.
  std::string text = strerror_r(errnum, buf, sizeof buf);
  // The cast keeps bytes above 0x7F from reaching tolower as negative values, which is undefined.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

const Error& ErrNotExist() {
  static const Error err = Error::Sentinel(ErrnoText(ENOENT));
  return err;
}

const Error& ErrTooLarge() {
  static const Error err = Error::Sentinel("file is too large");
  return err;
}

Error PathError(std::string_view op, std::string_view path, int errnum) {
  std::string prefix = std::string(op) + " " + std::string(path);
  if (errnum == ENOENT) return Error::Wrap(ErrNotExist(), prefix);
  return Error(prefix + ": " + ErrnoText(errnum));
}

Result<std::string> ReadAll(int fd, std::string_view name, std::size_t limit) {
  std::string data;
  // A file of known size is read into one buffer of that size: growing it
  // by doubling would copy the text and touch twice its memory.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // The size is only a hint, capped by limit so a huge file cannot force a huge allocation; the
    // loop still reads to end of file.
    data.reserve(std::min(static_cast<std::size_t>(st.st_size), limit) + 1);
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("read", name, errno);
    }
    if (n == 0) break;
    // Checked before the append, so data never grows past limit: with limit 10, ten bytes pass and
    // an eleventh fails.
    if (data.size() + static_cast<std::size_t>(n) > limit) {
      return Error::Wrap(ErrTooLarge(), "read " + std::string(name));
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of nothing sets no errno, so EIO is put there to keep the return value from
      // looking like success.
      if (n == 0) errno = EIO;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

Result<std::string> ReadFile(const std::string& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  Result<std::string> data = ReadAll(fd, path, limit);
  ::close(fd);
  return data;
}

}  // namespace tarnwick::file
