#pragma once

// A sandboxed home whose active context (realm "realm-1", first account
// "acc-1") points at a fake cluster, for running the built binary against
// it, and the checks the administration tests share.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/api/v1/text.h"
#include "tests/fakecluster/home.h"
#include "tests/support/process.h"

namespace tarnwick::admin_test {

namespace v1 = tarnwick::api::v1;
using testing::RunOptions;
using testing::RunResult;

inline const std::string kBinary = TARNWICK_BINARY;

// Two accounts, so that "the first account" is visible in what is sent.
class Cluster : public fakecluster::ClusterHome {
 public:
  explicit Cluster(bool with_account = true) : ClusterHome(with_account, {"acc-1", "acc-2"}) {}
};

// The words of a command: the group's, then the case's.
inline std::vector<std::string> Words(std::vector<std::string> group, const std::vector<std::string>& args) {
  group.insert(group.end(), args.begin(), args.end());
  return group;
}

// A command of a group: its words after the group's, the method it calls,
// the one request sent (one-line text form) and the output.
struct SentCase {
  std::vector<std::string> args;
  std::string method;
  std::string sent;
  std::string out;
};

// Runs the words and expects success, the output and the one request that
// the method received, in the one-line text form.
inline void ExpectSent(Cluster& c, const std::vector<std::string>& words, const std::string& method,
                       const std::string& sent, const std::string& out) {
  std::string line;
  for (const auto& w : words) line += " " + w;
  SCOPED_TRACE("tarnwick" + line);
  c.fake.ClearCalls();
  RunResult r = c.Run(words);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(c.Sent(method), sent);
}

inline void ExpectSent(Cluster& c, const std::vector<std::string>& group, const SentCase& cs) {
  ExpectSent(c, Words(group, cs.args), cs.method, cs.sent, cs.out);
}

// The frame's line for a failed command, after whatever came before it.
inline void ExpectFailure(const RunResult& r, const std::string& message) {
  EXPECT_EQ(r.status, 1) << r.out;
  const std::string line = kBinary + ": " + message + "\n";
  ASSERT_GE(r.out.size(), line.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - line.size()), line) << r.out;
}

// A failure that printed the command's help first.
inline void ExpectHelpThenFailure(const RunResult& r, const std::string& message) {
  EXPECT_NE(r.out.find("\nUsage:\n"), std::string::npos) << r.out;
  ExpectFailure(r, message);
}

}  // namespace tarnwick::admin_test
