#include "platform/hashindex/hashindex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::hashindex {
namespace {

// Keys by position, found through the index under a hash that may be
// poor: every key must still be found, and no other.
void ExpectAllFound(size_t (*hash)(const std::string&), size_t count) {
  std::vector<std::string> keys;
  Index index;
  auto find = [&](const std::string& k) {
    return index.Find(hash(k), [&](uint32_t pos) { return keys[pos] == k; });
  };
  for (size_t i = 0; i < count; ++i) {
    keys.push_back(std::to_string(i) + "k");
    ASSERT_EQ(find(keys.back()), Index::kNone);
    index.Add(hash(keys.back()), static_cast<uint32_t>(i));
  }
  EXPECT_EQ(index.size(), count);
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(find(keys[i]), i) << keys[i];
  EXPECT_EQ(find("absent"), Index::kNone);
}

TEST(Index, FindsEveryKeyAcrossGrowth) {
  ExpectAllFound([](const std::string& k) { return std::hash<std::string>()(k); }, 5000);
  // All in one chain, wrapping past the end of the table.
  ExpectAllFound([](const std::string&) { return size_t(63); }, 200);
}

TEST(Index, EmptyAndReserved) {
  Index index;
  EXPECT_EQ(index.Find(1, [](uint32_t) { return true; }), Index::kNone);
  index.Reserve(1000);
  EXPECT_EQ(index.Find(1, [](uint32_t) { return true; }), Index::kNone);
  index.Add(1, 7);
  EXPECT_EQ(index.Find(1, [](uint32_t) { return true; }), 7u);
  EXPECT_EQ(index.Find(1, [](uint32_t) { return false; }), Index::kNone);
}

}  // namespace
}  // namespace tarnwick::hashindex
