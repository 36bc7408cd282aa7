/*
 * Checks lookupProvider against a table of texts, covering case folding, partial names and
 * refusals.
 */
#include "internal/app/cli/cmd/provision/definitions/definitions.h"

#include <gtest/gtest.h>

#include "pkg/api/v1/api.h"

namespace tarnwick::cli::cmd::provision::definitions {
namespace {

TEST(Provider, TextContainedInOneNameOnly) {
  api::v1::Init();
  struct Case {
    const char* text;
    int32_t number;  // -1: refused
  } cases[] = {
      {"aws", 1},    {"AWS", 1},   {"Aws", 1},  {"azure", 2}, {"docker", 3}, {"kube", 4},
      {"KUBERNETES", 4}, {"provision_provider_docker", 3},
      {"k8s", -1},   {"unspecified", -1},        {"a", -1},   {"provider_", -1}, {"", -1},
  };
  for (const auto& c : cases) {
    auto r = lookupProvider(c.text);
    if (c.number < 0) {
      // The whole message is compared, which also pins that it repeats the text in its original
      // case.
      EXPECT_EQ(r.error().Text(), std::string("provider ") + c.text + " does not exist") << c.text;
    } else {
      // ASSERT stops the test here on failure, so the next line never dereferences a failed
      // result.
      ASSERT_TRUE(r) << c.text << ": " << r.error().Text();
      EXPECT_EQ(*r, c.number) << c.text;
    }
  }
}

}  // namespace
}  // namespace tarnwick::cli::cmd::provision::definitions
