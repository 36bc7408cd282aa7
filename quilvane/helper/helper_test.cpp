/*
 * Pins down the helpers that rules call by name: address parsing, path tests, unwrapping a value
 * and listing map keys. The path cases read the disk, so TARNWICK_SOURCE_ROOT must name a real
 * source tree.
 */
#include "quilvane/helper/helper.h"

#include <gtest/gtest.h>


namespace tarnwick::quilvane::helper {
namespace {

TEST(Helper, IsIP) {
  for (const char* ok : {"10.0.0.1", "255.255.255.255", "::1", "fe80::1", "::ffff:192.0.2.1", "2001:db8::8a2e:370:7334"}) {
    EXPECT_TRUE(IsIP(ok)) << ok;
  }
  // A leading zero, a trailing space and a zone suffix each make the text no address.
  for (const char* bad : {"", "256.0.0.1", "1.2.3", "01.2.3.4", "1.2.3.4 ", "host", "fe80::1%eth0", ":::"}) {
    EXPECT_FALSE(IsIP(bad)) << bad;
  }
}

TEST(Helper, Paths) {
  const std::string src = TARNWICK_SOURCE_ROOT;
  EXPECT_TRUE(IsFile(src));                          // a directory
  EXPECT_TRUE(IsFile(src + "/quilvane/helper/helper.h"));  // a file
  EXPECT_FALSE(IsFile(src + "/no/such/file"));
  EXPECT_FALSE(IsFile(""));

  EXPECT_TRUE(IsAbsPath("/data"));
  EXPECT_FALSE(IsAbsPath("data"));
  EXPECT_FALSE(IsAbsPath(""));
}

TEST(Helper, DerefAndMapKey) {
  EXPECT_EQ(Deref(expr::Value::Int(3))->AsInt(), 3);
  EXPECT_FALSE(Deref(expr::Value()).ok());

  auto keys = MapKey(expr::Value::MapOf({{expr::Value::Text("b"), expr::Value::Int(1)},
                                         {expr::Value::Text("a"), expr::Value::Int(0)}}));
  EXPECT_EQ(keys.String(), "[a b]");
  // Integer keys, a value that is no map, and nil each give an empty list, not an error.
  EXPECT_EQ(MapKey(expr::Value::MapOf({{expr::Value::Int(1), expr::Value::Int(1)}})).String(), "[]");
  EXPECT_EQ(MapKey(expr::Value::Text("x")).String(), "[]");
  EXPECT_EQ(MapKey(expr::Value()).String(), "[]");
}

}  // namespace
}  // namespace tarnwick::quilvane::helper
