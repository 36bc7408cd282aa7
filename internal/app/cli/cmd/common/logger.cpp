#include "internal/app/cli/cmd/common/logger.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/cli/cli.h"
#include "platform/timefmt/timefmt.h"

namespace tarnwick::cli::cmd::common {

namespace {
std::mutex g_log_mu;
int g_log_fd = STDERR_FILENO;
}  // namespace

void InitLogger() {
  std::lock_guard<std::mutex> lock(g_log_mu);
  g_log_fd = STDERR_FILENO;
}

std::string LogPrefix(std::time_t t) {
  return timefmt::LogStamp({static_cast<int64_t>(t), 0}, timefmt::LocalZone()) + " ";
}

void Log(std::string_view message) {
  std::string line = LogPrefix(std::time(nullptr));
  line.append(message);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard<std::mutex> lock(g_log_mu);
  size_t off = 0;
  while (off < line.size()) {
    ssize_t n = ::write(g_log_fd, line.data() + off, line.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Past the streams: the end of the run learns of it here.
      cli::NoteWriteFailure(g_log_fd, n < 0 ? errno : 0);
      break;
    }
    off += static_cast<size_t>(n);
  }
}

}  // namespace tarnwick::cli::cmd::common
