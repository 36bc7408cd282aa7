#pragma once

// A sandboxed home whose active context points at a fake cluster, for
// running the built binary against it.

#include <string>
#include <vector>

#include "workflow.pb.h"
#include "tests/fakecluster/fakecluster.h"
#include "tests/support/process.h"

namespace tarnwick::workflow_remote {

namespace v1 = tarnwick::api::v1;
using testing::RunOptions;
using testing::RunResult;

inline const std::string kBinary = TARNWICK_BINARY;

class Cluster {
 public:
  explicit Cluster(bool with_account = true) { WriteConfig(with_account); }

  void WriteConfig(bool with_account) {
    std::string accounts = with_account ? "  accounts:\n  - accountid: acc-1\n    accountalias: main\n"
                                        : "  accounts: []\n";
    box.WriteFile("config/tarnwick/config.yaml",
                  "activeContext: test\n"
                  "contexts:\n"
                  "- name: test\n"
                  "  address: " + fake.Address() + "\n"
                  "  realm: realm-1\n" + accounts);
  }

  // Runs tarnwick with plaintext, no authentication and times in UTC.
  RunResult Run(const std::vector<std::string>& args, RunOptions options = {}) const {
    options.env.emplace("TARNWICK_DISABLE_TLS", "true");
    options.env.emplace("TARNWICK_DISABLE_AUTH", "true");
    options.env.emplace("TZ", "UTC");
    return box.Run(args, options);
  }

  fakecluster::FakeCluster fake;
  testing::Sandbox box;
};

// The address every workflow call of the sandbox's context carries.
inline void ExpectAddress(const v1::IamObject& a, const std::string& path) {
  EXPECT_EQ(a.realm_id(), "realm-1");
  EXPECT_EQ(a.account_id(), "acc-1");
  EXPECT_EQ(a.service(), "workflow");
  EXPECT_EQ(a.resource(), "workflow");
  EXPECT_EQ(a.path(), path);
  EXPECT_EQ(a.details_size(), 0);
}

inline google::protobuf::Timestamp Ts(int64_t seconds) {
  google::protobuf::Timestamp t;
  t.set_seconds(seconds);
  return t;
}

// 2021-06-01 03:04:05 UTC.
inline constexpr int64_t kT0 = 1622516645;

}  // namespace tarnwick::workflow_remote
