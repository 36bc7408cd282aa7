/*
 * Runs the net API against real loopback sockets. ParsePort goes through a table, while the other
 * tests listen on port 0, so the system picks a free port, and read it back through Addr. Dial
 * plays the remote end with plain socket calls. The connection test ends by blocking a thread in
 * Read and then one in Accept, each woken from the main thread.
 */
#include "platform/net/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tarnwick::net {
namespace {

TEST(Net, PortsAreDecimalsUpTo65535) {
  // The last port in the table is 2^64 + 80, which a parser with a wrapping 64-bit sum would take
  // for port 80.
  struct Case {
    const char* port;
    int want;  // -1: invalid
  } cases[] = {
      {"0", 0},      {"80", 80},  {"0080", 80}, {"65535", 65535}, {"65536", -1},
      {"99999", -1}, {"+80", -1}, {"-1", -1},   {" 80", -1},      {"80 ", -1},
      {"http", -1},  {"", -1},    {"0x50", -1}, {"8o", -1},       {"18446744073709551696", -1},
  };
  for (const auto& c : cases) {
    auto got = ParsePort(c.port);
    if (c.want < 0) {
      EXPECT_EQ(got.error().Text(), "address " + std::string(c.port) + ": invalid port") << c.port;
    } else {
      ASSERT_TRUE(got.ok()) << c.port;
      EXPECT_EQ(*got, c.want) << c.port;
    }
  }
}

// Splits at the last colon and returns a connected descriptor that the caller must close, or -1
// when connect fails.
int Dial(const std::string& hostport) {
  auto colon = hostport.rfind(':');
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(hostport.substr(colon + 1))));
  ::inet_pton(AF_INET, hostport.substr(0, colon).c_str(), &a.sin_addr);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(Net, AcceptedConnectionReadsWritesAndWakesOnClose) {
  auto lis = Listen("127.0.0.1", "0");
  ASSERT_TRUE(lis.ok()) << lis.error().Text();
  const std::string addr = (*lis)->Addr();
  EXPECT_EQ(addr.rfind("127.0.0.1:", 0), 0u) << addr;

  // The kernel completes the handshake into the listen backlog, so connect can return before
  // Accept is called and one thread can do both.
  int peer = Dial(addr);
  ASSERT_GE(peer, 0);
  auto conn = (*lis)->Accept();
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  EXPECT_EQ((*conn)->LocalAddr(), addr);
  EXPECT_EQ((*conn)->RemoteAddr().rfind("127.0.0.1:", 0), 0u);

  ASSERT_EQ((*conn)->Write("hi", 2).err, 0);
  char buf[8];
  ASSERT_EQ(::recv(peer, buf, sizeof buf, 0), 2);
  ASSERT_EQ(::send(peer, "yo", 2, 0), 2);
  IO r = (*conn)->Read(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, r.n), "yo");

  // A reader blocked on the connection wakes when it is closed here.
  std::thread blocked([&] {
    // The peer stays open and silent until after the join, so it is Close that ends this Read, not
    // the end of the peer's data.
    IO end = (*conn)->Read(buf, sizeof buf);
    EXPECT_EQ(end.n, 0u);
  });
  // Gives the thread time to block in Read, so that Close meets a waiting reader.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  (*conn)->Close();
  blocked.join();
  EXPECT_TRUE((*conn)->Closed());
  ::close(peer);

  // So does a blocked Accept when the listener is shut down.
  std::thread accepting([&] { EXPECT_FALSE((*lis)->Accept().ok()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  (*lis)->Shutdown();
  accepting.join();
}

TEST(Net, ListenFailures) {
  auto lis = Listen("127.0.0.1", "0");
  ASSERT_TRUE(lis.ok());
  const std::string port = (*lis)->Addr().substr(10);
  // lis is still alive and holds the port, which makes the second bind fail.
  EXPECT_EQ(Listen("127.0.0.1", port).error().Text(),
            "listen tcp 127.0.0.1:" + port + ": bind: address already in use");
  EXPECT_EQ(Listen("127.0.0.1", "99999").error().Text(), "listen tcp: address 99999: invalid port");
}

}  // namespace
}  // namespace tarnwick::net
