/*
 * Starts a program on a cooked pseudo-terminal and lets a test drive it step by step. There is no
 * reader in the background: the wait methods call Drain, so the output collected in out_ is as
 * fresh as the last wait. reaped_ records that waitpid has collected the child, after which its
 * pid is neither signalled nor waited for again. The parent keeps slave_ open, so Settings still
 * works after the program's end.
 */
#include "tests/support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tarnwick::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Looked at this often while waiting for a change that shows no event.
constexpr auto kPoll = std::chrono::milliseconds(5);

}  // namespace

PtySession::PtySession(const Sandbox& box, const std::vector<std::string>& args, const RunOptions& options) {
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = 80;
  // A failure leaves pid_ at -1, so ok() is false. The settings are read into initial_ before the
  // fork, while the program cannot have changed them.
  if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  ::tcgetattr(slave_, &initial_);

  std::vector<std::string> argv_s{box.Binary(options)};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = box.Env(options);
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string cwd = options.cwd.empty() ? box.Root() : options.cwd;

  pid_ = ::fork();
  if (pid_ == 0) {
    ::setsid();
    ::ioctl(slave_, TIOCSCTTY, 0);
    // dup2 clears close-on-exec on the copies, so the three streams survive exec while slave_
    // itself closes.
    for (int fd = 0; fd < 3; ++fd) ::dup2(slave_, fd);
    // The test's own dispositions and mask are no part of the program's.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

PtySession::~PtySession() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

void PtySession::Drain() {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      out_.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

bool PtySession::WaitFor(std::string_view text, std::chrono::milliseconds timeout) {
  if (!ok()) return false;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    Drain();
    // Searches all output since the start, so text that was printed before the call matches at
    // once.
    if (out_.find(text) != std::string::npos) return true;
    if (reaped_ || Clock::now() >= deadline) return false;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
      reaped_ = true;
      // The program may have written between the last Drain and its exit.
      Drain();
      return out_.find(text) != std::string::npos;
    }
    pollfd p{master_, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(kPoll.count()));
  }
}

bool PtySession::WaitForSettings(const std::function<bool(const termios&)>& test, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Keeps the terminal's buffer from filling up, which would block a program that is still
    // writing.
    Drain();
    if (test(Settings())) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

void PtySession::Type(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void PtySession::Signal(int sig) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

int PtySession::Wait(std::chrono::milliseconds timeout) {
  if (!ok()) return -1;
  const auto deadline = Clock::now() + timeout;
  while (!reaped_) {
    Drain();
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
      reaped_ = true;
      break;
    }
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      reaped_ = true;
      // The status of the kill is dropped for -1, which reads neither as an exit nor as an end by
      // a signal.
      status_ = -1;
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  Drain();
  return status_;
}

termios PtySession::Settings() const {
  // Stays all zeros if the settings cannot be read, so check ok() before relying on them.
  termios t{};
  ::tcgetattr(slave_, &t);
  return t;
}

}  // namespace tarnwick::testing
