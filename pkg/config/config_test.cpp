/*
 * Checks that running Init twice leaves the four final defaults and that an unset key reads as
 * nullopt.
 */
#include "pkg/config/config.h"

#include <gtest/gtest.h>

namespace tarnwick::config {
namespace {

TEST(Config, LaterDefaultsWin) {
  Init();
  Init();
  EXPECT_EQ(All(), (std::map<std::string, std::string>{
                       {"grpc.host", "0.0.0.0"}, {"grpc.port", "7333"}, {"http.host", "0.0.0.0"}, {"http.port", "7332"}}));
  EXPECT_EQ(Get("nope"), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::config
