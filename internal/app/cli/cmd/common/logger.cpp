#include "internal/app/cli/cmd/common/logger.h"

#include <unistd.h>

#include <mutex>

#include "platform/cli/cli.h"
#include "platform/file/file.h"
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
  // Past the streams: the end of the run learns of a failure here.
  if (const int reason = file::WriteAll(g_log_fd, line); reason != 0) cli::NoteWriteFailure(g_log_fd, reason);
}

}  // namespace tarnwick::cli::cmd::common
