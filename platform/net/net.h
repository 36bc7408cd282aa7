#pragma once

// TCP on the local machine: a listener on 127.0.0.1 and its connections, in
// the small set of operations port forwarding needs.
//
//   auto lis = net::Listen("127.0.0.1", "8080");   // "listen tcp: address 99999: invalid port"
//   auto conn = lis->Accept();                     // waits out a full descriptor table
//   auto [n, err] = (*conn)->Read(buf, sizeof buf);   // n == 0 && err == 0: the peer is done
//   (*conn)->Close();                              // wakes a task blocked on it

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace tarnwick::net {

// A port as a TCP listener takes it: a decimal number from 0 to 65535, 0
// letting the system choose. Anything else (a sign, a blank, a service
// name, a larger number) fails with "address PORT: invalid port".
Result<uint16_t> ParsePort(std::string_view port);

// One read or write: the bytes moved and the errno of a failure (0: none).
struct IO {
  std::size_t n = 0;
  int err = 0;
};

// An accepted connection. Close shuts it down, so a task blocked on it
// wakes; the descriptor is released with the object, so it is never reused
// under a task still holding it.
class Conn {
 public:
  explicit Conn(int fd) : fd_(fd) {}
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Up to n bytes; {0, 0} at the end of the peer's data.
  IO Read(char* p, std::size_t n);
  // All n bytes unless it fails.
  IO Write(const char* p, std::size_t n);
  void Close();
  bool Closed() const { return closed_.load(std::memory_order_acquire); }

  // "host:port" of this end and of the peer ("[::1]:80" for IPv6).
  std::string LocalAddr() const;
  std::string RemoteAddr() const;

 private:
  int fd_;
  std::atomic<bool> closed_{false};
};

class Listener {
 public:
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The next connection. When the process is out of descriptors it waits
  // (5 ms, doubling to 1 s) and tries again instead of failing, since a
  // connection that ends frees one. Fails as "accept tcp ADDR: reason",
  // also once Shutdown was called.
  Result<std::unique_ptr<Conn>> Accept();
  // Ends every Accept now and later.
  void Shutdown();
  // The address as bound ("127.0.0.1:34567").
  std::string Addr() const;

 private:
  friend Result<std::unique_ptr<Listener>> Listen(const std::string& host, std::string_view port);
  Listener(int fd, std::string address) : fd_(fd), address_(std::move(address)) {}

  int fd_;
  std::string address_;  // as asked for, for the error texts
  std::atomic<bool> shut_{false};
};

// Listens on host (an IPv4 address) and port (see ParsePort). Fails as
// "listen tcp: address PORT: invalid port" or "listen tcp HOST:PORT: bind:
// address already in use".
Result<std::unique_ptr<Listener>> Listen(const std::string& host, std::string_view port);

// Raises the soft limit on open descriptors to the hard limit, so that a
// command holding many connections is not cut short by the default.
void RaiseOpenFileLimit();

}  // namespace tarnwick::net
