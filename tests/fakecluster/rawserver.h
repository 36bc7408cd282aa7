#pragma once

// A gRPC server on 127.0.0.1 that answers in bytes the test chooses: reply
// messages that need not decode, any number of them for any kind of call,
// and a status whose code is any number. It is built on gRPC's core, so
// nothing it sends passes through the C++ layer's types or checks.
//
//   fakecluster::RawServer raw;
//   raw.Answer("ScheduleRequestDelete", {{"", ""}, 0, ""});   // two replies, OK
//   raw.Answer("WorkflowGatewayLog", {{log.SerializeAsString(), kUndecodable}, 0, ""});
//   raw.Answer("VersionGet", {{}, 42, "odd"});                   // status 42
//   ... run the client against raw.Address() ...
//   raw.Calls("WorkflowGatewayLog");                              // how many arrived
//
// Methods are named without their service; one that nothing was scripted
// for ends with Unimplemented. Each call reads the client's first message,
// sends the replies in order and then the status, without waiting for the
// client's side to end.

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct grpc_completion_queue;
struct grpc_server;

namespace tarnwick::fakecluster {

// A reply that no message decodes: a field longer than what follows.
inline const std::string kUndecodable = "\x0a\xff\x01";

struct RawAnswer {
  std::vector<std::string> messages;
  int code = 0;
  std::string details;
};

class RawServer {
 public:
  RawServer();
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  // "127.0.0.1:PORT"; empty when it could not listen.
  std::string Address() const;
  bool Serving() const { return port_ != 0; }

  // What the method answers from now on.
  void Answer(const std::string& method, RawAnswer answer);
  // Calls of the method that arrived so far.
  int Calls(const std::string& method) const;

 private:
  struct CallState;
  void RequestCall();
  void Advance(CallState* c, bool ok);
  void Loop();

  grpc_server* server_ = nullptr;
  grpc_completion_queue* cq_ = nullptr;
  int port_ = 0;
  std::thread loop_;

  mutable std::mutex mu_;
  std::map<std::string, RawAnswer> answers_;
  std::map<std::string, int> calls_;
};

}  // namespace tarnwick::fakecluster
