#include "platform/term/term.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file/file.h"

namespace tarnwick::term {

namespace {

Error Errno(const char* what) { return Error(std::string(what) + ": " + file::ErrnoText(errno)); }

Result<termios> GetAttr(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return Errno("cannot read terminal settings");
  return t;
}

Error SetAttr(int fd, const termios& t) {
  while (tcsetattr(fd, TCSANOW, &t) != 0) {
    if (errno != EINTR) return Errno("cannot change terminal settings");
  }
  return Error();
}

// Former settings of terminals the program changed, for the stop signals'
// handler. A slot's token is 0 when free, kWriting while it is being filled,
// and else the arming's number, which orders the slots and tells a reused
// slot from the one the handler began to read.
constexpr int kMaxGuards = 8;
constexpr uint64_t kWriting = ~uint64_t{0};
struct Guard {
  std::atomic<uint64_t> token{0};
  int fd = -1;
  termios saved{};
};
Guard g_guards[kMaxGuards];
std::atomic<uint64_t> g_next_token{1};
std::once_flag g_stop_once;
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Async-signal-safe: atomics, tcsetattr, sigaction and raise only.
void OnStop(int sig) {
  // Newest first, so that where changes were nested the oldest settings
  // are the last ones put back.
  uint64_t below = kWriting;
  for (;;) {
    int pick = -1;
    uint64_t best = 0;
    for (int i = 0; i < kMaxGuards; ++i) {
      const uint64_t t = g_guards[i].token.load(std::memory_order_acquire);
      if (t != 0 && t < below && t > best) {
        best = t;
        pick = i;
      }
    }
    if (pick < 0) break;
    below = best;
    const int fd = g_guards[pick].fd;
    const termios saved = g_guards[pick].saved;
    std::atomic_thread_fence(std::memory_order_acquire);
    if (g_guards[pick].token.load(std::memory_order_relaxed) == best) tcsetattr(fd, TCSANOW, &saved);
  }
  // Blocked while this runs, the signal raised again ends the process as
  // soon as the handler returns.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

void InstallStop() {
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);
  for (int sig : kStopSignals) sigaddset(&sa.sa_mask, sig);
  sa.sa_flags = SA_RESTART;
  for (int sig : kStopSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) continue;
    // Ignored (nohup) or handled by someone else: left as it is.
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
    sigaction(sig, &sa, nullptr);
  }
}

// Keeps settings for the handler before the terminal is changed; the
// token to give to Unguard, 0 when every slot is taken.
uint64_t GuardSettings(int fd, const termios& saved) {
  std::call_once(g_stop_once, InstallStop);
  for (auto& g : g_guards) {
    uint64_t free = 0;
    if (!g.token.compare_exchange_strong(free, kWriting)) continue;
    g.fd = fd;
    g.saved = saved;
    const uint64_t token = g_next_token.fetch_add(1);
    g.token.store(token, std::memory_order_release);
    return token;
  }
  return 0;
}

// After the settings were put back.
void Unguard(uint64_t token) {
  if (token == 0) return;
  for (auto& g : g_guards) {
    uint64_t t = token;
    if (g.token.compare_exchange_strong(t, 0)) return;
  }
}

}  // namespace

bool IsCharDevice(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

Result<State> MakeRaw(int fd) {
  auto old = GetAttr(fd);
  if (!old) return old.error();
  termios raw = *old;
  raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~OPOST;
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  const uint64_t guard = GuardSettings(fd, *old);
  if (auto err = SetAttr(fd, raw); err) {
    Unguard(guard);
    return err;
  }
  return State{*old, guard};
}

Error Restore(int fd, const State& state) {
  Error err = SetAttr(fd, state.saved);
  Unguard(state.guard);
  return err;
}

// The password reader's failures are the system's error text alone, as the
// prompts that use it print them behind their own message.
Result<std::string> ReadPassword(int fd) {
  termios old{};
  if (tcgetattr(fd, &old) != 0) return Error(file::ErrnoText(errno));
  termios quiet = old;
  quiet.c_lflag &= ~ECHO;
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;
  const uint64_t guard = GuardSettings(fd, old);
  while (tcsetattr(fd, TCSANOW, &quiet) != 0) {
    if (errno != EINTR) {
      const int saved = errno;
      Unguard(guard);
      return Error(file::ErrnoText(saved));
    }
  }

  std::string line;
  Error failure;
  for (;;) {
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = Error(file::ErrnoText(errno));
      break;
    }
    if (n == 0) {
      // End of input ends the line, but nothing typed at all is a failure.
      if (line.empty()) failure = Error("EOF");
      break;
    }
    if (c == '\n') break;
    // The terminal may pass these through as bytes: a backspace takes back
    // the byte before it, a carriage return is no part of the line.
    if (c == '\b') {
      if (!line.empty()) line.pop_back();
      continue;
    }
    if (c == '\r') continue;
    line.push_back(c);
  }

  Error restored = SetAttr(fd, old);
  Unguard(guard);
  if (failure) return failure;
  if (restored) return restored;
  return line;
}

Result<WindowSize> GetSize(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return Errno("cannot read window size");
  return WindowSize{ws.ws_row, ws.ws_col, ws.ws_xpixel, ws.ws_ypixel};
}

// Window-size changes. The handler may only touch async-signal-safe state,
// so the watchers' pipe ends live in a fixed table of atomics.
namespace {

constexpr int kMaxWatchers = 16;
// Each entry holds a pipe's write end plus one, 0 when free.
std::atomic<int> g_watchers[kMaxWatchers] = {};
// Handlers running now; a watcher waits for them before closing its pipe.
std::atomic<int> g_in_handler{0};
std::once_flag g_install_once;
std::mutex g_slots_mu;
struct sigaction g_previous {};

void OnResize(int sig) {
  int saved = errno;
  g_in_handler.fetch_add(1);
  for (auto& w : g_watchers) {
    int v = w.load();
    if (v > 0) {
      char b = 1;
      [[maybe_unused]] auto n = write(v - 1, &b, 1);
    }
  }
  g_in_handler.fetch_sub(1);
  // Keep whoever handled the signal before us working.
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN &&
      !(g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_handler != nullptr) {
    g_previous.sa_handler(sig);
  }
  errno = saved;
}

void Install() {
  struct sigaction sa {};
  sa.sa_handler = OnResize;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, &g_previous);
}

bool MakePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    fds[0] = fds[1] = -1;
    return false;
  }
  return true;
}

void ClosePipe(int fds[2]) {
  for (int i = 0; i < 2; ++i) {
    if (fds[i] >= 0) close(fds[i]);
    fds[i] = -1;
  }
}

}  // namespace

ResizeWatcher::ResizeWatcher() {
  if (!MakePipe(pipe_)) return;
  if (!MakePipe(stop_)) {
    ClosePipe(pipe_);
    return;
  }
  std::call_once(g_install_once, Install);
  std::lock_guard<std::mutex> lock(g_slots_mu);
  for (int i = 0; i < kMaxWatchers; ++i) {
    if (g_watchers[i].load() == 0) {
      g_watchers[i].store(pipe_[1] + 1);
      slot_ = i;
      return;
    }
  }
  ClosePipe(pipe_);
  ClosePipe(stop_);
}

ResizeWatcher::~ResizeWatcher() {
  if (slot_ >= 0) {
    std::lock_guard<std::mutex> lock(g_slots_mu);
    g_watchers[slot_].store(0);
    while (g_in_handler.load() != 0) std::this_thread::yield();
  }
  ClosePipe(pipe_);
  ClosePipe(stop_);
}

bool ResizeWatcher::Wait() {
  if (slot_ < 0) return false;
  for (;;) {
    pollfd fds[2] = {{stop_[0], POLLIN, 0}, {pipe_[0], POLLIN, 0}};
    int n = poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[0].revents != 0) return false;
    if (fds[1].revents != 0) {
      char buf[64];
      while (read(pipe_[0], buf, sizeof buf) > 0) {
      }
      return true;
    }
  }
}

void ResizeWatcher::Stop() {
  if (stop_[1] >= 0) {
    char b = 1;
    [[maybe_unused]] auto n = write(stop_[1], &b, 1);
  }
}

}  // namespace tarnwick::term
