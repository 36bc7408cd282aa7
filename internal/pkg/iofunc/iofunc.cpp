/*
 * Reads a whole file into memory with the raw system calls and turns a failed open or read into an
 * error naming the call and the path.
 */
#include "internal/pkg/iofunc/iofunc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace tarnwick::iofunc {

namespace {

Error sysError(const char* op, const std::string& path) {
  std::string reason = std::strerror(errno);
  // The system's text starts with a capital, so "No such file or directory" for path x ends up as
  // "open x: no such file or directory".
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return Error(std::string(op) + " " + path + ": " + reason);
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysError("open", path);
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Built before close, which may overwrite errno.
      Error err = sysError("read", path);
      close(fd);
      return err;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

}  // namespace tarnwick::iofunc
