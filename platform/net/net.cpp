/*
 * Wraps IPv4 TCP listening and blocking socket I/O in objects that own their descriptors. Listen
 * makes a Listener, its Accept hands out a Conn for each connection, and the destructors close the
 * descriptors. Conn::Close and Listener::Shutdown only shut the socket down, which wakes a thread
 * blocked on it while the descriptor number stays reserved. The object must therefore outlive such
 * calls.
 */
#include "platform/net/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/file/file.h"

namespace tarnwick::net {

Result<uint16_t> ParsePort(std::string_view port) {
  auto invalid = [&] { return Error("address " + std::string(port) + ": invalid port"); };
  if (port.empty() || port.size() > 16) return invalid();
  uint32_t value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return invalid();
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checking after each digit keeps value far from overflow. Leading zeros are accepted, so
    // "0080" gives 80, and "0" is valid too.
    if (value > 65535) return invalid();
  }
  return static_cast<uint16_t>(value);
}

namespace {

std::string sockAddr(int fd, bool peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  // A failed query, such as for a peer that has already gone, gives "?" instead of an error, so
  // the result is fit for display only.
  if (rc != 0) return "?";
  char host[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
  ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
  std::string out = "[";
  out.append(host).append("]:").append(std::to_string(ntohs(in6->sin6_port)));
  return out;
}

}  // namespace

Conn::~Conn() { ::close(fd_); }

// A count of 0 with error 0 for a nonzero n means the peer has ended its sending side.
IO Conn::Read(char* p, std::size_t n) {
  for (;;) {
    ssize_t got = ::recv(fd_, p, n, 0);
    if (got >= 0) return {static_cast<std::size_t>(got), 0};
    if (errno != EINTR) return {0, errno};
  }
}

IO Conn::Write(const char* p, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a broken connection
    // into EPIPE instead of a SIGPIPE that would by default end the process.
    ssize_t put = ::send(fd_, p + done, n - done, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    // The bytes already handed over are reported along with the error.
    if (put < 0) return {done, errno};
    done += static_cast<std::size_t>(put);
  }
  return {done, 0};
}

void Conn::Close() {
  closed_.store(true, std::memory_order_release);
  ::shutdown(fd_, SHUT_RDWR);
}

std::string Conn::LocalAddr() const { return sockAddr(fd_, false); }
std::string Conn::RemoteAddr() const { return sockAddr(fd_, true); }

Listener::~Listener() { ::close(fd_); }

Result<std::unique_ptr<Conn>> Listener::Accept() {
  auto wait = std::chrono::milliseconds(5);
  for (;;) {
    // Checked on each round, so a thread waiting out a descriptor shortage also notices Shutdown
    // when it wakes.
    if (shut_.load()) return Error("accept tcp " + address_ + ": " + file::ErrnoText(EINVAL));
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      // Turns off Nagle's algorithm, so small writes are not held back for an acknowledgement.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return std::make_unique<Conn>(fd);
    }
    const int err = errno;
    if (err == EINTR || err == ECONNABORTED) continue;
    if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
      // The connection stays queued on the listener until a descriptor is
      // free again.
      std::this_thread::sleep_for(wait);
      // The pauses run 5, 10, 20 ms and so on up to 640, then 1000; each call to Accept starts
      // again at 5.
      wait = std::min(wait * 2, std::chrono::milliseconds(1000));
      continue;
    }
    return Error("accept tcp " + address_ + ": " + file::ErrnoText(err));
  }
}

void Listener::Shutdown() {
  // The flag is set before the socket is shut down, so an Accept woken by it finds the flag on its
  // next round.
  shut_.store(true);
  ::shutdown(fd_, SHUT_RDWR);
}

std::string Listener::Addr() const { return sockAddr(fd_, false); }

// host must be a numeric IPv4 address; names are not resolved. With port 0 the system picks a free
// port, which Addr() then reports.
Result<std::unique_ptr<Listener>> Listen(const std::string& host, std::string_view port) {
  auto number = ParsePort(port);
  if (!number) return Error::Wrap(number.error(), "listen tcp");
  const std::string address = host + ":" + std::string(port);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(*number);
  if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) {
    return Error("listen tcp: address " + address + ": invalid IP address");
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error("listen tcp " + address + ": socket: " + file::ErrnoText(errno));
  // Allows binding again while old connections on the port are still in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const char* step = "bind";
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (rc == 0) {
    step = "listen";
    rc = ::listen(fd, SOMAXCONN);
  }
  if (rc != 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return Error("listen tcp " + address + ": " + step + ": " + file::ErrnoText(err));
  }
  return std::unique_ptr<Listener>(new Listener(fd, address));
}

// Lifts the soft limit on open descriptors to the hard limit, which needs no privilege. Failure is
// ignored and leaves the old limit in force.
void RaiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace tarnwick::net
