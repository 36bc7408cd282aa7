/*
 * Runs a program as a child with prepared arguments, environment and standard streams, and gathers
 * its output and exit status before a deadline. Sandbox::Run fills in the working directory, picks
 * the program and builds the environment, then hands over to RunProcess. There one poll loop feeds
 * the input, drains both outputs and reaps the child, so that neither side waits for the other on
 * a full pipe.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace tarnwick::testing {

namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is there; false at the end (EOF, or EIO of a pty whose other
// side is closed).
bool Drain(int fd, std::string& into) {
  char buf[65536];
  // Needs a non-blocking descriptor: the loop ends at EAGAIN, where a blocking read would wait
  // past the caller's deadline.
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    return false;
  }
}

}  // namespace

RunResult RunProcess(const std::string& binary, const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const RunOptions& options) {
  RunResult result;
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, in_pipe[2] = {-1, -1};
  int master = -1, slave = -1;
  // Close-on-exec leaves the child just the copies made by dup2. If it inherited the write end of
  // its own input pipe, it would never see the end of its input.
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return result;
  if (options.pty) {
    termios raw{};
    ::cfmakeraw(&raw);
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    if (::openpty(&master, &slave, nullptr, &raw, &ws) != 0) return result;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
  } else {
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
    if (options.input && ::pipe2(in_pipe, O_CLOEXEC) != 0) return result;
  }

  // Built before the fork, because a child forked from a process with several threads should not
  // allocate memory before exec. The char pointers lead into these strings, which must not change
  // from here on.
  std::vector<std::string> argv_s;
  argv_s.push_back(binary);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = env;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) return result;
  if (pid == 0) {
    // setsid comes first, since only a session leader can take a controlling terminal. It also
    // makes the child's pid its process group id, which the kill of -pid at a timeout relies on.
    if (options.pty) {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, 0);
      ::dup2(slave, 1);
      if (slave > 2) ::close(slave);
    } else {
      if (in_pipe[0] >= 0) {
        ::dup2(in_pipe[0], 0);
      } else {
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
      }
      ::dup2(out_pipe[1], 1);
    }
    ::dup2(err_pipe[1], 2);
    // The directory changes before exec, so a relative binary path is looked up from cwd. _exit
    // skips the exit handlers and stdio buffers copied from the test.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(binary.c_str(), argv.data(), envp.data());
    const char msg[] = "exec failed\n";
    (void)!::write(2, msg, sizeof msg - 1);
    ::_exit(127);
  }

  // If the parent kept these write ends open, its reads would never reach the end of the output.
  CloseFd(slave);
  CloseFd(out_pipe[1]);
  CloseFd(err_pipe[1]);
  CloseFd(in_pipe[0]);
  int out_fd = options.pty ? master : out_pipe[0];
  int err_fd = err_pipe[0];
  int in_fd = options.pty ? master : in_pipe[1];
  SetNonBlocking(out_fd);
  SetNonBlocking(err_fd);
  std::string input = options.input.value_or("");
  size_t written = 0;
  // A blocking write of a large input could hang for good: the child may itself be stuck on a full
  // output pipe, which this same loop has to drain.
  if (!options.pty && in_fd >= 0) SetNonBlocking(in_fd);
  if (options.pty && input.empty()) in_fd = -1;

  // Writing to a child that already left must not kill the test.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);

  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool out_open = true, err_open = true, exited = false;
  int wstatus = 0;
  while (out_open || err_open || !exited) {
    if (!exited) {
      // Reaping comes before the poll: once exited is set, all that the child wrote is already
      // there to be read, so a quiet poll afterwards can end the loop.
      pid_t w = ::waitpid(pid, &wstatus, WNOHANG);
      if (w == pid) exited = true;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      result.timed_out = true;
      break;
    }
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out_fd, POLLIN, 0});
    if (err_open) fds.push_back({err_fd, POLLIN, 0});
    bool writing = in_fd >= 0 && written < input.size();
    if (writing) fds.push_back({in_fd, POLLOUT, 0});
    // Closing the pipe is what gives the child its end of input; an empty input gets there in the
    // first pass. A pty's master stays open, as the output is read from it too.
    if (!writing && in_fd >= 0 && !options.pty) CloseFd(in_pipe[1]), in_fd = -1;
    if (fds.empty()) {
      // Only waiting for the exit now.
      ::usleep(2000);
      continue;
    }
    int wait_ms = exited ? 50 : 20;
    ::poll(fds.data(), fds.size(), wait_ms);
    for (const auto& p : fds) {
      if (p.fd == in_fd && (p.events & POLLOUT)) {
        if (p.revents & (POLLOUT | POLLERR | POLLHUP)) {
          ssize_t n = ::write(in_fd, input.data() + written, input.size() - written);
          if (n > 0) {
            written += static_cast<size_t>(n);
          } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            // Gives up on the input, for example on EPIPE, by counting it as written.
            written = input.size();
          }
        }
        continue;
      }
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (p.fd == out_fd && out_open) out_open = Drain(out_fd, result.out);
      if (p.fd == err_fd && err_open) err_open = Drain(err_fd, result.err);
    }
    // A child that exited leaves nothing more to read once the pipes are
    // empty, even if a grandchild keeps them open.
    if (exited && fds.size() > 0) {
      bool idle = true;
      for (const auto& p : fds) idle = idle && p.revents == 0;
      if (idle) break;
    }
  }
  if (result.timed_out) {
    ::kill(options.pty ? -pid : pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &wstatus, 0);
    result.status = -1;
  } else if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.status = 128 + WTERMSIG(wstatus);
  }
  ::sigaction(SIGPIPE, &old, nullptr);
  CloseFd(master);
  CloseFd(out_pipe[0]);
  CloseFd(err_pipe[0]);
  CloseFd(in_pipe[1]);
  return result;
}

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarnwick-test-XXXXXX";
  // mkdtemp writes the unique name into templ itself; on failure path_ stays empty and the
  // destructor removes nothing.
  if (::mkdtemp(templ.data()) != nullptr) path_ = templ;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Sandbox::Sandbox(std::string binary) : binary_(std::move(binary)) {
  std::error_code ec;
  std::filesystem::create_directories(Home(), ec);
  std::filesystem::create_directories(ConfigHome(), ec);
}

std::string Sandbox::WriteFile(const std::string& relative, const std::string& content) const {
  std::filesystem::path p = std::filesystem::path(Root()) / relative;
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << content;
  return p.string();
}

std::string Sandbox::ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> Sandbox::BaseEnv() const {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view v = *e;
    // rfind at position 0 tests for a prefix. The = keeps a variable such as HOMEPAGE, and
    // dropping the old entries leaves no duplicates of the three set below.
    if (v.rfind("TARNWICK_", 0) == 0 || v.rfind("_CLI_", 0) == 0 || v.rfind("HOME=", 0) == 0 ||
        v.rfind("XDG_CONFIG_HOME=", 0) == 0 || v.rfind("TERM=", 0) == 0) {
      continue;
    }
    env.emplace_back(v);
  }
  env.push_back("HOME=" + Home());
  env.push_back("XDG_CONFIG_HOME=" + ConfigHome());
  env.push_back("TERM=xterm");
  return env;
}

std::vector<std::string> Sandbox::Env(const RunOptions& options) const {
  std::vector<std::string> env = BaseEnv();
  for (const auto& [key, value] : options.env) {
    const std::string prefix = key + "=";
    // The old entry goes first, as a lookup in a list with duplicates may find the wrong one. With
    // TERM set to dumb, TERM=xterm is erased and TERM=dumb added; an empty string leaves "TERM=",
    // unlike nullopt.
    std::erase_if(env, [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    if (value) env.push_back(prefix + *value);
  }
  return env;
}

RunResult Sandbox::Run(const std::vector<std::string>& args, const RunOptions& options) const {
  RunOptions o = options;
  if (o.cwd.empty()) o.cwd = Root();
  return RunProcess(Binary(o), args, Env(o), o);
}

}  // namespace tarnwick::testing
