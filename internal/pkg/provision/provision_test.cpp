/*
 * Checks the provider short names and that start-up registers the cloud call counter just once.
 */
#include "internal/pkg/provision/provision.h"

#include <gtest/gtest.h>

#include "internal/pkg/observability/metrics.h"

namespace tarnwick::provision {
namespace {

TEST(Provision, ProviderShortNames) {
  struct Case {
    int32_t number;
    // Known values lose their enum prefix. 9 and -3 have no name in the enum, so their digits come
    // back, sign included.
    const char* name;
  } cases[] = {{0, "unspecified"}, {1, "aws"}, {2, "azure"}, {3, "docker"}, {4, "kubernetes"}, {9, "9"}, {-3, "-3"}};
  // The number is streamed so that a failure tells which case broke.
  for (const auto& c : cases) EXPECT_EQ(GetProviderName(c.number), c.name) << c.number;
}

TEST(Provision, StartUpRegistersTheCounterOnce) {
  Init();
  // Had this call tried to register again, the counter would have been replaced by one the
  // registry refused.
  Init();
  ASSERT_TRUE(CloudCallCounter);
  EXPECT_EQ(CloudCallCounter->Name(), "tarnwick_cloud_calls_total");
  EXPECT_EQ(CloudCallCounter->Labels(), (std::vector<std::string>{"cloud", "subsystem", "method"}));
  EXPECT_TRUE(observability::metrics::DefaultRegisterer().Has("tarnwick_cloud_calls_total"));
  EXPECT_EQ(ErrResourceNotManagedByServer.Text(),
            "the requested resource is not tagged as being managed by the provision service");
  // A second family of that name is refused by the registry.
  auto again = std::make_shared<observability::metrics::CounterVec>(
      observability::metrics::CounterOpts{.Name = "tarnwick_cloud_calls_total"}, std::vector<std::string>{});
  // An Error is true when it holds a failure. The differing labels don't matter, since the
  // registry compares names alone.
  EXPECT_TRUE(observability::metrics::DefaultRegisterer().Register(again));
}

}  // namespace
}  // namespace tarnwick::provision
