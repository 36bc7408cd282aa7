#pragma once

// A sandboxed home whose active context "test" (realm "realm-1", first
// account "acc-1") points at a fake cluster, for running the built binary
// against it over plaintext without authentication. Its two steps, the
// contexts file and the run, also serve a home on another server.

#include <string>
#include <utility>
#include <vector>

#include "pkg/api/v1/text.h"
#include "tests/fakecluster/fakecluster.h"
#include "tests/support/process.h"

namespace tarnwick::fakecluster {

// Points the home's active context "test" (realm "realm-1") at address,
// with these accounts in order; an empty list writes accounts: [].
inline void WriteClusterConfig(const testing::Sandbox& box, const std::string& address,
                               const std::vector<std::string>& accounts) {
  std::string list = accounts.empty() ? "  accounts: []\n" : "  accounts:\n";
  for (size_t i = 0; i < accounts.size(); ++i) {
    list += "  - accountid: " + accounts[i] + "\n    accountalias: " + (i == 0 ? "main" : "other") + "\n";
  }
  box.WriteFile("config/tarnwick/config.yaml",
                "activeContext: test\n"
                "contexts:\n"
                "- name: test\n"
                "  address: " + address + "\n"
                "  realm: realm-1\n" + list);
}

// Runs tarnwick in the home with plaintext, no authentication and times in
// UTC.
inline testing::RunResult RunOnCluster(const testing::Sandbox& box, const std::vector<std::string>& args,
                                       testing::RunOptions options = {}) {
  options.env.emplace("TARNWICK_DISABLE_TLS", "true");
  options.env.emplace("TARNWICK_DISABLE_AUTH", "true");
  options.env.emplace("TZ", "UTC");
  return box.Run(args, options);
}

class ClusterHome {
 public:
  // The accounts of the context, in order; an empty list writes accounts: [].
  explicit ClusterHome(bool with_account = true, std::vector<std::string> accounts = {"acc-1"}) {
    WriteConfig(with_account ? accounts : std::vector<std::string>{});
  }

  void WriteConfig(const std::vector<std::string>& accounts) { WriteClusterConfig(box, fake.Address(), accounts); }

  testing::RunResult Run(const std::vector<std::string>& args, testing::RunOptions options = {}) const {
    return RunOnCluster(box, args, std::move(options));
  }

  // The one request the method received, in the one-line text form, or
  // how many calls there were instead.
  std::string Sent(const std::string& method) const {
    auto calls = fake.Calls(method);
    if (calls.size() != 1) return std::to_string(calls.size()) + " calls of " + method;
    return api::v1::String(*calls[0].requests.at(0));
  }

  FakeCluster fake;
  testing::Sandbox box;
};

}  // namespace tarnwick::fakecluster
