#pragma once

// A sandboxed home whose active context points at a fake cluster, for
// running the built binary against it.

#include <string>
#include <vector>

#include "workflow.pb.h"
#include "tests/fakecluster/home.h"
#include "tests/support/process.h"

namespace tarnwick::workflow_remote {

namespace v1 = tarnwick::api::v1;
using testing::RunOptions;
using testing::RunResult;

inline const std::string kBinary = TARNWICK_BINARY;

using Cluster = fakecluster::ClusterHome;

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
