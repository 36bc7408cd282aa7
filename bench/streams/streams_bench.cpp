// The stream commands beside their floors, all in one run against one
// loopback gRPC server in this process:
//
//   log:  `tarnwick workflow logs wf job` to /dev/null, beside a bare gRPC
//         client reading the same stream and `cat` of the same bytes; the
//         log is 100-byte lines, sent in 64 KiB chunks (all on standard
//         output, then every tenth on standard error) and one line a reply.
//   port-forward: bulk download and upload through `tarnwick workflow
//         port-forward`, and 100-byte ping-pong on one connection, beside
//         a bare gRPC stream to the same service and a plain loopback TCP
//         peer; ping-pong also beside a bare stream with a second one
//         waiting, as the command's stream opened ahead waits.
//
//   build/bench/streams/bench_streams              (1 GiB log, 1 GiB bulk, 2 s ping-pong, 3 runs)
//   build/bench/streams/bench_streams 256 256 1 5  (MiB of log, MiB of bulk, seconds, runs)
//
// Build with the default Release type first. Times are wall seconds, the
// medians of the runs; only the ratios mean something on a shared machine.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "tests/support/process.h"
#include "workflow.grpc.pb.h"
#include "workflow_gateway.grpc.pb.h"

namespace {

namespace v1 = tarnwick::api::v1;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The log text: 100-byte lines, the same 100 lines over and over; every
// tenth on standard error when g.mixed is set (each change of output is a
// write of its own).
bool Mixed();
std::string LogPattern() {
  std::string p;
  for (int i = 0; i < 100; ++i) {
    const bool err = Mixed() && i % 10 == 0;
    std::string line = "2021-06-01T12:00:00.000000000Z " + std::string(err ? "stderr" : "stdout") + " F step " +
                       std::to_string(i) + " of the training run, loss going down ";
    line.resize(99, '.');
    p += line + "\n";
  }
  return p;
}

// Remote ports of the port-forward service: what the stream does.
constexpr uint32_t kEcho = 1;    // sends back every data message
constexpr uint32_t kSink = 2;    // counts, answers "done" once it has the bulk size
constexpr uint32_t kSource = 3;  // sends the bulk size in 32 KiB messages

struct Settings {
  uint64_t log_bytes = 1ull << 30;
  uint64_t log_chunk = 65536;
  bool mixed = false;
  uint64_t bulk_bytes = 1ull << 30;
  int runs = 3;
};

Settings g;

bool Mixed() { return g.mixed; }

class Gateway final : public v1::WorkflowGatewayService::Service {
 public:
  grpc::Status WorkflowGatewayLog(grpc::ServerContext*, const v1::WorkflowGatewayLogRequest*,
                                  grpc::ServerWriter<v1::WorkflowGatewayLogResponse>* w) override {
    const std::string pattern = LogPattern();
    std::string ring = pattern;
    while (ring.size() < pattern.size() + g.log_chunk) ring += pattern;
    v1::WorkflowGatewayLogResponse r;
    uint64_t sent = 0;
    while (sent < g.log_bytes) {
      const uint64_t n = std::min(g.log_chunk, g.log_bytes - sent);
      r.set_output(ring.data() + sent % pattern.size(), n);
      if (!w->Write(r)) break;
      sent += n;
    }
    return grpc::Status::OK;
  }

  grpc::Status WorkflowGatewayPortForward(grpc::ServerContext*,
                                          grpc::ServerReaderWriter<v1::WorkflowGatewayPortForwardResponse,
                                                                   v1::WorkflowGatewayPortForwardRequest>* s) override {
    v1::WorkflowGatewayPortForwardRequest req;
    if (!s->Read(&req)) return grpc::Status::OK;
    v1::WorkflowGatewayPortForwardResponse resp;
    switch (req.port()) {
      case kEcho:
        while (s->Read(&req)) {
          resp.set_data(req.data());
          if (!s->Write(resp)) break;
        }
        break;
      case kSink: {
        uint64_t got = 0;
        while (got < g.bulk_bytes && s->Read(&req)) got += req.data().size();
        resp.set_data("done");
        s->Write(resp);
        while (s->Read(&req)) {
        }
        break;
      }
      case kSource: {
        const std::string block(32768, 'x');
        uint64_t sent = 0;
        while (sent < g.bulk_bytes) {
          resp.set_data(block.data(), std::min<uint64_t>(block.size(), g.bulk_bytes - sent));
          if (!s->Write(resp)) break;
          sent += resp.data().size();
        }
        while (s->Read(&req)) {
        }
        break;
      }
    }
    return grpc::Status::OK;
  }
};

class Workflows final : public v1::WorkflowService::Service {
 public:
  grpc::Status WorkflowGet(grpc::ServerContext*, const v1::WorkflowGetRequest*, v1::WorkflowGetResponse* r) override {
    r->mutable_workflow()->set_specification(R"({"jobs":{"web":{"name":"web","network":{"isolated":true}}}})");
    return grpc::Status::OK;
  }
};

// ---- running tarnwick ----

struct Child {
  pid_t pid = -1;
  double seconds = 0;
  long max_rss_kb = 0;
  int status = -1;
};

pid_t Spawn(const tarnwick::testing::Sandbox& box, const std::vector<std::string>& args, const char* out_path) {
  std::vector<std::string> env = box.BaseEnv();
  env.push_back("TARNWICK_DISABLE_TLS=true");
  env.push_back("TARNWICK_DISABLE_AUTH=true");
  std::vector<std::string> argv_s = {TARNWICK_BINARY};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out_path, O_WRONLY);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

Child Wait(pid_t pid, Clock::time_point start) {
  Child c;
  c.pid = pid;
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  c.seconds = Since(start);
  c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  c.max_rss_kb = ru.ru_maxrss;
  return c;
}

// ---- log ----

double BareLog(v1::WorkflowGatewayService::Stub& stub, uint64_t* bytes) {
  auto start = Clock::now();
  grpc::ClientContext ctx;
  v1::WorkflowGatewayLogRequest req;
  req.set_id("job");
  auto reader = stub.WorkflowGatewayLog(&ctx, req);
  v1::WorkflowGatewayLogResponse r;
  *bytes = 0;
  while (reader->Read(&r)) *bytes += r.output().size();
  reader->Finish();
  return Since(start);
}

double Cat(const std::string& path) {
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open("/dev/null", O_WRONLY);
    dup2(fd, STDOUT_FILENO);
    execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return Since(start);
}

void WriteLogFile(const std::string& path) {
  const std::string pattern = LogPattern();
  FILE* f = std::fopen(path.c_str(), "wb");
  uint64_t left = g.log_bytes;
  while (left > 0) {
    uint64_t n = std::min<uint64_t>(left, pattern.size());
    std::fwrite(pattern.data(), 1, n, f);
    left -= n;
  }
  std::fclose(f);
}

// ---- port-forward ----

int Dial(int port) {
  for (int i = 0; i < 500; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool ReadN(int fd, char* buf, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, buf, n, 0);
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool WriteN(int fd, const char* buf, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::send(fd, buf, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// A plain TCP peer on loopback with the same three behaviours.
class TcpPeer {
 public:
  TcpPeer() {
    lis_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lis_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(lis_, 16);
    socklen_t len = sizeof a;
    ::getsockname(lis_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  int Port() const { return port_; }
  // Serves one connection in the given mode.
  std::thread ServeOne(uint32_t mode) {
    return std::thread([this, mode] {
      int c = ::accept(lis_, nullptr, nullptr);
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::vector<char> buf(32768);
      if (mode == kEcho) {
        for (;;) {
          ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
          if (n <= 0 || !WriteN(c, buf.data(), static_cast<std::size_t>(n))) break;
        }
      } else if (mode == kSink) {
        uint64_t got = 0;
        while (got < g.bulk_bytes) {
          ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
          if (n <= 0) break;
          got += static_cast<uint64_t>(n);
        }
        WriteN(c, "done", 4);
      } else {
        uint64_t sent = 0;
        while (sent < g.bulk_bytes) {
          std::size_t n = std::min<uint64_t>(buf.size(), g.bulk_bytes - sent);
          if (!WriteN(c, buf.data(), n)) break;
          sent += n;
        }
      }
      ::close(c);
    });
  }

 private:
  int lis_ = -1;
  int port_ = 0;
};

// The three measures over a connected socket (plain peer or port-forward).
double TcpDownload(int fd) {
  auto start = Clock::now();
  std::vector<char> buf(65536);
  uint64_t got = 0;
  while (got < g.bulk_bytes) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    got += static_cast<uint64_t>(n);
  }
  double s = Since(start);
  if (got != g.bulk_bytes) std::fprintf(stderr, "download: %llu bytes\n", static_cast<unsigned long long>(got));
  return s;
}

double TcpUpload(int fd) {
  auto start = Clock::now();
  std::vector<char> buf(65536, 'u');
  uint64_t sent = 0;
  while (sent < g.bulk_bytes) {
    std::size_t n = std::min<uint64_t>(buf.size(), g.bulk_bytes - sent);
    if (!WriteN(fd, buf.data(), n)) break;
    sent += n;
  }
  char done[4];
  if (!ReadN(fd, done, 4)) std::fprintf(stderr, "upload: no answer\n");
  return Since(start);
}

// Round trips a second.
double TcpPingPong(int fd, double seconds) {
  char msg[100], back[100];
  std::memset(msg, 'p', sizeof msg);
  auto start = Clock::now();
  long n = 0;
  while (Since(start) < seconds) {
    for (int i = 0; i < 50; ++i, ++n) {
      if (!WriteN(fd, msg, sizeof msg) || !ReadN(fd, back, sizeof back)) return 0;
    }
  }
  return static_cast<double>(n) / Since(start);
}

using PFReq = v1::WorkflowGatewayPortForwardRequest;
using PFResp = v1::WorkflowGatewayPortForwardResponse;

std::unique_ptr<grpc::ClientReaderWriter<PFReq, PFResp>> OpenPF(v1::WorkflowGatewayService::Stub& stub,
                                                                grpc::ClientContext& ctx, uint32_t mode) {
  auto s = stub.WorkflowGatewayPortForward(&ctx);
  PFReq first;
  first.set_id("web");
  first.set_port(mode);
  s->Write(first);
  return s;
}

double GrpcDownload(v1::WorkflowGatewayService::Stub& stub) {
  auto start = Clock::now();
  grpc::ClientContext ctx;
  auto s = OpenPF(stub, ctx, kSource);
  PFResp r;
  uint64_t got = 0;
  while (got < g.bulk_bytes && s->Read(&r)) got += r.data().size();
  s->WritesDone();
  ctx.TryCancel();
  s->Finish();
  return Since(start);
}

double GrpcUpload(v1::WorkflowGatewayService::Stub& stub) {
  auto start = Clock::now();
  grpc::ClientContext ctx;
  auto s = OpenPF(stub, ctx, kSink);
  PFReq req;
  uint64_t sent = 0;
  while (sent < g.bulk_bytes) {
    std::size_t n = std::min<uint64_t>(32768, g.bulk_bytes - sent);
    req.set_data(std::string(n, 'u'));
    if (!s->Write(req)) break;
    sent += n;
  }
  PFResp r;
  s->Read(&r);
  s->WritesDone();
  s->Finish();
  return Since(start);
}

// With waiting set, a second stream is open beside it with a thread blocked
// on its next reply, as the command's stream opened ahead is: gRPC then
// hands its poller between the two threads.
double GrpcPingPong(v1::WorkflowGatewayService::Stub& stub, double seconds, bool waiting) {
  grpc::ClientContext aheadCtx;
  std::unique_ptr<grpc::ClientReaderWriter<PFReq, PFResp>> ahead;
  std::thread aheadReader;
  if (waiting) {
    ahead = OpenPF(stub, aheadCtx, kEcho);
    aheadReader = std::thread([&] {
      PFResp r;
      ahead->Read(&r);
    });
  }
  struct Closer {
    std::thread& t;
    grpc::ClientContext& ctx;
    ~Closer() {
      ctx.TryCancel();
      if (t.joinable()) t.join();
    }
  } closer{aheadReader, aheadCtx};
  grpc::ClientContext ctx;
  auto s = OpenPF(stub, ctx, kEcho);
  PFReq req;
  req.set_data(std::string(100, 'p'));
  PFResp r;
  auto start = Clock::now();
  long n = 0;
  while (Since(start) < seconds) {
    for (int i = 0; i < 50; ++i, ++n) {
      if (!s->Write(req) || !s->Read(&r)) return 0;
    }
  }
  double rate = static_cast<double>(n) / Since(start);
  s->WritesDone();
  s->Finish();
  return rate;
}

// A port-forward command to the given mode, listening on a free port.
struct Forward {
  pid_t pid = -1;
  int port = 0;
};

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

Forward StartForward(const tarnwick::testing::Sandbox& box, uint32_t mode, const std::string& log) {
  Forward f;
  f.port = FreePort();
  f.pid = Spawn(box, {"workflow", "port-forward", "wf", "web", std::to_string(f.port) + ":" + std::to_string(mode)},
                log.c_str());
  return f;
}

void Stop(Forward& f) {
  ::kill(f.pid, SIGTERM);
  waitpid(f.pid, nullptr, 0);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Medians of the runs, and the median of the ratios taken run by run (the
// two sides of a pair ran one after the other, so the machine's load drifts
// less between them).
struct Pairs {
  std::vector<double> ours, floor, ratio;
  void Add(double a, double b, bool higher_better) {
    ours.push_back(a);
    floor.push_back(b);
    ratio.push_back(higher_better ? b / a : a / b);
  }
};

void Row(const char* what, const char* unit, const Pairs& p, const char* floor_name) {
  std::printf("%-34s %12.3f %-5s  %-22s %12.3f   %5.2fx\n", what, Median(p.ours), unit, floor_name, Median(p.floor),
              Median(p.ratio));
}

}  // namespace

// The bare clients run as processes of their own, as tarnwick does, so that
// they do not share this process (and its gRPC threads) with the server:
//   bench_streams --bare log|download|upload|pingpong|pingpong-waiting ADDRESS LOG_BYTES BULK_BYTES SECONDS
// prints its figure (seconds, or round trips a second).
int Bare(char** argv) {
  const std::string what = argv[2];
  g.log_bytes = std::strtoull(argv[4], nullptr, 10);
  g.bulk_bytes = std::strtoull(argv[5], nullptr, 10);
  auto channel = grpc::CreateChannel(argv[3], grpc::InsecureChannelCredentials());
  auto stub = v1::WorkflowGatewayService::NewStub(channel);
  uint64_t bytes = 0;
  double v = what == "log"        ? BareLog(*stub, &bytes)
             : what == "download" ? GrpcDownload(*stub)
             : what == "upload"   ? GrpcUpload(*stub)
                                  : GrpcPingPong(*stub, std::atof(argv[6]), what == "pingpong-waiting");
  std::printf("%.9f\n", v);
  return 0;
}

// Runs a bare client; its figure, and the whole process's wall time; its
// peak resident memory in *rss_kb when asked.
std::pair<double, double> RunBare(const char* what, const std::string& address, double seconds,
                                  long* rss_kb = nullptr) {
  int out[2];
  if (::pipe(out) != 0) return {0, 0};
  const std::string logBytes = std::to_string(g.log_bytes), bulkBytes = std::to_string(g.bulk_bytes),
                    secs = std::to_string(seconds);
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl("/proc/self/exe", "bench_streams", "--bare", what, address.c_str(), logBytes.c_str(), bulkBytes.c_str(),
          secs.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  struct rusage ru {};
  wait4(pid, nullptr, 0, &ru);
  if (rss_kb != nullptr) *rss_kb = std::max(*rss_kb, ru.ru_maxrss);
  return {std::atof(text.c_str()), Since(start)};
}

int main(int argc, char** argv) {
  if (argc > 6 && std::string(argv[1]) == "--bare") return Bare(argv);
  if (argc > 1) g.log_bytes = std::strtoull(argv[1], nullptr, 10) << 20;
  if (argc > 2) g.bulk_bytes = std::strtoull(argv[2], nullptr, 10) << 20;
  double pp_seconds = argc > 3 ? std::atof(argv[3]) : 2.0;
  if (argc > 4) g.runs = std::max(1, std::atoi(argv[4]));
  ::signal(SIGPIPE, SIG_IGN);

  Gateway gateway;
  Workflows workflows;
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&gateway);
  builder.RegisterService(&workflows);
  builder.SetMaxReceiveMessageSize(-1);
  auto server = builder.BuildAndStart();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  tarnwick::testing::Sandbox box(TARNWICK_BINARY);
  box.WriteFile("config/tarnwick/config.yaml", "activeContext: bench\ncontexts:\n- name: bench\n  address: " + address +
                                                   "\n  realm: realm\n  accounts:\n  - accountid: acc\n");
  const std::string sink = box.Root() + "/out.txt";
  box.WriteFile("out.txt", "");

  std::printf("%-34s %18s  %-22s %12s   %s\n", "tarnwick", "", "floor", "", "ratio");

  // ---- log ----
  const std::string file = box.Root() + "/log.txt";
  WriteLogFile(file);
  const uint64_t full = g.log_bytes;
  struct LogCase {
    uint64_t chunk;
    bool mixed;
  } logCases[] = {{65536, false}, {65536, true}, {100, false}};
  for (const auto& lc : logCases) {
    const uint64_t chunk = lc.chunk;
    g.log_chunk = chunk;
    g.mixed = lc.mixed;
    // One line a reply is slow for any client: a sixty-fourth of the bytes.
    g.log_bytes = chunk == 100 ? full / 64 : full;
    Pairs bare, cat;
    long rss = 0, bareRss = 0;
    for (int run = 0; run < g.runs; ++run) {
      // Whole process against whole process.
      double b = RunBare("log", address, 0, &bareRss).second;
      auto start = Clock::now();
      Child c = Wait(Spawn(box, {"workflow", "logs", "wf", "job"}, "/dev/null"), start);
      if (c.status != 0) std::fprintf(stderr, "tarnwick logs exited with %d\n", c.status);
      rss = std::max(rss, c.max_rss_kb);
      bare.Add(c.seconds, b, false);
      if (chunk == 65536 && !lc.mixed) cat.Add(c.seconds, Cat(file), false);
    }
    char what[80];
    std::snprintf(what, sizeof what, "logs, %llu MiB, %s", static_cast<unsigned long long>(g.log_bytes >> 20),
                  chunk == 100 ? "a line a reply"
                  : lc.mixed   ? "64 KiB, 10% stderr"
                               : "64 KiB replies");
    Row(what, "s", bare, "bare gRPC reader");
    if (chunk == 65536 && !lc.mixed) Row("", "s", cat, "cat of the same bytes");
    std::printf("%-34s %12ld KiB peak memory %15s %12ld KiB\n", "", rss, "", bareRss);
  }
  g.log_bytes = full;
  ::unlink(file.c_str());

  // ---- port-forward ----
  TcpPeer peer;
  const std::string pflog = box.Root() + "/pf.log";
  box.WriteFile("pf.log", "");
  struct Case {
    const char* name;
    uint32_t mode;
  } cases[] = {{"port-forward download", kSource}, {"port-forward upload", kSink}, {"port-forward ping-pong", kEcho}};
  for (const auto& c : cases) {
    Forward f = StartForward(box, c.mode, pflog);
    char what[80];
    Pairs bare, tcp, waiting;
    // One connection a run: each has a stream of its own.
    for (int run = 0; run < g.runs; ++run) {
      int fd = Dial(f.port);
      if (fd < 0) {
        std::fprintf(stderr, "port-forward did not listen; see %s\n", pflog.c_str());
        return 1;
      }
      std::thread t = peer.ServeOne(c.mode);
      int plain = Dial(peer.Port());
      if (c.mode == kEcho) {
        double pf = TcpPingPong(fd, pp_seconds);
        bare.Add(pf, RunBare("pingpong", address, pp_seconds).first, true);
        tcp.Add(pf, TcpPingPong(plain, pp_seconds), true);
        waiting.Add(pf, RunBare("pingpong-waiting", address, pp_seconds).first, true);
      } else {
        double pf = c.mode == kSource ? TcpDownload(fd) : TcpUpload(fd);
        bare.Add(pf, RunBare(c.mode == kSource ? "download" : "upload", address, 0).first, false);
        tcp.Add(pf, c.mode == kSource ? TcpDownload(plain) : TcpUpload(plain), false);
      }
      ::close(plain);
      t.join();
      ::close(fd);
    }
    if (c.mode == kEcho) {
      Row(c.name, "rt/s", bare, "bare gRPC stream");
      Row("", "rt/s", tcp, "plain loopback TCP");
      // What any forwarder of one local connection pays at the least: the
      // gRPC round trip and a loopback TCP round trip, one after the other.
      Pairs both;
      for (std::size_t i = 0; i < bare.ours.size(); ++i) {
        both.Add(bare.ours[i], 1.0 / (1.0 / bare.floor[i] + 1.0 / tcp.floor[i]), true);
      }
      Row("", "rt/s", both, "gRPC + TCP round trip");
      // The same with a second stream waiting beside the bare one, as the
      // command always has one opened ahead.
      Pairs aside;
      for (std::size_t i = 0; i < bare.ours.size(); ++i) {
        aside.Add(bare.ours[i], 1.0 / (1.0 / waiting.floor[i] + 1.0 / tcp.floor[i]), true);
      }
      Row("", "rt/s", waiting, "gRPC, a stream waiting");
      Row("", "rt/s", aside, "that + TCP round trip");
    } else {
      std::snprintf(what, sizeof what, "%s, %llu MiB", c.name, static_cast<unsigned long long>(g.bulk_bytes >> 20));
      Row(what, "s", bare, "bare gRPC stream");
      Row("", "s", tcp, "plain loopback TCP");
    }
    Stop(f);
  }
  server->Shutdown();
  return 0;
}
